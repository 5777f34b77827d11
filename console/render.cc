#include "console/render.h"

#include <array>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>

#include "platform/cp437.h"

namespace kestin {

namespace {

// The PC's colour order (blue before red) against the terminal's (red before blue).
constexpr int kAnsiColor[8] = {0, 4, 2, 6, 1, 5, 3, 7};

int foregroundCode(int attr) {
    int f = attr & 0x0F;
    return f < 8 ? 30 + kAnsiColor[f] : 90 + kAnsiColor[f - 8];
}
int backgroundCode(int attr) { return 40 + kAnsiColor[(attr >> 4) & 7]; }
bool blinks(int attr) { return (attr & 0x80) != 0; }
int backgroundOf(int attr) { return (attr >> 4) & 7; }

/// A blank: a space, NUL or 0xFF, which all show the background alone.
bool isBlankGlyph(std::uint8_t glyph) { return glyph == ' ' || glyph == 0x00 || glyph == 0xFF; }
/// A blank the program wrote (not a command's text, nor a cell of unknown contents).
bool isBlank(const Cell& cell) { return cell.source == CellSource::Program && isBlankGlyph(cell.glyph); }

/// Whether a terminal cell showing `shows` looks like `want`. A blank shows its
/// background only: neither a foreground nor blink can be seen on it (blink
/// flashes the character, and a blank has none). Under the cursor the whole
/// cell counts, since a terminal such as the Linux console draws the cursor in
/// the cell's foreground.
bool looksSame(const Cell& shows, const Cell& want, bool underCursor) {
    if (shows.attr == want.attr && shows.glyph == want.glyph && shows.source == want.source &&
        shows.commandRow == want.commandRow) return true;
    if (!isBlank(shows) || !isBlank(want)) return false;
    return underCursor ? shows.attr == want.attr : ((shows.attr ^ want.attr) & 0x70) == 0;
}

void appendNumber(std::string& out, int n) { out += std::to_string(n); }

/// The SGR sequence that changes the terminal's colours from `pen` (-1: not
/// known) to `attr`: only what differs, or a reset and everything when that is
/// shorter or the pen is unknown.
std::string sgr(int pen, int attr) {
    if (pen == attr) return {};
    std::string full = "0;" + std::to_string(foregroundCode(attr)) + ";" + std::to_string(backgroundCode(attr));
    if (blinks(attr)) full += ";5";
    std::string params = full;
    if (pen >= 0) {
        std::string delta;
        auto add = [&delta](int code) {
            if (!delta.empty()) delta += ';';
            delta += std::to_string(code);
        };
        if (foregroundCode(pen) != foregroundCode(attr)) add(foregroundCode(attr));
        if (backgroundCode(pen) != backgroundCode(attr)) add(backgroundCode(attr));
        if (blinks(pen) != blinks(attr)) add(blinks(attr) ? 5 : 25);
        if (delta.size() <= full.size()) params = delta;
    }
    return "\x1b[" + params + "m";  // SGR: colours and blink
}

std::string relative(int n, char final) {
    std::string s = "\x1b[";
    if (n != 1) appendNumber(s, n);
    s += final;
    return s;
}

std::string shortest(std::initializer_list<std::string> candidates) {
    const std::string* best = nullptr;
    for (const std::string& c : candidates)
        if (!c.empty() && (best == nullptr || c.size() < best->size())) best = &c;
    return best ? *best : std::string();
}

/// Whether the first `columns` cells of row r are the same on both screens.
bool sameRow(const Screen& a, const Screen& b, int r, int columns) {
    static_assert(sizeof(Cell) == 4, "cells compared as bytes");
    return std::memcmp(a.cells[r - 1].data(), b.cells[r - 1].data(), sizeof(Cell) * static_cast<std::size_t>(columns)) == 0;
}

/// What a shown cell holds once the terminal has blanked it in a way the frame
/// does not follow (the row a scroll brought in): like no wanted cell.
constexpr Cell kNotKnown{0, 0, CellSource::NotKnown, 0};

/// One frame being drawn: what the terminal shows, its colours and cursor.
class Frame {
public:
    Frame(const Screen& wanted, const GlyphTable& glyphs, TermSize size)
        : wanted_(wanted), glyphs_(glyphs),
          rows_(size.rows < kRows ? size.rows : kRows),
          columns_(size.columns < kColumns ? size.columns : kColumns),
          lastColumn_(size.columns) {
        // The cell the cursor will stand on, where it is shown.
        if (wanted.cursorVisible && rows_ >= 1 && columns_ >= 1) {
            cursorRow_ = wanted.cursorRow < 1 ? 1 : wanted.cursorRow > rows_ ? rows_ : wanted.cursorRow;
            cursorColumn_ = wanted.cursorColumn < 1 ? 1 : wanted.cursorColumn > columns_ ? columns_ : wanted.cursorColumn;
        }
    }

