#pragma once
// The three ends of the program and the fatal error report.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "sys/error_numbers.h"

namespace kestin {

/// The place of a call in the program's source: file name and line. Taken as
/// default arguments, which are evaluated where the call stands, so `here()`
/// gives the caller's place; both supported compilers have these builtins.
struct CallPlace {
    const char* file = "";
    std::uint_least32_t line = 0;

    static constexpr CallPlace here(const char* file = __builtin_FILE(),
                                    std::uint_least32_t line = __builtin_LINE()) noexcept {
        return {file, line};
    }
};

/// The line labels of the failure report: the start of a cycle through the
/// banner, and everything from the loading of the settings on.
inline constexpr int kCycleStartLabel = 10;
inline constexpr int kSettingsLabel = 50;

/// Where a failing service operation was called: the line label of the program
/// section and an address of two 16-bit numbers. The first stands for where the
/// program is loaded; the second is fixed for each calling step.
struct FailurePoint {
    int lineLabel = kCycleStartLabel;
    std::uint16_t segment = 0;
    std::uint16_t offset = 0;

    /// The point of a call made at `where` under the line label `label`. The
    /// calling step is the source line: calls nested on one line share it.
    static FailurePoint at(const CallPlace& where, int label);
};

/// A service call as it was made: its place in the source and the line label
/// in force then. Only a failure needs the point it stands for, so the point
/// is worked out from it then, not at every call.
struct CallSite {
    CallPlace place;
    int lineLabel = kCycleStartLabel;

    FailurePoint point() const { return FailurePoint::at(place, lineLabel); }
};

/// A failure as its report shows it. The number is any error number (the
/// program fails with its own, ErrorNumber, through Call::fail and Inner::fail).
struct RuntimeError {
    int number = 0;
    FailurePoint at;
};

/// The file or directory a step is at, while it is at it: what a fatal end
/// names in the system log ("reading G:\TIC\X.TIC = /srv/inb/x.tic"). Set for
/// the length of a file or directory operation; the texts are referred to, not
/// copied, so they must outlive it (a host path still being found may change
/// meanwhile; an empty one is left out). Outside a run it does nothing.
class Concerning {
public:
    Concerning(const char* doing, const std::string& dosName, const std::string& hostPath);
    ~Concerning();
    Concerning(const Concerning&) = delete;
    Concerning& operator=(const Concerning&) = delete;

    /// "reading G:\TIC\X.TIC = /srv/inb/x.tic".
    std::string text() const;

private:
    const char* doing_;
    const std::string& dosName_;
    const std::string& hostPath_;
    const Concerning* outer_ = nullptr;
};

/// Thrown by the ends of the program to unwind to main() (or to the test
/// function exitCodeOf()), which exits with `exitCode`. Nothing else catches it.
/// With `signal` set, main() ends by that signal itself instead, once the
/// terminal is given back (a shell still shows `exitCode`, 128 + the number).
struct ProgramEnd {
    int exitCode = 0;
    int signal = 0;
};

/// What the ends of the program keep for one run (a part of SysPart): the
/// line label, the place of the service call made last, the memory set aside
/// for the report of memory running out, and the exit code of an end under
/// way. A new run starts with kCycleStartLabel, no end under way and the
/// memory set aside.
struct ProgramEnds {
    ProgramEnds();

    int lineLabel = kCycleStartLabel;
    /// The service call made last.
    CallSite lastCall;
    /// Given up when the program fails: memory that has run out leaves the
    /// report, the closing of the files and the key prompt the little they need.
    std::unique_ptr<char[]> memoryReserve;
    /// The exit code of an end of the program that has begun. A second end
    /// asked for while one is running (a failure inside the report's key wait,
    /// say) ends at once with the code of the first.
    std::optional<int> endingCode;
    /// What the step under way concerns; null: no file or directory.
    const Concerning* concerning = nullptr;
    /// The signal that end ends by itself (see ProgramEnd), or 0.
    int endingSignal = 0;
    /// Closes every open file, failures passed over, as each end does before
    /// its last screen; set by the run's part (the files, which fail the
    /// program through the ends, lie above them). Null: no file to close.
    void (*closeFiles)() = nullptr;
};

/// What the ends keep for the current run, or null outside any run.
ProgramEnds* currentEnds();

/// The line label that reports carry from now on: kCycleStartLabel from the
/// cycle start through the banner, kSettingsLabel from the loading of the
/// configuration on. Outside a run the label is kCycleStartLabel.
void setLineLabel(int label);
int lineLabel();

/// Records the place of the service call that begins now (every Call does):
/// memory that runs out outside the services is reported there.
void noteServiceCall(const CallSite& site);

/// Runs the program, `body`, so that memory running out ends it with a report,
/// as every failure does: a std::bad_alloc that reaches here (no service was
/// growing a text, see growText) is error 7, "Out of memory", reported at the
/// service call made last. Ends, as `body` does, by throwing ProgramEnd. Should
/// not even the report find memory, the files are closed and the terminal is
/// given back without one, exit code 255.
void runReportingMemoryFailure(const std::function<void()>& body);

/// The fatal error report line, CR LF first and last.
std::string fatalReportText(const RuntimeError& error);

/// The system log's line for a fatal end: "ended: " and the report's text,
/// its error number and, where the failing step concerned a file or directory,
/// what it was doing and the DOS and host names.
std::string fatalLogLine(const RuntimeError& error);

/// Writes the report (and its line to the system log), closes all files, shows the key prompt when standard input
/// and output are both the console, restores the terminal, exit code 255. The
/// memory set aside at the start is given up first, for the report's own use.
/// None of the ends runs actOnEvents, so neither F10 nor the break key cuts
/// them short; a file that cannot be closed while ending is passed over. An end
/// asked for while another is under way (a failure inside the key prompt) ends
/// at once with the exit code of the first; a termination signal ends at once
/// with its own (endBySignal).
[[noreturn]] void failProgram(const RuntimeError& error);
/// Closes all files, restores the terminal, exit code 0. Writes nothing.
[[noreturn]] void endProgram();
/// Empties the type-ahead queue, writes "*Break*", closes all files, the key
/// prompt as for a failure, exit code 0.
[[noreturn]] void breakProgram();
/// After a termination signal (SIGTERM, SIGHUP, SIGQUIT ...): closes all files,
/// restores the terminal, exit code 128 + the signal number, also when another
/// end is under way (the key prompt after a report or "*Break*"). Where the
/// signal's default action ends a process without a core file (all but SIGQUIT,
/// SIGXCPU, SIGSYS and SIGTRAP), the end carries the signal: the program then
/// ends by it.
[[noreturn]] void endBySignal(int signo);

/// The module name of every report: exactly eight characters.
inline constexpr std::string_view kModuleName = "KESTMAIN";

}  // namespace kestin
