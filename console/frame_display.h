#pragma once
// The frame display: a terminal that can place the cursor shows the model's
// screen, drawn and redrawn through the renderer.

#include "console/display.h"
#include "console/render.h"
#include "platform/terminal.h"

namespace kestin {

/// Owns what the terminal shows (with the pen and the scrolls still to make on
/// it: the renderer's FrameState) and the command-text state: from the end of a
/// command to the next clearing the model may hold cells of a command's text,
/// and scrolls of the model are then kept for the next frame, which makes them
/// on the terminal too.
class FrameDisplay final : public Display {
public:
    explicit FrameDisplay(Terminal& terminal);

    void cleared() override;
    void scrolling(const Screen& model, int top, int bottom) override;
    void bell() override;
    void frame(Screen& wanted) override;
    void handOver() override;
    bool takeBack(PrintModel& model) override;

private:
    /// The terminal's contents are unknown: the next frame is drawn whole.
    void lost(Screen& wanted, std::string& bytes);

    Terminal& terminal_;
    GlyphTable glyphs_;
    FrameState frames_;
    TermSize shownSize_;
    TermSize sizeAtSuspend_;
    bool commandText_ = false;
    int bells_ = 0;
};

}  // namespace kestin