    /// Starts from a terminal known to show `shown` with colours `pen`, drawn
    /// from the screen `from` when that is known.
    void startFrom(const Screen& shown, const TerminalPen& pen, const Screen* from) {
        term_ = shown;
        from_ = from;
        pen_ = pen.attr;
        // The last frame left the cursor where it could be shown. Where a
        // command left it instead (below row 25 of a larger terminal, or with
        // a wrap pending), the first move goes there by row and column.
        row_ = shown.cursorRow > rows_ ? rows_ : shown.cursorRow;
        column_ = shown.cursorColumn > columns_ ? columns_ : shown.cursorColumn;
        pending_ = false;
        cursorKnown_ = !pen.cursorElsewhere;
    }

    /// Starts by clearing the terminal in the attribute `fill` (without blink:
    /// see erase()).
    void startCleared(int pen, int fill) {
        fill &= 0x7F;
        out_ += sgr(pen, fill);
        out_ += "\x1b[H";   // CUP: home
        out_ += "\x1b[J";   // ED: erase from the cursor (home) to the end of the screen
        pen_ = fill;
        for (auto& row : term_.cells) row.fill(erased());
        row_ = 1;
        column_ = 1;
        pending_ = false;
    }

    /// Scrolls rows s.top..s.bottom up by one line on the terminal too, when
    /// the terminal shows a command's text there: no drawing could bring that
    /// text back where it moves to. Rows below the terminal's last are not
    /// there to scroll; the row the scroll brings in is drawn afterwards.
    void scroll(const Scroll& s) {
        const int last = s.bottom < rows_ ? s.bottom : rows_;
        if (s.top < 1 || s.top > last || !holdsCommandText(term_, s.top, last, columns_)) return;
        out_ += "\x1b[";
        appendNumber(out_, s.top);
        out_ += ';';
        appendNumber(out_, last);
        out_ += 'r';         // DECSTBM: the scrolling region (the cursor goes home)
        out_ += "\x1b[";
        appendNumber(out_, last);
        out_ += 'H';         // CUP: the region's last row, column 1
        out_ += '\n';        // LF at the foot of the region: it scrolls up one line
        out_ += "\x1b[r";    // DECSTBM: the whole screen again (the cursor goes home)
        scrollUp(term_, s.top, last, kNotKnown);
        row_ = 1;
        column_ = 1;
        pending_ = false;
        cursorKnown_ = true;
    }

    void drawCells() {
        for (int r = 1; r <= rows_; ++r) {
            // Most rows of a frame are as the terminal shows them already, or
            // look so (blanks in another foreground): a row as the last frame
            // drew it looks right, unless the cursor has come onto it.
            if (sameRow(term_, wanted_, r, columns_)) continue;
            if (from_ != nullptr && r != cursorRow_ && sameRow(*from_, wanted_, r, columns_)) continue;
            markBlankRuns(r);
            if (differingToEnd_[1] == 0) continue;
            for (int c = 1; c <= columns_; ++c) {
                // Cells to the right of the one drawn stay as they were, but
                // for an erase, after which the row is looked at again.
                if (rowErased_ ? right(r, c) : rightOnRow_[c]) continue;
                if (!fillGap(r, c)) moveTo(r, c);
                const Cell& cell = wanted_.at(r, c);
                // The rest of the screen, or of the row, all blanks of one
                // background: erased in one go. Cells it erases that the
                // cursor stands on in another colour are drawn after it.
                if (blankToScreenEnd(r, c)) {
                    erase(r, c, "\x1b[J", rows_);  // ED: erase from the cursor to the end of the screen
                    rowErased_ = true;
                    screenErased_ = true;
                    --c;  // the cell at the cursor is looked at again
                    continue;
                }
                if (blankToEnd(c)) {
                    erase(r, c, "\x1b[K", r);  // EL: erase to the end of the line in the current colours
                    rowErased_ = true;
                    --c;
                    continue;
                }
                if (isBlank(cell) && pen_ >= 0 && backgroundOf(pen_) == backgroundOf(cell.attr) && !underCursor(r, c)) {
                    // A blank shows the background alone: whatever foreground
                    // the terminal's colours have will do.
                    put(r, c, Cell{' ', static_cast<std::uint8_t>(pen_)});
                    continue;
                }
                out_ += sgr(pen_, cell.attr);
                pen_ = cell.attr;
                put(r, c, isBlank(cell) ? Cell{' ', cell.attr} : cell);
            }
        }
    }

