#include "sys/sys_part.h"

#include <string>

#include "platform/signals.h"
#include "platform/std_streams.h"
#include "platform/system_log.h"
#include "platform/terminal.h"
#include "sys/text_file.h"

namespace kestin {

namespace {

/// The run whose part is current: what every service reaches its state
/// through, as it reaches the platform.
SysPart* current = nullptr;

/// The platform outside any run: nothing (no terminal, no streams).
const Platform noPlatform;

/// The hooks of a run without a console: the services on the platform alone.
class PlatformHooks final : public ConsoleHooks {
public:
    void actOnEvents() override {
        if (int signo = takeTerminationSignal(); signo != 0) endBySignal(signo);
        if (takeInterruptSignal()) breakProgram();
    }
    void showSystemOutput(std::string_view bytes) override {
        if (platform().streams != nullptr) platform().streams->writeOutput(bytes);
    }
    void showScreen() override {}
    void awaitPromptKey() override {}
    void dropTypeAhead() override {}
    void handTerminalToCommand() override {
        if (platform().terminal != nullptr) platform().terminal->suspend();
    }
    void takeTerminalBack() override {
        if (platform().terminal != nullptr) platform().terminal->resume();
    }
};

PlatformHooks platformHooks;

}  // namespace

SysPart::SysPart(const Platform& platform) : platform(platform), outer_(current) {
    current = this;
    ends.closeFiles = closeAllFilesQuietly;
    // A drive map that cannot be built is told on standard error before the
    // screen is touched, so the terminal is left just as the operator had it.
    std::optional<std::string> message = setUpDriveMap();
    if (!message) return;
    std::string line = "kestin: " + *message;
    if (line.empty() || line.back() != '\n') line += '\n';
    if (this->platform.streams != nullptr) this->platform.streams->writeError(line);
    // And dated in the system log: in a tmux pane or under a service manager
    // standard error may be gone with the program.
    writeSystemLog(LogPriority::Error, "ended: " + *message);
    current = outer_;
    throw ProgramEnd{255};
}

SysPart::~SysPart() {
    releaseFiles(files, platform.fs);
    if (current == this) current = outer_;
}

SysPart& sysPart() { return *current; }
DriveMap& currentDriveMap() { return current->drives; }
DirectorySearch& currentSearch() { return current->search; }
HostLookup& currentHostLookup() { return current->lookup; }
FileTable& currentFileTable() { return current->files; }
ProgramEnds* currentEnds() { return current != nullptr ? &current->ends : nullptr; }
SysPart* currentSysPart() { return current; }
const Platform& platform() { return current != nullptr ? current->platform : noPlatform; }

ConsoleHooks& consoleHooks() {
    if (current != nullptr && current->console != nullptr) return *current->console;
    return platformHooks;
}

void writeSystemLog(LogPriority priority, std::string_view line) {
    if (SystemLog* log = platform().log) log->write(priority, line);
}

}  // namespace kestin
