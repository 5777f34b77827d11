// Terminal bytes of one automatic cycle of the bundled sample: from the banner
// to the end-of-run screen, every byte the terminal receives, the logo's frame
// included; and the seconds they take on a serial line.
//
// The cycle runs in-process on the manual clock and the in-memory terminal, on a
// fresh copy of sample/ (the bad TIC files are removed in the copy). Each frame
// the console presents is recorded with the bytes that drew it. Those bytes are
// compared with
//   (a) the tight encoder computed from the same frames (below): for each frame
//       the shortest of a diff, a clear and redraw, and a scroll followed by a
//       diff, blanks compared by what shows, erasing where it is shorter;
//   (b) ncurses drawing the same frames from the same cells into a
//       pseudo-terminal with the same TERM and the same terminal modes, its
//       start-up output and first frame counted as ours are.
// All bytes are counted as the terminal receives them: the terminal has no
// output processing, as the program sets it, so each byte arrives as written.
// All three byte streams are replayed through a terminal emulator (libvterm)
// and must show every frame, cell by cell (a blank by its background, the cell
// under the cursor whole), or no figure is printed.

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/run_control.h"
#include "bench/bench_report.h"
#include "bench/screen_check.h"
#include "bench/tight_encoder.h"
#include "console/console.h"
#include "console/render.h"
#include "platform/signals.h"
#include "tests/support/forwarding_terminal.h"
#include "tests/support/test_host.h"

// Last, and without its macros, which would clash with ordinary names.
#define NCURSES_NOMACROS 1
#define NCURSES_WIDECHAR 1
#include <ncursesw/curses.h>

namespace kestin {
namespace {

namespace fs = std::filesystem;
using namespace bench;

constexpr const char* kTerm = "xterm-256color";

struct Frame {
    std::string bytes;  ///< as the program wrote them
    Screen screen;
};

// ---- Recording the frames of the cycle ----

/// The memory terminal, with every presented frame recorded: the bytes written
/// since the last flush and the screen the console meant them to show. The
/// cycle is ended (as by SIGTERM) once the end-of-run screen has been drawn.
class RecordingTerminal : public ForwardingTerminal {
public:
    using ForwardingTerminal::ForwardingTerminal;

    void write(std::string_view bytes) override {
        pending_.append(bytes);
        inner().write(bytes);
    }
    void flush() override {
        inner().flush();
        const Screen& screen = consoleScreen();
        if (!frames_.empty() && frames_.back().screen == screen && pending_.empty()) return;
        frames_.push_back(Frame{std::move(pending_), screen});
        pending_.clear();
        if (showsEndOfRun(screen)) noteSignal(kSigTerm);
    }

    const std::vector<Frame>& frames() const { return frames_; }

private:
    static bool showsEndOfRun(const Screen& screen) {
        static const std::string words = "Thats All Today";
        for (int r = 1; r <= kRows; ++r) {
            std::string row;
            for (int c = 1; c <= kColumns; ++c) row += static_cast<char>(screen.at(r, c).glyph);
            if (row.find(words) != std::string::npos) return true;
        }
        return false;
    }

    std::string pending_;
    std::vector<Frame> frames_;
};

/// One automatic cycle over a fresh copy of the sample folder.
std::vector<Frame> recordCycle(const fs::path& sample) {
    TestHostOptions options;
    options.install = false;
    TestHost host(options);
    fs::copy(sample, host.root(), fs::copy_options::recursive);
    for (const auto& entry : fs::recursive_directory_iterator(host.root()))
        fs::permissions(entry.path(), fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::add);
    RecordingTerminal recorder(host.terminal());
    host.platform().terminal = &recorder;
    host.platform().driveSpec = "D=" + host.root().string();
    // A cycle that went wrong ends here rather than running for ever.
    host.terminal().signalAt(std::chrono::hours(1), kSigTerm);
    host.install();
    exitCodeOf([] { runProgram(); });
    return recorder.frames();
}

// ---- ncurses drawing the same frames ----

/// The program's own terminal modes: no echo, no line editing, no output processing.
void rawModes(int fd) {
    termios t{};
    tcgetattr(fd, &t);
    t.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
    t.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL | INLCR | IGNCR | ISTRIP | BRKINT);
    t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    tcsetattr(fd, TCSANOW, &t);
}

// Marks the end of one frame's output: an APC string that ncurses never sends,
// written straight to the terminal after ncurses has flushed its output.
constexpr std::string_view kFrameMark = "\x1b_kestin-frame\x1b\\";

/// Reads the terminal's side until the frame mark; the bytes before it.
std::optional<std::string> readFrame(int master) {
    std::string got;
    for (;;) {
        if (std::size_t at = got.find(kFrameMark); at != std::string::npos) {
            got.resize(at);
            return got;
        }
        pollfd pfd{master, POLLIN, 0};
        if (poll(&pfd, 1, 5000) <= 0) return std::nullopt;
        char buffer[8192];
        ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n <= 0) return std::nullopt;
        got.append(buffer, static_cast<std::size_t>(n));
    }
}

