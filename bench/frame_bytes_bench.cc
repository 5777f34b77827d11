// Terminal bytes of one automatic cycle of the bundled sample: from the banner
// to the end-of-run screen, every frame after the first.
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
//       start-up output and first frame left out as ours are.
// The program's bytes are counted as the terminal receives them: while its
// terminal keeps output processing (ONLCR), each LF it writes arrives as CR LF.
// All three byte streams are replayed through a terminal emulator (libvterm)
// and must show every frame, cell by cell (a blank by its background, except
// under the cursor), or no figure is printed.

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

// ---- Colours ----

int ansiColour(int pc) {
    static constexpr int kAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    return kAnsi[pc & 7];
}
int foregroundCode(int attr) { return ((attr & 0x08) ? 90 : 30) + ansiColour(attr & 0x07); }
int backgroundCode(int attr) { return 40 + ansiColour((attr >> 4) & 0x07); }

// ---- The tight encoder ----
//
// What a careful program could send for the same frames, as the terminal
// receives the bytes: for each frame the shortest of a diff, a clear and redraw,
// and a scroll up by 1 to 24 lines followed by a diff. A diff draws only the
// cells that do not already show what they should (a blank, NUL or 0xFF, is
// compared by its background alone, except under the cursor), moves the cursor
// by the shortest sequence or writes through a short gap, sets only the colours
// that show, and erases (EL, ECH) where that is shorter than writing blanks.

bool isBlank(std::uint8_t glyph) { return glyph == 0x00 || glyph == ' ' || glyph == 0xFF; }
int backgroundOf(int attr) { return (attr >> 4) & 0x07; }

struct TightState {
    Screen shown;           ///< what the terminal shows (blanks as written)
    int row = 1, column = 1;
    bool wrapPending = false;  ///< the last write was to column 80
    int pen = -1;
};

bool underCursor(const Screen& want, int r, int c) {
    return want.cursorVisible && want.cursorRow == r && want.cursorColumn == c;
}

/// Whether the terminal's cell already shows what `want` has there.
bool showsSame(const Screen& shown, const Screen& want, int r, int c) {
    const Cell& a = shown.at(r, c);
    const Cell& b = want.at(r, c);
    if (a.glyph == b.glyph && a.attr == b.attr) return true;
    if (isBlank(a.glyph) && isBlank(b.glyph) && !underCursor(want, r, c)) return backgroundOf(a.attr) == backgroundOf(b.attr);
    return false;
}

std::string numberedCsi(int n, char final, bool omitOne = true) {
    std::string s = "\x1b[";
    if (!(omitOne && n == 1)) s += std::to_string(n);
    return s + final;
}

/// The shortest SGR from `pen` to `attr`: the parameters that change, or a reset and all.
std::string tightSgr(int pen, int attr) {
    if (pen == attr) return {};
    std::string full = "0;" + std::to_string(foregroundCode(attr)) + ";" + std::to_string(backgroundCode(attr));
    if ((attr & 0x80) != 0) full += ";5";
    std::string params = full;
    if (pen >= 0) {
        std::string delta;
        auto add = [&](int code) { delta += (delta.empty() ? "" : ";") + std::to_string(code); };
        if (foregroundCode(pen) != foregroundCode(attr)) add(foregroundCode(attr));
        if (backgroundCode(pen) != backgroundCode(attr)) add(backgroundCode(attr));
        if (((pen ^ attr) & 0x80) != 0) add((attr & 0x80) != 0 ? 5 : 25);
        if (delta.size() <= full.size()) params = delta;
    }
    return "\x1b[" + params + "m";
}

/// The pen to write cell `cell` with: a blank away from the cursor needs only
/// its background, so the pen's foreground and blink stay.
int penFor(int pen, const Cell& cell, bool cursorCell) {
    if (!isBlank(cell.glyph) || cursorCell || pen < 0) return cell.attr;
    return (pen & ~0x70) | (cell.attr & 0x70);
}

