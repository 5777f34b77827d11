#include "console/item_input.h"

#include <cstdint>
#include <string_view>

#include "console/console.h"
#include "console/line_editor.h"

namespace kestin {

namespace {

/// The prompt's own texts, written as printText writes them with StayOnLine
/// (a text that does not fit on the rest of the row starts a new line first),
/// but without an event check: nothing the operator did while typing may act
/// before promptItem has returned.
void writeText(std::string_view text) {
    const ConsoleState& state = consoleState();
    const std::size_t room = state.cursorColumn > kColumns ? 0 : kColumns + 1 - state.cursorColumn;
    if (!text.empty() && text.size() > room && state.cursorColumn != 1) newLine();
    for (char c : text) writeConsoleChar(static_cast<std::uint8_t>(c));
}

}  // namespace

std::string promptItem(Call call) {
    const Inner at{call.site()};
    for (;;) {
        writeText("? ");
        const std::string line = editLine(at);
        newLine();
        ExtractedItem extracted = growText(at, [&] { return extractItem(line); });
        if (extracted.end == ItemEnd::EndOfText) return std::move(extracted.item);
        // Writing "Redo from start" is the first operation after Enter: an exit
        // key pressed while the line was typed acts before it.
        checkEvents();
        // One empty line below the answer, then the notice on a row of its own.
        newLine();
        writeText("Redo from start");
        newLine();
    }
}

}  // namespace kestin