    void placeCursor(const std::optional<Screen>& shown) {
        int r = wanted_.cursorRow < 1 ? 1 : wanted_.cursorRow > rows_ ? rows_ : wanted_.cursorRow;
        int c = wanted_.cursorColumn < 1 ? 1 : wanted_.cursorColumn > columns_ ? columns_ : wanted_.cursorColumn;
        if (rows_ >= 1 && columns_ >= 1) moveTo(r, c);
        // A terminal taken afresh shows its cursor in its own shape, as the
        // terminal is left at the end.
        bool visible = shown ? shown->cursorVisible : true;
        CursorShape shape = shown ? shown->cursorShape : CursorShape::Underline;
        if (wanted_.cursorShape != shape) {
            // DECSCUSR: blinking block for insert mode; the terminal's own
            // cursor (the operator's choice, normally an underline or a bar)
            // otherwise, so that the terminal is handed back unchanged.
            out_ += wanted_.cursorShape == CursorShape::Block ? "\x1b[1 q" : "\x1b[0 q";
        }
        if (wanted_.cursorVisible != visible) {
            out_ += wanted_.cursorVisible ? "\x1b[?25h" : "\x1b[?25l";  // DECTCEM: show / hide the cursor
        }
    }

    std::string take() { return std::move(out_); }
    int pen() const { return pen_; }

    /// What the terminal shows once the frame is drawn, into `s`: the wanted
    /// screen, except that a blank may stand in other colours that look the same.
    void showsInto(Screen& s) const {
        s = term_;
        s.cursorRow = wanted_.cursorRow;
        s.cursorColumn = wanted_.cursorColumn;
        s.cursorVisible = wanted_.cursorVisible;
        s.cursorShape = wanted_.cursorShape;
    }

private:
    bool underCursor(int r, int c) const { return r == cursorRow_ && c == cursorColumn_; }
    bool right(int r, int c) const { return looksSame(term_.at(r, c), wanted_.at(r, c), underCursor(r, c)); }

    /// A blank as an erase leaves it, in the colours (which never blink then).
    Cell erased() const { return Cell{' ', static_cast<std::uint8_t>(pen_)}; }

    /// Erases from (r, c) on with `sequence`, through row `lastRow`, in a
    /// colour of the background the blanks have: the terminal's colours when
    /// they have it, else those of the cell under the cursor when the erase
    /// covers it, else those of the first blank. Never blinking: terminals
    /// differ on whether blanks erased then blink, and a blank shows no blink
    /// but under the cursor, whose cell is then drawn after the erase.
    void erase(int r, int c, std::string_view sequence, int lastRow) {
        const int background = backgroundOf(wanted_.at(r, c).attr);
        int attr = wanted_.at(r, c).attr;
        if (cursorRow_ != 0 && (cursorRow_ > r || (cursorRow_ == r && cursorColumn_ >= c)) && cursorRow_ <= lastRow)
            attr = wanted_.at(cursorRow_, cursorColumn_).attr;
        else if (pen_ >= 0 && backgroundOf(pen_) == background)
            attr = pen_;
        attr &= 0x7F;
        out_ += sgr(pen_, attr);
        pen_ = attr;
        out_ += sequence;
        for (int row = r; row <= lastRow; ++row)
            for (int k = row == r ? c : 1; k <= columns_; ++k) term_.at(row, k) = erased();
    }

    /// Whether the cells from (r, c) to the end of the terminal's part of the
    /// screen (row by row) are all blanks of one background, and not all of
    /// those that differ lie on row r (there an erase of the line does as
    /// well). Looked at only where the rest of the row is such blanks, and only
    /// while the model holds no command's text, which may stand below the
    /// model's rows too.
    bool blankToScreenEnd(int r, int c) {
        if (rowErased_ || screenErased_ || !sameBlankToEnd_[c] || r >= rows_) return false;
        if (!tailKnown_) findBlankTail();
        if (tailFrom_ > r + 1 || tailBackground_ != backgroundOf(wanted_.at(r, c).attr)) return false;
        const int below = tailDiffering_[static_cast<std::size_t>(r + 1)];
        return below > 0 && differingToEnd_[c] + below > 3 && mayEraseScreenEnd();
    }