/// The shortest cursor move from where the state stands to (r, c).
std::string tightMove(const TightState& at, int r, int c) {
    if (at.row == r && at.column == c && !at.wrapPending) return {};
    std::string best = "\x1b[" + (r == 1 && c == 1 ? std::string() : std::to_string(r) + (c == 1 ? "" : ";" + std::to_string(c))) + "H";
    auto consider = [&](const std::string& s) {
        if (s.size() < best.size()) best = s;
    };
    auto horizontal = [&](int from, bool pending) -> std::string {
        std::string h = from == c && !pending ? std::string() : numberedCsi(c, 'G');
        if (from == c && !pending) return h;
        auto take = [&](const std::string& s) {
            if (s.size() < h.size()) h = s;
        };
        if (c > from) take(numberedCsi(c - from, 'C'));
        if (c < from) take(numberedCsi(from - c, 'D'));
        if (c < from && !pending) take(std::string(static_cast<std::size_t>(from - c), '\b'));
        take("\r" + (c == 1 ? std::string() : numberedCsi(c - 1, 'C')));
        return h;
    };
    if (r == at.row) {
        consider(horizontal(at.column, at.wrapPending));
        return best;
    }
    const int n = r > at.row ? r - at.row : at.row - r;
    const char vertical = r > at.row ? 'B' : 'A';
    consider(numberedCsi(n, vertical) + horizontal(at.column, false));
    consider(numberedCsi(n, r > at.row ? 'E' : 'F') + horizontal(1, false));  // CNL / CPL
    consider(numberedCsi(r, 'd') + horizontal(at.column, false));             // VPA
    if (r > at.row && !at.wrapPending) consider(std::string(static_cast<std::size_t>(n), '\n') + horizontal(at.column, false));
    return best;
}

/// Writes cell (r, c) of `want` where the cursor stands.
void writeCell(TightState& at, std::string& out, const Screen& want, int r, int c, const GlyphTable& glyphs) {
    const Cell& cell = want.at(r, c);
    const int pen = penFor(at.pen, cell, underCursor(want, r, c));
    out += tightSgr(at.pen, pen);
    at.pen = pen;
    out += isBlank(cell.glyph) ? std::string(" ") : glyphs[cell.glyph];
    at.shown.cells[static_cast<std::size_t>(r - 1)][static_cast<std::size_t>(c - 1)] = Cell{isBlank(cell.glyph) ? std::uint8_t{' '} : cell.glyph, static_cast<std::uint8_t>(pen)};
    if (c < kColumns) {
        at.column = c + 1;
    } else {
        at.column = kColumns;
        at.wrapPending = true;
    }
}

/// Blanks `from`..`to` of row r in background `bg` in the state's record, with the pen.
void markErased(TightState& at, int r, int from, int to) {
    for (int c = from; c <= to; ++c)
        at.shown.cells[static_cast<std::size_t>(r - 1)][static_cast<std::size_t>(c - 1)] = Cell{' ', static_cast<std::uint8_t>(at.pen)};
}

/// The length of the run of blanks in one background from (r, c) in `want`, the cursor's cell not among them.
int blankRun(const Screen& want, int r, int c) {
    const Cell& first = want.at(r, c);
    if (!isBlank(first.glyph) || underCursor(want, r, c)) return 0;
    int k = c;
    while (k <= kColumns && isBlank(want.at(r, k).glyph) && !underCursor(want, r, k) &&
           backgroundOf(want.at(r, k).attr) == backgroundOf(first.attr))
        ++k;
    return k - c;
}

/// One row of a diff, from the state as it stands; `useEl`: the blank tail of
/// the row is erased with EL.
void encodeRow(TightState& at, std::string& out, const Screen& want, int r, const GlyphTable& glyphs, bool useEl) {
    int tail = kColumns + 1;  // where the erased tail begins
    if (useEl) {
        for (int c = kColumns; c >= 1 && blankRun(want, r, c) == kColumns - c + 1; --c) tail = c;
    }
    auto differs = [&](int c) { return !showsSame(at.shown, want, r, c); };
    int c = 1;
    while (c < tail && !differs(c)) ++c;
    while (c < tail) {
        // At a differing cell: get there, by a move or by writing through the gap.
        std::string move = tightMove(at, r, c);
        if (at.row == r && !at.wrapPending && at.column < c && !move.empty()) {
            TightState trial = at;
            std::string through;
            for (int k = at.column; k < c; ++k) writeCell(trial, through, want, r, k, glyphs);
            if (through.size() < move.size()) {
                out += through;
                at = trial;
                move.clear();
            }
        }
        out += move;
        if (!move.empty()) {
            at.row = r;
            at.column = c;
            at.wrapPending = false;
        }
        // A run of blanks: ECH where it is shorter than writing them.
        const int blanks = blankRun(want, r, c);
        int end = c;
        while (end + 1 < tail && differs(end + 1)) ++end;
        if (blanks >= 2) {
            const int span = std::min(blanks, tail - c);
            TightState written = at;
            std::string writing;
            for (int k = c; k < c + span; ++k) writeCell(written, writing, want, r, k, glyphs);
            const int pen = penFor(at.pen, want.at(r, c), false);
            std::string erase = tightSgr(at.pen, pen) + numberedCsi(span, 'X');
            if (erase.size() < writing.size()) {
                out += erase;
                at.pen = pen;
                markErased(at, r, c, c + span - 1);
                c += span;
                while (c < tail && !differs(c)) ++c;
                continue;
            }
        }
        for (int k = c; k <= end; ++k) writeCell(at, out, want, r, k, glyphs);
        c = end + 1;
        while (c < tail && !differs(c)) ++c;
    }
    if (tail <= kColumns) {
        bool needed = false;
        for (int k = tail; k <= kColumns; ++k) needed = needed || differs(k);
        if (!needed) return;
        out += tightMove(at, r, tail);
        at.row = r;
        at.column = tail;
        at.wrapPending = false;
        const int pen = penFor(at.pen, want.at(r, tail), false);
        out += tightSgr(at.pen, pen);
        at.pen = pen;
        out += "\x1b[K";
        markErased(at, r, tail, kColumns);
    }
}

