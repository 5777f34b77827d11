// The real controlling terminal: /dev/tty in raw mode, keys decoded from its
// bytes, output buffered until flush(). The terminal's modes are taken once at
// start and put back on every way out, with TCSANOW: never waiting for output to
// drain, never throwing away input the operator typed for the shell. Output to
// a terminal that takes none gives way to a termination signal (writeAllRaw).
//
// Modifier keys pressed alone: through the progressive keyboard protocol (see
// platform/keyboard_protocol.h for when it is asked for and its flags pushed).
// The questions to the terminal (where its cursor is, whether it has that
// protocol) are asked by platform/terminal_questions.h over its line.
//
// Input between two steps: while the program holds the terminal, the terminal
// signals its input (SIGURG, to this process), so that a look for keys costs no
// system call when none came; the signal is off whenever the terminal is handed
// back. The size is read again only after SIGWINCH, SIGCONT or a command.
//
// A terminal whose terminfo entry cannot place the cursor (TERM=dumb, a
// printing terminal) is a teletype: its keys are taken as on any other, but it
// is sent plain text alone, never an escape sequence or a question.

#include <fcntl.h>
#include <langinfo.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

// unibilium declares its functions for C only.
extern "C" {
#include <unibilium.h>
}

#include <cerrno>
#include <chrono>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/charset.h"
#include "platform/key_decoder.h"
#include "platform/keyboard_protocol.h"
#include "platform/posix_internal.h"
#include "platform/signals.h"
#include "platform/terminal.h"
#include "platform/terminal_questions.h"

