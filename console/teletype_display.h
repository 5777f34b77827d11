#pragma once
// The teletype display: a terminal that cannot place the cursor is sent what
// is printed, as plain text in order, like a teletype (line ends as CR LF, a
// cleared screen as an empty line, cursor positioning and colours left out),
// and the line editor's line is echoed whole after every key.

#include "console/display.h"
#include "console/teletype.h"
#include "platform/terminal.h"

namespace kestin {

/// Owns the teletype's byte stream (what is printed and not yet sent, the line
/// the terminal stands on, the line echo) and the glyph table it sends with.
class TeletypeDisplay final : public Display {
public:
    explicit TeletypeDisplay(Terminal& terminal);
    TeletypeDisplay(const TeletypeDisplay&) = delete;
    TeletypeDisplay& operator=(const TeletypeDisplay&) = delete;

    void cleared() override { teletype_.cleared(); }
    void systemGlyph(std::uint8_t ch) override { teletype_.systemGlyph(ch); }
    void systemCarriageReturn() override { teletype_.systemCarriageReturn(); }
    void systemLineFeed() override { teletype_.systemLineFeed(); }
    void bell() override;
    void frame(Screen& wanted) override;
    void handOver() override;
    bool takeBack(PrintModel& model) override;

    bool echoesLines() const override { return true; }
    void beginLineEcho() override { teletype_.beginEdit(); }
    void showLineEcho(std::string_view line, std::size_t cursor) override { teletype_.showEdit(line, cursor); }
    void endLineEcho() override { teletype_.endEdit(); }

private:
    void printedGlyph(std::uint8_t ch) override { teletype_.glyph(ch); }
    void printedLineEnd() override { teletype_.lineEnd(); }

    Terminal& terminal_;
    GlyphTable glyphs_;
    Teletype teletype_;
    int bells_ = 0;
};

}  // namespace kestin
