/*
 * Checks render(), which turns the difference between a shown and a wanted Screen into escape
 * sequences and text, by replaying its bytes into a model terminal and comparing the outcome. The
 * model refuses what is outside a small set, so a frame that leans on autowrap, default colours or
 * an accidental scroll fails at once. Random screens from fixed seeds serve as first frames and as
 * chains of changes, where each frame starts from the screen and pen the one before left.
 * Comparison is either by what shows, which lets blanks differ in foreground, or by the exact
 * cells the renderer reports. Other tests bound or fix the bytes sent, and the last group covers
 * text a command left on the terminal, which is kept and scrolled there.
 */
#include "console/render.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <random>
#include <string>
#include <vector>

#include "tests/support/manual_clock.h"
#include "tests/support/memory_terminal.h"

namespace kestin {
namespace {

// A small terminal that understands exactly what the renderer may send: CUP,
// CHA, CUU/CUD/CUF/CUB, ED 0, EL 0, SGR (0, 5, 25, 30-37, 40-47, 90-97),
// DECTCEM, DECSCUSR, DECSTBM, CR, LF, BEL and UTF-8 text, with an xterm's
// pending wrap at the last column. Anything else is a fault, and so is a
// scroll anywhere but at the foot of a scrolling region the renderer set.
class TinyTerminal {
public:
    // One character as its UTF-8 bytes, with a PC attribute: foreground in bits 0 to 3, background
    // in bits 4 to 6, blink in 0x80. An attribute of -1 marks a cell that a scroll brought in and
    // no frame has written.
    struct Cell {
        std::string text = " ";
        int attr = 0x07;
    };

    explicit TinyTerminal(TermSize size) : size_(size), cells_(static_cast<std::size_t>(size.rows * size.columns)) {}

    // Rows and columns count from 1 and the cells lie row by row: on 80 columns, row 2 column 3 is
    // index 82. There is no bounds check here, so put() and escape() check the cursor themselves.
    Cell& at(int row, int column) { return cells_[static_cast<std::size_t>((row - 1) * size_.columns + column - 1)]; }

    // Puts the model in the state a frame is to start from, without sending bytes. The pen stays
    // as it was, so tests that hand render() a known pen call setPen() with the same attribute.
    void showScreen(const Screen& screen, const GlyphTable& glyphs) {
        for (int r = 1; r <= size_.rows && r <= kRows; ++r)
            for (int c = 1; c <= size_.columns && c <= kColumns; ++c)
                at(r, c) = {glyphs[screen.at(r, c).glyph], screen.at(r, c).attr};
        row_ = screen.cursorRow;
        column_ = screen.cursorColumn;
        visible_ = screen.cursorVisible;
        // Kept as the parameter of the cursor shape sequence, so that escape() can store what it
        // parsed and expectShows() can compare the numbers.
        shape_ = screen.cursorShape == CursorShape::Block ? 1 : 0;
    }
    // Splits an attribute as the cells store it: 0x8C gives foreground 12, background 0 and blink
    // on. Unlike a terminal that was just built, the pen is then known and text may be written at
    // once.
    void setPen(int attr) {
        fg_ = attr & 0x0F;
        bg_ = (attr >> 4) & 7;
        blink_ = (attr & 0x80) != 0;
    }
    // Random letters, colours, pen and cursor, so a first frame can count on nothing: a cell it
    // fails to draw or erase keeps a letter, and text sent before the colours are set comes out in
    // the wrong ones.
    void fillGarbage(std::mt19937& rng) {
        for (auto& cell : cells_) cell = {std::string(1, static_cast<char>('a' + rng() % 26)), static_cast<int>(rng() % 256)};
        setPen(static_cast<int>(rng() % 256));
        row_ = 1 + static_cast<int>(rng() % static_cast<unsigned>(size_.rows));
        column_ = 1 + static_cast<int>(rng() % static_cast<unsigned>(size_.columns));
    }

    /// Runs `bytes`; false (with `fault` set) on anything unexpected.
    bool run(std::string_view bytes) {
        // Each branch moves this index past what it consumed, escape() through its reference
        // parameter. The first fault stops the run, leaving the cells as they were at that point.
        std::size_t i = 0;
        while (i < bytes.size()) {
            auto b = static_cast<unsigned char>(bytes[i]);
            if (b == 0x1B) {
                if (!escape(bytes, i)) return false;
            } else if (b == '\r') {
                // Going back to column 1 also drops a pending wrap, so text may follow a full row
                // after a carriage return.
                column_ = 1;
                pending_ = false;
                ++i;
            } else if (b == '\n') {
                // A line feed scrolls at the foot of a region that was set, moves down elsewhere,
                // and is a fault on the last row otherwise, since a real terminal would then
                // scroll the whole screen and every row would be off by one.
                if (regionSet_ && row_ == bottom_) {
                    // The region scrolls; its new row shows what no frame wrote.
                    for (int r = top_; r < bottom_; ++r)
                        for (int c = 1; c <= size_.columns; ++c) at(r, c) = at(r + 1, c);
                    // Neither value can come from put(), because run() refuses control bytes and
                    // put() refuses a pen of -1. A frame that scrolls and forgets to draw the new
                    // row is therefore caught by the comparison.
                    for (int c = 1; c <= size_.columns; ++c) at(bottom_, c) = {"\x01", -1};
                    ++scrolls_;
                } else if (row_ >= size_.rows) {
                    return fail("LF on the last row scrolls");
                } else {
                    ++row_;
                }
                pending_ = false;
                ++i;
            } else if (b == 0x07) {
                ++bells_;
                ++i;
            } else if (b < 0x20 || b == 0x7F) {
                return fail("control byte " + std::to_string(b) + " in text");
            } else {
                // The lead byte tells how many bytes make up the character: 0xE2, which starts the
                // horizontal box line, gives 3, and those three bytes fill one cell.
                std::size_t length = b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
                if (i + length > bytes.size()) return fail("cut UTF-8");
                if (!put(std::string(bytes.substr(i, length)))) return false;
                i += length;
            }
        }
        return true;
    }

