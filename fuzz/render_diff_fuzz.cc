// Differential fuzz target for the renderer: what the renderer sends, run
// through a real terminal emulator (libvterm, UTF-8), must show the screen
// model cell for cell.
//
// Each input is one sequence of operations and frames. Its first bytes choose
// how the screen model is written and the terminal's size and character set:
//   - through the console's operations, in-process with a memory terminal:
//     prints of any bytes (control codes act), counts, colours with blink,
//     tabs, print zones, row moves, cursor moves, clears, new lines and the
//     window's scrolling, the system's own output (scrolling all 25 rows), the
//     function-key row, the insert cursor, errors that end the program (its
//     report drawn by the last frame), a command run in between that writes
//     over the terminal and whose text stays, a terminal whose contents were
//     lost, a new size;
//   - or directly on a Screen, handed to render() with the terminal's pen and
//     the scrolls made since the last frame: any glyph in any attribute in any
//     cell, blocks, scrolls, a hidden cursor, lost frames, and a command's
//     text taken over as it stands.
// After every frame, for every cell the terminal has inside 80x25, compared by
// what shows: the glyph is the code page 437 glyph of the model's byte (or its
// ASCII stand-in), the foreground and background are the palette colours the
// PC attribute stands for (PC colour c as ANSI colour: blue and red change
// places, 8-15 bright), blink is on exactly for blinking cells, and nothing
// else (bold, underline, reverse ...) is set. A blank (a space, NUL or 0xFF in
// the model) shows its background alone: the terminal shows it empty, as a
// space or as a no-break space, in the model's background, with any
// foreground, and blink is not compared, since blink flashes a character and
// a blank has none. Under the visible cursor a blank is compared whole,
// foreground and blink too: the Linux console draws the cursor in the cell's
// foreground. A cell the model counts as a command's text (CellSource::CommandText)
// shows exactly what the terminal showed on that row and column when the
// command ended, as long as the terminal had that row and its contents were
// not lost since; else it shows the blank in white on black it counts as.
// Cells outside 80x25 are blank, unless a command's text may stand there. The
// cursor stands where the model has it (within the terminal), visible as the
// model says, in the shape the last DECSCUSR set; the terminal never scrolled,
// unless it showed a command's text, and no scrolling region stays set. Every
// byte sent is a glyph or one of the few controls the renderer uses; a
// control code in cell text is a finding.

#include <vterm.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "console/console.h"
#include "console/render.h"
#include "console/screen.h"
#include "fuzz/fuzz_host.h"
#include "platform/cp437.h"

