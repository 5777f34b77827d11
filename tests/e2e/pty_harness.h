#pragma once
// Runs a program in a pseudo-terminal and reads its screen back through a real
// terminal emulator (libvterm). Test code only.

#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestin::e2e {

struct PtyOptions {
    std::vector<std::string> args;          ///< argv[1] on
    /// "NAME=VALUE" added to (or replacing in) the environment; "NAME" alone
    /// removes it. The child runs with LC_ALL=C.UTF-8 unless this says otherwise.
    std::vector<std::string> env;
    std::string cwd;                        ///< working directory of the child ("" = inherited)
    std::string term = "xterm-256color";    ///< "" leaves TERM unset
    int rows = 25;
    int columns = 80;
    std::string stdinFile;                  ///< when set, the child's standard input is this file
    bool stdinNonBlocking = false;          ///< that file opened non-blocking (O_NONBLOCK), as a shell may leave it
    std::string stdoutFile;                 ///< when set, the child's standard output goes to this file
    bool stdoutBrokenPipe = false;          ///< standard output is a pipe nobody reads (writes fail: EPIPE)
    std::string program;                    ///< default: the KESTIN_BINARY environment variable
    /// False: what the emulator would answer (cursor position, device
    /// attributes) is dropped, so that the test answers the program itself.
    bool emulatorAnswers = true;
    /// The emulator's character set as iconv names it, a single-byte one such as
    /// "ISO-8859-1": the child's output is read in it, as a terminal set to it
    /// would. "" is UTF-8. output() keeps the bytes as the child wrote them.
    std::string charset;
    /// True: the program runs as a job of a stand-in shell, as it does when
    /// started from an interactive shell: the session leader is a process of
    /// the harness that only waits for the program, and the program is in a
    /// process group of its own, the terminal's foreground. A stop typed at
    /// the terminal (Ctrl-Z) then takes effect; in a session of its own the
    /// program's group would be orphaned and the system would discard it.
    /// pid() is the program's; waitExit() gives its exit code. Not for hangUp():
    /// the stand-in is the one a hang-up reaches.
    bool asJob = false;
};

struct ScreenCell {
    char32_t ch = 0;       ///< 0 for an empty cell
    int fg = -1;           ///< palette index 0..15 (SGR 30-37 are 0-7, 90-97 are 8-15), -1 default, -2 RGB
    int bg = -1;
    bool blink = false;
    bool bold = false;
};

/// The emulator's modes that a program may set and leave set.
struct EmulatorModes {
    bool altScreen = false;       ///< the alternate screen is shown
    bool cursorVisible = true;
    bool appCursorKeys = false;   ///< the cursor keys send ESC O A ...
    bool appKeypad = false;       ///< the keypad sends ESC O p ...
    bool mouse = false;           ///< mouse reporting of any kind
    bool bracketedPaste = false;
    bool originMode = false;      ///< cursor positions count from the scrolling region's top
    bool autowrap = true;
};

/// Path of the program under test (from KESTIN_BINARY).
std::string kestinBinary();

class PtySession {
public:
    explicit PtySession(PtyOptions options);
    ~PtySession();   ///< kills the child if it still runs
    PtySession(const PtySession&) = delete;
    PtySession& operator=(const PtySession&) = delete;

    /// Raw bytes as if typed.
    void send(std::string_view bytes);
    /// Pumps the child's output into the emulator until `condition` holds or the
    /// time runs out; true when it held.
    bool waitFor(const std::function<bool()>& condition,
                 std::chrono::milliseconds timeout = std::chrono::seconds(10));
    bool waitForText(int row, std::string_view text,
                     std::chrono::milliseconds timeout = std::chrono::seconds(10));
    /// Pumps whatever output is available now, without waiting.
    void pump();

    /// Row 1..rows as UTF-8, trailing blanks trimmed.
    std::string rowText(int row) const;
    /// The first row whose text contains `text`, or 0.
    int findRow(std::string_view text) const;
    /// Waits until some row contains `text`; its row, or 0 when the time ran out.
    int waitForTextAnywhere(std::string_view text, std::chrono::milliseconds timeout = std::chrono::seconds(10));
    ScreenCell cell(int row, int column) const;   ///< 1-based
    /// The emulator's cursor, 1-based row and column.
    std::pair<int, int> cursor() const;
    /// Every byte the child wrote to the terminal so far.
    const std::string& output() const;
    /// The modes the emulator stands in now (after pump()).
    EmulatorModes emulatorModes() const;
    /// Whether DEC private mode `mode` is set, as the emulator answers a
    /// program that asks (DECRQM); nullopt for a mode it does not know.
    std::optional<bool> decMode(int mode) const;
    /// Bytes shown by the emulator as if another program had written them to
    /// the terminal (the shell's text over the screen while the program is
    /// stopped); the program is not told.
    void drawOver(std::string_view bytes);
    /// Resizes the terminal, as a terminal window does: the program gets SIGWINCH.
    void resize(int rows, int columns);

    /// Waits for the child to end: its exit code, or 128 + the signal that ended it.
    std::optional<int> waitExit(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    /// As waitExit(), without reading the child's output meanwhile: a terminal
    /// whose reader has stopped stays full.
    std::optional<int> waitExitUnread(std::chrono::milliseconds timeout);
    /// Once waitExit() has seen the child end: the signal that ended it
    /// (WTERMSIG), or 0 when it exited with a code of its own (WIFEXITED).
    int endSignal() const;
    pid_t pid() const;
    int masterFd() const;
    /// The terminal's modes as the child left them (read through the master).
    termios modes() const;
    /// The terminal's modes before the child started.
    termios initialModes() const;
    /// Closes the master side: the child's terminal hangs up.
    void hangUp();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace kestin::e2e
