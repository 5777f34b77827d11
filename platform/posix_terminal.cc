// The real controlling terminal: /dev/tty in raw mode, keys decoded from its
// bytes, output buffered until flush(). The terminal's modes are taken once at
// start and put back on every way out, with TCSANOW: never waiting for output to
// drain, never throwing away input the operator typed for the shell.

#include <fcntl.h>
#include <iconv.h>
#include <langinfo.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/key_decoder.h"
#include "platform/posix_internal.h"
#include "platform/signals.h"
#include "platform/terminal.h"

namespace kestin {

namespace {

// What the signal handlers need to give the terminal back, kept apart from the
// object so that a handler reads nothing but plain data.
int gTtyFd = -1;
struct termios gStartModes;
volatile std::sig_atomic_t gRawActive = 0;

// Colours and attributes off, cursor shown, and the cursor's own shape back:
// SGR 0, DECTCEM on, DECSCUSR 0 (the terminal's default cursor).
constexpr std::string_view kResetWithShape = "\x1b[0m\x1b[?25h\x1b[0 q";
// The Linux console takes no cursor shape sequence (it would show a 'q').
constexpr std::string_view kResetPlain = "\x1b[0m\x1b[?25h";
std::string_view gReset = kResetWithShape;
constexpr char kCursorQuery[] = "\x1b[6n";  // DSR 6: report the cursor position

constexpr auto kCursorReplyLimit = std::chrono::milliseconds(200);

void writeAllRaw(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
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
    // as bytes; CR stays CR so that Enter is 0x0D. Output processing is kept.
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
    raw.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL | INLCR | IGNCR | ISTRIP | BRKINT);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    return raw;
}

std::int64_t nanosUntil(Clock::time_point deadline) {
    if (deadline == Clock::never()) return -1;
    auto left = deadline - std::chrono::steady_clock::now();
    if (left <= Clock::duration::zero()) return 0;
    return std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
}

void appendUtf8(std::string& out, char32_t c) {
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

void restoreAtExit() { posix::restoreTerminalNow(); }

class PosixTerminal final : public Terminal {
public:
    PosixTerminal(int fd, std::string termName, bool utf8, const char* charset)
        : fd_(fd), utf8_(utf8), decoder_(makeTermkeyDecoder(termName, utf8)) {
        if (!utf8_) {
            converter_ = iconv_open(charset, "UTF-8");
        }
        gReset = termName.starts_with("linux") ? kResetPlain : kResetWithShape;
        takeRawMode();
    }

    ~PosixTerminal() override {
        restore();
        if (converter_ != reinterpret_cast<iconv_t>(-1)) iconv_close(converter_);
        gTtyFd = -1;
        ::close(fd_);
    }

    PosixTerminal(const PosixTerminal&) = delete;
    PosixTerminal& operator=(const PosixTerminal&) = delete;

    bool hasScreen() const override { return !hungUp_; }

    void write(std::string_view bytes) override {
        serviceSignals();
        if (!hungUp_) out_.append(bytes);
    }

    void flush() override {
        serviceSignals();
        std::size_t done = 0;
        while (done < out_.size() && !hungUp_) {
            ssize_t n = ::write(fd_, out_.data() + done, out_.size() - done);
            if (n > 0) {
                done += static_cast<std::size_t>(n);
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else {
                // EIO and the like: the terminal is gone. Nothing more is written,
                // and it counts as a hang-up.
                hangUp();
            }
        }
        out_.clear();
    }

    TermSize size() const override {
        struct winsize ws {};
        if (ioctl(fd_, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0) {
            return {ws.ws_row, ws.ws_col};
        }
        return {};
    }

    std::string encodeGlyph(char32_t cp) const override {
        // Never a control code, whatever is asked for.
        if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0)) return {};
        std::string utf8;
        appendUtf8(utf8, cp);
        if (utf8_) return utf8;
        if (converter_ == reinterpret_cast<iconv_t>(-1)) return cp < 0x7F ? utf8 : std::string();
        iconv(converter_, nullptr, nullptr, nullptr, nullptr);
        char out[16];
        char* in = utf8.data();
        std::size_t inLeft = utf8.size();
        char* at = out;
        std::size_t outLeft = sizeof out;
        if (iconv(converter_, &in, &inLeft, &at, &outLeft) == static_cast<std::size_t>(-1)) return {};
        std::size_t tailLeft = outLeft;
        iconv(converter_, nullptr, nullptr, &at, &tailLeft);
        return std::string(out, static_cast<std::size_t>(at - out));
    }

    std::optional<Key> nextKey(Clock::time_point deadline) override {
        serviceSignals();
        if (auto key = decoder_->next()) return key;
        if (takeWake()) return std::nullopt;
        // The terminal is looked at once even when the deadline has passed, so
        // that a key already typed is not missed.
        bool looked = false;
        for (;;) {
            if (hungUp_) return sleepUntil(deadline);
            std::int64_t wait = nanosUntil(deadline);
            if (decoder_->holdsPartial()) {
                // An ESC alone (or an unfinished sequence) that nothing followed
                // within the wait time is taken as it stands.
                auto now = std::chrono::steady_clock::now();
                if (!partialSince_) partialSince_ = now;
                std::int64_t rest = nanosUntil(*partialSince_ + decoder_->waitTime());
                if (rest == 0) {
                    partialSince_.reset();
                    if (auto key = decoder_->force()) return key;
                    continue;
                }
                if (wait < 0 || rest < wait) wait = rest;
            } else {
                partialSince_.reset();
            }
            if (wait == 0 && looked) return std::nullopt;
            looked = true;
            switch (posix::waitForInput(fd_, wait)) {
            case posix::Wake::Signal:
                serviceSignals();
                return std::nullopt;
            case posix::Wake::HangUp:
                hangUp();
                continue;
            case posix::Wake::Timeout:
                continue;
            case posix::Wake::Ready:
                readInput();
                if (auto key = decoder_->next()) return key;
                continue;
            }
        }
    }

    bool waitReadable(Clock::time_point deadline) override {
        serviceSignals();
        if (decoder_->pending()) return true;
        if (takeWake()) return false;
        for (;;) {
            if (hungUp_) {
                sleepUntil(deadline);
                return false;
            }
            switch (posix::waitForInput(fd_, nanosUntil(deadline))) {
            case posix::Wake::Ready: return true;
            case posix::Wake::Signal: serviceSignals(); return false;
            case posix::Wake::HangUp: hangUp(); continue;
            case posix::Wake::Timeout:
                if (nanosUntil(deadline) == 0) return false;
                continue;
            }
        }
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
        giveBack();
        suspended_ = true;
    }

    void resume() override {
        if (!suspended_) return;
        suspended_ = false;
        // A stop and continue while the command ran is dealt with here too.
        posix::takeContinued();
        takeRawMode();
        screenLost_ = true;
    }

    std::optional<CursorPos> queryCursor() override {
        serviceSignals();
        if (hungUp_ || suspended_) return std::nullopt;
        flush();
        decoder_->awaitCursorReport();
        writeAllRaw(fd_, kCursorQuery, sizeof kCursorQuery - 1);
        auto limit = std::chrono::steady_clock::now() + kCursorReplyLimit;
        for (;;) {
            if (auto report = decoder_->takeCursorReport()) return report;
            std::int64_t wait = nanosUntil(limit);
            if (wait == 0) break;
            posix::Wake wake = posix::waitForInput(fd_, wait);
            if (wake == posix::Wake::Ready) {
                readInput();
            } else if (wake == posix::Wake::Signal) {
                // The reply is still awaited; the next wait ends at once instead.
                wakePending_ = true;
            } else if (wake == posix::Wake::HangUp) {
                hangUp();
                break;
            }
        }
        decoder_->stopAwaitingCursorReport();
        return std::nullopt;
    }

    void restore() override {
        if (!suspended_) flush();
        giveBack();
        restoredForGood_ = true;
    }

    int descriptor() const { return fd_; }

private:
    void takeRawMode() {
        struct termios raw = rawModesFrom(gStartModes);
        // Marked first: a stop that comes in between still gives the terminal back.
        gRawActive = 1;
        setModes(fd_, raw);
    }

    void giveBack() {
        if (gRawActive == 0) return;
        if (!hungUp_) writeAllRaw(fd_, gReset.data(), gReset.size());
        gRawActive = 0;
        setModes(fd_, gStartModes);
    }

    // Acts on what the signal handlers recorded for the terminal itself.
    void serviceSignals() {
        if (posix::takeContinued()) {
            // The stop handler gave the terminal back; whatever ran meanwhile may
            // have drawn over the screen.
            if (!suspended_ && !restoredForGood_ && gRawActive == 0) takeRawMode();
            screenLost_ = true;
        }
        if (posix::takeResized()) screenLost_ = true;
    }

    bool takeWake() {
        if (!wakePending_) return false;
        wakePending_ = false;
        return true;
    }

    void readInput() {
        char buf[4096];
        ssize_t n = ::read(fd_, buf, sizeof buf);
        if (n > 0) {
            decoder_->push(std::string_view(buf, static_cast<std::size_t>(n)));
        } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
            hangUp();
        }
    }

    // The terminal is gone: no more output, no key can come, and the program is
    // told as by SIGHUP, so that it ends instead of waiting on nothing.
    void hangUp() {
        if (hungUp_) return;
        hungUp_ = true;
        out_.clear();
        noteSignal(kSigHup);
    }

    // The wait of a terminal that has hung up: the time, or a signal. Without a
    // deadline it is the signal alone; the first such wait ends at once on the
    // SIGHUP recorded at the hang-up, and a caller that would still wait on
    // sleeps instead of spinning.
    std::optional<Key> sleepUntil(Clock::time_point deadline) {
        if (deadline == Clock::never()) {
            posix::waitForInput(-1, -1);
            return std::nullopt;
        }
        while (std::int64_t wait = nanosUntil(deadline)) {
            if (posix::waitForInput(-1, wait) == posix::Wake::Signal) break;
        }
        return std::nullopt;
    }

    int fd_;
    bool utf8_;
    iconv_t converter_ = reinterpret_cast<iconv_t>(-1);
    std::unique_ptr<KeyDecoder> decoder_;
    std::string out_;
    bool hungUp_ = false;
    bool suspended_ = false;
    bool screenLost_ = false;
    bool wakePending_ = false;
    std::optional<std::chrono::steady_clock::time_point> partialSince_;
    bool restoredForGood_ = false;
};

bool isUtf8(const char* charset) {
    return std::strcmp(charset, "UTF-8") == 0 || std::strcmp(charset, "utf8") == 0;
}

}  // namespace

