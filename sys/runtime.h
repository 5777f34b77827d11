#pragma once
// The platform the services run on. main() installs the real one; each test
// installs its own (in-memory terminal, manual clock, temporary directories).

#include <optional>
#include <string>
#include <vector>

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
    /// argv[1] on.
    std::vector<std::string> arguments;
    /// The value of KESTIN_DRIVES (empty: the default map, drive C at the root).
    std::string driveSpec;
    /// The value of COMSPEC, when set.
    std::optional<std::string> comspec;
    /// The value of PATH, when set: where a command's first word is looked for.
    std::optional<std::string> searchPath;
};

/// Installs `platform` and resets every piece of service state: the console and
/// exit key state, the type-ahead queue, the open-file table, the directory search,
/// the drive map (from KESTIN_DRIVES and the working directory), the line label.
/// Ends the program with exit code 255 after a message on standard error when
/// KESTIN_DRIVES is bad (see the drive map).
void installRuntime(const Platform& platform);
const Platform& runtime();

}  // namespace kestin