/// A diff from the state as it stands to `want`, the cursor placed after.
std::string encodeDiff(TightState& at, const Screen& want, const GlyphTable& glyphs) {
    std::string out;
    for (int r = 1; r <= kRows; ++r) {
        TightState withEl = at, without = at;
        std::string a, b;
        encodeRow(withEl, a, want, r, glyphs, true);
        encodeRow(without, b, want, r, glyphs, false);
        if (a.size() < b.size()) {
            out += a;
            at = withEl;
        } else {
            out += b;
            at = without;
        }
    }
    out += tightMove(at, want.cursorRow, want.cursorColumn);
    at.row = want.cursorRow;
    at.column = want.cursorColumn;
    at.wrapPending = false;
    return out;
}

/// The background most blanks of `want` have.
int commonBackground(const Screen& want, int fromRow = 1) {
    int count[8] = {};
    for (int r = fromRow; r <= kRows; ++r)
        for (int c = 1; c <= kColumns; ++c)
            if (isBlank(want.at(r, c).glyph)) ++count[backgroundOf(want.at(r, c).attr)];
    return static_cast<int>(std::max_element(std::begin(count), std::end(count)) - std::begin(count));
}

/// The pen with background `bg` (a known pen keeps its foreground).
int penWithBackground(int pen, int bg) { return ((pen < 0 ? 0x07 : pen) & ~0x70) | (bg << 4); }

