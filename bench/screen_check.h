/*
 * Replays a recorded byte stream into a virtual terminal and compares the result with the screens
 * it was meant to draw. One emulator lives through the whole replay, so a frame's bytes may update
 * just what changed and rely on what earlier frames left behind. After each frame is fed, the
 * terminal's cells and cursor are read back, and the first mismatch ends the run with a text
 * saying where.
 */
#pragma once
// A byte stream checked on a terminal emulator (libvterm): replayed frame by
// frame, each frame must show what the console meant, cell by cell (a blank by
// its background, the cell under the cursor whole), and the cursor where it
// stands.

#include <vterm.h>

#include <string>
#include <vector>

#include "bench/tight_encoder.h"
#include "console/render.h"
#include "console/screen.h"

namespace kestin::bench {

// Decodes only the first character, taking its length from the lead byte; continuation bytes
// aren't validated, so the sequence must be complete. E2 94 80 gives 0x2000 | 0x500 | 0 = 0x2500.
inline char32_t decodeUtf8(const std::string& bytes) {
    // Going through unsigned char stops bytes from 0x80 up being sign-extended where char is
    // signed.
    auto b = [&](std::size_t i) { return static_cast<char32_t>(static_cast<unsigned char>(bytes[i])); };
    if (bytes.empty()) return 0;
    if (b(0) < 0x80) return b(0);
    if (b(0) < 0xE0) return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
    if (b(0) < 0xF0) return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    return ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
}

// Owns the terminal and frees it once, hence no copying; the screen pointer belongs to the
// terminal and isn't freed separately.
class Emulator {
public:
    Emulator() : vt_(vterm_new(kRows, kColumns)) {
        vterm_set_utf8(vt_, 1);
        screen_ = vterm_obtain_screen(vt_);
        // libvterm needs this reset before the screen is used.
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
                // Screen coordinates count from 1, libvterm's from 0.
                vterm_screen_get_cell(screen_, VTermPos{r - 1, c - 1}, &got);
                const Cell& cell = want.at(r, c);
                const char32_t glyph = cell.glyph == 0xFF ? U' ' : decodeUtf8(glyphs[cell.glyph]);
                // libvterm reports a never-written cell as 0, so that and a no-break space both
                // count as a space.
                const char32_t shown = got.chars[0] == 0 || got.chars[0] == 0xA0 ? U' ' : got.chars[0];
                // A blank shows its background alone, except under the cursor.
                const bool blank = cell.glyph == ' ' || cell.glyph == 0x00 || cell.glyph == 0xFF;
                const bool underCursor = want.cursorVisible && r == want.cursorRow && c == want.cursorColumn;
                if (blank && !underCursor) {
                    // A default background fails even if it would look the same: the stream must
                    // have set an indexed colour.
                    if (shown != U' ' || !VTERM_COLOR_IS_INDEXED(&got.bg) || VTERM_COLOR_IS_DEFAULT_BG(&got.bg) ||
                        got.bg.indexed.idx != ansiColour((cell.attr >> 4) & 7)) {
                        return "cell " + std::to_string(r) + "," + std::to_string(c);
                    }
                    continue;
                }
                // Attribute 0x9E splits into foreground 6 plus 8 for bright, background 1, and
                // blink from the top bit.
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
        // The position matters only while the cursor is meant to be seen.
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

/// Replays `perFrame` (as received) and checks every frame; "" when all match.
inline std::string checkStream(const std::vector<Screen>& frames, const std::vector<std::string>& perFrame,
                               const GlyphTable& glyphs) {
    Emulator emulator;
    for (std::size_t i = 0; i < frames.size() && i < perFrame.size(); ++i) {
        emulator.feed(perFrame[i]);
        std::string wrong = emulator.difference(frames[i], glyphs);
        // Frames are reported from 1, as in "frame 2: cell 3,5".
        if (!wrong.empty()) return "frame " + std::to_string(i + 1) + ": " + wrong;
    }
    return {};
}

}  // namespace kestin::bench