namespace kestin {

namespace {

// What the signal handlers need to give the terminal back, kept apart from the
// object so that a handler reads nothing but plain data.
int gTtyFd = -1;
struct termios gStartModes;
volatile std::sig_atomic_t gRawActive = 0;
// Set while the terminal reports every key as an escape sequence (the keyboard
// protocol's flags pushed): whatever gives the terminal back pops them first.
volatile std::sig_atomic_t gKeyFlagsPushed = 0;
// Set once a command has had the terminal: the way out then puts back the
// screen modes a command may leave set (kScreenModes).
volatile std::sig_atomic_t gCommandRan = 0;
// Set once the terminal has said it has the keyboard protocol.
volatile std::sig_atomic_t gKeyboardProtocol = 0;
// Set for a teletype, which is sent no screen modes.
volatile std::sig_atomic_t gTeletype = 0;
// The terminal's file status flags as opened, and whether its input signal is
// on (O_ASYNC): while the program holds the terminal, input that arrives
// raises SIGURG for this process alone, so that a look for keys between two
// steps needs no system call when none came.
int gTtyStatusFlags = 0;
volatile std::sig_atomic_t gInputSignalOn = 0;

// Colours and attributes off, cursor shown, and the cursor's own shape back:
// SGR 0, DECTCEM on, DECSCUSR 0 (the terminal's default cursor).
constexpr std::string_view kResetWithShape = "\x1b[0m\x1b[?25h\x1b[0 q";
// The Linux console takes no cursor shape sequence (it would show a 'q').
constexpr std::string_view kResetPlain = "\x1b[0m\x1b[?25h";
std::string_view gReset = kResetWithShape;

// The screen modes a command may leave set, put back to the ones the program
// draws with. The cursor stays where the command left it: on the normal screen
// when the command used the alternate one (where it stood when the command
// entered it), else where it stands. The alternate screen is entered before it
// is left, so that leaving it restores the cursor just saved, not an older one:
// a terminal that keeps the cursor of its last entry apart from the one DECSC
// saves restores that on every exit from it, even from the normal screen. A
// terminal already on the alternate screen does not enter it again (or saves
// its cursor there), and the exit restores the one saved as the command entered
// it. Whatever gives the terminal back with a known cursor then moves it there.
constexpr std::string_view kScreenModes =
    "\x1b[?2026l"  // synchronized output off: what follows shows at once
    "\x1b[0m"      // SGR 0: attributes off
    "\x1b(B"       // SCS: G0 is ASCII ...
    "\x0f"         // SI: ... and in use
    "\x1b[4l"      // IRM off: characters replace, not insert
    "\x1b[?5l"     // DECSCNM off: normal video, not reversed
    "\x1b[?7h"     // DECAWM: autowrap on
    "\x1b[?69l"    // DECLRMM off: no left and right margins
    "\x1b[?1l"     // DECCKM off: normal cursor keys
    "\x1b>"        // DECKPNM: numeric keypad
    "\x1b[?9l\x1b[?1000l\x1b[?1001l\x1b[?1002l\x1b[?1003l"  // mouse reporting off (X10, normal, highlight, button, any motion)
    "\x1b[?1005l\x1b[?1006l\x1b[?1015l"                      // ... its UTF-8, SGR and urxvt encodings ...
    "\x1b[?1007l"  // ... and the wheel as cursor keys on the alternate screen
    "\x1b[?1004l"  // focus reporting off
    "\x1b[?2004l"  // bracketed paste off
    "\x1b[?1049h"  // the alternate screen, the cursor saved where it stands (on the normal screen) ...
    "\x1b[?1049l"  // ... and the normal screen, that cursor restored
    "\x1b" "7"     // DECSC: the cursor, ...
    "\x1b[r"       // DECSTBM: the scrolling region is the whole screen (the cursor goes home) ...
    "\x1b" "8";    // DECRC: ... and back
// Origin mode off; it sends the cursor home, so the cursor is asked first and
// put back afterwards.
constexpr std::string_view kOriginModeOff = "\x1b[?6l";  // DECOM off

using posix::kNoKeyFlags;
using posix::kPopKeyFlags;
using posix::kPushKeyFlags;

// The terminal is written without blocking (it is opened O_NONBLOCK): where it
// takes no more output (a stalled connection, a paused line), the program
// waits for room in a sleep that a termination signal ends, and once one has
// come it waits no more. Clear while the terminal is given back from inside a
// signal handler, which never waits for room.
volatile std::sig_atomic_t gOutputWaits = 1;
// Set once output was cut short because a termination signal came while the
// terminal took none: the way out then waits for nothing from the terminal.
volatile std::sig_atomic_t gOutputCut = 0;

// Whether the terminal has room again after a write found none. Async-signal-safe.
bool roomCame(int fd) {
    if (gOutputWaits != 0) {
        switch (posix::waitWritable(fd)) {
        case posix::Wake::Ready: return true;
        case posix::Wake::Signal: break;
        default: return false;
        }
    }
    gOutputCut = 1;
    return false;
}

// All of it to the terminal, waiting for room while no termination signal has
// come. Async-signal-safe.
void writeAllRaw(int fd, const char* data, std::size_t size) {
    posix::writeAll(fd, data, size, roomCame);
}

int setModes(int fd, const struct termios& modes) {
    int rc;
    do rc = tcsetattr(fd, TCSANOW, &modes);
    while (rc < 0 && errno == EINTR);
    return rc;
}

struct termios rawModesFrom(const struct termios& start) {
    struct termios raw = start;
    // No echo, no line editing, and Ctrl-C, Ctrl-Z, Ctrl-\, Ctrl-S, Ctrl-Q arrive
    // as bytes; CR stays CR so that Enter is 0x0D. No output processing either:
    // every byte goes out as written (an LF is not sent as CR LF), and whatever
    // is written sends its own CR where a line ends.
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
    raw.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL | INLCR | IGNCR | ISTRIP | BRKINT);
    raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    return raw;
}

void restoreAtExit() { posix::restoreTerminalNow(); }

// The terminfo entry of `term`, looked for where the system's terminfo
// library keeps entries on this system: a directory named by the name's first
// letter in $TERMINFO, ~/.terminfo, each of $TERMINFO_DIRS, /etc/terminfo,
// /lib/terminfo and /usr/share/terminfo, in that order. Only when none has it
// does the full search run, which also tries the directories named by the
// letter's hex code (used where file names are case-blind) in each place.
unibi_term* readTerminfoEntry(const std::string& term) {
    if (term.empty() || term[0] == '.' || term.find('/') != std::string::npos) return unibi_from_term(term.c_str());
    std::vector<std::string> places;
    if (const char* dir = std::getenv("TERMINFO"); dir != nullptr && dir[0] != '\0') places.emplace_back(dir);
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0')
        places.push_back(std::string(home) + "/.terminfo");
    if (const char* dirs = std::getenv("TERMINFO_DIRS"); dirs != nullptr) {
        std::string_view rest = dirs;
        while (!rest.empty()) {
            const std::size_t colon = rest.find(':');
            if (colon != 0) places.emplace_back(rest.substr(0, colon));
            rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
        }
    }
    for (const char* dir : {"/etc/terminfo", "/lib/terminfo", "/usr/share/terminfo"}) places.emplace_back(dir);
    for (const std::string& place : places) {
        const std::string path = place + "/" + term[0] + "/" + term;
        if (unibi_term* entry = unibi_from_file(path.c_str())) return entry;
    }
    return unibi_from_term(term.c_str());
}

// CUP: the cursor to `at`.
std::string cursorTo(const CursorPos& at) {
    return "\x1b[" + std::to_string(at.row) + ";" + std::to_string(at.column) + "H";
}

// Switches the terminal's input signal on. The signal goes to this process
// alone: a system that gives it to the terminal's foreground process group as
// it is switched on is told again at once (and the signal is one that the
// other programs of the group ignore, should one come in between).
void inputSignalOn(int fd) {
    if (gInputSignalOn != 0) return;
    if (fcntl(fd, F_SETFL, gTtyStatusFlags | O_ASYNC) != 0) return;
    fcntl(fd, F_SETOWN, getpid());
    gInputSignalOn = 1;
    posix::watchInputSignal(fd, true);
}

// Switches it off: whoever has the terminal next gets no signal for its input.
// Async-signal-safe.
void inputSignalOffNow(int fd) {
    if (gInputSignalOn == 0) return;
    gInputSignalOn = 0;
    posix::watchInputSignal(fd, false);
    fcntl(fd, F_SETFL, gTtyStatusFlags);
}

// Keeps the stop signal out while the keyboard flags and the record of them
// change together, so that the stop handler never pops flags that are not
// pushed, nor misses ones that are.
class StopSignalHeld {
public:
    StopSignalHeld() {
        sigset_t stop;
        sigemptyset(&stop);
        sigaddset(&stop, SIGTSTP);
        sigprocmask(SIG_BLOCK, &stop, &saved_);
    }
    ~StopSignalHeld() { sigprocmask(SIG_SETMASK, &saved_, nullptr); }
    StopSignalHeld(const StopSignalHeld&) = delete;
    StopSignalHeld& operator=(const StopSignalHeld&) = delete;

private:
    sigset_t saved_{};
};

// Writes the pop of the keyboard flags when they are pushed. Async-signal-safe.
void popKeyFlagsNow(int fd) {
    if (gKeyFlagsPushed == 0) return;
    gKeyFlagsPushed = 0;
    writeAllRaw(fd, kPopKeyFlags.data(), kPopKeyFlags.size());
}

// Where the program's output has left the cursor, row and column from 1 (row 0:
// not known), for the way out, whose screen modes may move it. Changed only
// with the row 0 first, so that a handler never reads half of a change.
volatile std::sig_atomic_t gCursorRow = 0;
volatile std::sig_atomic_t gCursorColumn = 0;

void setKnownCursor(const std::optional<CursorPos>& at) {
    gCursorRow = 0;
    if (!at || at->row < 1 || at->column < 1) return;
    gCursorColumn = at->column;
    gCursorRow = at->row;
}

// Writes CUP to the cursor's known place, if any. Async-signal-safe.
void writeKnownCursorNow(int fd) {
    const int row = gCursorRow;
    const int column = gCursorColumn;
    if (row < 1 || column < 1) return;
    char text[32];
    std::size_t n = 0;
    auto number = [&](int value) {
        char digits[12];
        std::size_t d = 0;
        do digits[d++] = static_cast<char>('0' + value % 10);
        while ((value /= 10) > 0 && d < sizeof digits);
        while (d > 0) text[n++] = digits[--d];
    };
    text[n++] = '\x1b';
    text[n++] = '[';
    number(row);
    text[n++] = ';';
    number(column);
    text[n++] = 'H';
    writeAllRaw(fd, text, n);
}

// Once a command has had the terminal: writes the screen modes it may have left
// set back to the program's, then moves the cursor where the program's output
// left it, when that is known (the modes' exit from the alternate screen may
// put it elsewhere on some terminals). Async-signal-safe.
void writeScreenModesNow(int fd) {
    if (gCommandRan == 0 || gTeletype != 0) return;
    writeAllRaw(fd, kScreenModes.data(), kScreenModes.size());
    writeKnownCursorNow(fd);
    if (gKeyboardProtocol != 0) writeAllRaw(fd, kNoKeyFlags.data(), kNoKeyFlags.size());
}

// Whether the program's process group has the terminal's foreground.
bool inForeground(int fd) { return tcgetpgrp(fd) == getpgrp(); }

// A command that moved the terminal's foreground to a process group of its own
// leaves the program in the background, where it could neither read nor set
// the terminal's modes: the foreground is taken back, with SIGTTOU (which a
// process group in the background gets for it) blocked. A foreground that the
// session's leader has (an interactive shell that took the terminal when the
// program was stopped and continued in the background) is the shell's to give.
void takeForegroundBack(int fd) {
    const pid_t foreground = tcgetpgrp(fd);
    if (foreground < 0 || foreground == getpgrp() || foreground == getsid(0)) return;
    sigset_t ttou;
    sigset_t saved;
    sigemptyset(&ttou);
    sigaddset(&ttou, SIGTTOU);
    sigprocmask(SIG_BLOCK, &ttou, &saved);
    while (tcsetpgrp(fd, getpgrp()) != 0 && errno == EINTR) {
    }
    sigprocmask(SIG_SETMASK, &saved, nullptr);
}

class PosixTerminal final : public Terminal, private posix::QuestionLine {
public:
    // `entry`: the terminal's terminfo entry, read once at start (nullptr when
    // there is none), handed over.
    PosixTerminal(int fd, const std::string& termName, const char* charset, bool teletype, unibi_term* entry)
        : fd_(fd), teletype_(teletype), encoder_(charset), termName_(termName), entry_(entry) {
        gReset = teletype ? std::string_view() : termName.starts_with("linux") ? kResetPlain : kResetWithShape;
        gTeletype = teletype ? 1 : 0;
        takeRawMode();
    }

