#pragma once
// A clock that moves only when a test (or the memory terminal, on the test's
// behalf) moves it, so that waits cost nothing and never depend on the machine.

#include <chrono>

#include "platform/clock.h"

namespace kestin {

class ManualClock : public Clock {
public:
    /// Starts at an arbitrary fixed point (one hour after the epoch of the
    /// steady clock), far from time_point::max() so that deadlines never overflow.
    ManualClock() = default;

    time_point now() const override { return now_; }
    LocalDate today() const override { return today_; }

    /// The time at construction: the origin of `sinceStart()` and of scripted keys.
    time_point start() const { return start_; }
    duration sinceStart() const { return now_ - start_; }

    /// Moves the clock forward by `d` (a negative `d` is ignored: time never runs back).
    void advance(duration d) {
        if (d > duration::zero()) now_ += d;
    }
    /// Moves the clock to `t` when that is later than now.
    void advanceTo(time_point t) {
        if (t > now_) now_ = t;
    }
    void setToday(LocalDate date) { today_ = date; }

private:
    time_point start_{std::chrono::hours(1)};
    time_point now_{start_};
    LocalDate today_{1994, 6, 15};
};

}  // namespace kestin
