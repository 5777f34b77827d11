#pragma once
// The entry of every service operation. Each public operation of the console,
// item input, files and conversions takes a trailing `Call call = {}`: building it
// runs actOnEvents() before the operation's body (the console's, through the
// hooks it installs in the run: see sys/console_hooks.h) and records the caller's
// place for a failure report. An operation cannot forget either. Outside any
// run it only records the place.

#include <new>

#include "sys/error_numbers.h"
#include "sys/fatal.h"

namespace kestin {

class Call {
public:
    Call(CallPlace where = CallPlace::here());
    const CallSite& site() const { return site_; }
    /// Where a failure of this call is reported.
    FailurePoint point() const { return site_.point(); }

    /// Ends the program with error `number` reported at this call.
    [[noreturn]] void fail(ErrorNumber number) const { failProgram({numberOf(number), site_.point()}); }

private:
    CallSite site_;
};

/// For operations that run inside another one (no actOnEvents of their own).
struct Inner {
    CallSite site;
    [[noreturn]] void fail(ErrorNumber number) const { failProgram({numberOf(number), site.point()}); }
};

/// Runs `grow`, which builds or lengthens a text, and gives back what it
/// returns. Memory for the text that cannot be had (std::bad_alloc) ends the
/// program with error 14, "Out of string space", reported at `at`; memory that
/// runs out anywhere else is error 7 (runReportingMemoryFailure).
template <typename Grow>
decltype(auto) growText(const Inner& at, Grow&& grow) {
    try {
        return grow();
    } catch (const std::bad_alloc&) {
        at.fail(ErrorNumber::OutOfStringSpace);
    }
}

}  // namespace kestin
