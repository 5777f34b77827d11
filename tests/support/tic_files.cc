/*
 * Turns TIC items into CR LF text: badTic fills a TicFile, ticText renders it through crlfLines.
 */
#include "tests/support/tic_files.h"

namespace kestin {

std::string crlfLines(std::initializer_list<std::string_view> lines) {
    std::string out;
    for (std::string_view line : lines) {
        out += line;
        out += "\r\n";
    }
    return out;
}

std::string ticText(const TicFile& items) {
    // The joined strings are temporaries that outlive the call, so the views stay valid while
    // crlfLines copies them.
    std::string out = crlfLines({"Area " + items.area, "Origin " + items.origin, "From " + items.from,
                                 "File " + items.file, "Desc " + items.desc, "LDesc " + items.ldesc});
    for (const std::string& line : items.more) out += line + "\r\n";
    return out;
}

std::string badTic(std::string_view area) {
    // The space ends the \xBF escape; an "a" directly after it would count as a hex digit.
    return ticText({.area = std::string(area), .file = "ADVERT.ZIP", .desc = "\xDA\xC4\xC4\xC4\xBF advert",
                    .ldesc = "more", .more = {"Size 1"}});
}

}  // namespace kestin