    int row() const { return row_; }
    int column() const { return column_; }
    bool visible() const { return visible_; }
    int shape() const { return shape_; }
    int bells() const { return bells_; }
    int scrolls() const { return scrolls_; }
    bool regionSet() const { return regionSet_; }
    const std::string& fault() const { return fault_; }

private:
    bool fail(std::string why) {
        fault_ = std::move(why);
        return false;
    }

    // Writes one character as one cell in the current pen. In the last column the cursor stays
    // where it is and the wrap is left pending, so 80 characters on an 80-column row are accepted
    // and an 81st is a fault until a carriage return, a line feed or a cursor sequence clears it.
    bool put(std::string text) {
        if (pending_) {
            // Autowrap: the renderer never relies on it.
            return fail("text written with a wrap pending");
        }
        if (row_ > size_.rows || column_ > size_.columns) return fail("text outside the terminal");
        // Default colours depend on the user's terminal settings, so a cell drawn in them could
        // not be compared with a PC attribute.
        if (pen() < 0) return fail("text in the terminal's default colours");
        at(row_, column_) = {std::move(text), pen()};
        if (column_ == size_.columns) {
            pending_ = true;
        } else {
            ++column_;
        }
        return true;
    }

    // ANSI numbers have red in bit 0 and blue in bit 2, the PC the other way round: 1 becomes 4, 3
    // becomes 6, and 0, 2, 5 and 7 stay as they are.
    static int pcColor(int ansi) {
        constexpr int kPc[8] = {0, 4, 2, 6, 1, 5, 3, 7};
        return kPc[ansi];
    }

    // Applies the parameters from left to right, so a reset has to come before the colours it
    // should not undo. For example 0;93;44 resets, then sets foreground 8 + 6 = 14 and background
    // 1, which makes the pen 0x1E.
    bool sgr(const std::vector<int>& params) {
        // A real terminal takes an empty list as a reset; the model accepts a reset only when it
        // is spelled out as 0.
        if (params.empty()) return fail("SGR without parameters");
        for (int p : params) {
            if (p == 0) {
                fg_ = bg_ = -1;  // the terminal's default colours: not PC colours
                blink_ = false;
            } else if (p == 5 || p == 25) {
                blink_ = p == 5;
            } else if (p >= 30 && p <= 37) {
                fg_ = pcColor(p - 30);
            } else if (p >= 90 && p <= 97) {
                fg_ = 8 + pcColor(p - 90);
            } else if (p >= 40 && p <= 47) {
                bg_ = pcColor(p - 40);
            } else {
                return fail("SGR " + std::to_string(p));
            }
        }
        return true;
    }

    // Gives -1 until both colours are known, so after a reset a frame must name a foreground and a
    // background before it writes or erases. Foreground 14 on background 1 with blink gives 0x9E.
    int pen() const { return fg_ < 0 || bg_ < 0 ? -1 : (blink_ ? 0x80 : 0) | bg_ << 4 | fg_; }

    /// Erasing needs the PC's colours, and no blink: whether blanks erased then
    /// blink differs between terminals.
    bool erasable() {
        if (pen() < 0) return fail("erase in default colours");
        if (blink_) return fail("erase with blink on");
        return true;
    }

    // Parses one sequence starting at the ESC: an optional question mark, numbers parted by
    // semicolons, an optional space and the final byte. On success the index stands just after the
    // final byte, where run() goes on.
    bool escape(std::string_view bytes, std::size_t& i) {
        if (i + 1 >= bytes.size() || bytes[i + 1] != '[') return fail("ESC without [");
        i += 2;
        bool question = false;
        if (i < bytes.size() && bytes[i] == '?') {
            question = true;
            ++i;
        }
        std::vector<int> params;
        std::string number;
        bool anyParam = false;
        // An omitted number counts as 0, so 5; gives 5 and 0. No parameters at all leaves the list
        // empty, which matters below: a bare r resets the scrolling region, and the erases are
        // accepted only in their bare form.
        while (i < bytes.size() && (std::isdigit(static_cast<unsigned char>(bytes[i])) || bytes[i] == ';')) {
            anyParam = true;
            if (bytes[i] == ';') {
                params.push_back(number.empty() ? 0 : std::stoi(number));
                number.clear();
            } else {
                number += bytes[i];
            }
            ++i;
        }
        if (anyParam) params.push_back(number.empty() ? 0 : std::stoi(number));
        bool space = false;
        if (i < bytes.size() && bytes[i] == ' ') {
            space = true;
            ++i;
        }
        if (i >= bytes.size()) return fail("cut escape");
        char final = bytes[i++];
        // A missing or zero parameter takes the default, as on a real terminal: 24H goes to row
        // 24, column 1.
        auto param = [&params](std::size_t k, int otherwise) {
            return k < params.size() && params[k] != 0 ? params[k] : otherwise;
        };
        if (question) {
            if (params != std::vector<int>{25} || (final != 'h' && final != 'l')) return fail("unknown private mode");
            visible_ = final == 'h';
            return true;
        }
        if (space) {
            if (final != 'q' || params.size() != 1 || (params[0] != 0 && params[0] != 1)) return fail("cursor shape");
            shape_ = params[0];
            return true;
        }
        // Colours, like the cursor's shape and visibility above, return before the pending wrap is
        // cleared. Changing the colour after the last column therefore does not make further text
        // on that row acceptable.
        if (final == 'm') return sgr(params);
        pending_ = false;
        switch (final) {
        case 'r':
            // DECSTBM: a scrolling region, or the whole screen again; either
            // sends the cursor home.
            top_ = param(0, 1);
            bottom_ = param(1, size_.rows);
            if (top_ >= bottom_ || bottom_ > size_.rows) return fail("a scrolling region off the terminal");
            // Judged by whether parameters were given, not by the rows they name: 1;25 on a 25-row
            // terminal still counts as a region, and a line feed on row 25 then scrolls instead of
            // being a fault.
            regionSet_ = !params.empty();
            row_ = 1;
            column_ = 1;
            return true;
        case 'H':
            row_ = param(0, 1);
            column_ = param(1, 1);
            break;
        case 'G':
            column_ = param(0, 1);
            break;
        case 'A':
            // Relative moves are not held at the edge as a real terminal holds them. The check
            // after the switch turns an overshoot into a fault, so the renderer's arithmetic has
            // to be exact.
            row_ -= param(0, 1);
            break;
        case 'B':
            row_ += param(0, 1);
            break;
        case 'C':
            column_ += param(0, 1);
            break;
        case 'D':
            column_ -= param(0, 1);
            break;
        case 'J':
            if (!params.empty()) return fail("ED other than 0");
            if (!erasable()) return false;
            // Erased cells take the current pen, as on terminals that erase in the background
            // colour, so a frame must have the wanted background set before it erases. The cell
            // under the cursor is included, and the cursor does not move.
            for (int c = column_; c <= size_.columns; ++c) at(row_, c) = {" ", pen()};
            for (int r = row_ + 1; r <= size_.rows; ++r)
                for (int c = 1; c <= size_.columns; ++c) at(r, c) = {" ", pen()};
            return true;
        case 'K':
            if (!params.empty()) return fail("EL other than 0");
            if (!erasable()) return false;
            for (int c = column_; c <= size_.columns; ++c) at(row_, c) = {" ", pen()};
            return true;
        default:
            return fail(std::string("unknown final ") + final);
        }
        // The moving sequences end here, so an address such as row 25 on a 24-row terminal is
        // reported when it is sent, even if no text follows.
        if (row_ < 1 || row_ > size_.rows || column_ < 1 || column_ > size_.columns) return fail("cursor moved off the terminal");
        return true;
    }

