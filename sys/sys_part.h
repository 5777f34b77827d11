#pragma once
// Layer sys/: includes sys/ and platform/ only; reaches the console above through ConsoleHooks.
//
// The services' part of one run of the program, for the files that keep their
// state in it: the ends of the program, the open-file table, the directory
// search, the drive map and the host lookup, with the platform and the
// console's hooks installed.

#include "sys/console_hooks.h"
#include "sys/directory.h"
#include "sys/drive_map.h"
#include "sys/fatal.h"
#include "sys/file_table.h"
#include "sys/host_lookup.h"
#include "sys/platform.h"

namespace kestin {

/// The services' part of one run of the program: the platform, the console's
/// hooks, the ends of the program and the line label, the open-file table,
/// the directory search and the drive map. Building it starts the services
/// afresh and makes it the current run's part until it is dropped (the part
/// current before comes back then); the run that owns it lives as long as the
/// program runs, or a test.
class SysPart {
public:
    /// Installs `platform` and builds the drive map from its KESTIN_DRIVES and
    /// the working directory. Ends the program with exit code 255 after a
    /// message on standard error when KESTIN_DRIVES is bad (see the drive map);
    /// nothing is left installed then.
    explicit SysPart(const Platform& platform);
    /// Releases the descriptors of files left open, without writing their buffers.
    ~SysPart();
    SysPart(const SysPart&) = delete;
    SysPart& operator=(const SysPart&) = delete;

    Platform platform;
    /// Installed by the console; null: none.
    ConsoleHooks* console = nullptr;
    ProgramEnds ends;
    FileTable files;
    DirectorySearch search;
    DriveMap drives;
    HostLookup lookup;

private:
    SysPart* outer_;
};

/// The current run's part; there must be a run.
SysPart& sysPart();
/// The same, or null outside any run.
SysPart* currentSysPart();

}  // namespace kestin