namespace posix {

void restoreTerminalNow() {
    if (gRawActive == 0 || gTtyFd < 0) return;
    gRawActive = 0;
    int savedErrno = errno;
    writeAllRaw(gTtyFd, gReset.data(), gReset.size());
    setModes(gTtyFd, gStartModes);
    errno = savedErrno;
}

bool isScreenTerminal(const Terminal& screen, int fd) {
    auto* tty = dynamic_cast<const PosixTerminal*>(&screen);
    if (tty == nullptr || !tty->hasScreen() || isatty(fd) == 0) return false;
    // The screen is the controlling terminal (it was opened as /dev/tty, whose
    // own device number says nothing), and a descriptor is that same device
    // exactly when the system gives it the program's session.
    pid_t session = tcgetsid(tty->descriptor());
    return session >= 0 && tcgetsid(fd) == session;
}

}  // namespace posix

std::unique_ptr<Terminal> openTerminal() {
    // Only the character set follows the locale: numbers and dates are the
    // program's own business and must not change with it.
    std::setlocale(LC_CTYPE, "");
    const char* charset = nl_langinfo(CODESET);
    bool utf8 = isUtf8(charset);

    // With no TERM at all, assume the common xterm-style terminal rather than
    // failing (libtermkey would abort on a missing name).
    const char* termEnv = std::getenv("TERM");
    std::string term = termEnv != nullptr && termEnv[0] != '\0' ? termEnv : "xterm";
    if (term == "dumb" || term == "unknown") {
        std::fprintf(stderr, "kestin: the terminal (TERM=%s) cannot place the cursor; running without a screen\n",
                     term.c_str());
        return makeHeadlessTerminal();
    }

    int fd = ::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return makeHeadlessTerminal();  // no controlling terminal (cron, setsid)
    struct termios start {};
    if (!isatty(fd) || tcgetattr(fd, &start) != 0) {
        ::close(fd);
        return makeHeadlessTerminal();
    }
    gStartModes = start;
    gTtyFd = fd;
    static bool atExitRegistered = false;
    if (!atExitRegistered) {
        std::atexit(restoreAtExit);
        atExitRegistered = true;
    }
    return std::make_unique<PosixTerminal>(fd, term, utf8, charset);
}

}  // namespace kestin