int cursesColour(int pc) { return ansiColour(pc & 7) + ((pc & 8) ? 8 : 0); }

/// The bytes ncurses sends for each frame; nullopt when it could not be run.
/// Element 0 is its start-up output with the first frame.
std::optional<std::vector<std::string>> drawWithNcurses(const std::vector<Frame>& frames, const GlyphTable& glyphs,
                                                        bool insertDeleteLines) {
    int master = -1, slave = -1;
    winsize ws{};
    ws.ws_row = kRows;
    ws.ws_col = kColumns;
    if (openpty(&master, &slave, nullptr, nullptr, &ws) != 0) return std::nullopt;
    rawModes(slave);
    FILE* out = fdopen(dup(slave), "w");
    FILE* in = fdopen(dup(slave), "r");
    SCREEN* screen = newterm(kTerm, out, in);
    if (screen == nullptr) {
        close(master);
        close(slave);
        return std::nullopt;
    }
    set_term(screen);
    start_color();
    typeahead(-1);
    idlok(stdscr, insertDeleteLines ? TRUE : FALSE);
    for (int f = 0; f < 16; ++f)
        for (int b = 0; b < 8; ++b) init_pair(static_cast<short>(1 + f * 8 + b), static_cast<short>(cursesColour(f)),
                                              static_cast<short>(cursesColour(b)));
    std::vector<std::string> sent;
    bool visible = true;
    for (const Frame& frame : frames) {
        for (int r = 1; r <= kRows; ++r) {
            for (int c = 1; c <= kColumns; ++c) {
                const Cell& cell = frame.screen.at(r, c);
                wchar_t text[2] = {static_cast<wchar_t>(decodeUtf8(glyphs[cell.glyph])), 0};
                cchar_t cc{};
                attr_t attrs = (cell.attr & 0x80) ? A_BLINK : A_NORMAL;
                short pair = static_cast<short>(1 + (cell.attr & 0x0F) * 8 + ((cell.attr >> 4) & 7));
                setcchar(&cc, text, attrs, pair, nullptr);
                mvwadd_wch(stdscr, r - 1, c - 1, &cc);  // the last cell reports ERR, yet is placed
            }
        }
        if (frame.screen.cursorVisible != visible || sent.empty()) {
            visible = frame.screen.cursorVisible;
            curs_set(visible ? 1 : 0);
        }
        wmove(stdscr, frame.screen.cursorRow - 1, frame.screen.cursorColumn - 1);
        wrefresh(stdscr);
        std::fflush(out);
        if (::write(slave, kFrameMark.data(), kFrameMark.size()) != static_cast<ssize_t>(kFrameMark.size())) break;
        std::optional<std::string> bytes = readFrame(master);
        if (!bytes) break;
        sent.push_back(std::move(*bytes));
    }
    endwin();
    delscreen(screen);
    std::fclose(out);
    std::fclose(in);
    close(slave);
    close(master);
    if (sent.size() != frames.size()) return std::nullopt;
    return sent;
}

