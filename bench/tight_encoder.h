#pragma once
// The tight encoder: what a careful program could send to draw a frame over the
// one before it, as the terminal receives the bytes. The benchmarks measure the
// program's terminal output against it, and the cycle's reference loop draws
// with it.

#include <algorithm>
#include <iterator>
#include <optional>
#include <string>

#include "console/render.h"
#include "console/screen.h"

namespace kestin::bench {

inline int ansiColour(int pc) {
    static constexpr int kAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    return kAnsi[pc & 7];
}
inline int foregroundCode(int attr) { return ((attr & 0x08) ? 90 : 30) + ansiColour(attr & 0x07); }
inline int backgroundCode(int attr) { return 40 + ansiColour((attr >> 4) & 0x07); }

// ---- The tight encoder ----
//
// What a careful program could send for the same frames, as the terminal
// receives the bytes: for each frame the shortest of a diff, a clear and redraw,
// and a scroll up by 1 to 24 lines followed by a diff. A diff draws only the
// cells that do not already show what they should (a blank, NUL or 0xFF, is
// compared by its background alone, except under the cursor), moves the cursor
// by the shortest sequence or writes through a short gap, sets only the colours
// that show, and erases (EL, ECH) where that is shorter than writing blanks.

inline bool isBlank(std::uint8_t glyph) { return glyph == 0x00 || glyph == ' ' || glyph == 0xFF; }
inline int backgroundOf(int attr) { return (attr >> 4) & 0x07; }

struct TightState {
    Screen shown;           ///< what the terminal shows (blanks as written)
    int row = 1, column = 1;
    bool wrapPending = false;  ///< the last write was to column 80
    int pen = -1;
    /// The frame the terminal was last brought to, when nothing but a diff
    /// went to it since: a row of the next frame equal to its row shows
    /// already, unless the cursor comes to it or leaves it.
    std::optional<Screen> last;
};

inline bool underCursor(const Screen& want, int r, int c) {
    return want.cursorVisible && want.cursorRow == r && want.cursorColumn == c;
}

/// Whether the terminal's cell already shows what `want` has there.
inline bool showsSame(const Screen& shown, const Screen& want, int r, int c) {
    const Cell& a = shown.at(r, c);
    const Cell& b = want.at(r, c);
    if (a.glyph == b.glyph && a.attr == b.attr) return true;
    if (isBlank(a.glyph) && isBlank(b.glyph) && !underCursor(want, r, c)) return backgroundOf(a.attr) == backgroundOf(b.attr);
    return false;
}

inline std::string numberedCsi(int n, char final, bool omitOne = true) {
    std::string s = "\x1b[";
    if (!(omitOne && n == 1)) s += std::to_string(n);
    return s + final;
}

/// The shortest SGR from `pen` to `attr`: the parameters that change, or a reset and all.
inline std::string tightSgr(int pen, int attr) {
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
inline int penFor(int pen, const Cell& cell, bool cursorCell) {
    if (!isBlank(cell.glyph) || cursorCell || pen < 0) return cell.attr;
    return (pen & ~0x70) | (cell.attr & 0x70);
}

inline int digitsOf(int n) { return n >= 100 ? 3 : n >= 10 ? 2 : 1; }
/// The length of a CSI with one number, left out when it is 1 and may be.
inline int csiLength(int n, bool omitOne = true) { return 3 + (omitOne && n == 1 ? 0 : digitsOf(n)); }

/// A move along the row: its kind and length in bytes.
struct HorizontalMove {
    enum Kind { None, Cha, Cuf, Cub, Backspaces, Return } kind = None;
    int length = 0;
};

inline HorizontalMove horizontalMove(int from, bool pending, int c) {
    if (from == c && !pending) return {};
    HorizontalMove best{HorizontalMove::Cha, csiLength(c)};
    auto take = [&](HorizontalMove::Kind kind, int length) {
        if (length < best.length) best = {kind, length};
    };
    if (c > from) take(HorizontalMove::Cuf, csiLength(c - from));
    if (c < from) take(HorizontalMove::Cub, csiLength(from - c));
    if (c < from && !pending) take(HorizontalMove::Backspaces, from - c);
    take(HorizontalMove::Return, 1 + (c == 1 ? 0 : csiLength(c - 1)));
    return best;
}

inline void appendHorizontal(std::string& out, HorizontalMove move, int from, int c) {
    switch (move.kind) {
    case HorizontalMove::None: break;
    case HorizontalMove::Cha: out += numberedCsi(c, 'G'); break;
    case HorizontalMove::Cuf: out += numberedCsi(c - from, 'C'); break;
    case HorizontalMove::Cub: out += numberedCsi(from - c, 'D'); break;
    case HorizontalMove::Backspaces: out.append(static_cast<std::size_t>(from - c), '\b'); break;
    case HorizontalMove::Return:
        out += '\r';
        if (c != 1) out += numberedCsi(c - 1, 'C');
        break;
    }
}

/// The shortest cursor move from where the state stands to (r, c): CUP, or a
/// vertical move (CUD, CUU, CNL, CPL, VPA, line feeds) and a move along the row.
inline std::string tightMove(const TightState& at, int r, int c) {
    std::string out;
    if (at.row == r && at.column == c && !at.wrapPending) return out;
    if (r == at.row) {
        const HorizontalMove h = horizontalMove(at.column, at.wrapPending, c);
        const int cup = 3 + (r == 1 && c == 1 ? 0 : digitsOf(r) + (c == 1 ? 0 : 1 + digitsOf(c)));
        if (h.length <= cup) {
            appendHorizontal(out, h, at.column, c);
            return out;
        }
    } else {
        const int n = r > at.row ? r - at.row : at.row - r;
        const HorizontalMove fromHere = horizontalMove(at.column, false, c);
        const HorizontalMove fromStart = horizontalMove(1, false, c);
        enum { Cup, Vertical, NextLine, Vpa, LineFeeds } kind = Cup;
        int best = 3 + (r == 1 && c == 1 ? 0 : digitsOf(r) + (c == 1 ? 0 : 1 + digitsOf(c)));
        auto take = [&](decltype(kind) k, int length) {
            if (length < best) {
                best = length;
                kind = k;
            }
        };
        take(Vertical, csiLength(n) + fromHere.length);
        take(NextLine, csiLength(n) + fromStart.length);
        take(Vpa, csiLength(r) + fromHere.length);
        if (r > at.row && !at.wrapPending) take(LineFeeds, n + fromHere.length);
        switch (kind) {
        case Cup: break;
        case Vertical:
            out += numberedCsi(n, r > at.row ? 'B' : 'A');
            appendHorizontal(out, fromHere, at.column, c);
            return out;
        case NextLine:
            out += numberedCsi(n, r > at.row ? 'E' : 'F');
            appendHorizontal(out, fromStart, 1, c);
            return out;
        case Vpa:
            out += numberedCsi(r, 'd');
            appendHorizontal(out, fromHere, at.column, c);
            return out;
        case LineFeeds:
            out.append(static_cast<std::size_t>(n), '\n');
            appendHorizontal(out, fromHere, at.column, c);
            return out;
        }
    }
    out += "\x1b[";
    if (!(r == 1 && c == 1)) {
        out += std::to_string(r);
        if (c != 1) out += ";" + std::to_string(c);
    }
    out += 'H';
    return out;
}

/// Writes cell (r, c) of `want` where the cursor stands.
inline void writeCell(TightState& at, std::string& out, const Screen& want, int r, int c, const GlyphTable& glyphs) {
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
inline void markErased(TightState& at, int r, int from, int to) {
    for (int c = from; c <= to; ++c)
        at.shown.cells[static_cast<std::size_t>(r - 1)][static_cast<std::size_t>(c - 1)] = Cell{' ', static_cast<std::uint8_t>(at.pen)};
}

/// The length of the run of blanks in one background from (r, c) in `want`, the cursor's cell not among them.
inline int blankRun(const Screen& want, int r, int c) {
    const Cell& first = want.at(r, c);
    if (!isBlank(first.glyph) || underCursor(want, r, c)) return 0;
    int k = c;
    while (k <= kColumns && isBlank(want.at(r, k).glyph) && !underCursor(want, r, k) &&
           backgroundOf(want.at(r, k).attr) == backgroundOf(first.attr))
        ++k;
    return k - c;
}

/// The bytes of writing cells `from`..`to` of row r of `want` with the pen at `pen`.
inline std::size_t writingCost(int pen, const Screen& want, int r, int from, int to, const GlyphTable& glyphs) {
    std::size_t bytes = 0;
    for (int k = from; k <= to; ++k) {
        const Cell& cell = want.at(r, k);
        const int next = penFor(pen, cell, underCursor(want, r, k));
        bytes += tightSgr(pen, next).size() + (isBlank(cell.glyph) ? 1 : glyphs[cell.glyph].size());
        pen = next;
    }
    return bytes;
}

/// One row of a diff, from the state as it stands; `useEl`: the blank tail of
/// the row is erased with EL.
/// Cells from `limit` on are left to an erase that follows (ED).
inline void encodeRow(TightState& at, std::string& out, const Screen& want, int r, const GlyphTable& glyphs, bool useEl,
                      int limit = kColumns + 1) {
    int tail = limit;  // where the erased tail begins
    if (useEl && limit > kColumns) {
        // The row's end: blanks in the last cell's background, the cursor's cell not among them.
        const int bg = backgroundOf(want.at(r, kColumns).attr);
        for (int c = kColumns; c >= 1 && isBlank(want.at(r, c).glyph) && !underCursor(want, r, c) &&
                               backgroundOf(want.at(r, c).attr) == bg;
             --c)
            tail = c;
    }
    auto differs = [&](int c) { return !showsSame(at.shown, want, r, c); };
    int c = 1;
    while (c < tail && !differs(c)) ++c;
    while (c < tail) {
        // At a differing cell: get there, by a move or by writing through the gap.
        std::string move = tightMove(at, r, c);
        if (at.row == r && !at.wrapPending && at.column < c && !move.empty()) {
            if (writingCost(at.pen, want, r, at.column, c - 1, glyphs) < move.size()) {
                for (int k = at.column; k < c; ++k) writeCell(at, out, want, r, k, glyphs);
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
            const std::size_t writing = writingCost(at.pen, want, r, c, c + span - 1, glyphs);
            const int pen = penFor(at.pen, want.at(r, c), false);
            std::string erase = tightSgr(at.pen, pen) + numberedCsi(span, 'X');
            if (erase.size() < writing) {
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
    if (tail <= kColumns && limit > kColumns) {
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

/// Row r of a diff, the shorter of with and without EL at its end.
inline void encodeRowBest(TightState& at, std::string& out, const Screen& want, int r, const GlyphTable& glyphs) {
    // A row equal cell for cell shows the same; else it is looked at by what shows.
    const std::size_t index = static_cast<std::size_t>(r - 1);
    bool changed = false;
    const bool cursorRow = r == want.cursorRow || (at.last && r == at.last->cursorRow);
    const bool asBefore = at.last && !cursorRow && at.last->cells[index] == want.cells[index];
    if (!asBefore && !(at.shown.cells[index] == want.cells[index])) {
        for (int c = 1; c <= kColumns && !changed; ++c) changed = !showsSame(at.shown, want, r, c);
    }
    if (!changed) return;
    // A row that does not end in blanks has one way only.
    if (!isBlank(want.at(r, kColumns).glyph) || underCursor(want, r, kColumns)) {
        encodeRow(at, out, want, r, glyphs, false);
        return;
    }
    // Both ways of the row, from the same state: only the row and the cursor
    // and pen differ between them.
    const auto line = at.shown.cells[index];
    const int row = at.row, column = at.column, pen = at.pen;
    const bool pending = at.wrapPending;
    std::string a, b;
    encodeRow(at, a, want, r, glyphs, true);
    const auto lineA = at.shown.cells[index];
    const int rowA = at.row, columnA = at.column, penA = at.pen;
    const bool pendingA = at.wrapPending;
    at.shown.cells[index] = line;
    at.row = row;
    at.column = column;
    at.pen = pen;
    at.wrapPending = pending;
    encodeRow(at, b, want, r, glyphs, false);
    if (a.size() < b.size()) {
        out += a;
        at.shown.cells[index] = lineA;
        at.row = rowA;
        at.column = columnA;
        at.pen = penA;
        at.wrapPending = pendingA;
    } else {
        out += b;
    }
}

/// The cursor placed at the end of a frame.
inline void placeCursor(TightState& at, std::string& out, const Screen& want) {
    out += tightMove(at, want.cursorRow, want.cursorColumn);
    at.row = want.cursorRow;
    at.column = want.cursorColumn;
    at.wrapPending = false;
    at.last = want;
}

/// A diff from the state as it stands to `want`, the cursor placed after.
inline std::string encodeDiff(TightState& at, const Screen& want, const GlyphTable& glyphs) {
    std::string out;
    for (int r = 1; r <= kRows; ++r) encodeRowBest(at, out, want, r, glyphs);
    placeCursor(at, out, want);
    return out;
}

/// A diff whose end is one erase (ED) from the first of the blanks, in one
/// background, that the screen ends in; nullopt when it ends in none.
inline std::optional<std::string> encodeDiffErasingBelow(TightState& at, const Screen& want, const GlyphTable& glyphs) {
    const int bg = backgroundOf(want.at(kRows, kColumns).attr);
    int first = kRows * kColumns;  // 0-based: the first cell of the blank end
    while (first > 0) {
        const int r = (first - 1) / kColumns + 1, c = (first - 1) % kColumns + 1;
        const Cell& cell = want.at(r, c);
        if (!isBlank(cell.glyph) || underCursor(want, r, c) || backgroundOf(cell.attr) != bg) break;
        --first;
    }
    if (first == kRows * kColumns) return std::nullopt;
    const int tailRow = first / kColumns + 1, tailColumn = first % kColumns + 1;
    std::string out;
    for (int r = 1; r < tailRow; ++r) encodeRowBest(at, out, want, r, glyphs);
    if (tailColumn > 1) encodeRow(at, out, want, tailRow, glyphs, false, tailColumn);
    out += tightMove(at, tailRow, tailColumn);
    at.row = tailRow;
    at.column = tailColumn;
    at.wrapPending = false;
    const int pen = penFor(at.pen, want.at(tailRow, tailColumn), false);
    out += tightSgr(at.pen, pen);
    at.pen = pen;
    out += "\x1b[J";  // ED: erase from the cursor to the end of the screen
    markErased(at, tailRow, tailColumn, kColumns);
    for (int r = tailRow + 1; r <= kRows; ++r) markErased(at, r, 1, kColumns);
    placeCursor(at, out, want);
    return out;
}

/// The background most blanks of `want` have.
inline int commonBackground(const Screen& want, int fromRow = 1) {
    int count[8] = {};
    for (int r = fromRow; r <= kRows; ++r)
        for (int c = 1; c <= kColumns; ++c)
            if (isBlank(want.at(r, c).glyph)) ++count[backgroundOf(want.at(r, c).attr)];
    return static_cast<int>(std::max_element(std::begin(count), std::end(count)) - std::begin(count));
}

/// The pen with background `bg` (a known pen keeps its foreground).
inline int penWithBackground(int pen, int bg) { return ((pen < 0 ? 0x07 : pen) & ~0x70) | (bg << 4); }

/// The bytes of one frame change, the shortest of the ways above; the state is
/// left as the terminal then stands.
inline std::string tightFrame(TightState& at, const Screen& before, const Screen& want, const GlyphTable& glyphs) {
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
        // A diff that erases the screen's blank end at once.
        TightState trial = at;
        if (std::optional<std::string> erasing = encodeDiffErasingBelow(trial, want, glyphs);
            erasing && erasing->size() < bestBytes.size()) {
            bestBytes = std::move(*erasing);
            best = trial;
        }
    }
    {
        // Clear and redraw.
        TightState trial = at;
        const int pen = penWithBackground(at.pen, commonBackground(want));
        std::string prefix = tightSgr(at.pen, pen) + "\x1b[H\x1b[J";
        trial.pen = pen;
        trial.last.reset();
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
        trial.last.reset();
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


}  // namespace kestin::bench
