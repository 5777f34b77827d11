#include "app/bad_description.h"

#include <array>
#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

#include "console/console.h"
#include "sys/directory.h"
#include "sys/platform.h"
#include "sys/text_file.h"

namespace kestin {
namespace {

// The description begins at the sixth character of a "Desc " item; these are
// the box-drawing starts (code page 437) that hang some TIC processors.
constexpr std::string_view kSingleCorner = "\xDA";       // single top-left corner
constexpr std::string_view kDoubleCorner = "\xC9";       // double top-left corner
constexpr std::string_view kMixedCorner = "\xD5\xCD";    // single-down double-right corner, double line

// The log lines of the corner tests carry a blank between the file name and
// the words; the two-character test's do not. Existing logs look like that.
constexpr std::string_view kLogWithBlank = " Was Removed";
constexpr std::string_view kLogWithoutBlank = "Was Removed";
constexpr std::string_view kMessage = "Bad Desc..Tic removed";
constexpr std::string_view kLowerMessage = "Bad desc..Tic removed";

/// Up to `length` characters of `item` from position `position` (counted
/// from 1); empty when the item ends before that position.
std::string_view charactersAt(std::string_view item, std::size_t position, std::size_t length) {
    if (item.size() < position) return {};
    return item.substr(position - 1, length);
}

struct DescriptionTest {
    bool onItem5;
    std::string_view pattern;
    std::string_view logText;
    std::string_view message;
};

// In log order. The screen shows the hits in another order (kMessageOrder).
constexpr std::array<DescriptionTest, 6> kTests{{
    {true, kSingleCorner, kLogWithBlank, kMessage},
    {false, kSingleCorner, kLogWithBlank, kLowerMessage},
    {true, kDoubleCorner, kLogWithBlank, kMessage},
    {false, kDoubleCorner, kLogWithBlank, kMessage},
    {true, kMixedCorner, kLogWithoutBlank, kMessage},
    {false, kMixedCorner, kLogWithoutBlank, kMessage},
}};
constexpr std::array<std::size_t, 6> kMessageOrder{2, 0, 1, 3, 4, 5};

/// The system log's line for a removal: the name, each test that matched (in
/// log order) and the host path:
/// "removed BAD00003.TIC: description begins with 0xDA (item 5); /srv/inb/bad00003.tic".
std::string removalLogLine(const std::string& name, const std::array<bool, kTests.size()>& hit) {
    std::string line = "removed " + name + ":";
    const char* separator = " ";
    for (std::size_t i = 0; i < kTests.size(); ++i) {
        if (!hit[i]) continue;
        line += separator;
        line += "description begins with";
        for (const char c : kTests[i].pattern) {
            char byte[8];
            std::snprintf(byte, sizeof byte, " 0x%02X", static_cast<unsigned>(static_cast<unsigned char>(c)));
            line += byte;
        }
        line += kTests[i].onItem5 ? " (item 5)" : " (item 6)";
        separator = ", ";
    }
    return line + "; " + hostPathOfName(name);
}

}  // namespace

void filterBadDescription(TextFile settingsFile, const std::string& name, const HostFileId& judged,
                          const std::string& item5, const std::string& item6) {
    // The settings file is still open after loading; close it before the log
    // is opened (closing it a second time does nothing).
    closeFile(settingsFile);

    std::array<bool, kTests.size()> hit{};
    bool anyHit = false;
    for (std::size_t i = 0; i < kTests.size(); ++i) {
        const DescriptionTest& test = kTests[i];
        const std::string_view value =
            charactersAt(test.onItem5 ? item5 : item6, 6, test.pattern.size());
        hit[i] = value == test.pattern;
        anyHit = anyHit || hit[i];
    }

    // The log is opened for every filtered file, so it exists (perhaps empty)
    // after the first one, and is closed before anything is shown or deleted:
    // its lines are on disk whatever happens next.
    const TextFile log = openForAppending(kRemovalLogName);
    for (std::size_t i = 0; i < kTests.size(); ++i) {
        if (hit[i]) writeLine(log, name + std::string(kTests[i].logText));
    }
    closeFile(log);

    setColor(14, 0);
    for (const std::size_t i : kMessageOrder) {
        if (!hit[i]) continue;
        printText(kTests[i].message, PrintEnding::EndLine);
        waitSeconds(2);
    }

    // One deletion, last, however many tests matched. The messages took
    // seconds, in which another program may have put a new file under the
    // name: only the file judged goes. The system log dates it.
    if (anyHit) {
        deleteSameFile(name, judged);
        writeSystemLog(LogPriority::Notice, removalLogLine(name, hit));
    }
}

}  // namespace kestin