/// Whether a frame shows a TIC file's screen.
bool showsTicFile(const Screen& screen) {
    static constexpr std::string_view kTitle = "CURRENT TIC FILE";
    for (int c = 1; c + static_cast<int>(kTitle.size()) - 1 <= kColumns; ++c) {
        bool here = true;
        for (std::size_t k = 0; k < kTitle.size() && here; ++k)
            here = screen.at(7, c + static_cast<int>(k)).glyph == static_cast<unsigned char>(kTitle[k]);
        if (here) return true;
    }
    return false;
}

/// Bytes with the control codes spelt out, for --verbose.
std::string printable(const std::string& bytes) {
    std::string out;
    for (unsigned char ch : bytes) {
        if (ch == 0x1b) {
            out += "\\e";
        } else if (ch < 0x20) {
            char code[8];
            std::snprintf(code, sizeof code, "\\x%02x", ch);
            out += code;
        } else {
            out += static_cast<char>(ch);
        }
    }
    return out;
}

/// Replays `perFrame` (as received) and checks every frame; "" when all match.
std::string checkStream(const std::vector<Frame>& frames, const std::vector<std::string>& perFrame,
                        const GlyphTable& glyphs) {
    std::vector<Screen> screens;
    for (const Frame& frame : frames) screens.push_back(frame.screen);
    return bench::checkStream(screens, perFrame, glyphs);
}

}  // namespace
}  // namespace kestin