    ~PosixTerminal() override {
        restore();
        gTtyFd = -1;
        ::close(fd_);
        if (entry_ != nullptr) unibi_destroy(entry_);
    }

    PosixTerminal(const PosixTerminal&) = delete;
    PosixTerminal& operator=(const PosixTerminal&) = delete;

    bool hasScreen() const override { return !hungUp_; }
    bool canPlaceCursor() const override { return !teletype_; }

    void write(std::string_view bytes) override {
        serviceSignals();
        cursorAtResume_.reset();
        if (!hungUp_) out_.append(bytes);
    }

    // Also the questions' (QuestionLine): everything buffered goes before a
    // cursor question.
    void flush() override {
        serviceSignals();
        writeOut();
        // The first frame is out: the rest of the signal handlers now.
        posix::installLateSignalHandlers();
    }

    // Read from the terminal only when it may have changed: at the first
    // frame, after a resize (SIGWINCH), after a stop (SIGCONT) and after a command.
    TermSize size() const override {
        const int generation = posix::sizeGeneration();
        if (sizeKnown_ && generation == sizeGeneration_) return size_;
        sizeGeneration_ = generation;
        sizeKnown_ = true;
        struct winsize ws {};
        size_ = ioctl(fd_, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0 ? TermSize{ws.ws_row, ws.ws_col}
                                                                                   : TermSize{};
        return size_;
    }

    std::string encodeGlyph(char32_t cp) const override { return encoder_.encode(cp); }

    std::optional<Key> nextKey(Clock::time_point deadline) override {
        serviceSignals();
        if (!taken_.empty()) {
            Key key = taken_.front();
            taken_.pop_front();
            return key;
        }
        if (auto key = decoder().next()) return key;
        if (takeWake()) return std::nullopt;
        return waitForTerminal<std::optional<Key>>(
            deadline,
            [this](std::int64_t& wait, std::optional<Key>& key) {
                if (!decoder().holdsPartial()) {
                    partialSince_.reset();
                    return Look::Sleep;
                }
                if (!partialTimedOut(partialSince_, wait)) return Look::Sleep;
                partialSince_.reset();
                key = decoder().force();
                return key ? Look::Done : Look::Again;
            },
            [this](std::optional<Key>& key) {
                readInput();
                key = decoder().next();
                return key.has_value();
            });
    }

    bool waitReadable(Clock::time_point deadline) override {
        serviceSignals();
        if (!taken_.empty() || (!readsForItself() && decoder().pending())) return true;
        if (takeWake()) return false;
        PartialSince partialSince;
        // While the keyboard question is open or the keys come as escape
        // sequences meant for this program, the input is read here: a reply
        // is no key, and nothing of that form may be left in the terminal.
        bool reading = false;
        return waitForTerminal<bool>(
            deadline,
            [&](std::int64_t& wait, bool& readable) {
                reading = readsForItself();
                if (!reading) {
                    readable = decoder().pending();
                    return readable ? Look::Done : Look::Sleep;
                }
                if (auto key = decoder().next()) {
                    // Ctrl+Break is taken out of the keyboard stream at once, as
                    // the console takes it when it reads the keys: the program
                    // learns of it as of the interrupt that stands for it.
                    if (key->kind == Key::Kind::Break) noteSignal(kSigInt);
                    else taken_.push_back(*key);
                    readable = true;
                    return Look::Done;
                }
                if (!decoder().holdsPartial()) {
                    partialSince.reset();
                    return Look::Sleep;
                }
                // An ESC that nothing follows within the wait time is a key.
                readable = partialTimedOut(partialSince, wait);
                return readable ? Look::Done : Look::Sleep;
            },
            [&](bool& readable) {
                if (reading) {
                    readInput();
                    return false;
                }
                // A terminal that has hung up also reads as ready, and its
                // SIGHUP may come only later: the wait must not end as for a
                // key, or the program would go on to its next step with the
                // terminal gone.
                if (posix::hasHungUp(fd_)) {
                    hangUp();
                    return false;
                }
                readable = true;
                return true;
            });
    }

    bool takeScreenLost() override {
        serviceSignals();
        bool lost = screenLost_;
        screenLost_ = false;
        return lost;
    }

    void suspend() override {
        serviceSignals();
        flush();
        // The command gets the keyboard as the terminal sends it to anyone, and
        // not the answer to a question it never asked.
        settleKeyboardQuestion();
        giveBack();
        // The command moves the cursor as it likes.
        setKnownCursor(std::nullopt);
        gCommandRan = 1;
        suspended_ = true;
        hadForeground_ = inForeground(fd_);
    }

    void resume() override {
        if (!suspended_) return;
        suspended_ = false;
        if (hadForeground_) takeForegroundBack(fd_);
        // A resize while the command ran leaves no screen of the program's; a
        // stop and continue leaves what the command and the shell wrote, which
        // the console keeps as the command's text.
        const bool resized = posix::takeResized();
        posix::takeContinued();
        sizeKnown_ = false;
        takeRawMode();
        dropCommandsReplies();
        resetScreenModes();
        syncKeyFlags();
        screenLost_ = resized;
    }

    std::optional<CursorPos> queryCursor() override {
        serviceSignals();
        // A teletype is asked nothing.
        if (hungUp_ || suspended_ || teletype_) return std::nullopt;
        // Asked already, as the command ended, with nothing written since.
        if (cursorAtResume_) {
            std::optional<CursorPos> at = *cursorAtResume_;
            cursorAtResume_.reset();
            return at;
        }
        return askCursor();
    }

    void watchKeyDowns(bool on) override {
        serviceSignals();
        // Asked where the answer is used, at the first such wait: a program
        // that shows its help screen and ends, or runs the configuration
        // utility, asks nothing and waits for nothing.
        if (on && keyboard().unasked() && !teletype_ && !hungUp_ && !suspended_ && !restoredForGood_) {
            askKeyboardProtocol();
        }
        keyboard().watchKeyDowns(on);
        checkKeyboardAnswer();
    }

    void noteCursor(std::optional<CursorPos> at) override { setKnownCursor(at); }

    void restore() override {
        if (suspended_) {
            // The program ends while a command has the terminal (a signal for
            // the program): the command may have left any modes set.
            if (!restoredForGood_ && !hungUp_) {
                setModes(fd_, gStartModes);
                writeScreenModesNow(fd_);
                writeAllRaw(fd_, gReset.data(), gReset.size());
            }
            restoredForGood_ = true;
            return;
        }
        flush();
        // The shell must not find the answer among its input; a terminal that
        // took no output when a termination signal came is not waited on.
        if (!restoredForGood_ && gOutputCut == 0) settleKeyboardQuestion();
        giveBack(true);
        restoredForGood_ = true;
    }

    int descriptor() const override { return fd_; }

private:
    /// Since when the decoder has held an unfinished sequence (an ESC alone)
    /// that nothing has followed.
    struct PartialSince {
        bool known = false;
        std::chrono::steady_clock::time_point at{};
        void reset() { known = false; }
    };

    /// What a look at the decoded input decided in a wait for the terminal.
    enum class Look {
        Sleep,  // sleep for input (or for the time the look left)
        Again,  // look again at once
        Done,   // the wait is over with the look's result
    };

    // The wait that nextKey and waitReadable share, until `deadline`. Each turn
    // `look(wait, result)` first sees what the input holds; it may shorten
    // `wait` (nanoseconds, -1: no limit). Then the terminal is slept on, and
    // once input has come `ready(result)` takes it, true when that ends the
    // wait. The terminal is looked at once even when the deadline has passed,
    // so that a key already typed is not missed. A signal ends the wait (R{},
    // the signals serviced); a terminal that hangs up is slept on no more, and
    // the rest of the wait is the sleep of a terminal that has hung up: the
    // time, or a signal (the first such wait ends at once on the SIGHUP
    // recorded at the hang-up, and a caller that would still wait on sleeps
    // instead of spinning).
    template <typename R, typename LookFn, typename ReadyFn>
    R waitForTerminal(Clock::time_point deadline, LookFn look, ReadyFn ready) {
        R result{};
        bool looked = false;
        for (;;) {
            if (hungUp_) {
                posix::sleepUntil(deadline);
                return R{};
            }
            std::int64_t wait = posix::nanosUntil(deadline);
            switch (look(wait, result)) {
            case Look::Done: return result;
            case Look::Again: continue;
            case Look::Sleep: break;
            }
            if (wait == 0 && looked) return R{};
            looked = true;
            switch (posix::waitForInput(fd_, wait)) {
            case posix::Wake::Signal: serviceSignals(); return R{};
            case posix::Wake::HangUp: hangUp(); continue;
            case posix::Wake::Timeout: continue;
            case posix::Wake::Ready:
                if (ready(result)) return result;
                continue;
            }
        }
    }

    // An ESC alone (or an unfinished sequence) that nothing followed within the
    // decoder's wait time is taken as it stands: whether that time, counted
    // from `since` (set at the first look that finds it), is over. Else `wait`
    // is shortened to what is left of it.
    bool partialTimedOut(PartialSince& since, std::int64_t& wait) {
        auto now = std::chrono::steady_clock::now();
        if (!since.known) {
            since.known = true;
            since.at = now;
        }
        std::int64_t rest = posix::nanosUntil(since.at + decoder().waitTime());
        if (rest == 0) return true;
        if (wait < 0 || rest < wait) wait = rest;
        return false;
    }

    // Puts the terminal in the screen modes the program draws with, whatever
    // the command left set, the cursor where the command left it.
    void resetScreenModes() {
        // A teletype has no screen modes to set.
        if (hungUp_ || teletype_) return;
        writeAllRaw(fd_, kScreenModes.data(), kScreenModes.size());
        writeAllRaw(fd_, gReset.data(), gReset.size());
        if (keyboard().present()) writeAllRaw(fd_, kNoKeyFlags.data(), kNoKeyFlags.size());
        // The scrolling region is whole now, so the report counts from the top
        // whatever origin mode is set.
        const std::optional<CursorPos> at = askCursor();
        std::string place(kOriginModeOff);
        if (at) place += cursorTo(*at);
        writeAllRaw(fd_, place.data(), place.size());
        cursorAtResume_ = at;
        setKnownCursor(at);
    }

    // What the terminal has sent and nobody read while the command ran: the
    // answers to questions the command asked and left (or read part of) are
    // dropped, before the program's own question, whose answer must not be
    // taken from among them; keys typed meanwhile stay. Only what is there
    // now is read: whatever comes later is read as input always is, in which
    // a reply is no key.
    void dropCommandsReplies() {
        if (hungUp_) return;
        decoder().awaitCursorReport();
        // A bound, for a terminal that never stops sending.
        for (int reads = 0; reads < 64 && !hungUp_; ++reads) {
            const posix::Wake wake = posix::waitForInput(fd_, 0);
            if (wake == posix::Wake::Signal) wakePending_ = true;  // for the next wait to act on
            if (wake == posix::Wake::HangUp) hangUp();
            if (wake != posix::Wake::Ready) break;
            readInput();
            // A cursor report is the command's: taken and dropped.
            if (decoder().takeCursorReport()) decoder().awaitCursorReport();
        }
        decoder().stopAwaitingCursorReport();
        decoder().dropReplyInTheMaking();
    }

    std::optional<CursorPos> askCursor() { return questions_.askCursor(*this); }

    // ---- The line the questions go over (platform/terminal_questions.h) ----

    bool hungUp() const override { return hungUp_; }
    void sendBuffered() override { writeOut(); }
    void sendNow(std::string_view bytes) override { writeAllRaw(fd_, bytes.data(), bytes.size()); }
    KeyDecoder* decoderIfMade() override { return decoder_.get(); }
    void wakeLater() override { wakePending_ = true; }

    void takeRawMode() {
        struct termios raw = rawModesFrom(gStartModes);
        // Marked first: a stop that comes in between still gives the terminal back.
        gRawActive = 1;
        setModes(fd_, raw);
        if (!hungUp_) inputSignalOn(fd_);
    }

    // `forGood`: on the way out, where the screen modes a command may have
    // left set are put back too.
    void giveBack(bool forGood = false) {
        if (gRawActive == 0) return;
        if (hungUp_) {
            gKeyFlagsPushed = 0;
        } else {
            StopSignalHeld held;
            popKeyFlagsNow(fd_);
            if (forGood) writeScreenModesNow(fd_);
            writeAllRaw(fd_, gReset.data(), gReset.size());
        }
        inputSignalOffNow(fd_);
        gRawActive = 0;
        setModes(fd_, gStartModes);
    }

    void writeOut() {
        std::size_t done = 0;
        while (done < out_.size() && !hungUp_) {
            const ssize_t n = ::write(fd_, out_.data() + done, out_.size() - done);
            const int err = n < 0 ? errno : 0;
            if (n > 0) {
                done += static_cast<std::size_t>(n);
            } else if (err == EINTR) {
                continue;
            } else if (err == EAGAIN && roomCame(fd_)) {
                continue;
            } else if (err == EAGAIN && gOutputCut != 0) {
                // A termination signal came while the terminal took nothing:
                // the rest is dropped, and the program ends at its next step.
                break;
            } else {
                // EIO and the like: the terminal is gone. Nothing more is written,
                // and it counts as a hang-up.
                hangUp();
            }
        }
        out_.clear();
    }

    // The key decoder, made the first time a byte from the terminal is to be
    // decoded: after the first frame, which need not wait for it. Its key
    // strings come from the entry read at start.
    KeyDecoder& decoder() override {
        if (decoder_ == nullptr) {
            decoder_ = makeTermkeyDecoder(termName_, encoder_.isUtf8(),
                                          entry_ != nullptr ? terminfoKeysOf(entry_) : TerminfoKeys{});
            if (entry_ != nullptr) unibi_destroy(entry_);
            entry_ = nullptr;
            if (keyboard().asking()) decoder_->awaitKeyboardProtocolAnswer();
        }
        return *decoder_;
    }

    // Sent while the terminal is in raw mode, so that the answer is not echoed.
    void askKeyboardProtocol() { questions_.askKeyboardProtocol(*this); }

    // Takes the answer once it has come (or gives up once its time is over),
    // then switches the keyboard flags as the moment wants them.
    void checkKeyboardAnswer() {
        if (auto present = questions_.takeKeyboardAnswer(decoder_.get())) gKeyboardProtocol = *present ? 1 : 0;
        syncKeyFlags();
    }

    // The flags are pushed exactly while a wait that a key going down ends runs
    // on a terminal with the protocol that the program holds.
    void syncKeyFlags() {
        bool want = keyboard().wantsKeyFlags(!suspended_ && !restoredForGood_ && !hungUp_ && gRawActive != 0);
        if (want == (gKeyFlagsPushed != 0)) return;
        // Whatever is buffered was meant to come first.
        writeOut();
        if (hungUp_) return;
        StopSignalHeld held;
        if (want) {
            gKeyFlagsPushed = 1;
            writeAllRaw(fd_, kPushKeyFlags.data(), kPushKeyFlags.size());
        } else {
            popKeyFlagsNow(fd_);
        }
    }

    // Reads until the keyboard question is answered or its time is over, so
    // that the answer goes to no one else. Keys that come meanwhile are kept.
    void settleKeyboardQuestion() {
        while (keyboard().asking() && !hungUp_ && gRawActive != 0) {
            questions_.awaitKeyboardAnswer(*this);
            checkKeyboardAnswer();
        }
    }

    bool readsForItself() const { return keyboard().asking() || gKeyFlagsPushed != 0; }

    // Acts on what the signal handlers recorded for the terminal itself.
    void serviceSignals() {
        if (posix::takeContinued()) {
            // The stop handler gave the terminal back; whatever ran meanwhile may
            // have drawn over the screen.
            if (!suspended_ && !restoredForGood_ && gRawActive == 0) takeRawMode();
            syncKeyFlags();
            screenLost_ = true;
        }
        if (posix::takeResized()) screenLost_ = true;
    }

    bool takeWake() {
        if (!wakePending_) return false;
        wakePending_ = false;
        return true;
    }

    void readInput() override {
        char buf[4096];
        ssize_t n = ::read(fd_, buf, sizeof buf);
        if (n > 0) {
            decoder().push(std::string_view(buf, static_cast<std::size_t>(n)));
            checkKeyboardAnswer();
        } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
            hangUp();
        }
    }

