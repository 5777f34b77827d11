#pragma once
// The host of the console's tests: the services' and the console's parts of a
// run, without the program's (see tests/support/sys_host.h).

#include "console/console_part.h"
#include "sys/sys_part.h"
#include "tests/support/sys_host.h"

namespace kestin {

/// A run up to the console: built in the order of the program's run, the
/// services first, the console on them installing its hooks.
struct ConsoleTestParts {
    explicit ConsoleTestParts(const Platform& platform) : sys(platform) {}
    ConsoleTestParts(const ConsoleTestParts&) = delete;
    ConsoleTestParts& operator=(const ConsoleTestParts&) = delete;

    SysPart sys;
    ConsolePart console;
};

using ConsoleHost = HostOf<ConsoleTestParts>;

}  // namespace kestin