    /// The rows at the foot of the screen that are all blanks of one
    /// background, and how many of their cells are not right yet from each row
    /// down. Found once a frame, before any of those rows is drawn: drawing
    /// goes from the top, and only the erase to the end of the screen (after
    /// which none is made again) changes rows below the one drawn.
    void findBlankTail() {
        tailKnown_ = true;
        tailFrom_ = rows_ + 1;
        tailDiffering_[static_cast<std::size_t>(rows_ + 1)] = 0;
        for (int row = rows_; row >= 1; --row) {
            int differing = 0;
            for (int k = 1; k <= columns_; ++k) {
                const Cell& cell = wanted_.at(row, k);
                if (!isBlank(cell)) return;
                if (row == rows_ && k == 1) tailBackground_ = backgroundOf(cell.attr);
                if (backgroundOf(cell.attr) != tailBackground_) return;
                differing += right(row, k) ? 0 : 1;
            }
            tailFrom_ = row;
            tailDiffering_[static_cast<std::size_t>(row)] = differing + tailDiffering_[static_cast<std::size_t>(row + 1)];
        }
    }

    bool mayEraseScreenEnd() {
        if (!screenEndChecked_) {
            screenEndChecked_ = true;
            screenEndErasable_ = !holdsCommandText(wanted_, 1, rows_, columns_) && !holdsCommandText(term_, 1, rows_, columns_);
        }
        return screenEndErasable_;
    }

    /// For row r as it stands before it is drawn: from each column on, whether
    /// the cells to the end of the row are all blanks of one background, and
    /// how many of them the terminal does not show yet. Drawing a cell changes
    /// nothing to its right, so this holds while the row is drawn from left to
    /// right.
    void markBlankRuns(int r) {
        rowErased_ = false;
        sameBlankToEnd_[columns_ + 1] = true;
        differingToEnd_[columns_ + 1] = 0;
        for (int k = columns_; k >= 1; --k) {
            const Cell& cell = wanted_.at(r, k);
            // A command's text is never erased where the terminal may show it.
            sameBlankToEnd_[k] = isBlank(cell) && (k == columns_ || (sameBlankToEnd_[k + 1] &&
                                                                     backgroundOf(wanted_.at(r, k + 1).attr) == backgroundOf(cell.attr)));
            rightOnRow_[k] = right(r, k);
            differingToEnd_[k] = differingToEnd_[k + 1] + (rightOnRow_[k] ? 0 : 1);
        }
    }

    /// Whether cells c..end of the row are all blanks of the background of column
    /// c and enough of them differ to make an erase shorter than writing them.
    bool blankToEnd(int c) const { return !rowErased_ && sameBlankToEnd_[c] && differingToEnd_[c] > 3; }

    /// Writes `cell` at (r, c), where the cursor stands in its colours.
    void put(int r, int c, const Cell& cell) {
        out_ += glyphs_[cell.glyph];
        term_.at(r, c) = cell;
        if (c >= lastColumn_) {
            // The terminal's last column: the cursor stays there with a wrap
            // pending, and where it goes next differs between terminals.
            pending_ = true;
            column_ = c;
        } else {
            column_ = c + 1;
        }
        row_ = r;
    }

    /// Moves right along row r to column c by writing the cells in between,
    /// which look right already, in the current colours, when that is shorter
    /// than a cursor move: each as the terminal shows it when it stands in those
    /// colours, or a blank as a space in them. False when it is not shorter.
    bool fillGap(int r, int c) {
        if (r != row_ || pending_ || !cursorKnown_ || pen_ < 0 || column_ >= c || c - column_ > 6) return false;
        std::string gap;
        std::array<Cell, 6> cells{};
        for (int k = column_; k < c; ++k) {
            const Cell& shows = term_.at(r, k);
            const Cell& want = wanted_.at(r, k);
            Cell& cell = cells[static_cast<std::size_t>(k - column_)];
            if (shows.source == CellSource::Program && shows.attr == pen_) {
                cell = shows;
            } else if (isBlank(want) && backgroundOf(pen_) == backgroundOf(want.attr) &&
                       (!underCursor(r, k) || want.attr == pen_)) {
                cell = Cell{' ', static_cast<std::uint8_t>(pen_)};
            } else {
                return false;
            }
            gap += glyphs_[cell.glyph];
        }
        if (gap.size() >= horizontal(r, column_, c).size()) return false;
        for (int k = column_; k < c; ++k) {
            const Cell cell = cells[static_cast<std::size_t>(k - column_)];
            out_ += glyphs_[cell.glyph];
            term_.at(r, k) = cell;
        }
        column_ = c;
        return true;
    }