/// The bytes of one frame change, the shortest of the ways above; the state is
/// left as the terminal then stands.
std::string tightFrame(TightState& at, const Screen& before, const Screen& want, const GlyphTable& glyphs) {
    TightState best = at;
    std::string bestBytes = encodeDiff(best, want, glyphs);
    auto consider = [&](TightState trial, std::string prefix) {
        prefix += encodeDiff(trial, want, glyphs);
        if (prefix.size() < bestBytes.size()) {
            bestBytes = std::move(prefix);
            best = trial;
        }
    };
    {
        // Clear and redraw.
        TightState trial = at;
        const int pen = penWithBackground(at.pen, commonBackground(want));
        std::string prefix = tightSgr(at.pen, pen) + "\x1b[H\x1b[J";
        trial.pen = pen;
        trial.row = trial.column = 1;
        trial.wrapPending = false;
        for (auto& line : trial.shown.cells)
            for (Cell& cell : line) cell = Cell{' ', static_cast<std::uint8_t>(pen)};
        consider(trial, prefix);
    }
    for (int k = 1; k < kRows; ++k) {
        // Scroll up by k lines (SU); the new lines come in the pen's colours.
        TightState trial = at;
        const int pen = penWithBackground(at.pen, commonBackground(want, kRows - k + 1));
        std::string prefix = tightSgr(at.pen, pen) + numberedCsi(k, 'S');
        trial.pen = pen;
        for (int r = 1; r <= kRows; ++r) {
            for (int c = 1; c <= kColumns; ++c) {
                trial.shown.cells[static_cast<std::size_t>(r - 1)][static_cast<std::size_t>(c - 1)] =
                    r + k <= kRows ? at.shown.at(r + k, c) : Cell{' ', static_cast<std::uint8_t>(pen)};
            }
        }
        consider(trial, prefix);
    }
    at = best;
    if (want.cursorVisible != before.cursorVisible) bestBytes += want.cursorVisible ? "\x1b[?25h" : "\x1b[?25l";
    if (want.cursorShape != before.cursorShape) bestBytes += want.cursorShape == CursorShape::Block ? "\x1b[1 q" : "\x1b[0 q";
    return bestBytes;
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
                const char32_t glyph = decodeUtf8(glyphs[cell.glyph]);
                const char32_t shown = got.chars[0] == 0 ? U' ' : got.chars[0];
                const int fg = ansiColour(cell.attr & 7) + ((cell.attr & 8) ? 8 : 0);
                const int bg = ansiColour((cell.attr >> 4) & 7);
                const bool blink = (cell.attr & 0x80) != 0;
                if (isBlank(cell.glyph) && !underCursor(want, r, c)) {
                    // A blank shows its background alone.
                    const bool blankShown = shown == U' ' || shown == U'\u00A0';
                    const bool background = VTERM_COLOR_IS_INDEXED(&got.bg) && !VTERM_COLOR_IS_DEFAULT_BG(&got.bg) &&
                                            got.bg.indexed.idx == bg;
                    if (!blankShown || !background) return "cell " + std::to_string(r) + "," + std::to_string(c);
                    continue;
                }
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

/// The bytes as the terminal receives them from a terminal that turns LF into CR LF.
std::string asReceived(const std::string& written) {
    std::string out;
    out.reserve(written.size() + 64);
    for (char ch : written) {
        if (ch == '\n') out += '\r';
        out += ch;
    }
    return out;
}

// ---- ncurses drawing the same frames ----

/// The program's own terminal modes: no echo, no line editing, output processing kept.
void rawModes(int fd) {
    termios t{};
    tcgetattr(fd, &t);
    t.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
    t.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL | INLCR | IGNCR | ISTRIP | BRKINT);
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
        ours.push_back(asReceived(bytes));
    }
    if (std::string wrong = checkStream(frames, ours, glyphs); !wrong.empty()) {
        std::fprintf(stderr, "frame_bytes_bench: our bytes do not show the frames (%s)\n", wrong.c_str());
        return 1;
    }

    const long changes = static_cast<long>(frames.size()) - 1;
    long ourBytes = 0, tightBytes = 0;
    // The tight encoder starts where the program's first frame left the
    // terminal, its colours not known.
    TightState tight;
    tight.shown = frames[0].screen;
    tight.row = frames[0].screen.cursorRow;
    tight.column = frames[0].screen.cursorColumn;
    std::vector<std::string> tightStream = {ours[0]};
    for (std::size_t i = 1; i < frames.size(); ++i) {
        ourBytes += static_cast<long>(ours[i].size());
        tightStream.push_back(tightFrame(tight, frames[i - 1].screen, frames[i].screen, glyphs));
        tightBytes += static_cast<long>(tightStream.back().size());
    }
    if (std::string wrong = checkStream(frames, tightStream, glyphs); !wrong.empty()) {
        std::fprintf(stderr, "frame_bytes_bench: the tight encoder's bytes do not show the frames (%s)\n", wrong.c_str());
        return 1;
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
            cursesNote = insertDelete ? "idlok on" : "idlok off";
        }
    }

    std::fprintf(stderr, "frame_bytes_bench: %ld frame changes; ours %ld bytes, tight encoder %ld bytes\n", changes,
                 ourBytes, tightBytes);
    using bench::fixed;
    const std::string cycle = "terminal bytes of one automatic cycle of sample/ (" + std::to_string(changes) + " frame changes)";
    const double tightRatio = static_cast<double>(ourBytes) / static_cast<double>(tightBytes);
    bench::printRow({cycle + ", vs the tight encoder (shortest of diff, redraw, scroll; erases; blanks by what shows)",
                     std::to_string(ourBytes), std::to_string(tightBytes), fixed(tightRatio), "<= 1.10",
                     bench::verdict(tightRatio <= 1.10, smoke)});
    if (cursesBytes > 0) {
        const double cursesRatio = static_cast<double>(ourBytes) / static_cast<double>(cursesBytes);
        bench::printRow({cycle + ", vs ncurses (" + cursesNote + ", " + kTerm + ")", std::to_string(ourBytes),
                         std::to_string(cursesBytes), fixed(cursesRatio), "<= 1.00",
                         bench::verdict(cursesRatio <= 1.0, smoke)});
    } else {
        bench::printRow({cycle + ", vs ncurses", std::to_string(ourBytes), "not measured", "-", "<= 1.00", "n/a"});
        return 1;
    }
    return 0;
}
