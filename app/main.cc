// The program: picks the real terminal, clock, streams, file system and
// processes, and runs Kestin on them.

#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "app/program.h"
#include "app/run_control.h"
#include "platform/clock.h"
#include "platform/host_fs.h"
#include "platform/process.h"
#include "platform/signals.h"
#include "platform/std_streams.h"
#include "platform/system_log.h"
#include "platform/terminal.h"
#include "sys/fatal.h"
#include "sys/host_errors.h"
#include "sys/platform.h"
#include "sys/service.h"

int main(int argc, char** argv) {
    using namespace kestin;

    // The handlers first, so that the terminal is given back however the
    // program goes from the moment it is put in raw mode.
    installSignalHandlers();
    int terminalError = 0;
    std::unique_ptr<Terminal> terminal = openTerminal(&terminalError);
    std::unique_ptr<Clock> clock = makeSystemClock();
    std::unique_ptr<StdStreams> streams = makePosixStdStreams(*terminal);
    std::unique_ptr<HostFs> fs = makePosixFs();
    std::unique_ptr<Processes> processes = makePosixProcesses();
    // The system log; the variable is for the end-to-end tests alone, which
    // read the lines from a socket of their own (see platform/system_log.h).
    const char* testLogSocket = std::getenv("KESTIN_TEST_SYSLOG_SOCKET");
    std::unique_ptr<SystemLog> log = makePosixSystemLog(testLogSocket != nullptr ? testLogSocket : "");

    Platform platform;
    platform.terminal = terminal.get();
    platform.clock = clock.get();
    platform.streams = streams.get();
    platform.fs = fs.get();
    platform.processes = processes.get();
    platform.log = log.get();
    for (int i = 1; i < argc; ++i) platform.arguments.emplace_back(argv[i]);
    if (const char* drives = std::getenv("KESTIN_DRIVES")) platform.driveSpec = drives;
    if (const char* comspec = std::getenv("COMSPEC")) platform.comspec = comspec;
    if (const char* searchPath = std::getenv("PATH")) platform.searchPath = searchPath;

    // Every end of the program, the normal one too, unwinds to here; memory
    // that runs out ends it with a report on the way, while the run's state
    // (its files, its screen) is still there for the report.
    ProgramEnd end;
    try {
        // On the heap: the console's screens are tens of kilobytes, which on
        // the stack would stay resident for the whole run.
        const auto program = std::make_unique<Program>(platform);
        runReportingMemoryFailure([terminalError] {
            // A controlling terminal that is there but cannot be opened ends
            // the program before its first screen, with the open's error.
            if (terminalError != 0) Call().fail(errorNumberFor(HostStep::OpenFile, terminalError));
            runProgram();
        });
    } catch (const ProgramEnd& programEnd) {
        end = programEnd;
    } catch (const std::bad_alloc&) {
        // No memory even to start the run: no report, as when the report
        // itself finds none, and the terminal given back.
        end.exitCode = 255;
    }
    terminal->restore();
    // Ended by a signal whose default ends a process: once the terminal is
    // given back and closed, by the signal itself, so that whoever waits for
    // the program sees the signal (a shell still shows 128 + its number).
    if (end.signal != 0) {
        terminal.reset();
        raiseAtDefault(end.signal);
    }
    return end.exitCode;
}