    /// Rewriting the cells from..to-1 of row r as the terminal shows them as a
    /// way to move right, when all are in the current colours.
    std::string reprint(int r, int from, int to) const {
        if (to - from > 6) return {};
        std::string s;
        for (int k = from; k < to; ++k) {
            const Cell& cell = term_.at(r, k);
            if (cell.attr != pen_ || cell.source != CellSource::Program) return {};
            s += glyphs_[cell.glyph];
        }
        return s;
    }

    /// The shortest way along row r from column `from` (0: not known) to `to`.
    std::string horizontal(int r, int from, int to) const {
        std::string cha = "\x1b[";
        if (to != 1) appendNumber(cha, to);
        cha += 'G';  // CHA: to an absolute column
        std::string fromStart = "\r";  // CR: to column 1
        if (to > 1) {
            std::string again = reprint(r, 1, to);
            std::string cuf = relative(to - 1, 'C');
            fromStart += again.empty() || again.size() > cuf.size() ? cuf : again;
        }
        if (from == 0) return shortest({cha, fromStart});
        if (from == to) return {};
        if (to > from) {
            std::string again = reprint(r, from, to);
            return shortest({again, relative(to - from, 'C'), cha, fromStart});  // CUF: right
        }
        return shortest({relative(from - to, 'D'), cha, fromStart});  // CUB: left
    }

    void moveTo(int r, int c) {
        if (r == row_ && c == column_ && !pending_ && cursorKnown_) return;
        std::string cup = "\x1b[";
        if (r != 1 || c != 1) appendNumber(cup, r);
        if (c != 1) {
            cup += ';';
            appendNumber(cup, c);
        }
        cup += 'H';  // CUP: to a row and column
        if (!cursorKnown_) {
            out_ += cup;
            row_ = r;
            column_ = c;
            pending_ = false;
            cursorKnown_ = true;
            return;
        }
        std::string best = cup;
        auto consider = [&best](std::string s) {
            if (s.size() < best.size()) best = std::move(s);
        };
        int from = pending_ ? 0 : column_;
        if (r == row_) {
            std::string h = horizontal(r, from, c);
            if (!h.empty()) consider(h);
        } else if (r > row_) {
            // CR LF: never on the terminal's last row, so nothing scrolls. The
            // terminal sends the bytes on as they are, so each LF is one byte.
            std::string down = "\r" + std::string(static_cast<std::size_t>(r - row_), '\n');
            consider(down + horizontal(r, 1, c));
            consider(relative(r - row_, 'B') + horizontal(r, from, c));  // CUD: down
        } else {
            consider(relative(row_ - r, 'A') + horizontal(r, from, c));  // CUU: up
        }
        out_ += best;
        row_ = r;
        column_ = c;
        pending_ = false;
    }