namespace {

using kestin::Cell;
using kestin::CursorShape;
using kestin::GlyphTable;
using kestin::Screen;
using kestin::TermSize;
using kestin::fuzz::check;
using kestin::fuzz::FuzzHost;
using kestin::fuzz::violated;

/// The input, read a byte at a time; zeros once it is used up.
class Reader {
public:
    Reader(const std::uint8_t* bytes, std::size_t size) : bytes_(bytes), size_(size) {}
    bool done() const { return at_ >= size_; }
    std::uint8_t byte() { return at_ < size_ ? bytes_[at_++] : 0; }
    int upTo(int n) { return byte() % n; }  ///< 0..n-1
    std::string text(std::size_t length) {
        std::string s;
        while (s.size() < length && !done()) s += static_cast<char>(byte());
        return s;
    }

private:
    const std::uint8_t* bytes_;
    std::size_t size_;
    std::size_t at_ = 0;
};

/// The renderer's output checked byte by byte: glyph text (printable ASCII or
/// UTF-8 of printable code points), CR, LF, BEL, and CSI sequences of the
/// kinds the renderer writes. Tracks the cursor shape DECSCUSR sets.
class OutputGrammar {
public:
    void scan(std::string_view out) {
        std::size_t i = 0;
        while (i < out.size()) {
            const auto b = static_cast<unsigned char>(out[i]);
            if (b == 0x1B) {
                i = csi(out, i);
            } else if (b == '\r' || b == '\n') {
                movedSinceGlyph_ = true;
                ++i;
            } else if (b == '\a') {
                ++i;
            } else if (b < 0x20 || b == 0x7F) {
                violated("a control code in the renderer's text");
            } else if (b < 0x80) {
                movedSinceGlyph_ = false;
                ++i;
            } else {
                movedSinceGlyph_ = false;
                i = utf8(out, i);
            }
        }
    }
    CursorShape shape() const { return shape_; }
    /// Whether a scrolling region is set (between the two DECSTBM of a scroll).
    bool regionSet() const { return regionSet_; }
    /// Whether the cursor was moved on purpose (CR, LF, CUP, CHA, CUU, CUD,
    /// CUF, CUB) after the last glyph sent.
    bool movedSinceGlyph() const { return movedSinceGlyph_; }
    /// A terminal taken afresh shows its own cursor shape.
    void forgetShape() { shape_ = CursorShape::Underline; }

private:
    std::size_t csi(std::string_view out, std::size_t i) {
        check(i + 1 < out.size() && out[i + 1] == '[', "an escape sequence other than CSI");
        std::size_t j = i + 2;
        std::string params;
        while (j < out.size() && (std::isdigit(static_cast<unsigned char>(out[j])) || out[j] == ';' || out[j] == '?'))
            params += out[j++];
        bool space = j < out.size() && out[j] == ' ';
        if (space) ++j;
        check(j < out.size(), "a CSI sequence cut short");
        const char final = out[j];
        if (space) {
            check(final == 'q' && (params == "0" || params == "1"), "an unexpected CSI sequence with an intermediate");
            shape_ = params == "1" ? CursorShape::Block : CursorShape::Underline;
        } else if (final == 'h' || final == 'l') {
            check(params == "?25", "a mode other than the cursor's visibility set");
        } else if (final == 'r') {
            // DECSTBM: a scrolling region, then the whole screen again; both
            // send the cursor home.
            check(params.empty() == regionSet_, "a scrolling region set twice, or reset when none is set");
            check(params.empty() || params.find(';') != std::string::npos, "a scrolling region without its two rows");
            regionSet_ = !params.empty();
            movedSinceGlyph_ = true;
        } else {
            check(std::string_view("HJKmABCDG").find(final) != std::string_view::npos, "an unexpected CSI final byte");
            if (std::string_view("HABCDG").find(final) != std::string_view::npos) movedSinceGlyph_ = true;
            check(params.find('?') == std::string::npos, "a private CSI sequence other than the cursor's visibility");
            if (final == 'J' || final == 'K') check(params.empty(), "an erase of another part than to the end");
        }
        return j + 1;
    }

    static std::size_t utf8(std::string_view out, std::size_t i) {
        const auto lead = static_cast<unsigned char>(out[i]);
        std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
        check(length != 0 && lead <= 0xF4, "a byte that begins no UTF-8 character");
        check(i + length <= out.size(), "a UTF-8 character cut short");
        char32_t cp = lead & (0xFF >> (length + 1));
        for (std::size_t k = 1; k < length; ++k) {
            const auto b = static_cast<unsigned char>(out[i + k]);
            check((b & 0xC0) == 0x80, "a broken UTF-8 character");
            cp = (cp << 6) | (b & 0x3F);
        }
        check(!(cp >= 0x80 && cp <= 0x9F), "a C1 control code in the renderer's text");
        return i + length;
    }

    CursorShape shape_ = CursorShape::Underline;
    bool movedSinceGlyph_ = true;
    bool regionSet_ = false;
};

/// What the terminal showed when the last command ended, for the cells the
/// model counts as the command's text; not valid once the terminal's contents
/// were lost (they were drawn whole since, as the blanks they count as).
struct CommandText {
    bool valid = false;
    int rows = 0, columns = 0;
    std::vector<VTermScreenCell> cells;
    const VTermScreenCell& at(int row, int column) const {
        return cells[static_cast<std::size_t>((row - 1) * columns + column - 1)];
    }
};

/// A libvterm terminal of a given size, with the properties the renderer sets.
class Emulator {
public:
    explicit Emulator(TermSize size) : size_(size) {
        std::memset(&callbacks_, 0, sizeof callbacks_);
        callbacks_.settermprop = &Emulator::setTermProp;
        callbacks_.sb_pushline = &Emulator::pushLine;
        open();
    }
    ~Emulator() { vterm_free(vt_); }
    Emulator(const Emulator&) = delete;
    Emulator& operator=(const Emulator&) = delete;