    // The terminal is gone: no more output, no key can come, and the program is
    // told as by SIGHUP, so that it ends instead of waiting on nothing.
    void hangUp() override {
        if (hungUp_) return;
        hungUp_ = true;
        gKeyFlagsPushed = 0;
        inputSignalOffNow(fd_);
        out_.clear();
        noteSignal(kSigHup);
    }

    const posix::KeyboardProtocol& keyboard() const { return questions_.keyboard(); }
    posix::KeyboardProtocol& keyboard() { return questions_.keyboard(); }

    int fd_;
    bool teletype_;
    CharsetEncoder encoder_;
    std::string termName_;
    unibi_term* entry_;                   // until the decoder is made
    std::unique_ptr<KeyDecoder> decoder_;  // see decoder()
    std::deque<Key> taken_;  // keys waitReadable() read, for nextKey()
    std::string out_;
    bool hungUp_ = false;
    bool suspended_ = false;
    bool hadForeground_ = false;  // the program's process group had the foreground as a command began
    bool screenLost_ = false;
    bool wakePending_ = false;
    PartialSince partialSince_;  // for nextKey
    bool restoredForGood_ = false;
    posix::TerminalQuestions questions_;
    mutable TermSize size_;
    mutable bool sizeKnown_ = false;
    mutable int sizeGeneration_ = 0;
    // The cursor as asked when the command ended, for the console's question
    // that follows (nullopt inside: no answer came).
    std::optional<std::optional<CursorPos>> cursorAtResume_;
};

// Whether the terminal named `term`, with terminfo entry `entry`, can place the
// cursor. A name terminfo does not know gets the ECMA-48 sequences the
// renderer uses anyway; "dumb", and an entry without cursor addressing, cannot.
bool canPlaceCursor(const std::string& term, const unibi_term* entry) {
    if (term == "dumb") return false;
    return entry == nullptr || unibi_get_str(entry, unibi_cursor_address) != nullptr;
}

}  // namespace

