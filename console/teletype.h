#pragma once
// The output of a terminal that cannot place the cursor (TERM=dumb, a printing
// terminal, an editor's shell buffer): instead of a screen drawn and redrawn,
// the characters the console prints go out as plain text in the order they are
// printed, as on a teletype.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/terminal.h"

namespace kestin {

/// Turns the console's output into a teletype's byte stream. Only printable
/// glyphs (from the glyph table), CR and LF are ever sent: no escape sequence,
/// no query. Cursor positioning and colours have no counterpart and are left
/// out; a line end is CR LF; a cleared screen is an empty line. Blanks at the
/// end of a line are not sent (they would show nothing), except that every
/// blank already printed goes out with take(), so that a prompt's trailing
/// blank is there before the operator types.
///
/// While a line is edited (beginEdit() to endEdit()), the console's own
/// characters and line ends are not sent: the editor shows the line through
/// showEdit() instead, since on a teletype the line can only be printed again
/// from its start after a CR.
class Teletype {
public:
    /// What each code page 437 byte is sent as: `glyphs`, which is not copied
    /// and must outlive its use here. Until then, characters send nothing.
    void setGlyphs(const GlyphTable& glyphs) { glyphs_ = &glyphs; }

    /// A character the console writes (its character output rule).
    void glyph(std::uint8_t ch);
    /// The console's new line: CR LF.
    void lineEnd();
    /// The screen was cleared: the line ended and an empty line, once however
    /// many clears follow each other.
    void cleared();

    /// The system's character output (the error report, "*Break*"): a glyph, a
    /// CR and an LF as they come. Ends a line edit still open.
    void systemGlyph(std::uint8_t ch);
    void systemCarriageReturn();
    void systemLineFeed();

    /// Something else wrote to the terminal (a command ran): nothing is known
    /// of the line the terminal stands on.
    void lost();

    /// A line edit begins at the end of the line printed so far (the prompt).
    void beginEdit();
    /// The edited line is now `line`, its cursor before character `cursor`.
    /// Characters appended at the end go out as typed; any other change prints
    /// the line again after a CR (blanking what it no longer covers), and a
    /// cursor that does not stand at the end is placed by printing the line up
    /// to it after another CR.
    void showEdit(std::string_view line, std::size_t cursor);
    /// The edit is over; the terminal's cursor stands where showEdit() left it.
    void endEdit();
    bool editing() const { return editing_; }

    /// The bytes to send, in order, since the last call.
    std::string take();

private:
    void send(std::string_view cp437);
    void flushBlanks();
    void endLine();

    const GlyphTable* glyphs_ = nullptr;  ///< the console's own table, not a copy of it
    std::string out_;
    std::string line_;              ///< the code page 437 text sent on the current line
    std::size_t pendingBlanks_ = 0; ///< blanks printed and not yet sent
    bool emptyLineLast_ = true;     ///< nothing sent since a clear's empty line (or the start)
    bool editing_ = false;
    std::string prefix_;            ///< the line's text before the edited line
    std::string shown_;             ///< the edited line as the terminal shows it
    std::size_t shownCursor_ = 0;
};

}  // namespace kestin