int main(int argc, char** argv) {
    using namespace kestin;
    bool smoke = false, verbose = false;
    for (int i = 1; i < argc; ++i) {
        smoke = smoke || std::string_view(argv[i]) == "--smoke";
        verbose = verbose || std::string_view(argv[i]) == "--verbose";
    }

    const fs::path sample = fs::path(KESTIN_SOURCE_DIR) / "sample";
    std::vector<Frame> frames = recordCycle(sample);
    if (frames.size() < 2) {
        std::fprintf(stderr, "frame_bytes_bench: the cycle drew %zu frames\n", frames.size());
        return 1;
    }
    // The glyphs as the cycle's terminal encoded them (UTF-8).
    ManualClock clock;
    MemoryTerminal terminal(clock);
    const GlyphTable glyphs = glyphsFor(terminal);

    std::vector<std::string> ours;
    for (const Frame& frame : frames) {
        // A bell rides along with a frame; it changes no cell.
        std::string bytes = frame.bytes;
        bytes.erase(0, bytes.find_first_not_of('\a') == std::string::npos ? bytes.size()
                                                                            : bytes.find_first_not_of('\a'));
        ours.push_back(bytes);
    }
    if (std::string wrong = checkStream(frames, ours, glyphs); !wrong.empty()) {
        std::fprintf(stderr, "frame_bytes_bench: our bytes do not show the frames (%s)\n", wrong.c_str());
        return 1;
    }

    const long changes = static_cast<long>(frames.size()) - 1;
    long ourBytes = 0, tightBytes = 0;
    // The tight encoder starts on a terminal whose contents and colours are
    // not known: no cell is taken to show anything yet, so its first frame
    // clears the screen (which also takes the cursor home) as ours does.
    TightState tight;
    for (auto& line : tight.shown.cells) line.fill(Cell{0x01, 0xFF});
    std::vector<std::string> tightStream;
    const Screen fresh;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        ourBytes += static_cast<long>(ours[i].size());
        tightStream.push_back(tightFrame(tight, i == 0 ? fresh : frames[i - 1].screen, frames[i].screen, glyphs));
        tightBytes += static_cast<long>(tightStream.back().size());
    }
    if (std::string wrong = checkStream(frames, tightStream, glyphs); !wrong.empty()) {
        std::fprintf(stderr, "frame_bytes_bench: the tight encoder's bytes do not show the frames (%s)\n", wrong.c_str());
        return 1;
    }
    // One TIC screen: the largest frame that brings a TIC file's screen.
    std::size_t ticFrame = 0;
    for (std::size_t i = 1; i < frames.size(); ++i) {
        if (showsTicFile(frames[i].screen) && (ticFrame == 0 || ours[i].size() > ours[ticFrame].size())) ticFrame = i;
    }
    if (ticFrame == 0) {
        std::fprintf(stderr, "frame_bytes_bench: no frame shows a TIC file\n");
        return 1;
    }

    std::setlocale(LC_ALL, "C.UTF-8");
    long cursesBytes = -1;
    long cursesTicBytes = -1;
    std::string cursesNote;
    for (bool insertDelete : {false, true}) {
        std::optional<std::vector<std::string>> sent = drawWithNcurses(frames, glyphs, insertDelete);
        if (!sent) continue;
        if (std::string wrong = checkStream(frames, *sent, glyphs); !wrong.empty()) {
            std::fprintf(stderr, "frame_bytes_bench: ncurses (idlok %d) did not show the frames (%s)\n",
                         insertDelete ? 1 : 0, wrong.c_str());
            continue;
        }
        // Its start-up output and the first frame included, as the terminal receives them.
        long total = 0;
        for (const std::string& bytes : *sent) total += static_cast<long>(bytes.size());
        if (verbose) {
            for (std::size_t i = 0; i < sent->size(); ++i) {
                std::fprintf(stderr, "frame %2zu: ours %5zu  tight %5zu  ncurses %5zu\n", i + 1, ours[i].size(),
                             tightStream[i].size(), (*sent)[i].size());
                std::fprintf(stderr, "  ours:    %s\n  tight:   %s\n  ncurses: %s\n", printable(ours[i]).c_str(),
                             printable(tightStream[i]).c_str(), printable((*sent)[i]).c_str());
            }
        }
        std::fprintf(stderr, "frame_bytes_bench: ncurses with idlok %s: %ld bytes\n", insertDelete ? "on" : "off",
                     total);
        if (cursesBytes < 0 || total < cursesBytes) {
            cursesBytes = total;
            cursesTicBytes = static_cast<long>((*sent)[ticFrame].size());
            cursesNote = insertDelete ? "idlok on" : "idlok off";
        }
    }

    std::fprintf(stderr, "frame_bytes_bench: %zu frames; ours %ld bytes, tight encoder %ld bytes\n", frames.size(),
                 ourBytes, tightBytes);
    using bench::fixed;
    const std::string cycle = "terminal bytes of one automatic cycle of sample/, the logo's frame and " +
                              std::to_string(changes) + " frame changes";
    const double tightRatio = static_cast<double>(ourBytes) / static_cast<double>(tightBytes);
    bench::printRow({cycle + ", vs the tight encoder (shortest of diff, redraw, scroll; erases; blanks by what shows)",
                     std::to_string(ourBytes), std::to_string(tightBytes), fixed(tightRatio), "<= 1.05",
                     bench::verdict(tightRatio <= 1.05, smoke)});
    if (cursesBytes <= 0) {
        bench::printRow({cycle + ", vs ncurses", std::to_string(ourBytes), "not measured", "-", "<= 1.00", "n/a"});
        return 1;
    }
    const double cursesRatio = static_cast<double>(ourBytes) / static_cast<double>(cursesBytes);
    bench::printRow({cycle + ", vs ncurses (" + cursesNote + ", " + kTerm + ", its start-up output included)",
                     std::to_string(ourBytes), std::to_string(cursesBytes), fixed(cursesRatio), "<= 1.00",
                     bench::verdict(cursesRatio <= 1.0, smoke)});
    // The time on a serial line: ten bits a byte (start, eight data, stop).
    const long ourTic = static_cast<long>(ours[ticFrame].size());
    for (const int baud : {9600, 2400}) {
        auto seconds = [&](long bytes) { return fixed(static_cast<double>(bytes) * 10.0 / baud) + " s"; };
        const std::string line = " at " + std::to_string(baud) + " baud (10 bits a byte)";
        bench::printRow({"seconds on the line of one automatic cycle of sample/" + line, seconds(ourBytes),
                         seconds(cursesBytes) + " (ncurses)", fixed(cursesRatio), "-", "n/a"});
        bench::printRow({"seconds on the line of one TIC screen (frame " + std::to_string(ticFrame + 1) + ", " +
                             std::to_string(ourTic) + " bytes)" + line,
                         seconds(ourTic), seconds(cursesTicBytes) + " (ncurses)",
                         fixed(static_cast<double>(ourTic) / static_cast<double>(cursesTicBytes)), "-", "n/a"});
    }
    return 0;
}
