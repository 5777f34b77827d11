#include "console/display_choice.h"

#include "console/frame_display.h"
#include "console/teletype_display.h"
#include "platform/terminal.h"

namespace kestin {

namespace {

/// No terminal with a screen: nothing is shown, but a terminal there is is
/// still handed to a command and taken back.
class NoDisplay final : public Display {
public:
    explicit NoDisplay(Terminal* terminal) : terminal_(terminal) {}

    void handOver() override {
        if (terminal_ != nullptr) terminal_->suspend();
    }
    bool takeBack(PrintModel&) override {
        if (terminal_ != nullptr) terminal_->resume();
        return false;
    }

private:
    Terminal* terminal_;
};

}  // namespace

std::unique_ptr<Display> makeDisplay(Terminal* terminal) {
    if (terminal == nullptr || !terminal->hasScreen()) return std::make_unique<NoDisplay>(terminal);
    if (!terminal->canPlaceCursor()) return std::make_unique<TeletypeDisplay>(*terminal);
    return std::make_unique<FrameDisplay>(*terminal);
}

}  // namespace kestin
