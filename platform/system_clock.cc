// The system's clock: monotonic time for waits (unmoved by changes to the date),
// and the local date, as the PC's clock kept local time.

#include <time.h>

#include <chrono>

#include "platform/clock.h"

namespace kestin {

namespace {

class SystemClock final : public Clock {
public:
    time_point now() const override { return std::chrono::steady_clock::now(); }

    LocalDate today() const override {
        time_t t = ::time(nullptr);
        struct tm local {};
        if (localtime_r(&t, &local) == nullptr) return {};
        return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
    }
};

}  // namespace

std::unique_ptr<Clock> makeSystemClock() { return std::make_unique<SystemClock>(); }

}  // namespace kestin
