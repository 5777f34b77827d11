// Terminal bytes per frame change over one automatic cycle of the bundled
// sample: from the banner to the end-of-run screen, every frame after the first.
//
// The cycle runs in-process on the manual clock and the in-memory terminal, on a
// fresh copy of sample/ (the bad TIC files are removed in the copy). Each frame
// the console presents is recorded with the bytes that drew it. Those bytes are
// compared with
//   (a) the floor computed from the two frames: for each run of changed cells
//       one shortest cursor move, the SGR changes the run needs and the glyphs'
//       bytes, then the cursor placed;
//   (b) ncurses drawing the same frames from the same cells into a
//       pseudo-terminal with the same TERM and the same terminal modes, its
//       start-up output and first frame left out as ours are.
// All bytes are counted as the terminal receives them: the terminal has no
// output processing, as the program sets it, so each byte arrives as written.
// Both byte streams are replayed through a terminal emulator (libvterm) and must
// show every frame, compared by what shows (a blank by its background, the cell
// under the cursor whole), or the figure is not printed.

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>
#include <vterm.h>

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
    runToEnd([] { runProgram(); });
    return recorder.frames();
}

// ---- The floor ----

int digits(int n) { return n >= 100 ? 3 : n >= 10 ? 2 : 1; }

/// CSI with one numeric parameter that may be left out when it is 1.
int csiCount(int n) { return 3 + (n == 1 ? 0 : digits(n)); }

/// Along one row from column `from` to `to`: CHA, CUF, CUB, backspaces, or a
/// carriage return with or without CUF.
int horizontalCost(int from, int to) {
    if (from == to) return 0;
    int best = csiCount(to);  // CHA (and HPA)
    if (to > from) best = std::min(best, csiCount(to - from));
    if (to < from) best = std::min({best, csiCount(from - to), from - to});
    best = std::min(best, 1 + (to == 1 ? 0 : csiCount(to - 1)));
    return best;
}

/// The shortest single cursor move, in bytes as the terminal receives them: CUP,
/// or a vertical move (CUU, CUD, CNL, CPL, VPA, CR and line feeds) followed by
/// the shortest horizontal one.
int moveCost(int r0, int c0, int r, int c) {
    if (r0 == r && c0 == c) return 0;
    int cup = 3 + (r == 1 ? 0 : digits(r)) + (c == 1 ? 0 : 1 + digits(c));
    int best = cup;
    if (r == r0) return std::min(best, horizontalCost(c0, c));
    int n = r > r0 ? r - r0 : r0 - r;
    best = std::min(best, csiCount(n) + horizontalCost(c0, c));       // CUD / CUU
    best = std::min(best, csiCount(n) + horizontalCost(1, c));        // CNL / CPL
    best = std::min(best, csiCount(r) + horizontalCost(c0, c));       // VPA
    if (r > r0) best = std::min(best, 1 + n + horizontalCost(1, c));  // CR and line feeds
    return best;
}

int ansiColour(int pc) {
    static constexpr int kAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    return kAnsi[pc & 7];
}
int foregroundCode(int attr) { return ((attr & 0x08) ? 90 : 30) + ansiColour(attr & 0x07); }
int backgroundCode(int attr) { return 40 + ansiColour((attr >> 4) & 0x07); }

/// The shortest SGR from `pen` (-1: unknown) to `attr`: the parameters that
/// change, or a reset and all of them.
int sgrCost(int pen, int attr) {
    if (pen == attr) return 0;
    const bool blink = (attr & 0x80) != 0;
    int full = 2 + 1 + 2 + 1 + 2 + (blink ? 2 : 0);  // 0;fg;bg[;5]
    if (pen < 0) return 3 + full;
    int delta = 0, count = 0;
    auto add = [&](int length) {
        delta += length;
        ++count;
    };
    if (foregroundCode(pen) != foregroundCode(attr)) add(2);
    if (backgroundCode(pen) != backgroundCode(attr)) add(2);
    if (((pen ^ attr) & 0x80) != 0) add(blink ? 1 : 2);  // 5 / 25
    delta += count - 1;
    return 3 + std::min(delta, full);
}

struct FloorState {
    int row = 1, column = 1;
    int pen = -1;
};

/// What a floor may use to put a run of changed cells right.
enum class FloorKind {
    Glyphs,  ///< glyphs only, as the floor is defined
    Erases,  ///< also an erase (EL to the end of the line, ECH) for a run of blanks in one colour
};

/// The bytes of an erase that sets cells c..end of row r of `after` (all blanks
/// in one colour) right, without moving the cursor; 0 when none can.
int eraseCost(const Screen& after, int r, int c, int end) {
    const Cell first = after.at(r, c);
    if (first.glyph != ' ') return 0;
    for (int k = c; k <= end; ++k)
        if (!(after.at(r, k) == first)) return 0;
    bool toEnd = true;
    for (int k = end + 1; k <= kColumns && toEnd; ++k) toEnd = after.at(r, k) == first;
    int ech = csiCount(end - c + 1);  // ECH: erase characters
    return toEnd ? std::min(3, ech) : ech;  // EL: erase to the end of the line
}

