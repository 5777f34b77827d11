#pragma once
// The clock: monotonic time for waits, the local date for the TIC screen header.

#include <chrono>
#include <memory>

namespace kestin {

struct LocalDate {
    int year = 1980;
    int month = 1;   ///< 1..12
    int day = 1;     ///< 1..31
};

class Clock {
public:
    using duration = std::chrono::steady_clock::duration;
    using time_point = std::chrono::steady_clock::time_point;
    /// A deadline that never comes: a wait for a key with no time limit.
    static constexpr time_point never() { return time_point::max(); }

    virtual ~Clock() = default;
    virtual time_point now() const = 0;
    /// Today's date in local time.
    virtual LocalDate today() const = 0;
};

/// The monotonic clock and the local date of the system.
std::unique_ptr<Clock> makeSystemClock();

}  // namespace kestin
