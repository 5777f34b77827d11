#include "sys/fatal.h"

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>

#include "platform/signals.h"
#include "platform/std_streams.h"
#include "platform/terminal.h"
#include "sys/platform.h"
#include "sys/console_hooks.h"

namespace kestin {

namespace {

/// The memory set aside at the start of a run for the report of memory
/// running out.
constexpr std::size_t kMemoryReserve = 256 * 1024;

ProgramEnds& ends() { return *currentEnds(); }

/// The files closed before an end: what is written (the removal log) reaches
/// the disk, a file that cannot be closed now is passed over.
void closeFilesBeforeTheEnd() {
    if (ends().closeFiles != nullptr) ends().closeFiles();
}

/// Marks an end in progress; the mark goes with the ProgramEnd unwinding out.
class Ending {
public:
    /// Whether an end asked for while another is under way takes over its exit
    /// code: a termination signal does (the key prompt after a report must not
    /// turn a SIGTERM into 255), any other end keeps the first one's.
    enum class During { KeepFirst, TakeOver };

    /// `signal`: the signal the end carries (see ProgramEnd), or 0.
    explicit Ending(int exitCode, During during = During::KeepFirst, int signal = 0) {
        ProgramEnds& e = ends();
        if (e.endingCode) {
            if (during == During::TakeOver) {
                e.endingCode = exitCode;
                e.endingSignal = signal;
            }
            closeFilesBeforeTheEnd();
            restoreTerminal();
            throw ProgramEnd{*e.endingCode, e.endingSignal};
        }
        e.endingCode = exitCode;
        e.endingSignal = signal;
    }
    ~Ending() {
        ends().endingCode.reset();
        ends().endingSignal = 0;
    }
    Ending(const Ending&) = delete;
    Ending& operator=(const Ending&) = delete;

    [[noreturn]] void finish() {
        consoleHooks().showScreen();
        restoreTerminal();
        throw ProgramEnd{*ends().endingCode, ends().endingSignal};
    }

    static void restoreTerminal() {
        if (platform().terminal != nullptr) platform().terminal->restore();
    }
};

bool bothStreamsAreConsole() {
    const StdStreams* streams = platform().streams;
    return streams != nullptr && streams->inputIsConsole() && streams->outputIsConsole();
}

/// The key prompt after a report or "*Break*", shown only when the operator is
/// at the console: a redirected run ends at once.
///
/// A termination signal recorded while the report went out ends the program
/// with its own code, as one at the prompt does, also where no prompt is shown:
/// a terminal found hung up as the report or the prompt is written records
/// SIGHUP and leaves no prompt to wait in, and its end is 129, not the
/// report's 255.
void promptForKey() {
    if (bothStreamsAreConsole()) {
        ConsoleHooks& console = consoleHooks();
        console.showSystemOutput("\r\nPress any key to return to system");
        console.showScreen();
        console.awaitPromptKey();
        console.showSystemOutput("\r\n");
    }
    if (int signo = takeTerminationSignal(); signo != 0) endBySignal(signo);
}

/// The load place of the program: stands for where its code lies in memory,
/// which may differ from run to run.
std::uint16_t loadSegment() {
    auto address = reinterpret_cast<std::uintptr_t>(&loadSegment);
    return static_cast<std::uint16_t>(address >> 4);
}

/// FNV-1a over `bytes`, on from `hash`.
std::uint32_t mixHash(std::uint32_t hash, std::string_view bytes) {
    for (unsigned char c : bytes) {
        hash ^= c;
        hash *= 16777619u;
    }
    return hash;
}

/// A number fixed for each calling step: a hash of the source file's own name
/// (not its directory, so every build gives the same) and line.
std::uint16_t offsetOf(const CallPlace& where) {
    std::string_view file = where.file;
    if (auto slash = file.find_last_of('/'); slash != std::string_view::npos) file.remove_prefix(slash + 1);
    // Then the text ":" line.
    char digits[16];
    const std::to_chars_result written = std::to_chars(digits, digits + sizeof digits, where.line);
    const std::uint32_t hash = mixHash(mixHash(mixHash(2166136261u, file), ":"),
                                       std::string_view(digits, static_cast<std::size_t>(written.ptr - digits)));
    return static_cast<std::uint16_t>((hash >> 16) ^ (hash & 0xFFFF));
}

std::string hex4(std::uint16_t value) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%04X", static_cast<unsigned>(value));
    return buf;
}

}  // namespace