    const Screen& wanted_;
    const GlyphTable& glyphs_;
    const Screen* from_ = nullptr;
    int rows_, columns_, lastColumn_;
    int cursorRow_ = 0, cursorColumn_ = 0;  // 0: no cursor shown
    Screen term_;
    int pen_ = -1;
    int row_ = 1, column_ = 1;
    bool pending_ = false;
    bool cursorKnown_ = true;
    std::string out_;
    std::array<bool, kColumns + 2> sameBlankToEnd_{};
    std::array<int, kColumns + 2> differingToEnd_{};
    std::array<bool, kColumns + 2> rightOnRow_{};
    bool rowErased_ = false;  // the rest of the row was erased: what is left to draw is drawn
    bool screenErased_ = false;
    bool screenEndChecked_ = false;
    bool screenEndErasable_ = false;
    bool tailKnown_ = false;
    int tailFrom_ = kRows + 1;
    int tailBackground_ = -1;
    std::array<int, kRows + 2> tailDiffering_{};
};

/// What drawing `screen` on a cleared terminal costs at least: CUP and ED, and
/// a byte for every cell that is not a blank. Counts no further than `enough`.
std::size_t clearingFloor(const Screen& screen, int rows, int columns, std::size_t enough) {
    std::size_t floor = 6;
    for (int r = 1; r <= rows && floor < enough; ++r)
        for (int c = 1; c <= columns; ++c) floor += !isBlankGlyph(screen.at(r, c).glyph);
    return floor;
}

/// The colours to clear `screen` in: the background most of its blanks have,
/// with the foreground of the first text drawn on it, so that no colour change
/// follows the clearing; without such text, the commonest blank attribute of
/// that background.
int clearingAttribute(const Screen& screen, int rows, int columns) {
    std::array<int, 256> count{};
    std::array<int, 8> perBackground{};
    for (int r = 1; r <= rows; ++r)
        for (int c = 1; c <= columns; ++c)
            if (isBlank(screen.at(r, c))) {
                ++count[screen.at(r, c).attr];
                ++perBackground[static_cast<std::size_t>(backgroundOf(screen.at(r, c).attr))];
            }
    int background = 0;
    for (int b = 1; b < 8; ++b)
        if (perBackground[static_cast<std::size_t>(b)] > perBackground[static_cast<std::size_t>(background)]) background = b;
    for (int r = 1; r <= rows; ++r)
        for (int c = 1; c <= columns; ++c)
            if (!isBlank(screen.at(r, c)) && backgroundOf(screen.at(r, c).attr) == background) return screen.at(r, c).attr;
    int common = background << 4 | 0x07;
    for (int a = 0; a < 256; ++a)
        if (backgroundOf(a) == background && count[static_cast<std::size_t>(a)] > count[static_cast<std::size_t>(common)]) common = a;
    return common;
}

/// The ASCII stand-in of a glyph the terminal's character set lacks: box-drawing
/// lines as '-' and '|', their corners and junctions as '+', blocks and shades
/// as '#', the blanks as a blank, anything else as '?'. One column each, as the
/// glyph would have taken.
char standIn(char32_t cp) {
    if (cp == 0x2500 || cp == 0x2550) return '-';                 // ─ ═
    if (cp == 0x2502 || cp == 0x2551) return '|';                 // │ ║
    if (cp >= 0x2500 && cp <= 0x257F) return '+';                 // corners and junctions
    if ((cp >= 0x2580 && cp <= 0x259F) || cp == 0x25A0) return '#';  // blocks, shades, the square
    if (cp == 0x00A0 || cp == 0x0020 || cp == 0) return ' ';
    return '?';
}

/// Whether bytes from the terminal's encoder can be shown as they are: none is a
/// control code (C0, DEL, or an 8-bit C1 code such as 0x9B, which some terminals
/// take for CSI).
bool safeGlyphBytes(const std::string& bytes) {
    if (bytes.empty()) return false;
    for (char ch : bytes) {
        auto b = static_cast<unsigned char>(ch);
        if (b < 0x20 || b == 0x7F) return false;
    }
    auto first = static_cast<unsigned char>(bytes[0]);
    return !(bytes.size() == 1 && first >= 0x80 && first <= 0x9F);
}

}  // namespace

struct RenderSpace::Frames {
    // Made again for each frame, in place.
    std::optional<Frame> changed;
    std::optional<Frame> cleared;
};

RenderSpace::RenderSpace() : frames_(std::make_unique<Frames>()) {}
RenderSpace::~RenderSpace() = default;

namespace {

/// The frame of render() below. `drawnFrom`, when given, is the `wanted` of the
/// frame that left the terminal showing `shown`: its rows that `wanted` has
/// unchanged are taken as right without a look at each cell, but for the row
/// the cursor is on. The frame is worked out in `space`.
std::string drawFrame(const std::optional<Screen>& shown, const Screen& wanted,
                      const GlyphTable& glyphs, TermSize size, TerminalPen& pen,
                      std::span<const Scroll> scrolls, Screen* shows, const Screen* drawnFrom,
                      RenderSpace* space) {
    int rows = size.rows < kRows ? size.rows : kRows;
    int columns = size.columns < kColumns ? size.columns : kColumns;
    if (rows < 1 || columns < 1) {
        if (shows != nullptr) *shows = wanted;
        return {};
    }
    // With nothing shown, the colours are not known either.
    int start = shown ? pen.attr : -1;

    // Changing cell by cell what the terminal shows ...
    std::string delta;
    int changedPen = start;
    std::optional<Frame>& changed = space->frames().changed;
    changed.reset();
    if (shown) {
        changed.emplace(wanted, glyphs, size);
        // Scrolls move the rows the last frame drew.
        changed->startFrom(*shown, TerminalPen{start, pen.cursorElsewhere}, scrolls.empty() ? drawnFrom : nullptr);
        for (const Scroll& s : scrolls) changed->scroll(s);
        changed->drawCells();
        changed->placeCursor(shown);
        changedPen = changed->pen();
        delta = changed->take();
    }
    auto keepChange = [&] {
        pen.attr = changedPen;
        if (shows != nullptr) changed->showsInto(*shows);
        return delta;
    };
    // ... or clearing the terminal in the colours of the most blanks and
    // drawing the rest: the first frame, and whenever that is shorter. Clearing
    // costs CUP and ED, and every cell that is not a blank needs one byte at
    // least, so where the change is no longer than that the clearing need not
    // be tried. Clearing would also wipe the command's text the terminal still
    // shows. Every frame ends with the cursor placed by a move of its own.
    pen.cursorElsewhere = false;
    if (shown && (delta.size() <= clearingFloor(wanted, rows, columns, delta.size()) ||
                  holdsCommandText(wanted, 1, rows, columns))) {
        return keepChange();
    }
    Frame& cleared = space->frames().cleared.emplace(wanted, glyphs, size);
    cleared.startCleared(start, clearingAttribute(wanted, rows, columns));
    cleared.drawCells();
    cleared.placeCursor(shown);
    std::string bytes = cleared.take();
    if (shown && delta.size() <= bytes.size()) return keepChange();
    pen.attr = cleared.pen();
    if (shows != nullptr) cleared.showsInto(*shows);
    return bytes;
}

/// Whether two screens are the same, cells compared as bytes.
bool sameScreen(const Screen& a, const Screen& b) {
    static_assert(sizeof(Cell) == 4, "cells compared as bytes");
    return a.cursorRow == b.cursorRow && a.cursorColumn == b.cursorColumn && a.cursorVisible == b.cursorVisible &&
           a.cursorShape == b.cursorShape && std::memcmp(a.cells.data(), b.cells.data(), sizeof a.cells) == 0;
}

}  // namespace

std::string render(const std::optional<Screen>& shown, const Screen& wanted,
                   const GlyphTable& glyphs, TermSize size, TerminalPen& pen,
                   std::span<const Scroll> scrolls, Screen* shows) {
    RenderSpace space;
    return drawFrame(shown, wanted, glyphs, size, pen, scrolls, shows, nullptr, &space);
}

std::string render(const std::optional<Screen>& shown, const Screen& wanted,
                   const GlyphTable& glyphs, TermSize size) {
    TerminalPen unknown;
    return render(shown, wanted, glyphs, size, unknown);
}

std::string render(FrameState& state, const Screen& wanted, const GlyphTable& glyphs, TermSize size) {
    if (state.shown && state.drawn && state.scrolls.empty() && sameScreen(*state.drawn, wanted)) return {};
    // What the terminal shows afterwards: the screen, with blanks perhaps in
    // other colours that look the same.
    std::string bytes = drawFrame(state.shown, wanted, glyphs, size, state.pen, state.scrolls, &state.next,
                                  state.drawn ? &*state.drawn : nullptr, &state.space);
    state.scrolls.clear();
    state.shown = state.next;
    state.drawn = wanted;
    return bytes;
}

GlyphTable glyphsFor(const Terminal& terminal) {
    GlyphTable table;
    for (int b = 0; b < 256; ++b) {
        char32_t cp = kCp437ToUnicode[static_cast<std::size_t>(b)];
        std::string bytes = cp >= 0x20 && cp != 0x7F && !(cp >= 0x80 && cp <= 0x9F) ? terminal.encodeGlyph(cp) : "";
        if (!safeGlyphBytes(bytes)) {
            char ascii = standIn(cp);
            bytes = terminal.encodeGlyph(static_cast<char32_t>(ascii));
            if (!safeGlyphBytes(bytes)) bytes = std::string(1, ascii);
        }
        table[static_cast<std::size_t>(b)] = std::move(bytes);
    }
    return table;
}

}  // namespace kestin