    void feed(std::string_view bytes) {
        if (!bytes.empty()) vterm_input_write(vt_, bytes.data(), bytes.size());
    }
    /// A terminal of another size, blank, its cursor hidden or shown as before
    /// (its shape is tracked from the output). libvterm 0.1.4 cannot be
    /// resized in place: shrunk and grown again, its cursor row goes negative
    /// and the next erase writes through a null pointer.
    void resize(TermSize size) {
        const bool visible = visible_;
        vterm_free(vt_);
        size_ = size;
        open();
        if (!visible) feed("\x1b[?25l");  // DECTCEM: hide the cursor
    }
    VTermScreenCell cell(int row, int column) const {
        VTermScreenCell c;
        vterm_screen_get_cell(screen_, VTermPos{row - 1, column - 1}, &c);
        return c;
    }
    /// A glyph in the last column leaves a terminal with a wrap pending, and
    /// any cursor move ends it. libvterm alone keeps it when the move lands
    /// where the cursor already is (CR in column 1 of a one-column terminal,
    /// CUP to the very cell): the cursor is moved away and back, so that it
    /// stands as on other terminals. Only after a move the renderer sent:
    /// a wrap it left pending itself stays.
    void settle(const OutputGrammar& grammar) {
        if (!grammar.movedSinceGlyph()) return;
        const VTermPos at = cursor();
        const int awayRow = at.row + 1 < size_.rows ? at.row + 1 : at.row > 0 ? at.row - 1 : at.row;
        const int awayColumn = awayRow != at.row ? at.col : at.col + 1 < size_.columns ? at.col + 1 : at.col - 1;
        feed("\x1b[" + std::to_string(awayRow + 1) + ";" + std::to_string(awayColumn + 1) + "H");
        feed("\x1b[" + std::to_string(at.row + 1) + ";" + std::to_string(at.col + 1) + "H");
    }
    VTermPos cursor() const {
        VTermPos pos;
        vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
        return pos;
    }
    TermSize size() const { return size_; }
    bool cursorVisible() const { return visible_; }
    /// Every cell the terminal shows now.
    CommandText snapshot() const {
        CommandText text{true, size_.rows, size_.columns, {}};
        for (int r = 1; r <= size_.rows; ++r)
            for (int c = 1; c <= size_.columns; ++c) text.cells.push_back(cell(r, c));
        return text;
    }
    /// Whether a line went off the top since the last call.
    bool takeScrolled() {
        bool s = scrolled_;
        scrolled_ = false;
        return s;
    }

private:
    void open() {
        vt_ = vterm_new(size_.rows, size_.columns);
        vterm_set_utf8(vt_, 1);
        screen_ = vterm_obtain_screen(vt_);
        vterm_screen_set_callbacks(screen_, &callbacks_, this);
        vterm_screen_reset(screen_, 1);
        visible_ = true;
        scrolled_ = false;
    }

    static int setTermProp(VTermProp prop, VTermValue* value, void* user) {
        if (prop == VTERM_PROP_CURSORVISIBLE) static_cast<Emulator*>(user)->visible_ = value->boolean != 0;
        return 1;
    }
    static int pushLine(int, const VTermScreenCell*, void* user) {
        static_cast<Emulator*>(user)->scrolled_ = true;
        return 1;
    }

    TermSize size_;
    VTerm* vt_ = nullptr;
    VTermScreen* screen_ = nullptr;
    VTermScreenCallbacks callbacks_;
    bool visible_ = true;
    bool scrolled_ = false;
};

/// The ANSI colour index of PC colour 0..15 (the PC counts blue before red).
int ansiIndex(int pc) {
    constexpr int kAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    return kAnsi[pc & 7] + (pc & 8);
}

bool explicitIndexed(const VTermColor& colour) {
    return VTERM_COLOR_IS_INDEXED(&colour) && !VTERM_COLOR_IS_DEFAULT_FG(&colour) &&
           !VTERM_COLOR_IS_DEFAULT_BG(&colour);
}

/// The code point a cell must show for a model byte.
char32_t expectedGlyph(std::uint8_t glyph, const GlyphTable& glyphs, bool asciiOnly) {
    if (!asciiOnly) return kestin::kCp437ToUnicode[glyph];
    const std::string& bytes = glyphs[glyph];
    check(bytes.size() == 1 && bytes[0] >= 0x20 && bytes[0] < 0x7F, "an ASCII terminal's glyph is not one ASCII character");
    return static_cast<unsigned char>(bytes[0]);
}

/// Whether two cells of the terminal show the same: characters, width, colours
/// and attributes.
bool sameCell(const VTermScreenCell& a, const VTermScreenCell& b) {
    for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL; ++i) {
        if (a.chars[i] != b.chars[i]) return false;
        if (a.chars[i] == 0) break;
    }
    return a.width == b.width && vterm_color_is_equal(&a.fg, &b.fg) && vterm_color_is_equal(&a.bg, &b.bg) &&
           a.attrs.bold == b.attrs.bold && a.attrs.underline == b.attrs.underline && a.attrs.italic == b.attrs.italic &&
           a.attrs.blink == b.attrs.blink && a.attrs.reverse == b.attrs.reverse && a.attrs.strike == b.attrs.strike &&
           a.attrs.font == b.attrs.font;
}

