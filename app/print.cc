#include "app/print.h"

#include "console/console.h"

namespace kestin {

// A tab is always carried by an empty text that stays on the line.
void tab(int column) {
    tabTo(column);
    printText("", PrintEnding::StayOnLine);
}

void printLine(std::string_view text) { printText(text, PrintEnding::EndLine); }

}  // namespace kestin