/// The floor of one frame change from `before` to `after`.
long floorBytes(const Screen& before, const Screen& after, const GlyphTable& glyphs, FloorState& at,
                FloorKind kind) {
    long bytes = 0;
    for (int r = 1; r <= kRows; ++r) {
        for (int c = 1; c <= kColumns; ++c) {
            if (before.at(r, c) == after.at(r, c)) continue;
            int end = c;
            while (end + 1 <= kColumns && !(before.at(r, end + 1) == after.at(r, end + 1))) ++end;
            bytes += moveCost(at.row, at.column, r, c);
            long written = 0;
            int pen = at.pen;
            for (int k = c; k <= end; ++k) {
                const Cell& cell = after.at(r, k);
                written += sgrCost(pen, cell.attr);
                pen = cell.attr;
                written += static_cast<long>(glyphs[cell.glyph].size());
            }
            const int erase = kind == FloorKind::Erases ? eraseCost(after, r, c, end) : 0;
            const long erased = erase == 0 ? 0 : sgrCost(at.pen, after.at(r, c).attr) + erase;
            at.row = r;
            if (erase != 0 && erased < written) {
                bytes += erased;
                at.pen = after.at(r, c).attr;
                at.column = c;  // an erase leaves the cursor where it is
            } else {
                bytes += written;
                at.pen = pen;
                // After column 80 the cursor stays there (the wrap is pending).
                at.column = end < kColumns ? end + 1 : kColumns;
            }
            c = end;
        }
    }
    bytes += moveCost(at.row, at.column, after.cursorRow, after.cursorColumn);
    at.row = after.cursorRow;
    at.column = after.cursorColumn;
    if (after.cursorVisible != before.cursorVisible) bytes += 6;  // DECTCEM
    if (after.cursorShape != before.cursorShape) bytes += 5;      // DECSCUSR
    return bytes;
}

// ---- Checking a byte stream on a terminal emulator ----

char32_t decodeUtf8(const std::string& bytes) {
    auto b = [&](std::size_t i) { return static_cast<char32_t>(static_cast<unsigned char>(bytes[i])); };
    if (bytes.empty()) return 0;
    if (b(0) < 0x80) return b(0);
    if (b(0) < 0xE0) return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
    if (b(0) < 0xF0) return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    return ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
}

class Emulator {
public:
    Emulator() : vt_(vterm_new(kRows, kColumns)) {
        vterm_set_utf8(vt_, 1);
        screen_ = vterm_obtain_screen(vt_);
        vterm_screen_reset(screen_, 1);
    }
    ~Emulator() { vterm_free(vt_); }
    Emulator(const Emulator&) = delete;
    Emulator& operator=(const Emulator&) = delete;

    void feed(const std::string& bytes) { vterm_input_write(vt_, bytes.data(), bytes.size()); }