/// Like check(), telling the cell first.
void checkCell(bool ok, const char* what, int row, int column, const Cell& want, const VTermScreenCell& got) {
    if (ok) return;
    std::fprintf(stderr, "cell %d,%d: model glyph 0x%02X attr 0x%02X; terminal U+%04X (next U+%04X) width %d fg %d%s bg %d%s blink %d\n",
                 row, column, want.glyph, want.attr, static_cast<unsigned>(got.chars[0]), static_cast<unsigned>(got.chars[1]),
                 got.width, got.fg.indexed.idx, VTERM_COLOR_IS_INDEXED(&got.fg) ? "" : " (not indexed)", got.bg.indexed.idx,
                 VTERM_COLOR_IS_INDEXED(&got.bg) ? "" : " (not indexed)", got.attrs.blink);
    violated(what);
}

/// Everything the terminal shows against the model (see the top of the file).
/// Left out of the coverage the fuzzer follows: it runs the same for every
/// input, and tracing its comparisons would cost more than the renderer itself.
__attribute__((no_sanitize("coverage"))) void compare(Emulator& emulator, const Screen& model, const GlyphTable& glyphs, bool asciiOnly,
             const OutputGrammar& grammar, const CommandText& text) {
    const TermSize size = emulator.size();
    const int rows = std::min(size.rows, kestin::kRows);
    const int columns = std::min(size.columns, kestin::kColumns);
    const int cursorRow = std::clamp(model.cursorRow, 1, rows), cursorColumn = std::clamp(model.cursorColumn, 1, columns);
    for (int r = 1; r <= size.rows; ++r) {
        for (int c = 1; c <= size.columns; ++c) {
            const VTermScreenCell cell = emulator.cell(r, c);
            if (r > rows || c > columns) {
                // Beyond the model the command's text moves as the terminal
                // scrolls, which the model does not follow.
                if (!text.valid) check(cell.chars[0] == 0 || cell.chars[0] == ' ', "a cell outside 80x25 is not blank");
                continue;
            }
            const Cell want = model.at(r, c);
            if (want.isCommandText() && text.valid && want.commandRow <= text.rows && c <= text.columns) {
                checkCell(sameCell(cell, text.at(want.commandRow, c)), "a cell of a command's text was drawn over or not moved with it",
                          r, c, want, cell);
                continue;
            }
            const char32_t glyph = expectedGlyph(want.glyph, glyphs, asciiOnly);
            const bool erased = cell.chars[0] == 0;
            const bool blank = want.glyph == ' ' || want.glyph == 0x00 || want.glyph == 0xFF;
            const bool underCursor = model.cursorVisible && r == cursorRow && c == cursorColumn;
            if (blank) {
                checkCell(erased || cell.chars[0] == ' ' || cell.chars[0] == 0xA0, "a blank cell shows a character", r, c, want, cell);
            } else {
                checkCell(cell.chars[0] == glyph, "a cell shows another glyph than the model's", r, c, want, cell);
            }
            checkCell((erased || cell.chars[1] == 0) && cell.width == 1, "a cell is not one plain character wide", r, c, want, cell);
            if (!blank || underCursor) {
                checkCell(explicitIndexed(cell.fg) && cell.fg.indexed.idx == ansiIndex(want.attr & 0x0F),
                          "a cell's foreground differs from the model's", r, c, want, cell);
                checkCell(cell.attrs.blink == ((want.attr & 0x80) != 0), "a cell's blink differs from the model's", r, c, want, cell);
            }
            checkCell(explicitIndexed(cell.bg) && cell.bg.indexed.idx == ansiIndex((want.attr >> 4) & 7),
                  "a cell's background differs from the model's", r, c, want, cell);
            checkCell(!cell.attrs.bold && !cell.attrs.underline && !cell.attrs.italic && !cell.attrs.reverse &&
                      !cell.attrs.strike && cell.attrs.font == 0,
                  "a cell carries an attribute the PC has not", r, c, want, cell);
        }
    }
    const VTermPos at = emulator.cursor();
    check(at.row == std::clamp(model.cursorRow, 1, rows) - 1 && at.col == std::clamp(model.cursorColumn, 1, columns) - 1,
          "the terminal's cursor is not where the model has it");
    check(emulator.cursorVisible() == model.cursorVisible, "the cursor's visibility differs from the model's");
    check(grammar.shape() == model.cursorShape, "the cursor's shape differs from the model's");
    check(!grammar.regionSet(), "a scrolling region stays set");
    check(!emulator.takeScrolled() || text.valid, "the terminal scrolled, and no command's text was shown");
}

