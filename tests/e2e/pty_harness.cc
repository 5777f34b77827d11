#include "tests/e2e/pty_harness.h"

#include <fcntl.h>
#include <iconv.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utmp.h>
#include <vterm.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace kestin::e2e {

namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

void writeAll(int fd, const char* data, std::size_t size) {
    while (size > 0 && fd >= 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

void appendUtf8(std::string& out, std::uint32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

int colourIndex(const VTermColor& c, bool foreground) {
    if (foreground ? VTERM_COLOR_IS_DEFAULT_FG(&c) : VTERM_COLOR_IS_DEFAULT_BG(&c)) return -1;
    if (VTERM_COLOR_IS_INDEXED(&c)) return c.indexed.idx;
    return -2;
}

// In the child, between fork and exec: only plain system calls.
[[noreturn]] void execChild(const PtyOptions& o, const std::string& program, int brokenPipeRead) {
    // The same character set wherever the tests run; `env` may say otherwise.
    setenv("LC_ALL", "C.UTF-8", 1);
    if (o.term.empty()) unsetenv("TERM");
    else setenv("TERM", o.term.c_str(), 1);
    for (const std::string& e : o.env) {
        std::size_t eq = e.find('=');
        if (eq == std::string::npos) unsetenv(e.c_str());
        else setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
    }
    if (!o.cwd.empty() && chdir(o.cwd.c_str()) != 0) _exit(126);
    if (!o.stdinFile.empty()) {
        int fd = open(o.stdinFile.c_str(), O_RDONLY | (o.stdinNonBlocking ? O_NONBLOCK : 0));
        if (fd < 0 || dup2(fd, 0) < 0) _exit(126);
        close(fd);
    }
    if (!o.stdoutFile.empty()) {
        int fd = open(o.stdoutFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0 || dup2(fd, 1) < 0) _exit(126);
        close(fd);
    }
    if (brokenPipeRead >= 0) close(brokenPipeRead);
    // The test runner's own signal settings are not the child's.
    signal(SIGPIPE, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : o.args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
}

// The stand-in shell, in the session leader: starts the program as a job in
// the terminal's foreground, tells the harness its number through `report`,
// waits for it and ends as it ended: with its exit code, or by the signal that
// ended it (with no core file of its own).
[[noreturn]] void runAsJob(const PtyOptions& o, const std::string& program, int brokenPipeRead, int report) {
    const pid_t job = fork();
    if (job < 0) _exit(126);
    if (job == 0) {
        close(report);
        setpgid(0, 0);
        // A process of the background may make itself the foreground only
        // with SIGTTOU held off; execChild clears the mask again.
        sigset_t ttou;
        sigemptyset(&ttou);
        sigaddset(&ttou, SIGTTOU);
        sigprocmask(SIG_BLOCK, &ttou, nullptr);
        if (tcsetpgrp(0, getpid()) != 0) _exit(126);
        execChild(o, program, brokenPipeRead);
    }
    setpgid(job, job);  // whichever of the two comes first
    writeAll(report, reinterpret_cast<const char*>(&job), sizeof job);
    close(report);
    int status = 0;
    while (waitpid(job, &status, 0) < 0) {
        if (errno != EINTR) _exit(126);
    }
    if (WIFEXITED(status)) _exit(WEXITSTATUS(status));
    const int signo = WTERMSIG(status);
    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    signal(signo, SIG_DFL);
    sigset_t just;
    sigemptyset(&just);
    sigaddset(&just, signo);
    sigprocmask(SIG_UNBLOCK, &just, nullptr);
    raise(signo);
    _exit(128 + signo);
}

}  // namespace

std::string kestinBinary() {
    const char* path = std::getenv("KESTIN_BINARY");
    return path != nullptr ? path : "";
}

struct PtySession::Impl {
    PtyOptions options;
    pid_t pid = -1;
    pid_t leader = -1;  // the child of the harness: the program, or the stand-in shell of a job
    int master = -1;
    bool eof = false;
    std::optional<int> exitCode;
    int endSignal = 0;  // the signal that ended the child, once it has ended by one
    termios initial{};
    VTerm* vt = nullptr;
    VTermScreen* screen = nullptr;
    std::string output;
    iconv_t toUtf8 = reinterpret_cast<iconv_t>(-1);  // from options.charset, when one is given
    // Modes the emulator reports through its properties.
    bool altScreen = false, cursorVisible = true, mouse = false;
    // While set, what the emulator would send goes here instead of to the child.
    std::string* capture = nullptr;
    VTermScreenCallbacks callbacks{};

    // The bytes as the emulator reads them: in a single-byte set every byte is
    // a character of its own, so each read converts on its own.
    std::string asUtf8(const char* data, std::size_t size) {
        if (toUtf8 == reinterpret_cast<iconv_t>(-1)) return std::string(data, size);
        std::string out(size * 4, '\0');
        char* in = const_cast<char*>(data);
        std::size_t inLeft = size;
        char* at = out.data();
        std::size_t outLeft = out.size();
        while (inLeft > 0 && iconv(toUtf8, &in, &inLeft, &at, &outLeft) == static_cast<std::size_t>(-1)) {
            // A byte the set does not have shows as a replacement character.
            ++in;
            --inLeft;
            if (outLeft >= 3) {
                std::memcpy(at, "\xEF\xBF\xBD", 3);
                at += 3;
                outLeft -= 3;
            }
        }
        out.resize(out.size() - outLeft);
        return out;
    }

    static void onOutput(const char* s, std::size_t len, void* user) {
        // The emulator's answers (cursor position reports ...) go back to the child.
        auto* self = static_cast<Impl*>(user);
        if (self->capture != nullptr) {
            self->capture->append(s, len);
        } else if (self->options.emulatorAnswers) {
            writeAll(self->master, s, len);
        }
    }

    static int onTermProp(VTermProp prop, VTermValue* value, void* user) {
        auto* self = static_cast<Impl*>(user);
        switch (prop) {
        case VTERM_PROP_ALTSCREEN: self->altScreen = value->boolean != 0; break;
        case VTERM_PROP_CURSORVISIBLE: self->cursorVisible = value->boolean != 0; break;
        case VTERM_PROP_MOUSE: self->mouse = value->number != VTERM_PROP_MOUSE_NONE; break;
        default: break;
        }
        return 1;
    }

    /// What the emulator sends for `press`, taken instead of sent.
    template <typename Press>
    std::string sentFor(Press press) {
        std::string bytes;
        capture = &bytes;
        press();
        capture = nullptr;
        return bytes;
    }

    // Reads what the child wrote, waiting up to `wait` for the first bytes.
    void pumpOnce(milliseconds wait) {
        if (master < 0 || eof) return;
        struct pollfd pfd {master, POLLIN, 0};
        int n = poll(&pfd, 1, static_cast<int>(wait.count()));
        if (n <= 0) return;
        char buf[4096];
        ssize_t got = ::read(master, buf, sizeof buf);
        if (got > 0) {
            output.append(buf, static_cast<std::size_t>(got));
            std::string shown = asUtf8(buf, static_cast<std::size_t>(got));
            vterm_input_write(vt, shown.data(), shown.size());
        } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
            // After the child (and all that shared its terminal) ended: EIO.
            eof = true;
        }
    }

    void pumpAvailable() {
        for (int i = 0; i < 1000 && !eof && master >= 0; ++i) {
            std::size_t before = output.size();
            pumpOnce(milliseconds(0));
            if (output.size() == before) return;
        }
    }

    bool reap(bool block) {
        if (exitCode || leader < 0) return true;
        int status = 0;
        pid_t r = waitpid(leader, &status, block ? 0 : WNOHANG);
        if (r != leader) return false;
        exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        endSignal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
        return true;
    }
};

PtySession::PtySession(PtyOptions options) : impl_(std::make_unique<Impl>()) {
    Impl& s = *impl_;
    s.options = std::move(options);
    std::string program = s.options.program.empty() ? kestinBinary() : s.options.program;
    if (program.empty()) throw std::runtime_error("no program to run: KESTIN_BINARY is not set");
    if (!s.options.charset.empty()) {
        s.toUtf8 = iconv_open("UTF-8", s.options.charset.c_str());
        if (s.toUtf8 == reinterpret_cast<iconv_t>(-1)) throw std::runtime_error("iconv has no " + s.options.charset);
    }

    struct winsize ws {};
    ws.ws_row = static_cast<unsigned short>(s.options.rows);
    ws.ws_col = static_cast<unsigned short>(s.options.columns);
    int slave = -1;
    if (openpty(&s.master, &slave, nullptr, nullptr, &ws) != 0) throw std::runtime_error("openpty failed");
    fcntl(s.master, F_SETFD, FD_CLOEXEC);
    // Taken before the child can touch them.
    tcgetattr(slave, &s.initial);

    int pipeFds[2] = {-1, -1};
    if (s.options.stdoutBrokenPipe && pipe(pipeFds) != 0) throw std::runtime_error("pipe failed");

    int jobReport[2] = {-1, -1};
    if (s.options.asJob && pipe2(jobReport, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");

    s.leader = fork();
    if (s.leader < 0) throw std::runtime_error("fork failed");
    if (s.leader == 0) {
        close(s.master);
        // A session of its own with the pseudo-terminal as controlling terminal
        // and as standard input, output and error.
        if (login_tty(slave) != 0) _exit(126);
        if (pipeFds[1] >= 0) {
            dup2(pipeFds[1], 1);
            close(pipeFds[1]);
        }
        if (s.options.asJob) {
            close(jobReport[0]);
            runAsJob(s.options, program, pipeFds[0], jobReport[1]);
        }
        execChild(s.options, program, pipeFds[0]);
    }
    close(slave);
    s.pid = s.leader;
    if (s.options.asJob) {
        close(jobReport[1]);
        pid_t job = -1;
        const ssize_t got = ::read(jobReport[0], &job, sizeof job);
        close(jobReport[0]);
        if (got != static_cast<ssize_t>(sizeof job)) throw std::runtime_error("the stand-in shell started no job");
        s.pid = job;
    }
    // Nobody will read the pipe: the child's writes fail.
    if (pipeFds[0] >= 0) close(pipeFds[0]);
    if (pipeFds[1] >= 0) close(pipeFds[1]);

    s.vt = vterm_new(s.options.rows, s.options.columns);
    vterm_set_utf8(s.vt, 1);
    s.screen = vterm_obtain_screen(s.vt);
    s.callbacks.settermprop = &Impl::onTermProp;
    vterm_screen_set_callbacks(s.screen, &s.callbacks, &s);
    vterm_screen_reset(s.screen, 1);
    vterm_output_set_callback(s.vt, &Impl::onOutput, &s);
}

PtySession::~PtySession() {
    Impl& s = *impl_;
    if (!s.reap(false)) {
        kill(s.pid, SIGKILL);
        kill(s.leader, SIGKILL);
        s.reap(true);
    }
    if (s.master >= 0) close(s.master);
    vterm_free(s.vt);
    if (s.toUtf8 != reinterpret_cast<iconv_t>(-1)) iconv_close(s.toUtf8);
}

void PtySession::send(std::string_view bytes) { writeAll(impl_->master, bytes.data(), bytes.size()); }

bool PtySession::waitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    auto end = steady_clock::now() + timeout;
    for (;;) {
        impl_->pumpAvailable();
        if (condition()) return true;
        if (impl_->eof || impl_->master < 0) return false;  // nothing more can come
        auto left = std::chrono::duration_cast<milliseconds>(end - steady_clock::now());
        if (left <= milliseconds(0)) return false;
        impl_->pumpOnce(std::min(left, milliseconds(50)));
    }
}

bool PtySession::waitForText(int row, std::string_view text, std::chrono::milliseconds timeout) {
    return waitFor([&] { return rowText(row).find(text) != std::string::npos; }, timeout);
}

int PtySession::waitForTextAnywhere(std::string_view text, std::chrono::milliseconds timeout) {
    int row = 0;
    waitFor([&] { return (row = findRow(text)) != 0; }, timeout);
    return row;
}

void PtySession::pump() { impl_->pumpAvailable(); }

std::string PtySession::rowText(int row) const {
    std::string text;
    for (int col = 0; col < impl_->options.columns; ++col) {
        VTermScreenCell cell{};
        vterm_screen_get_cell(impl_->screen, VTermPos{row - 1, col}, &cell);
        if (cell.chars[0] == 0) text += ' ';
        for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && cell.chars[i] != 0; ++i) appendUtf8(text, cell.chars[i]);
        if (cell.width > 1) col += cell.width - 1;
    }
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
}

int PtySession::findRow(std::string_view text) const {
    for (int row = 1; row <= impl_->options.rows; ++row) {
        if (rowText(row).find(text) != std::string::npos) return row;
    }
    return 0;
}

ScreenCell PtySession::cell(int row, int column) const {
    VTermScreenCell c{};
    vterm_screen_get_cell(impl_->screen, VTermPos{row - 1, column - 1}, &c);
    ScreenCell out;
    out.ch = c.chars[0];
    out.fg = colourIndex(c.fg, true);
    out.bg = colourIndex(c.bg, false);
    out.blink = c.attrs.blink != 0;
    out.bold = c.attrs.bold != 0;
    return out;
}

std::pair<int, int> PtySession::cursor() const {
    VTermPos pos{};
    vterm_state_get_cursorpos(vterm_obtain_state(impl_->vt), &pos);
    return {pos.row + 1, pos.col + 1};
}

const std::string& PtySession::output() const { return impl_->output; }

std::optional<int> PtySession::waitExit(std::chrono::milliseconds timeout) {
    Impl& s = *impl_;
    auto end = steady_clock::now() + timeout;
    // Keep reading while the child runs, or its writes would block on a full terminal.
    while (!s.reap(false)) {
        if (steady_clock::now() >= end) return std::nullopt;
        if (s.eof || s.master < 0) usleep(10'000);
        else s.pumpOnce(milliseconds(20));
    }
    s.pumpAvailable();
    return s.exitCode;
}

std::optional<int> PtySession::waitExitUnread(std::chrono::milliseconds timeout) {
    Impl& s = *impl_;
    const auto end = steady_clock::now() + timeout;
    while (!s.reap(false)) {
        if (steady_clock::now() >= end) return std::nullopt;
        usleep(10'000);
    }
    return s.exitCode;
}

int PtySession::endSignal() const { return impl_->endSignal; }

EmulatorModes PtySession::emulatorModes() const {
    Impl& s = *impl_;
    EmulatorModes m;
    m.altScreen = s.altScreen;
    m.cursorVisible = s.cursorVisible;
    m.mouse = s.mouse;
    m.appCursorKeys = s.sentFor([&] { vterm_keyboard_key(s.vt, VTERM_KEY_UP, VTERM_MOD_NONE); }) == "\x1bOA";
    m.appKeypad = s.sentFor([&] { vterm_keyboard_key(s.vt, VTERM_KEY_KP_0, VTERM_MOD_NONE); }) == "\x1bOp";
    m.bracketedPaste = !s.sentFor([&] { vterm_keyboard_start_paste(s.vt); }).empty();
    s.sentFor([&] { vterm_keyboard_end_paste(s.vt); });
    m.originMode = decMode(6) == true;
    m.autowrap = decMode(7) == true;
    return m;
}

std::optional<bool> PtySession::decMode(int mode) const {
    Impl& s = *impl_;
    // Asked as a program asks (DECRQM); the answer ends in 1 for set, 2 for
    // reset, 0 for a mode the emulator does not know.
    const std::string question = "\x1b[?" + std::to_string(mode) + "$p";
    const std::string answer = s.sentFor([&] { vterm_input_write(s.vt, question.data(), question.size()); });
    const std::string start = "\x1b[?" + std::to_string(mode) + ";";
    if (answer == start + "1$y") return true;
    if (answer == start + "2$y") return false;
    return std::nullopt;
}

void PtySession::drawOver(std::string_view bytes) { vterm_input_write(impl_->vt, bytes.data(), bytes.size()); }

void PtySession::resize(int rows, int columns) {
    Impl& s = *impl_;
    s.pumpAvailable();
    s.options.rows = rows;
    s.options.columns = columns;
    vterm_set_size(s.vt, rows, columns);
    struct winsize ws {};
    ws.ws_row = static_cast<unsigned short>(rows);
    ws.ws_col = static_cast<unsigned short>(columns);
    ioctl(s.master, TIOCSWINSZ, &ws);
}

pid_t PtySession::pid() const { return impl_->pid; }

int PtySession::masterFd() const { return impl_->master; }

termios PtySession::modes() const {
    termios t{};
    tcgetattr(impl_->master, &t);
    return t;
}

termios PtySession::initialModes() const { return impl_->initial; }

void PtySession::hangUp() {
    if (impl_->master >= 0) close(impl_->master);
    impl_->master = -1;
}

}  // namespace kestin::e2e
