#include "console/teletype_display.h"

#include <string>

#include "console/print_model.h"
#include "console/render.h"

namespace kestin {

TeletypeDisplay::TeletypeDisplay(Terminal& terminal)
    : Display(/*followsPrinting=*/true), terminal_(terminal), glyphs_(glyphsFor(terminal)) {
    teletype_.setGlyphs(glyphs_);
}

void TeletypeDisplay::bell() {
    // Sounded with the next frame, which comes before the program waits or ends.
    if (terminal_.hasScreen()) ++bells_;
}

void TeletypeDisplay::frame(Screen&) {
    Terminal& t = terminal_;
    if (!t.hasScreen()) return;
    // No screen to bring in line: what was printed since, as it was printed.
    std::string bytes(static_cast<std::size_t>(bells_), '\a');  // BEL: the bell
    bells_ = 0;
    bytes += teletype_.take();
    if (!bytes.empty()) t.write(bytes);
    t.flush();
}

void TeletypeDisplay::handOver() { terminal_.suspend(); }

bool TeletypeDisplay::takeBack(PrintModel& model) {
    Terminal& t = terminal_;
    t.resume();
    // A teletype is asked nothing: its line is simply taken as unknown, and so
    // is the screen behind it.
    teletype_.lost();
    if (!t.hasScreen()) return false;
    t.takeScreenLost();
    model.blankAsNewScreen();
    return true;
}

}  // namespace kestin