/// What a command might leave on the terminal: text, line ends, colours,
/// cursor moves and erases. Scrolling is allowed here.
std::string commandOutput(Reader& in) {
    std::string out;
    const int pieces = in.upTo(8);
    for (int p = 0; p < pieces; ++p) {
        switch (in.upTo(5)) {
        case 0: {
            std::string text = in.text(static_cast<std::size_t>(in.upTo(100)));
            for (char& ch : text) ch = static_cast<char>(0x20 + static_cast<unsigned char>(ch) % 0x5F);
            out += text;
            break;
        }
        case 1: out += in.byte() % 2 ? "\r\n" : "\n"; break;
        case 2: out += "\x1b[" + std::to_string(in.upTo(108)) + "m"; break;  // SGR
        case 3: out += "\x1b[" + std::to_string(in.upTo(30)) + ";" + std::to_string(in.upTo(140)) + "H"; break;  // CUP
        default: out += in.byte() % 2 ? "\x1b[2J" : "\x1b[K"; break;  // ED, EL
        }
    }
    return out;
}

/// What the terminal layer sends when it hands the terminal back (for a
/// command, a stop, the end): colours reset, the cursor shown in its own shape.
constexpr std::string_view kHandedBack = "\x1b[0m\x1b[?25h\x1b[0 q";

/// The ways a terminal's contents get lost: handed back and taken again (a
/// stop and continue), or only drawn over or resized away while the program
/// kept it, its cursor left as the last frame set it. Either way something may
/// have written over it. `keptCursor`: the second way is possible (the console
/// must cope with it; render() is promised a terminal taken afresh).
std::uint8_t loseContents(Reader& in, Emulator& emulator, OutputGrammar& grammar, bool keptCursor) {
    const std::uint8_t how = in.byte();
    if (how % 2 || !keptCursor) {
        emulator.feed(kHandedBack);
        grammar.forgetShape();
    }
    if (how & 2) emulator.feed(commandOutput(in));
    emulator.takeScrolled();
    return how;
}

TermSize chooseSize(Reader& in) {
    const std::uint8_t choice = in.byte();
    if (choice < 0xC0) return {};
    // A terminal of a single cell cannot move its cursor anywhere (see settle()).
    const int rows = 1 + in.upTo(40), columns = 1 + in.upTo(132);
    return {rows, rows == 1 && columns == 1 ? 2 : columns};
}

// ---- Through the console's operations ----

void checkConsoleFrame(Emulator& emulator, OutputGrammar& grammar, bool asciiOnly, const GlyphTable& glyphs,
                       const CommandText& text) {
    const std::string out = FuzzHost::instance().terminal().takeOutput();
    grammar.scan(out);
    emulator.feed(out);
    emulator.settle(grammar);
    compare(emulator, kestin::consoleScreen(), glyphs, asciiOnly, grammar, text);
}