namespace posix {

void restoreTerminalNow() {
    if (gRawActive == 0 || gTtyFd < 0) return;
    gRawActive = 0;
    int savedErrno = errno;
    // What a full terminal does not take at once is dropped: the modes come
    // back all the same.
    const std::sig_atomic_t outputWaits = gOutputWaits;
    gOutputWaits = 0;
    inputSignalOffNow(gTtyFd);
    popKeyFlagsNow(gTtyFd);
    writeScreenModesNow(gTtyFd);
    writeAllRaw(gTtyFd, gReset.data(), gReset.size());
    setModes(gTtyFd, gStartModes);
    gOutputWaits = outputWaits;
    errno = savedErrno;
}

bool isScreenTerminal(const Terminal& screen, int fd) {
    auto* tty = dynamic_cast<const PosixTerminal*>(&screen);
    if (tty == nullptr || !tty->hasScreen()) return false;
    // The screen is the controlling terminal (it was opened as /dev/tty, whose
    // own device number says nothing), and a descriptor is that same device
    // exactly when the system gives it the program's session; a descriptor
    // that is no terminal has none. The screen's own session is asked once.
    static int screenFd = -1;
    static pid_t session = -1;
    if (screenFd != tty->descriptor()) {
        screenFd = tty->descriptor();
        session = tcgetsid(screenFd);
    }
    return session >= 0 && tcgetsid(fd) == session;
}

}  // namespace posix

