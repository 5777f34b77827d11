#include "app/tic_viewer.h"

#include <string_view>

#include "app/bad_description.h"
#include "app/print.h"
#include "app/program.h"
#include "console/console.h"
#include "sys/directory.h"
#include "sys/drive_map.h"
#include "sys/file_items.h"
#include "sys/text.h"
#include "sys/text_file.h"

namespace kestin {
namespace {

// Rows 4 and 5: the header every screen of the cycle shows, the empty
// directory's included.
void drawHeader() {
    clearScreen();
    setColor(2, 0);
    moveToRow(4);
    tab(24);
    printText("Tic Files Located Today ", PrintEnding::StayOnLine);
    setColor(14, 0);
    printLine(dateText());
    setColor(14, 0);
    printLine("");
    setColor(7, 0);
}

TicItems readTicItems(TextFile file) {
    TicItems items;
    readFileItems(file, {
        FileItem{items.item1},
        FileItem{items.item2},
        FileItem{items.item3},
        FileItem{items.item4},
        FileItem{items.item5},
        FileItem{items.item6},
    });
    return items;
}

// Row 7 and the four shown items from row 8 on. The number prints with a blank
// on each side, so the name starts in column 27 for 1 to 9 and one column
// further for each further digit.
void drawTicFile(int number, const std::string& name, const TicItems& items) {
    moveToRow(7);
    setColor(3, 0);
    printText("CURRENT TIC FILE   -> ", PrintEnding::StayOnLine);
    setColor(2, 0);
    printText("#", PrintEnding::StayOnLine);
    printCount(static_cast<float>(number), PrintEnding::StayOnLine);
    setColor(14, 0);
    printLine(name);
    setColor(7, 0);
    printLine(items.item1);
    printLine(items.item4);
    printLine(items.item5);
    printLine(items.item6);
}

// The footer and the pause after one file. The tab to 36 only runs along the
// line below the last printed one, and the row move keeps that column; in
// manual mode the tab back to 24 therefore starts row 16.
void pauseAfterFile(const ViewerConfig& config, StartMode mode) {
    tab(36);
    setColor(3, 0);
    moveToRow(15);
    if (mode == StartMode::Manual) {
        setColor(3, 0);
        tab(24);
        printLine(" Any key continues or F10 to Exit");
        waitSeconds(0);
    } else {
        printLine("F10 exits");
        waitSeconds(delaySeconds(config.delay));
    }
}

}  // namespace

void viewTicFiles(const ViewerConfig& config, StartMode mode) {
    setColor(2, 0);
    // From here on every bare name (the search, the TIC files, the removal log)
    // is in the TIC directory.
    changeDrive(config.ticDrive);
    changeDirectory(config.ticPath);

    std::string name = findFirstFile("*.TIC");
    int number = 1;
    for (;;) {
        drawHeader();
        if (name.empty()) break;

        // Removal is on only for exactly "Y": a lower-case y or YES is off.
        const bool removal = config.removeFlag == "Y";
        const TextFile tic = openForReading(name);
        const TicItems items = readTicItems(tic);
        drawTicFile(number, name, items);
        // The file read stays held, by the descriptor it was read through,
        // until the filter is done with it, so that no file another program
        // puts under its name meanwhile passes for it.
        HeldFile judged;
        if (removal) {
            judged = closeHolding(tic);
        } else {
            closeFile(tic);
        }

        if (removal) filterBadDescription(appPart().settingsFile, name, judged.id(), items.item5, items.item6);

        pauseAfterFile(config, mode);

        // Closes what is still open after the first file, the settings file
        // among them when the filter has not closed it already.
        if (number == 1) closeAllFiles();

        ++number;
        if (number > kMaxFilesPerCycle) break;
        name = findNextFile();
    }

    // The last screen (the header alone, or the 1,000th file) stays up for one
    // more pause.
    waitSeconds(delaySeconds(config.delay));
}

}  // namespace kestin