void runConsoleOperations(Reader& in, bool asciiOnly) {
    TermSize size = chooseSize(in);
    FuzzHost& host = FuzzHost::instance();
    host.install({.hasScreen = true, .size = size, .asciiOnly = asciiOnly, .outputIsConsole = true});
    const GlyphTable glyphs = kestin::glyphsFor(host.terminal());
    Emulator emulator(size);
    OutputGrammar grammar;
    CommandText text;

    const std::optional<int> end = kestin::fuzz::exitCodeIfEnded([&] {
        while (!in.done()) {
            switch (in.upTo(18)) {
            case 0:
            case 1: {
                std::string text = in.text(in.byte());
                kestin::printText(text, static_cast<kestin::PrintEnding>(in.upTo(3)));
                break;
            }
            case 2: {
                // Now and then out of range: error 5 ends the program.
                int foreground = in.byte(), background = in.byte();
                kestin::setColor(foreground < 0xF8 ? foreground % 32 : foreground, background < 0xF8 ? background % 16 : background);
                break;
            }
            case 3: {
                auto column = static_cast<std::int16_t>(in.byte() << 8 | in.byte());
                kestin::tabTo(in.byte() % 2 ? column : column % 100);
                break;
            }
            case 4: {
                int row = in.byte();
                kestin::moveToRow(row < 0xFC ? 1 + row % 25 : row % 2 * 26);
                break;
            }
            case 5: kestin::clearScreen(); break;
            case 6: kestin::newLine(); break;
            case 7: kestin::writeSystemOutput(in.text(in.upTo(200))); break;
            case 8: kestin::toggleFunctionKeyRow(); break;
            case 9: kestin::setCursorShape(in.byte() % 2 ? CursorShape::Block : CursorShape::Underline); break;
            case 10: kestin::setCursor(in.upTo(27), in.upTo(83)); break;
            case 11: {
                float value;
                std::uint8_t raw[4] = {in.byte(), in.byte(), in.byte(), in.byte()};
                std::memcpy(&value, raw, sizeof value);
                kestin::printCount(in.byte() % 2 ? value : static_cast<float>(raw[0] * 300 - 30000), static_cast<kestin::PrintEnding>(in.upTo(3)));
                break;
            }
            case 12:
                // The terminal's contents were lost: the next frame draws them whole.
                host.terminal().loseScreen();
                loseContents(in, emulator, grammar, true);
                text.valid = false;
                kestin::present();
                checkConsoleFrame(emulator, grammar, asciiOnly, glyphs, text);
                break;
            case 13: {
                // A command runs: it gets the terminal as it was found, writes
                // over it and leaves the cursor somewhere, or gives no answer
                // to the cursor query. What it wrote stays on the terminal.
                kestin::suspendConsole();
                checkConsoleFrame(emulator, grammar, asciiOnly, glyphs, text);
                emulator.feed(kHandedBack);
                grammar.forgetShape();
                emulator.feed(commandOutput(in));
                emulator.takeScrolled();
                if (in.byte() % 8 == 0) {
                    host.terminal().setCursorAnswer(std::nullopt);
                } else {
                    const VTermPos at = emulator.cursor();
                    host.terminal().setCursorAnswer(kestin::CursorPos{at.row + 1, at.col + 1});
                }
                kestin::resumeConsole();
                text = emulator.snapshot();
                text.valid = kestin::holdsCommandText(kestin::consoleScreen(), 1, kestin::kRows);
                break;
            }
            case 14: {
                // A resize, reported as a real terminal reports it (SIGWINCH):
                // whatever it showed may be gone, even if the size came back.
                size = chooseSize(in);
                host.terminal().setSize(size);
                host.terminal().loseScreen();
                emulator.resize(size);
                emulator.takeScrolled();
                text.valid = false;
                break;
            }
            case 15: kestin::bell(); break;
            default:
                kestin::present();
                checkConsoleFrame(emulator, grammar, asciiOnly, glyphs, text);
                break;
            }
        }
        kestin::present();
    });
    // An error drew its report with the program's last frame; a run that
    // finished drew its last frame above.
    if (end) check(*end == 255, "the console operations ended the program otherwise than by an error");
    checkConsoleFrame(emulator, grammar, asciiOnly, glyphs, text);
}

// ---- Directly on a Screen ----