    /// The first cell that differs from `want`, as text, or "".
    std::string difference(const Screen& want, const GlyphTable& glyphs) const {
        for (int r = 1; r <= kRows; ++r) {
            for (int c = 1; c <= kColumns; ++c) {
                VTermScreenCell got{};
                vterm_screen_get_cell(screen_, VTermPos{r - 1, c - 1}, &got);
                const Cell& cell = want.at(r, c);
                const char32_t glyph = cell.glyph == 0xFF ? U' ' : decodeUtf8(glyphs[cell.glyph]);
                const char32_t shown = got.chars[0] == 0 || got.chars[0] == 0xA0 ? U' ' : got.chars[0];
                // A blank shows its background alone, except under the cursor.
                const bool blank = cell.glyph == ' ' || cell.glyph == 0x00 || cell.glyph == 0xFF;
                const bool underCursor = want.cursorVisible && r == want.cursorRow && c == want.cursorColumn;
                if (blank && !underCursor) {
                    if (shown != U' ' || !VTERM_COLOR_IS_INDEXED(&got.bg) || VTERM_COLOR_IS_DEFAULT_BG(&got.bg) ||
                        got.bg.indexed.idx != ansiColour((cell.attr >> 4) & 7)) {
                        return "cell " + std::to_string(r) + "," + std::to_string(c);
                    }
                    continue;
                }
                const int fg = ansiColour(cell.attr & 7) + ((cell.attr & 8) ? 8 : 0);
                const int bg = ansiColour((cell.attr >> 4) & 7);
                const bool blink = (cell.attr & 0x80) != 0;
                const bool colours = VTERM_COLOR_IS_INDEXED(&got.fg) && VTERM_COLOR_IS_INDEXED(&got.bg) &&
                                     !VTERM_COLOR_IS_DEFAULT_FG(&got.fg) && !VTERM_COLOR_IS_DEFAULT_BG(&got.bg) &&
                                     got.fg.indexed.idx == fg && got.bg.indexed.idx == bg;
                if (shown != glyph || !colours || (got.attrs.blink != 0) != blink) {
                    return "cell " + std::to_string(r) + "," + std::to_string(c);
                }
            }
        }
        if (want.cursorVisible) {
            VTermPos pos{};
            vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
            if (pos.row + 1 != want.cursorRow || pos.col + 1 != want.cursorColumn) return "cursor";
        }
        return {};
    }

private:
    VTerm* vt_;
    VTermScreen* screen_;
};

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
    Emulator emulator;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        emulator.feed(perFrame[i]);
        std::string wrong = emulator.difference(frames[i].screen, glyphs);
        if (!wrong.empty()) return "frame " + std::to_string(i + 1) + ": " + wrong;
    }
    return {};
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
    long ourBytes = 0, floor = 0, erasingFloor = 0;
    FloorState at, erasing;
    at.row = erasing.row = frames[0].screen.cursorRow;
    at.column = erasing.column = frames[0].screen.cursorColumn;
    std::vector<long> floorPerFrame(frames.size()), erasingPerFrame(frames.size());
    for (std::size_t i = 1; i < frames.size(); ++i) {
        ourBytes += static_cast<long>(ours[i].size());
        floorPerFrame[i] = floorBytes(frames[i - 1].screen, frames[i].screen, glyphs, at, FloorKind::Glyphs);
        erasingPerFrame[i] = floorBytes(frames[i - 1].screen, frames[i].screen, glyphs, erasing, FloorKind::Erases);
        floor += floorPerFrame[i];
        erasingFloor += erasingPerFrame[i];
    }

    std::setlocale(LC_ALL, "C.UTF-8");
    long cursesBytes = -1;
    std::string cursesNote;
    for (bool insertDelete : {false, true}) {
        std::optional<std::vector<std::string>> sent = drawWithNcurses(frames, glyphs, insertDelete);
        if (!sent) continue;
        if (std::string wrong = checkStream(frames, *sent, glyphs); !wrong.empty()) {
            std::fprintf(stderr, "frame_bytes_bench: ncurses (idlok %d) did not show the frames (%s)\n",
                         insertDelete ? 1 : 0, wrong.c_str());
            continue;
        }
        long total = 0;
        for (std::size_t i = 1; i < sent->size(); ++i) total += static_cast<long>((*sent)[i].size());
        if (verbose) {
            for (std::size_t i = 1; i < sent->size(); ++i) {
                std::fprintf(stderr, "frame %2zu: ours %5zu  floor %5ld  floor with erases %5ld  ncurses %5zu\n", i + 1,
                             ours[i].size(), floorPerFrame[i], erasingPerFrame[i], (*sent)[i].size());
                std::fprintf(stderr, "  ours:    %s\n  ncurses: %s\n", printable(ours[i]).c_str(),
                             printable((*sent)[i]).c_str());
            }
        }
        std::fprintf(stderr, "frame_bytes_bench: ncurses with idlok %s: %ld bytes\n", insertDelete ? "on" : "off",
                     total);
        if (cursesBytes < 0 || total < cursesBytes) {
            cursesBytes = total;
            cursesNote = insertDelete ? "idlok on" : "idlok off";
        }
    }

    std::fprintf(stderr, "frame_bytes_bench: %ld frame changes; ours %ld bytes, floor %ld bytes\n", changes,
                 ourBytes, floor);
    using bench::fixed;
    const double perChange = static_cast<double>(ourBytes) / static_cast<double>(changes);
    const double floorRatio = static_cast<double>(ourBytes) / static_cast<double>(floor);
    bench::printRow({"terminal bytes per frame change (" + std::to_string(changes) + " changes), vs the floor",
                     fixed(perChange, 1), fixed(static_cast<double>(floor) / static_cast<double>(changes), 1),
                     fixed(floorRatio), "<= 1.10", bench::verdict(floorRatio <= 1.10, smoke)});
    const double erasingRatio = static_cast<double>(ourBytes) / static_cast<double>(erasingFloor);
    bench::printRow({"terminal bytes per frame change, vs a stricter floor that may also erase (EL, ECH)",
                     fixed(perChange, 1), fixed(static_cast<double>(erasingFloor) / static_cast<double>(changes), 1),
                     fixed(erasingRatio), "<= 1.10", bench::verdict(erasingRatio <= 1.10, smoke)});
    if (cursesBytes > 0) {
        const double cursesRatio = static_cast<double>(ourBytes) / static_cast<double>(cursesBytes);
        bench::printRow({"terminal bytes per frame change, vs ncurses (" + cursesNote + ", " + kTerm + ")",
                         fixed(perChange, 1),
                         fixed(static_cast<double>(cursesBytes) / static_cast<double>(changes), 1),
                         fixed(cursesRatio), "<= 1.00", bench::verdict(cursesRatio <= 1.0, smoke)});
    } else {
        bench::printRow({"terminal bytes per frame change, vs ncurses", fixed(perChange, 1), "not measured", "-",
                         "<= 1.00", "n/a"});
        return 1;
    }
    return 0;
}
