#pragma once
// Layer sys/: includes sys/ and platform/ only; reaches the console above through ConsoleHooks.
//
// The platform the services run on and the services' part of one run of the
// program. main() builds the run on the real platform; each test builds its
// own (in-memory terminal, manual clock, temporary directories).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/system_log.h"
#include "sys/directory.h"
#include "sys/drive_map.h"
#include "sys/fatal.h"
#include "sys/file_table.h"
#include "sys/host_lookup.h"
#include "sys/text_file.h"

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

/// What the services ask of the console above them, in three places: between
/// the steps of the program (every Call), at its ends (the report, "*Break*"
/// and the key prompt) and around an external command. The console installs
/// its own in each run (SysRun::console); without one the services stand on the
/// platform alone (see consoleHooks).
class ConsoleHooks {
public:
    virtual ~ConsoleHooks() = default;

    /// Before each service operation: acts on a pending exit key, break key or
    /// termination signal. Can end the program.
    virtual void checkEvents() = 0;

    /// The system's character output: the fatal report, "*Break*", the key prompt.
    virtual void writeSystemOutput(std::string_view bytes) = 0;
    /// Brings the terminal up to date before an end gives it back.
    virtual void present() = 0;
    /// The key prompt's wait for one key.
    virtual void waitKeyForPrompt() = 0;
    /// Empties the type-ahead queue, also of keys the terminal holds unread.
    virtual void flushTypeAhead() = 0;

    /// Hands the terminal to an external command, and takes it back after.
    virtual void suspend() = 0;
    virtual void resume() = 0;
};

/// The services' part of one run of the program: the platform, the console's
/// hooks, the ends of the program and the line label, the open-file table,
/// the directory search and the drive map. Building it starts the services
/// afresh and makes it the current run's part until it is dropped (the part
/// current before comes back then); the run that owns it lives as long as the
/// program runs, or a test.
class SysRun {
public:
    /// Installs `platform` and builds the drive map from its KESTIN_DRIVES and
    /// the working directory. Ends the program with exit code 255 after a
    /// message on standard error when KESTIN_DRIVES is bad (see the drive map);
    /// nothing is left installed then.
    explicit SysRun(const Platform& platform);
    /// Releases the descriptors of files left open, without writing their buffers.
    ~SysRun();
    SysRun(const SysRun&) = delete;
    SysRun& operator=(const SysRun&) = delete;

    Platform platform;
    /// Installed by the console; null: none.
    ConsoleHooks* console = nullptr;
    ProgramEnds ends;
    FileTable files;
    DirectorySearch search;
    DriveMap drives;
    HostLookup lookup;

private:
    SysRun* outer_;
};

/// The current run's part; there must be a run.
SysRun& sysRun();
/// The same, or null outside any run.
SysRun* currentSysRun();
/// The platform of the current run; outside any run, one of nothing (all null).
const Platform& runtime();
/// The hooks the console installed in the current run; without any, hooks on
/// the platform alone: termination signals and the interrupt are acted on
/// between steps, the system output goes to standard output, and the terminal
/// is suspended and resumed around a command.
ConsoleHooks& consoleHooks();

/// One line for the system log, dated there: a removal, a fatal end. The
/// screen and the program's own files never show it. Without a log (none
/// installed, or no log daemon) it is dropped.
void writeSystemLog(LogPriority priority, std::string_view line);

}  // namespace kestin
