#include "app/config.h"

#include <string>
#include <vector>

#include "app/program.h"
#include "sys/file_items.h"
#include "sys/text.h"
#include "sys/text_file.h"

namespace kestin {

ViewerConfig loadConfig() {
    const TextFile file = openForReading(kConfigFileName);
    appPart().settingsFile = file;

    // Nine items in file order, nothing more: the EOF marker and whatever
    // follows it are never read, and the file is left open on purpose.
    ViewerConfig config;
    readFileItems(file, {
        FileItem{config.userName},
        FileItem{config.reserved},
        FileItem{config.ticDrive},
        FileItem{config.programDrive},
        FileItem{config.ticPath},
        FileItem{config.programPath},
        FileItem{config.removeFlag},
        FileItem{config.batchFile},
        FileItem{config.delay},
    });
    return config;
}

void saveConfig(const ViewerConfig& config) {
    // Every setting but the pause is stored upper-cased; the second line is
    // kept empty and the file ends with the marker line. The old file is
    // replaced only once the new one is wholly on disk, so a full disk or a
    // failing write never leaves the operator without settings.
    const std::vector<std::string> lines = {
        upperCase(config.userName),
        "",
        upperCase(config.ticDrive),
        upperCase(config.programDrive),
        upperCase(config.ticPath),
        upperCase(config.programPath),
        upperCase(config.removeFlag),
        upperCase(config.batchFile),
        config.delay,
        "EOF",
    };
    replaceFileContents(kConfigFileName, lines);
}

std::int32_t delaySeconds(const std::string& delay) {
    // An empty pause, or the single blank a hand-edited file may hold, is the
    // program's one default: 15 seconds.
    const std::string text = (delay.empty() || delay == " ") ? std::string("15") : delay;
    // roundToLong holds the value in single precision before it rounds (halves
    // to even), so a pause too large for 32 bits ends the program with error 6.
    return roundToLong(numericValue(text));
}

}  // namespace kestin