FailurePoint FailurePoint::at(const CallPlace& where, int label) {
    FailurePoint point;
    point.lineLabel = label;
    point.segment = loadSegment();
    point.offset = offsetOf(where);
    return point;
}

ProgramEnds::ProgramEnds() : memoryReserve(new char[kMemoryReserve]) {}

Concerning::Concerning(const char* doing, const std::string& dosName, const std::string& hostPath)
    : doing_(doing), dosName_(dosName), hostPath_(hostPath) {
    if (ProgramEnds* run = currentEnds()) {
        outer_ = run->concerning;
        run->concerning = this;
    }
}

Concerning::~Concerning() {
    ProgramEnds* run = currentEnds();
    if (run != nullptr && run->concerning == this) run->concerning = outer_;
}

std::string Concerning::text() const {
    std::string text = doing_;
    text += ' ';
    text += dosName_;
    if (!hostPath_.empty()) text += " = " + hostPath_;
    return text;
}

void setLineLabel(int label) { ends().lineLabel = label; }

int lineLabel() {
    const ProgramEnds* run = currentEnds();
    return run != nullptr ? run->lineLabel : kCycleStartLabel;
}

void noteServiceCall(const CallSite& site) {
    if (ProgramEnds* run = currentEnds()) run->lastCall = site;
}

void runReportingMemoryFailure(const std::function<void()>& body) {
    try {
        body();
    } catch (const std::bad_alloc&) {
        // Left here, after its frames have given back what they held.
        try {
            failProgram({numberOf(ErrorNumber::OutOfMemory), ends().lastCall.point()});
        } catch (const std::bad_alloc&) {
            // Not even the report found memory (the reserve is gone): the files
            // are closed and the terminal given back all the same.
            closeFilesBeforeTheEnd();
            Ending::restoreTerminal();
            throw ProgramEnd{255};
        }
    }
}

std::string fatalReportText(const RuntimeError& error) {
    std::string text = "\r\n";
    text += errorMessage(error.number);
    text += " in line " + std::to_string(error.at.lineLabel);
    text += " of module ";
    text += kModuleName;
    text += " at address " + hex4(error.at.segment) + ":" + hex4(error.at.offset);
    text += "\r\n";
    return text;
}

std::string fatalLogLine(const RuntimeError& error) {
    std::string line = "ended: ";
    line += errorMessage(error.number);
    line += " (" + std::to_string(error.number) + ")";
    if (const ProgramEnds* run = currentEnds(); run != nullptr && run->concerning != nullptr) {
        line += ' ';
        line += run->concerning->text();
    }
    return line;
}

// None of the ends runs actOnEvents: they use the console's hooks for the ends
// only, so neither the exit key nor the break key can cut them short.

void failProgram(const RuntimeError& error) {
    ends().memoryReserve.reset();
    Ending ending(255);
    // Dated in the system log, with the file the step was at, while the files
    // it names are still open.
    writeSystemLog(LogPriority::Error, fatalLogLine(error));
    consoleHooks().showSystemOutput(fatalReportText(error));
    // Lines already written (the removal log) reach the disk; a file that cannot
    // be closed now is passed over, so the report stays the only one.
    closeFilesBeforeTheEnd();
    promptForKey();
    ending.finish();
}

void endProgram() {
    Ending ending(0);
    closeFilesBeforeTheEnd();
    ending.finish();
}

void breakProgram() {
    Ending ending(0);
    consoleHooks().dropTypeAhead();
    consoleHooks().showSystemOutput("*Break*");
    closeFilesBeforeTheEnd();
    promptForKey();
    ending.finish();
}

void endBySignal(int signo) {
    Ending ending(128 + signo, Ending::During::TakeOver, endsBySignalItself(signo) ? signo : 0);
    closeFilesBeforeTheEnd();
    ending.finish();
}

}  // namespace kestin
