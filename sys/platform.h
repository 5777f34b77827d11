#pragma once
// The platform the services run on: main() installs the real one with the
// run (sys/sys_part.h); each test installs its own (in-memory terminal, manual
// clock, temporary directories).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/system_log.h"

namespace kestin {

class Terminal;
class Clock;
class StdStreams;
class HostFs;
class Processes;

struct Platform {
    Terminal* terminal = nullptr;
    Clock* clock = nullptr;
    StdStreams* streams = nullptr;
    HostFs* fs = nullptr;
    Processes* processes = nullptr;
    /// The system log; null: nothing goes to one.
    SystemLog* log = nullptr;
    /// argv[1] on.
    std::vector<std::string> arguments;
    /// The value of KESTIN_DRIVES (empty: the default map, drive C at the root).
    std::string driveSpec;
    /// The value of COMSPEC, when set.
    std::optional<std::string> comspec;
    /// The value of PATH, when set: where a command's first word is looked for.
    std::optional<std::string> searchPath;
};

/// The platform of the current run; outside any run, one of nothing (all null).
const Platform& platform();

/// One line for the system log, dated there: a removal, a fatal end. The
/// screen and the program's own files never show it. Without a log (none
/// installed, or no log daemon) it is dropped.
void writeSystemLog(LogPriority priority, std::string_view line);

}  // namespace kestin