void runScreens(Reader& in, bool asciiOnly) {
    TermSize size = chooseSize(in);
    FuzzHost& host = FuzzHost::instance();
    host.install({.hasScreen = true, .size = size, .asciiOnly = asciiOnly});
    const GlyphTable glyphs = kestin::glyphsFor(host.terminal());
    Emulator emulator(size);
    OutputGrammar grammar;
    Screen wanted;
    std::optional<Screen> shown;
    kestin::TerminalPen pen;
    std::vector<kestin::Scroll> scrolls;
    CommandText text;

    auto frame = [&] {
        Screen shows;
        const std::string out = kestin::render(shown, wanted, glyphs, size, pen, scrolls, &shows);
        scrolls.clear();
        grammar.scan(out);
        emulator.feed(out);
        emulator.settle(grammar);
        compare(emulator, wanted, glyphs, asciiOnly, grammar, text);
        shown = shows;
    };
    auto anyCell = [&] { return Cell{in.byte(), in.byte()}; };

    while (!in.done()) {
        switch (in.upTo(10)) {
        case 0:
        case 1: {
            const int r = 1 + in.upTo(kestin::kRows), c = 1 + in.upTo(kestin::kColumns);
            wanted.at(r, c) = anyCell();
            break;
        }
        case 2: {
            // A block of one cell, as the screens of the program have them.
            const int top = 1 + in.upTo(kestin::kRows), left = 1 + in.upTo(kestin::kColumns);
            const int bottom = std::min(kestin::kRows, top + in.upTo(kestin::kRows));
            const int right = std::min(kestin::kColumns, left + in.upTo(kestin::kColumns));
            const Cell cell = anyCell();
            for (int r = top; r <= bottom; ++r)
                for (int c = left; c <= right; ++c) wanted.at(r, c) = cell;
            break;
        }
        case 3: {
            // A run of text in one attribute.
            const int r = 1 + in.upTo(kestin::kRows);
            int c = 1 + in.upTo(kestin::kColumns);
            const std::uint8_t attr = in.byte();
            for (std::uint8_t glyph : in.text(in.upTo(90))) {
                if (c > kestin::kColumns) break;
                wanted.at(r, c++) = Cell{glyph, attr};
            }
            break;
        }
        case 4: {
            const int top = 1 + in.upTo(kestin::kRows);
            const int bottom = std::max(top, 1 + in.upTo(kestin::kRows));
            kestin::scrollUp(wanted, top, bottom, anyCell());
            if (top < bottom) scrolls.push_back({top, bottom});
            break;
        }
        case 5:
            wanted.cursorRow = 1 + in.upTo(kestin::kRows);
            wanted.cursorColumn = 1 + in.upTo(kestin::kColumns);
            break;
        case 6: wanted.cursorVisible = !wanted.cursorVisible; break;
        case 7: wanted.cursorShape = wanted.cursorShape == CursorShape::Block ? CursorShape::Underline : CursorShape::Block; break;
        case 8:
            if (loseContents(in, emulator, grammar, false) & 4) {
                // A command's text, taken over as the terminal shows it, with
                // the cursor and the colours where the command left them.
                text = emulator.snapshot();
                for (int r = 1; r <= kestin::kRows; ++r) kestin::fillRow(wanted, r, kestin::commandText(r));
                const VTermPos at = emulator.cursor();
                wanted.cursorRow = std::min(at.row + 1, kestin::kRows);
                wanted.cursorColumn = std::min(at.col + 1, kestin::kColumns);
                wanted.cursorVisible = emulator.cursorVisible();
                wanted.cursorShape = grammar.shape();
                shown = wanted;
                pen = kestin::TerminalPen{-1, true};
                scrolls.clear();
                break;
            }
            // The terminal's contents lost: drawn whole, a command's text too,
            // as the blanks in white on black it counts as, which the cells
            // are from then on (as the console makes them).
            shown.reset();
            scrolls.clear();
            text.valid = false;
            for (auto& row : wanted.cells)
                for (Cell& cell : row)
                    if (cell.isCommandText()) cell = Cell{' ', 0x0F};
            frame();
            break;
        default: frame(); break;
        }
    }
    frame();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    if (size == 0) return 0;
    Reader in(bytes + 1, size - 1);
    const bool asciiOnly = bytes[0] & 2;
    if (bytes[0] & 1) {
        runScreens(in, asciiOnly);
    } else {
        runConsoleOperations(in, asciiOnly);
    }
    return 0;
}