    TermSize size_;
    std::vector<Cell> cells_;
    int row_ = 1, column_ = 1;
    // Set once the last column has been written. column_ still names that column then, so a cursor
    // that should end there needs no further move.
    bool pending_ = false;
    // -1 stands for the terminal's default colour, the state at the start and after a reset.
    int fg_ = -1, bg_ = -1;
    bool blink_ = false;
    bool visible_ = true;
    int shape_ = 0;
    int bells_ = 0;
    // Meaningful only while regionSet_ is true. Without a region the foot is never compared, so
    // the 0 here does no harm.
    int top_ = 1, bottom_ = 0;
    bool regionSet_ = false;
    int scrolls_ = 0;
    std::string fault_;
};

GlyphTable utf8Glyphs() {
    ManualClock clock;
    MemoryTerminal terminal(clock);
    return glyphsFor(terminal);
}

/// A screen of a few colours and glyphs, with runs, so that cells repeat as on
/// real screens.
Screen randomScreen(std::mt19937& rng) {
    // Four of these share a black background and differ in foreground or blink, so neighbouring
    // blanks often look alike without being equal. 0x8C and 0xF0 blink, which forces the renderer
    // to turn blink off before it erases.
    static constexpr std::uint8_t kAttrs[] = {0x07, 0x0E, 0x1F, 0x71, 0x8C, 0x47, 0x0F, 0xF0};
    // Five of the sixteen draw as blanks: three spaces, 0x00 and 0xFF. The codes 0x1B, 0x0D, 0x9B
    // and 0x7F would be control codes if they were sent as raw bytes instead of glyphs.
    static constexpr std::uint8_t kGlyphs[] = {' ', ' ', ' ', 'A', 'z', '0', 0xC4, 0xB3, 0xDB, 0x01, 0x00, 0xFF, 0x1B, 0x0D, 0x9B, 0x7F};
    Screen s;
    std::uint8_t attr = kAttrs[rng() % 8];
    for (auto& row : s.cells) {
        for (auto& cell : row) {
            // The attribute carries over from cell to cell and from the end of a row to the next,
            // with a one in six chance of a new draw, which gives runs of one colour.
            if (rng() % 6 == 0) attr = kAttrs[rng() % 8];
            cell = Cell{kGlyphs[rng() % 16], attr};
        }
    }
    // The position may lie outside a smaller terminal. expectShows() then expects the cursor in
    // the last row or column the terminal has.
    s.cursorRow = 1 + static_cast<int>(rng() % 25);
    s.cursorColumn = 1 + static_cast<int>(rng() % 80);
    s.cursorShape = rng() % 4 == 0 ? CursorShape::Block : CursorShape::Underline;
    return s;
}

/// `from` with a few rows, runs or single cells changed.
Screen changedScreen(const Screen& from, std::mt19937& rng) {
    // A second random screen is the source of the changed cells, so a changed run has its own mix
    // of glyphs and colours and may by chance equal what was there.
    Screen s = randomScreen(rng);
    Screen out = from;
    // Between 0 and 11 changes; with none, the frame can differ in the cursor alone.
    int changes = static_cast<int>(rng() % 12);
    for (int k = 0; k < changes; ++k) {
        int r = 1 + static_cast<int>(rng() % 25), c = 1 + static_cast<int>(rng() % 80);
        // About a third of the changes draw a length of up to 80 cells, the others one of 1 to 5.
        // The loop below stops at column 80, so a run never continues on the next row.
        int length = 1 + static_cast<int>(rng() % (rng() % 3 == 0 ? 80 : 5));
        for (int i = 0; i < length && c + i <= 80; ++i) out.at(r, c + i) = s.at(r, c + i);
    }
    out.cursorRow = s.cursorRow;
    out.cursorColumn = s.cursorColumn;
    out.cursorShape = rng() % 3 == 0 ? s.cursorShape : from.cursorShape;
    return out;
}

bool isBlankGlyph(std::uint8_t glyph) { return glyph == ' ' || glyph == 0x00 || glyph == 0xFF; }

/// Whether the terminal's cell shows what `want` shows: a blank (space, NUL,
/// 0xFF, drawn as any of them) by its background alone, except under the
/// cursor, where its colours count whole; any other cell as it stands.
::testing::AssertionResult showsCell(const TinyTerminal::Cell& cell, const Cell& want, const GlyphTable& glyphs,
                                     bool underCursor) {
    // Any of the three blank glyphs will do, because an erase leaves a space where the wanted cell
    // may hold 0xFF, whose UTF-8 glyph is a no-break space.
    const bool blankShown = cell.text == " " || cell.text == glyphs[0x00] || cell.text == glyphs[0xFF];
    bool same;
    if (isBlankGlyph(want.glyph)) {
        // The mask of 7 drops the blink bit as well as the foreground: 0x9C and 0x17 both have
        // background 1 and pass as the same blank. Under the cursor the whole attribute has to
        // match, since the cursor may be drawn in the cell's foreground.
        same = blankShown && (underCursor ? cell.attr == want.attr : (cell.attr >> 4 & 7) == (want.attr >> 4 & 7));
    } else {
        same = cell.text == glyphs[want.glyph] && cell.attr == want.attr;
    }
    if (same) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the terminal shows \"" << cell.text << "\" in " << cell.attr
                                         << " for glyph " << int(want.glyph) << " in " << int(want.attr)
                                         << (underCursor ? " under the cursor" : "");
}

/// The terminal shows `wanted`, compared by what shows (see showsCell()).
void expectShows(TinyTerminal& t, const Screen& wanted, const GlyphTable& glyphs, TermSize size) {
    // Only the part common to terminal and Screen is compared, so on 30 by 100 the cells beyond
    // row 25 and column 80 may hold anything. On 10 by 40 a cursor wanted at row 25, column 80 is
    // expected at row 10, column 40.
    int rows = std::min(size.rows, kRows), columns = std::min(size.columns, kColumns);
    const int cursorRow = std::min(wanted.cursorRow, rows), cursorColumn = std::min(wanted.cursorColumn, columns);
    for (int r = 1; r <= rows; ++r) {
        for (int c = 1; c <= columns; ++c) {
            // A failed assertion leaves this helper but not the test that called it, so a chain of
            // frames goes on and may report follow-on failures; the first one is the one to look
            // at.
            ASSERT_TRUE(showsCell(t.at(r, c), wanted.at(r, c), glyphs, r == cursorRow && c == cursorColumn))
                << "row " << r << " column " << c;
        }
    }
    EXPECT_EQ(std::min(wanted.cursorRow, rows), t.row());
    EXPECT_EQ(std::min(wanted.cursorColumn, columns), t.column());
    EXPECT_EQ(wanted.cursorShape == CursorShape::Block ? 1 : 0, t.shape());
    EXPECT_TRUE(t.visible());
}

// The Screen's own size, one row less, larger both ways, smaller both ways, and one column wider.
// In the last, column 80 is not the terminal's last, so writing it leaves no wrap pending.
constexpr TermSize kSizes[] = {{25, 80}, {24, 80}, {30, 100}, {10, 40}, {25, 81}};

// No shown screen is passed and the pen is a fresh one, so the frame must set its own colours and
// position. The seed is fixed: a failure comes back in the same round when the test is run again.
TEST(Render, FirstFrameDrawsAnyScreenOverAnyContents) {
    GlyphTable glyphs = utf8Glyphs();
    std::mt19937 rng(1994);
    for (TermSize size : kSizes) {
        for (int round = 0; round < 20; ++round) {
            SCOPED_TRACE(testing::Message() << size.rows << "x" << size.columns << " round " << round);
            Screen wanted = randomScreen(rng);
            TinyTerminal t(size);
            t.fillGarbage(rng);
            TerminalPen pen;
            std::string bytes = render(std::nullopt, wanted, glyphs, size, pen);
            ASSERT_TRUE(t.run(bytes)) << t.fault();
            expectShows(t, wanted, glyphs, size);
        }
    }
}

/// The screen the renderer says the terminal shows is exactly what it holds.
void expectHolds(TinyTerminal& t, const Screen& shows, const GlyphTable& glyphs, TermSize size) {
    // Stricter than expectShows(): glyph and attribute must match even for blanks. The next frame
    // is computed from this screen, and a foreground reported wrongly would matter as soon as the
    // cursor moves onto that blank.
    for (int r = 1; r <= std::min(size.rows, kRows); ++r) {
        for (int c = 1; c <= std::min(size.columns, kColumns); ++c) {
            ASSERT_EQ(glyphs[shows.at(r, c).glyph], t.at(r, c).text) << "row " << r << " column " << c;
            ASSERT_EQ(shows.at(r, c).attr, t.at(r, c).attr) << "row " << r << " column " << c;
        }
    }
}

TEST(Render, ChangesTurnOneScreenIntoAnother) {
    GlyphTable glyphs = utf8Glyphs();
    std::mt19937 rng(437);
    for (TermSize size : kSizes) {
        Screen wanted = randomScreen(rng), shown;
        TinyTerminal t(size);
        TerminalPen pen;
        ASSERT_TRUE(t.run(render(std::nullopt, wanted, glyphs, size, pen, {}, &shown))) << t.fault();
        expectHolds(t, shown, glyphs, size);
        // Successive frames, each from what the last one left, colours included.
        for (int round = 0; round < 60; ++round) {
            SCOPED_TRACE(testing::Message() << size.rows << "x" << size.columns << " round " << round);
            // Rounds 9, 19 and so on up to 59 jump to an unrelated screen; the others change a
            // little of the last one. Long chains matter because an error in the reported screen
            // or pen may only show several frames later.
            wanted = round % 10 == 9 ? randomScreen(rng) : changedScreen(wanted, rng);
            Screen shows;
            // Starts from the screen the last call reported, not from the one it was asked for:
            // the two may differ in blanks that were left undrawn because they already looked
            // right.
            ASSERT_TRUE(t.run(render(shown, wanted, glyphs, size, pen, {}, &shows))) << t.fault();
            expectShows(t, wanted, glyphs, size);
            expectHolds(t, shows, glyphs, size);
            // Once it shows, nothing more is sent.
            TerminalPen same = pen;
            // A copy of the pen is passed because render() updates it, and this extra call must
            // not affect the frames that follow.
            EXPECT_EQ("", render(shows, wanted, glyphs, size, same));
            shown = shows;
        }
    }
}

TEST(Render, BlanksAreComparedByWhatShows) {
    GlyphTable glyphs = utf8Glyphs();
    // The terminal shows row 5 as blanks in light grey on blue, the cursor on
    // row 20. Each wanted screen changes cells 10 to 19 of row 5.
    Screen shown;
    // 0x17 has background 1, so the expectations follow from the middle hex digit of each case:
    // 0x1E, 0x1A and 0x9C keep that background, while 0x27 changes it.
    fillRow(shown, 5, Cell{' ', 0x17});
    shown.cursorRow = 20;
    shown.cursorColumn = 1;
    constexpr struct {
        std::string_view name;
        Cell cell;
        bool cursorThere;
        bool drawn;
    } kCases[] = {
        {"another foreground", {' ', 0x1E}, false, false},
        {"NUL and 0xFF are blanks too", {0x00, 0x1A}, false, false},
        {"blink shows on no blank", {0xFF, 0x9C}, false, false},
        {"another background", {' ', 0x27}, false, true},
        {"a character", {'x', 0x17}, false, true},
        {"the cursor on a blank in another foreground", {' ', 0x1E}, true, true},
        {"the cursor on a blank as it stands", {' ', 0x17}, true, false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        Screen wanted = shown;
        for (int col = 10; col <= 19; ++col) wanted.at(5, col) = c.cell;
        if (c.cursorThere) {
            wanted.cursorRow = 5;
            wanted.cursorColumn = 15;
        }
        TerminalPen pen{0x17};
        Screen shows;
        // The pen given here must agree with setPen() on the model further down, or the replayed
        // text would land in colours other than those the renderer reckons with.
        const std::string bytes = render(shown, wanted, glyphs, {}, pen, {}, &shows);
        // If no cell needs drawing, the only bytes left are the move of the cursor from row 20,
        // column 1 to row 5, column 15, or none when it stays.
        const std::string cursorMove = c.cursorThere ? "\x1b[5;15H" : "";
        if (c.drawn) {
            EXPECT_NE(cursorMove, bytes);
        } else {
            EXPECT_EQ(cursorMove, bytes);
        }
        TinyTerminal t({25, 80});
        t.showScreen(shown, glyphs);
        t.setPen(0x17);
        ASSERT_TRUE(t.run(bytes)) << t.fault();
        expectShows(t, wanted, glyphs, {25, 80});
        expectHolds(t, shows, glyphs, {25, 80});
        // Under the cursor the cell stands in its very colours.
        if (c.cursorThere) {
            // Tighter than the check by what shows: a blank in 0x1E must have been drawn over the
            // one in 0x17, though both look the same without the cursor.
            EXPECT_EQ(c.cell.attr, t.at(5, 15).attr);
        }
    }
}

TEST(Render, BlanksToTheEndAreErased) {
    GlyphTable glyphs = utf8Glyphs();
    // Text on rows 3 to 8 from column 5; wanted: rows 3 to 25 blank from there
    // on, in colours of one background, the cursor on row 1.
    Screen shown;
    for (int r = 3; r <= 8; ++r)
        for (int c = 5; c <= 60; ++c) shown.at(r, c) = Cell{'T', 0x0E};
    Screen row = shown;
    for (int c = 5; c <= 80; ++c) row.at(4, c) = Cell{' ', 0x03};
    Screen rest = shown;
    // Row 3 is blanked from column 5 and the rows below it whole, the exact area one erase to the
    // end of the screen covers. Odd and even rows differ in foreground but share background 0,
    // which must not split the erase into one for each row.
    for (int r = 3; r <= 25; ++r)
        for (int c = r == 3 ? 5 : 1; c <= 80; ++c) rest.at(r, c) = Cell{' ', static_cast<std::uint8_t>(r % 2 ? 0x0A : 0x0C)};
    const struct {
        std::string_view name;
        const Screen& wanted;
        std::string_view erase;
        // The limit leaves room for the erase and the moves around it, not for writing spaces. For
        // the row, a 6-byte move to row 4, column 5, a 3-byte erase and a 3-byte move home make
        // 12, against 76 blank cells.
        std::size_t atMost;
    } kCases[] = {{"the rest of a row", row, "\x1b[K", 12}, {"the rest of the screen", rest, "\x1b[J", 14}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        // This pen already has a black background and no blink, so the erase needs no colour
        // change first.
        TerminalPen pen{0x0E};
        Screen shows;
        const std::string bytes = render(shown, c.wanted, glyphs, {}, pen, {}, &shows);
        EXPECT_NE(std::string::npos, bytes.find(c.erase)) << bytes;
        EXPECT_LE(bytes.size(), c.atMost) << bytes;
        TinyTerminal t({25, 80});
        t.showScreen(shown, glyphs);
        t.setPen(0x0E);
        ASSERT_TRUE(t.run(bytes)) << t.fault();
        expectShows(t, c.wanted, glyphs, {25, 80});
        expectHolds(t, shows, glyphs, {25, 80});
    }
}

TEST(Render, WithoutKnownColoursStillRight) {
    GlyphTable glyphs = utf8Glyphs();
    std::mt19937 rng(25);
    for (int round = 0; round < 20; ++round) {
        Screen shown = randomScreen(rng), wanted = changedScreen(shown, rng);
        TinyTerminal t({25, 80});
        t.showScreen(shown, glyphs);
        t.setPen(static_cast<int>(rng() % 256));  // whatever a command left
        // With the pen left out the renderer knows the cells but not the colours in force. The
        // model's random pen would show in the result if a frame wrote or erased before setting
        // both.
        ASSERT_TRUE(t.run(render(shown, wanted, glyphs))) << t.fault();
        expectShows(t, wanted, glyphs, {25, 80});
    }
}

TEST(Render, UnchangedScreenSendsNothing) {
    GlyphTable glyphs = utf8Glyphs();
    std::mt19937 rng(7);
    Screen s = randomScreen(rng);
    TerminalPen pen{0x1F};
    EXPECT_EQ("", render(s, s, glyphs, {}, pen));
    // A frame that sends nothing must also leave the pen's record alone, as the terminal's colours
    // have not changed.
    EXPECT_EQ(0x1F, pen.attr);
}

TEST(Render, SmallChangesCostFewBytes) {
    GlyphTable glyphs = utf8Glyphs();
    Screen shown;
    shown.cursorRow = 5;
    shown.cursorColumn = 10;
    TerminalPen pen{0x07};

    // A character typed at the cursor: the character only.
    Screen typed = shown;
    typed.at(5, 10).glyph = 'a';
    typed.cursorColumn = 11;
    // The pen already matches the cell's 0x07 and writing the character moves the cursor to column
    // 11 by itself, so neither a colour nor a move may be sent.
    EXPECT_EQ("a", render(shown, typed, glyphs, {}, pen));

    // The cursor one column back (a backspace): one short move.
    Screen back = typed;
    back.cursorColumn = 10;
    // Three bytes is the length of the bare sequence for one column left; an absolute move to row
    // 5, column 10 would take seven.
    EXPECT_LE(render(typed, back, glyphs, {}, pen).size(), 3u);

    // One cell elsewhere in another colour: move, colour, glyph, move back.
    Screen elsewhere = shown;
    elsewhere.at(20, 40) = Cell{'X', 0x0E};
    std::string bytes = render(shown, elsewhere, glyphs, {}, pen);
    // The terms are the move to row 20, column 40, the new foreground, the glyph, and the way back
    // to the cursor. The background stays black, so naming it again would go over the limit.
    EXPECT_LE(bytes.size(), 8u + 5u + 1u + 8u) << bytes;
    // The pen stays at the last colour used and is not put back to 0x07. The next frame has to be
    // given this same pen.
    EXPECT_EQ(0x0E, pen.attr);
}

TEST(Render, ClearingAFullScreenIsCheap) {
    GlyphTable glyphs = utf8Glyphs();
    std::mt19937 rng(80);
    Screen full = randomScreen(rng);
    Screen blank;
    TerminalPen pen{0x07};
    std::string bytes = render(full, blank, glyphs, {}, pen);
    // Twenty bytes for 2000 cells can be met only by erasing, with at most a few bytes for
    // position and colours.
    EXPECT_LE(bytes.size(), 20u) << bytes;
    TinyTerminal t({25, 80});
    t.showScreen(full, glyphs);
    t.setPen(0x07);
    ASSERT_TRUE(t.run(bytes)) << t.fault();
    expectShows(t, blank, glyphs, {25, 80});
}

TEST(Render, BottomRightCellNeverScrolls) {
    GlyphTable glyphs = utf8Glyphs();
    Screen wanted;
    // A full last row is the hard case: its last character leaves a wrap pending, and any text or
    // line feed after it would scroll a real terminal. The model reports both as faults, and the
    // cursor is wanted in that very corner.
    for (int c = 1; c <= 80; ++c) wanted.at(25, c) = Cell{'#', 0x1E};
    wanted.cursorRow = 25;
    wanted.cursorColumn = 80;
    TinyTerminal t({25, 80});
    ASSERT_TRUE(t.run(render(std::nullopt, wanted, glyphs))) << t.fault();
    expectShows(t, wanted, glyphs, {25, 80});
}

TEST(Render, NoControlByteOfAnyCodeReachesTheTerminal) {
    for (bool asciiOnly : {false, true}) {
        SCOPED_TRACE(asciiOnly ? "ASCII terminal" : "UTF-8 terminal");
        ManualClock clock;
        MemoryTerminal terminal(clock);
        terminal.setAsciiOnly(asciiOnly);
        GlyphTable glyphs = glyphsFor(terminal);
        Screen all;
        for (int code = 0; code < 256; ++code) {
            // Lays the codes out 80 to a row, so all 256 fit on rows 1 to 4: code 200 goes to row
            // 3, column 41.
            all.at(1 + code / 80, 1 + code % 80).glyph = static_cast<std::uint8_t>(code);
            const std::string& g = glyphs[static_cast<std::size_t>(code)];
            ASSERT_FALSE(g.empty()) << code;
            for (char ch : g) {
                auto b = static_cast<unsigned char>(ch);
                // This looks at bytes, not characters, so UTF-8 continuation bytes from 0x80 up
                // pass here. The replay below also proves that each glyph advances the cursor by
                // exactly one cell.
                EXPECT_TRUE(b >= 0x20 && b != 0x7F) << "code " << code;
                if (asciiOnly) {
                    EXPECT_LT(b, 0x80) << "code " << code;
                }
            }
            // Exactly one character: one lead byte.
            EXPECT_EQ(1, std::count_if(g.begin(), g.end(), [](char ch) { return (static_cast<unsigned char>(ch) & 0xC0) != 0x80; }))
                << "code " << code;
        }
        TinyTerminal t({25, 80});
        ASSERT_TRUE(t.run(render(std::nullopt, all, glyphs))) << t.fault();
        expectShows(t, all, glyphs, {25, 80});
    }
}

TEST(Render, StandInsWhereTheTerminalLacksGlyphs) {
    ManualClock clock;
    MemoryTerminal terminal(clock);
    terminal.setAsciiOnly(true);
    GlyphTable glyphs = glyphsFor(terminal);
    constexpr struct {
        std::uint8_t code;
        std::string_view shown;
    } kCases[] = {{0xC4, "-"}, {0xCD, "-"}, {0xB3, "|"}, {0xBA, "|"}, {0xC9, "+"}, {0xC5, "+"},
                  {0xDB, "#"}, {0xB0, "#"}, {0x82, "?"}, {0x01, "?"}, {'A', "A"}, {' ', " "}, {0x00, " "}};
    for (const auto& c : kCases) EXPECT_EQ(c.shown, glyphs[c.code]) << int(c.code);

    GlyphTable utf8 = utf8Glyphs();
    EXPECT_EQ("\u2500", utf8[0xC4]);
    EXPECT_EQ("\u263A", utf8[0x01]);
    EXPECT_EQ("\u00E9", utf8[0x82]);
}

TEST(Render, CursorShapeAndVisibilityOnlyWhenChanged) {
    GlyphTable glyphs = utf8Glyphs();
    Screen normal;
    Screen insert = normal;
    insert.cursorShape = CursorShape::Block;
    TerminalPen pen{0x07};
    // Fixes the exact bytes: a change of shape must not bring along a move, a colour or a
    // visibility sequence.
    EXPECT_EQ("\x1b[1 q", render(normal, insert, glyphs, {}, pen));
    EXPECT_EQ("\x1b[0 q", render(insert, normal, glyphs, {}, pen));
    Screen hidden = normal;
    hidden.cursorVisible = false;
    EXPECT_EQ("\x1b[?25l", render(normal, hidden, glyphs, {}, pen));
    EXPECT_EQ("\x1b[?25h", render(hidden, normal, glyphs, {}, pen));
    // A block cursor on both sides sends nothing, so the shape is compared with the shown one and
    // not with a default.
    EXPECT_EQ("", render(insert, insert, glyphs, {}, pen));
}

// ---- A command's text ----

/// A terminal showing what a command left: in every cell a letter for its row
/// and the attribute 0x07.
std::string commandGlyph(int row) { return std::string(1, static_cast<char>('A' + row - 1)); }

// Letters run from A on row 1 to Y on row 25, so a misplaced row can be recognised. Rows beyond 25
// have no Screen row and take the letter of row 1; they are not compared.
void showCommandText(TinyTerminal& t, TermSize size) {
    for (int r = 1; r <= size.rows; ++r)
        for (int c = 1; c <= size.columns; ++c) t.at(r, c) = {commandGlyph(r <= kRows ? r : 1), 0x07};
}

/// The terminal shows each cell of `wanted`: a program cell as the program
/// wrote it, a cell of the command's text as the command left it on its row
/// (when `shownText`: the terminal showed that text), or else, as for a row
/// the terminal never had, the blank in white on black it counts as.
void expectShowsCommandText(TinyTerminal& t, const Screen& wanted, const GlyphTable& glyphs, TermSize size,
                            bool shownText = true) {
    int rows = std::min(size.rows, kRows), columns = std::min(size.columns, kColumns);
    for (int r = 1; r <= rows; ++r) {
        for (int c = 1; c <= columns; ++c) {
            const Cell& want = wanted.at(r, c);
            const auto& cell = t.at(r, c);
            // commandRow is the row the text stood on when the command ended, and it travels with
            // the cell as the Screen scrolls. After one scroll, row 5 holds row 6's text and must
            // show F. On a 10-row terminal, text from row 11 was never there, so the other branch
            // expects a blank.
            if (shownText && want.isCommandText() && want.commandRow <= rows) {
                ASSERT_EQ(commandGlyph(want.commandRow), cell.text) << "row " << r << " column " << c;
                ASSERT_EQ(0x07, cell.attr) << "row " << r << " column " << c;
            } else {
                const bool underCursor = r == std::min(wanted.cursorRow, rows) && c == std::min(wanted.cursorColumn, columns);
                ASSERT_TRUE(showsCell(cell, want, glyphs, underCursor)) << "row " << r << " column " << c;
            }
        }
    }
    EXPECT_EQ(std::min(wanted.cursorRow, rows), t.row());
    EXPECT_EQ(std::min(wanted.cursorColumn, columns), t.column());
    // A region left in force would change where later line feeds scroll, so each frame has to end
    // with the whole screen as its region again.
    EXPECT_FALSE(t.regionSet());
}

TEST(Render, CommandTextStaysAndScrollsOnTheTerminal) {
    GlyphTable glyphs = utf8Glyphs();
    std::mt19937 rng(1049);
    for (TermSize size : kSizes) {
        for (int round = 0; round < 30; ++round) {
            SCOPED_TRACE(testing::Message() << size.rows << "x" << size.columns << " round " << round);
            TinyTerminal t(size);
            showCommandText(t, size);
            Screen shown;
            for (int r = 1; r <= kRows; ++r) fillRow(shown, r, commandText(r));
            shown.cursorRow = 1 + static_cast<int>(rng() % 24);
            shown.cursorColumn = 1;
            // Places the model's cursor where the shown Screen says it is, cut to the terminal's
            // height. Otherwise the first relative move would start from the wrong cell.
            t.run("\x1b[" + std::to_string(std::min(shown.cursorRow, size.rows)) + "H");
            TerminalPen pen;
            // Frames of what the console does after a command: text written,
            // the window's scrolls and those of all 25 rows.
            for (int frame = 0; frame < 4; ++frame) {
                Screen wanted = shown;
                std::vector<Scroll> scrolls;
                for (int op = static_cast<int>(rng() % 6); op > 0; --op) {
                    if (rng() % 2 == 0) {
                        const Scroll scroll{1, rng() % 3 == 0 ? 25 : 24};
                        // The same scroll is applied to the wanted Screen and recorded, in the
                        // same order. The renderer gets both and has to bring them together, with
                        // any text written before, between or after the scrolls.
                        scrollUp(wanted, scroll.top, scroll.bottom, Cell{' ', 0x1E});
                        scrolls.push_back(scroll);
                    } else {
                        const int r = 1 + static_cast<int>(rng() % 25), c = 1 + static_cast<int>(rng() % 70);
                        // The limit is drawn again on each pass, which favours short runs. With
                        // the start at most 70 and at most ten passes, the last column reached is
                        // 79.
                        for (int k = 0; k < 1 + static_cast<int>(rng() % 10); ++k) wanted.at(r, c + k) = Cell{'x', 0x4E};
                    }
                }
                wanted.cursorRow = 1 + static_cast<int>(rng() % 25);
                wanted.cursorColumn = 1 + static_cast<int>(rng() % 80);
                const std::string bytes = render(shown, wanted, glyphs, size, pen, scrolls);
                ASSERT_TRUE(t.run(bytes)) << t.fault();
                // Erasing to the end of the screen would wipe the command's text, and the Screen
                // keeps only the row it came from, not the characters needed to draw it again.
                EXPECT_EQ(std::string::npos, bytes.find("\x1b[J")) << "the terminal was cleared";
                expectShowsCommandText(t, wanted, glyphs, size);
                // Nothing more to do once it shows.
                EXPECT_EQ("", render(wanted, wanted, glyphs, size, pen));
                // The next frame goes on from the scrolled screen without new command text, so
                // rows that have moved several times must still carry the row they started on.
                shown = wanted;
            }
        }
    }
}

TEST(Render, AScrollOfTheWindowIsCutAtTheTerminalsLastRow) {
    GlyphTable glyphs = utf8Glyphs();
    Screen shown;
    for (int r = 1; r <= kRows; ++r) fillRow(shown, r, commandText(r));
    Screen wanted = shown;
    // Row 24 becomes blank and row 25 stays. On the 20-row terminal, row 20 now wants the text of
    // row 21, which that terminal never had, so a blank is expected there.
    scrollUp(wanted, 1, 24, Cell{' ', 0x07});
    const Scroll scroll[] = {{1, 24}};
    TerminalPen pen{0x07};
    struct Case {
        TermSize size;
        // Set the region, go to its foot, feed one line, reset the region. On 20 rows the foot is
        // 20 instead of 24, while on 30 rows it stays 24, so the rows below the window do not
        // move.
        std::string_view region;
    } kCases[] = {{{25, 80}, "\x1b[1;24r\x1b[24H\n\x1b[r"}, {{20, 80}, "\x1b[1;20r\x1b[20H\n\x1b[r"},
                  {{30, 100}, "\x1b[1;24r\x1b[24H\n\x1b[r"}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.size.rows);
        const std::string bytes = render(shown, wanted, glyphs, c.size, pen, scroll);
        // The scroll must open the frame: cells drawn before it would move up with the text.
        EXPECT_EQ(0u, bytes.find(c.region)) << bytes;
        TinyTerminal t(c.size);
        showCommandText(t, c.size);
        t.setPen(0x07);
        ASSERT_TRUE(t.run(bytes)) << t.fault();
        EXPECT_EQ(1, t.scrolls());
        expectShowsCommandText(t, wanted, glyphs, c.size);
    }
}

TEST(Render, WithoutACommandsTextScrollsChangeNothing) {
    GlyphTable glyphs = utf8Glyphs();
    std::mt19937 rng(24);
    const Scroll scrolls[] = {{1, 24}, {1, 25}};
    for (int round = 0; round < 20; ++round) {
        // The shown screen holds no command text, so there is nothing on the terminal worth
        // scrolling and each difference can be drawn from the Screen's own cells.
        Screen shown = randomScreen(rng), wanted = changedScreen(shown, rng);
        // Some of the wanted screen is a command's text the terminal no longer shows.
        if (round % 2 == 1) fillRow(wanted, 3, commandText(3));
        // Two pens with the same start, since render() updates the one it gets and the second call
        // must begin under the same conditions as the first.
        TerminalPen pen{0x07}, same{0x07};
        const std::string bytes = render(shown, wanted, glyphs, {}, pen, scrolls);
        EXPECT_EQ(render(shown, wanted, glyphs, {}, same), bytes);
        // No glyph that randomScreen() uses contains the letter r, so finding one would mean that
        // a scrolling region was set.
        EXPECT_EQ(std::string::npos, bytes.find('r')) << bytes;
        TinyTerminal t({25, 80});
        t.showScreen(shown, glyphs);
        t.setPen(0x07);
        ASSERT_TRUE(t.run(bytes)) << t.fault();
        // The command's text counts as blanks in white on black.
        if (round % 2 == 1) {
            EXPECT_EQ(0x0F, t.at(3, 1).attr);
        }
        // The last argument says that the terminal did not show the command's text, so row 3 is
        // compared as a blank and not with the letter of its row.
        expectShowsCommandText(t, wanted, glyphs, {25, 80}, false);
    }
}

}  // namespace
}  // namespace kestin
