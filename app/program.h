#pragma once
// Layer app/, the top: includes any layer; nothing below includes it (main and the tests do).
//
// One run of the program: the one owner of its state.

#include "app/viewer_config.h"
#include "console/console_part.h"
#include "sys/sys_part.h"
#include "sys/platform.h"
#include "sys/text_file.h"

namespace kestin {

/// What the program's own steps keep during a run.
struct AppPart {
    /// The settings file of the latest load. It stays open after loading, so
    /// the removal filter can close it before it opens the log; the handle stays
    /// a valid value after any close.
    TextFile settingsFile;
    /// The settings last loaded, which the start-over and the exit screen still
    /// use after the cycle that loaded them has ended.
    ViewerConfig settings;
};

/// The state of one run of the program, each layer's part in its own type:
/// the services' (SysPart: platform, ends, files, search, drives), the
/// console's (ConsolePart) and the program's (AppPart). Building it is the
/// start of a run, with everything fresh; while it lives every service works
/// on it; dropping it ends the run's hold on the platform. main() builds one;
/// so does every test host. Signal handlers keep their own flags, outside it.
class Program {
public:
    /// Can end the program, as SysPart does for a bad KESTIN_DRIVES.
    explicit Program(const Platform& platform);
    ~Program();
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    SysPart sys;
    ConsolePart console;
    AppPart app;

private:
    Program* outer_;
};

/// The program's part of the current run; there must be a run.
AppPart& appPart();

}  // namespace kestin