// Whether the process may have a controlling terminal: false only when the
// system says it has none (field 7 of /proc/self/stat, the terminal's device
// number, is 0); true when that cannot be read.
bool mayHaveControllingTerminal() {
    const int fd = ::open("/proc/self/stat", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return true;
    char text[512];
    const ssize_t got = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (got <= 0) return true;
    text[got] = '\0';
    const char* fields = std::strrchr(text, ')');
    long terminal = 0;
    if (fields == nullptr || std::sscanf(fields + 1, " %*c %*d %*d %*d %ld", &terminal) != 1) return true;
    return terminal != 0;
}

// A terminal without a screen, /dev/tty being no terminal of the program's
// (errno says why). No controlling terminal (ENXIO: cron, setsid): nothing can
// be shown and no key can come, which the operator is told where a message
// still reaches. Any other failure to open it (no free descriptor, no
// permission) goes to `openError`, for the caller to report, when there is one:
// a run without a screen on a terminal would echo every key.
std::unique_ptr<Terminal> terminalWithoutScreen(int* openError) {
    const int error = errno;
    posix::installLateSignalHandlers();
    if (openError != nullptr && error != ENXIO && mayHaveControllingTerminal()) {
        *openError = error;
    } else {
        std::fputs("kestin: no controlling terminal; running without a screen\n", stderr);
        std::fflush(stderr);
    }
    return makeHeadlessTerminal();
}

std::unique_ptr<Terminal> openTerminal(int* openError) {
    // Only the character set follows the locale: numbers and dates are the
    // program's own business and must not change with it. Where the locale's
    // name says the set (UTF-8, or the C locale the program starts in), the
    // locale is not loaded: loading it maps its character table and runs much
    // of the C library's locale code, for nothing but this one answer. A name
    // that leaves the set to the locale's definition is loaded as before.
    const char* charset = "UTF-8";
    switch (localeCharset(std::getenv("LC_ALL"), std::getenv("LC_CTYPE"), std::getenv("LANG"))) {
    case LocaleCharset::Utf8:
        break;
    case LocaleCharset::CLocale:
        charset = nl_langinfo(CODESET);
        break;
    case LocaleCharset::Definition:
        std::setlocale(LC_CTYPE, "");
        charset = nl_langinfo(CODESET);
        break;
    }

    // With no TERM at all, assume the common xterm-style terminal rather than
    // failing (libtermkey would abort on a missing name).
    const char* termEnv = std::getenv("TERM");
    std::string term = termEnv != nullptr && termEnv[0] != '\0' ? termEnv : "xterm";
    // Non-blocking, so that no write to a terminal that has stopped reading
    // holds a termination signal off (see writeAllRaw). The flag belongs to
    // this open alone: the standard streams and the commands' terminal block
    // as before.
    int fd;
    do fd = ::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) return terminalWithoutScreen(openError);
    // A descriptor that is no terminal has no modes to give.
    struct termios start {};
    if (tcgetattr(fd, &start) != 0) {
        ::close(fd);
        return terminalWithoutScreen(nullptr);
    }
    gStartModes = start;
    gTtyFd = fd;
    // The status flags are those it was just opened with. The input signal
    // (see inputSignalOn, which also makes this process its owner) is SIGURG.
    gTtyStatusFlags = O_RDWR | O_NONBLOCK;
    fcntl(fd, F_SETSIG, SIGURG);
    static bool atExitRegistered = false;
    if (!atExitRegistered) {
        std::atexit(restoreAtExit);
        atExitRegistered = true;
    }
    // The entry is read once, here: the key decoder takes its key strings from it.
    unibi_term* entry = readTerminfoEntry(term);
    const bool teletype = !canPlaceCursor(term, entry);
    return std::make_unique<PosixTerminal>(fd, term, charset, teletype, entry);
}

}  // namespace kestin
