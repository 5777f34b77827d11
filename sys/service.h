#pragma once
// The entry of every service operation. Each public operation of the console,
// item input, files and conversions takes a trailing `Call call = {}`: building it
// runs checkEvents() before the operation's body and records the caller's place
// for a failure report. An operation cannot forget either.

#include "sys/fatal.h"

namespace kestin {

class Call {
public:
    Call(CallPlace where = CallPlace::here());
    const FailurePoint& point() const { return point_; }

    /// Ends the program with error `number` reported at this call.
    [[noreturn]] void fail(int number) const { failProgram({number, point_}); }

private:
    FailurePoint point_;
};

/// For operations that run inside another one (no checkEvents of their own).
struct Inner {
    FailurePoint point;
    [[noreturn]] void fail(int number) const { failProgram({number, point}); }
};

}  // namespace kestin
