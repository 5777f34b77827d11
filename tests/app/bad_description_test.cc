/*
 * Checks how filterBadDescription treats a TIC file whose items 5 and 6 may carry a box-drawing
 * corner at position 6: the log lines it appends, the messages it shows, the time it waits and
 * whether the file is deleted. A test puts A.TIC on a test host, takes the file's identity through
 * judged, passes both to the filter and then compares host files, screen and clock. A table covers
 * the patterns alone and in pairs, and single tests cover existing logs, keys pressed during a
 * message and failures. The order the tests pin down is log first, then messages, then deletion,
 * so a run cut short leaves a logged file in place.
 */
#include "app/bad_description.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "app/config.h"
#include "app/program.h"
#include "console/console.h"
#include "sys/fatal.h"
#include "sys/text_file.h"
#include "tests/support/screen_text.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_host.h"

namespace kestin {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using std::chrono::seconds;

// Code page 437 box-drawing bytes.
#define SINGLE_CORNER "\xDA"   // single top-left corner: caught
// These are macros so that they join with neighbouring literals. Keeping the byte in a literal of
// its own also ends the hex escape: in SINGLE_CORNER "Desc" the letters D and e would otherwise be
// read as further hex digits.
#define DOUBLE_CORNER "\xC9"   // double top-left corner: caught
#define MIXED_CORNER "\xD5"    // single down, double right: caught when followed by
#define DOUBLE_LINE "\xCD"     // the double horizontal line
#define SINGLE_LINE "\xC4"
#define MIXED_CORNER_2 "\xD6"  // double down, single right: never caught

/// The file the viewer has read a TIC file's items from, as it identifies it
/// to the filter.
HostFileId judged(std::string_view name) {
    // The HeldFile is a temporary and id() refers into it, so the identity must be returned by
    // value. The hold itself ends with this statement, and only the identity reaches the filter.
    return closeHolding(openForReading(name)).id();
}

// The two texts differ only in the case of one D, so a row naming the wrong constant fails on that
// letter alone.
constexpr std::string_view kUpper = "Bad Desc..Tic removed";
constexpr std::string_view kLower = "Bad desc..Tic removed";

// One call of the filter and what it must leave behind. The number of messages also serves as the
// number of hits: it decides whether A.TIC survives, where the cursor ends and how long the call
// took.
struct FilterCase {
    std::string_view name;
    // Position 6 is index 5, so "Desc " (five characters) puts the next byte exactly there, while
    // "Desc  " with two blanks puts it one too far.
    std::string_view item5, item6;
    std::string_view log;                    ///< what the log gains
    std::vector<std::string_view> messages;  ///< in screen order
};

// A row with a hit in both items expects two log lines and two messages for the one file: a hit in
// one item must not end the check of the other.
const FilterCase kCases[] = {
    {"test 1: single corner in item 5", "Desc " SINGLE_CORNER "---", "LDesc x",
     "A.TIC Was Removed\r\n", {kUpper}},
    {"test 2: single corner in item 6, the lower-case message", "Desc plain", "Desc " SINGLE_CORNER,
     "A.TIC Was Removed\r\n", {kLower}},
    {"test 3: double corner in item 5, exactly 6 characters", "Desc " DOUBLE_CORNER, "LDesc x",
     "A.TIC Was Removed\r\n", {kUpper}},
    {"test 4: double corner in item 6", "Desc plain", "LDesc" DOUBLE_CORNER "x",
     "A.TIC Was Removed\r\n", {kUpper}},
    {"test 5: no blank before Was Removed", "Desc " MIXED_CORNER DOUBLE_LINE DOUBLE_LINE " art", "LDesc x",
     "A.TICWas Removed\r\n", {kUpper}},
    {"test 6: no blank before Was Removed", "Desc plain", "Desc " MIXED_CORNER DOUBLE_LINE,
     "A.TICWas Removed\r\n", {kUpper}},
    // Message order puts test 3 before test 2; log order has test 2 first
    // (both lines read the same).
    {"tests 3 and 2", "Desc " DOUBLE_CORNER "==", "Desc " SINGLE_CORNER "--",
     "A.TIC Was Removed\r\nA.TIC Was Removed\r\n", {kUpper, kLower}},
    // Log order: test 2's line (blank) before test 5's (none); messages 2, 5.
    {"tests 5 and 2", "Desc " MIXED_CORNER DOUBLE_LINE, "Desc " SINGLE_CORNER,
     "A.TIC Was Removed\r\nA.TICWas Removed\r\n", {kLower, kUpper}},
    {"tests 4 and 5", "Desc " MIXED_CORNER DOUBLE_LINE, "Desc " DOUBLE_CORNER,
     "A.TIC Was Removed\r\nA.TICWas Removed\r\n", {kUpper, kUpper}},
    {"tests 1 and 6", "Desc " SINGLE_CORNER, "Desc " MIXED_CORNER DOUBLE_LINE,
     "A.TIC Was Removed\r\nA.TICWas Removed\r\n", {kUpper, kUpper}},
    {"mixed corner without the double line", "Desc " MIXED_CORNER SINGLE_LINE, "Desc " MIXED_CORNER,
     "", {}},
    {"other box-drawing starts", "Desc " SINGLE_LINE SINGLE_LINE, "Desc " MIXED_CORNER_2 "x", "", {}},
    {"the pattern elsewhere than position 6", SINGLE_CORNER "Desc", "Desc  " DOUBLE_CORNER, "", {}},
    {"items shorter than 6 characters", "Desc", "", "", {}},
};

class FilterTest : public ::testing::Test {
protected:
    FilterTest() {
        writeBytes(host_.path("A.TIC"), "Area X\r\n");
        // The filter writes its messages from where the items ended.
        moveToRow(12);
    }
    bool ticExists() const { return fs::exists(host_.path("A.TIC")); }
    std::string removalLog() const { return readBytes(host_.path(kRemovalLogName)); }

    TestHost host_;
};

// Every row gets a host of its own, so neither a log nor a deleted A.TIC carries over to the next
// row.
TEST(Filter, LogsShowsAndDeletesEachBadDescription) {
    for (const FilterCase& c : kCases) {
        SCOPED_TRACE(c.name);
        TestHost host;
        writeBytes(host.path("A.TIC"), "Area X\r\n");
        moveToRow(12);
        // Taken after the cursor is placed, so that a later difference can only come from the
        // filter.
        const Screen before = consoleScreen();
        const auto started = host.clock().sinceStart();

        filterBadDescription(appPart().settingsFile,
                             "A.TIC", judged("A.TIC"), std::string(c.item5), std::string(c.item6));

        EXPECT_EQ(std::string(c.log), readBytes(host.path(kRemovalLogName)));
        // One comparison for both directions: without a message the file must still exist, with
        // one or two it must be gone.
        EXPECT_EQ(c.messages.empty(), fs::exists(host.path("A.TIC")));
        for (std::size_t i = 0; i < c.messages.size(); ++i) {
            const int row = 12 + static_cast<int>(i);
            EXPECT_EQ(std::string(c.messages[i]), rowText(consoleScreen(), row)) << "row " << row;
            // 0E is foreground 14 on background 0, the same colours the console state is checked
            // for below.
            EXPECT_EQ("0E 0E", rowAttributes(consoleScreen(), row, 1, 2));
        }
        if (c.messages.empty()) {
            EXPECT_EQ(before, consoleScreen());
        }
        // The cursor ends at the start of the row after the last message: row 14 after two hits,
        // still row 12 after none.
        EXPECT_EQ(12 + static_cast<int>(c.messages.size()), consoleState().cursorRow);
        EXPECT_EQ(1, consoleState().cursorColumn);
        EXPECT_EQ(14, consoleState().foreground);
        EXPECT_EQ(0, consoleState().background);
        // Each message waits 2 seconds (36 ticks of the 18.2 Hz clock); no hit waits nothing.
        const auto waited = host.clock().sinceStart() - started;
        const auto hits = static_cast<long>(c.messages.size());
        // 36 ticks at 18.2 Hz are about 1978 ms, so two hits must fall between 3800 and 4200 ms.
        // With no hit both bounds are 0 and the clock must not have moved.
        EXPECT_GE(waited, hits * milliseconds(1900));
        EXPECT_LE(waited, hits * milliseconds(2100));
    }
}

// The new text starts on the Ctrl-Z (1A) and overwrites it, so the old lines and the new ones
// follow each other without an end mark between them.
TEST_F(FilterTest, AppendsToTheLogOverATrailingCtrlZ) {
    writeBytes(host_.path(kRemovalLogName), "OLD.TIC Was Removed\r\n\x1A");
    filterBadDescription(appPart().settingsFile,
                         "A.TIC", judged("A.TIC"), "Desc " SINGLE_CORNER, "Desc " MIXED_CORNER DOUBLE_LINE);
    EXPECT_EQ("OLD.TIC Was Removed\r\nA.TIC Was Removed\r\nA.TICWas Removed\r\n", removalLog());
}

TEST_F(FilterTest, AppendsToAnExistingLogWithoutCtrlZ) {
    writeBytes(host_.path(kRemovalLogName), "OLD.TIC Was Removed\r\n");
    // No hit here, so the log keeps its bytes and A.TIC stays, which the second call needs: judged
    // opens the file again.
    filterBadDescription(appPart().settingsFile, "A.TIC", judged("A.TIC"), "Desc plain", "Desc plain");
    EXPECT_EQ("OLD.TIC Was Removed\r\n", removalLog());
    filterBadDescription(appPart().settingsFile, "A.TIC", judged("A.TIC"), "Desc " DOUBLE_CORNER, "Desc plain");
    EXPECT_EQ("OLD.TIC Was Removed\r\nA.TIC Was Removed\r\n", removalLog());
}

TEST_F(FilterTest, ClosesTheSettingsFileFirst) {
    writeBytes(host_.path(kConfigFileName), "S\r\n\r\nC:\r\nC:\r\nC:\\\r\nC:\\\r\nY\r\n\r\n1\r\nEOF\r\n");
    loadConfig();
    // Without this precondition the later check that the file is closed would pass even if it had
    // never been open.
    ASSERT_TRUE(isOpen(appPart().settingsFile));
    filterBadDescription(appPart().settingsFile, "A.TIC", judged("A.TIC"), "Desc plain", "Desc plain");
    EXPECT_FALSE(isOpen(appPart().settingsFile));
    EXPECT_TRUE(ticExists());
    // The log is created even when nothing was caught.
    EXPECT_TRUE(fs::exists(host_.path(kRemovalLogName)));
}

TEST_F(FilterTest, ExitKeyDuringAMessageLeavesTheFileLoggedButInPlace) {
    enableExitKey();
    setExitHandler([] { endProgram(); });
    // One second falls inside the first message's wait of about two, after the log line is written
    // and before the deletion.
    host_.terminal().pressAt(seconds(1), Key::F10);
    EXPECT_EQ(0, exitCodeOf([] {
        filterBadDescription(appPart().settingsFile, "A.TIC", judged("A.TIC"), "Desc " SINGLE_CORNER, "Desc x");
    }));
    EXPECT_EQ("A.TIC Was Removed\r\n", removalLog());
    EXPECT_TRUE(ticExists());
    EXPECT_EQ(std::string(kUpper), rowText(consoleScreen(), 12));
}

TEST_F(FilterTest, KeyEndsAMessageWaitEarly) {
    host_.terminal().typeAt(milliseconds(500), "<Space>");
    filterBadDescription(appPart().settingsFile, "A.TIC", judged("A.TIC"), "Desc " DOUBLE_CORNER, "Desc " SINGLE_CORNER);
    // The first wait ended at half a second, the second ran its 2 seconds.
    EXPECT_GE(host_.clock().sinceStart(), milliseconds(2400));
    // 500 ms for the first wait plus about 1978 ms for the second gives some 2478 ms; two full
    // waits would take nearly 4 seconds.
    EXPECT_LE(host_.clock().sinceStart(), milliseconds(2600));
    EXPECT_FALSE(ticExists());
}

class FilterFailureTest : public ::testing::Test {
protected:
    // Static because it is called to initialise host_, before the fixture is fully built.
    static TestHostOptions options() {
        TestHostOptions o;
        o.outputIsConsole = false;
        return o;
    }
    FilterFailureTest() : host_(options()) { writeBytes(host_.path("A.TIC"), "Area X\r\n"); }
    // Matches the message only at the start of a line and followed by " in line "; the number
    // after that is not compared.
    bool reported(std::string_view message) {
        return host_.streams().output().find("\r\n" + std::string(message) + " in line ") != std::string::npos;
    }

    TestHost host_;
};

// The deletion is refused only after the log line has been written, and that line is not taken
// back.
TEST_F(FilterFailureTest, ReadOnlyTicFileStaysButItsLineIsLogged) {
    setReadOnly(host_.path("A.TIC"), true);
    EXPECT_EQ(255, exitCodeOf([] {
        filterBadDescription(appPart().settingsFile, "A.TIC", judged("A.TIC"), "Desc " SINGLE_CORNER, "x");
    }));
    EXPECT_TRUE(reported("Path/File access error")) << host_.streams().output();
    EXPECT_EQ("A.TIC Was Removed\r\n", readBytes(host_.path(kRemovalLogName)));
    EXPECT_TRUE(fs::exists(host_.path("A.TIC")));
}

TEST_F(FilterFailureTest, ReadOnlyLogEndsTheProgramBeforeAnyDeletion) {
    // The log must exist before it can be made read-only; its empty contents show afterwards that
    // nothing was written.
    writeBytes(host_.path(kRemovalLogName), "");
    setReadOnly(host_.path(kRemovalLogName), true);
    EXPECT_EQ(255, exitCodeOf([] {
        filterBadDescription(appPart().settingsFile, "A.TIC", judged("A.TIC"), "Desc " SINGLE_CORNER, "x");
    }));
    EXPECT_TRUE(reported("Path/File access error")) << host_.streams().output();
    EXPECT_TRUE(fs::exists(host_.path("A.TIC")));
    EXPECT_EQ("", readBytes(host_.path(kRemovalLogName)));
}

TEST_F(FilterFailureTest, TicFileAlreadyGoneEndsTheProgramWithFileNotFound) {
    // The identity is taken while the file still exists, since judged would itself fail once it is
    // removed.
    const HostFileId read = judged("A.TIC");
    fs::remove(host_.path("A.TIC"));
    EXPECT_EQ(255, exitCodeOf([&] {
        filterBadDescription(appPart().settingsFile, "A.TIC", read, "Desc " SINGLE_CORNER, "x");
    }));
    EXPECT_TRUE(reported("File not found")) << host_.streams().output();
    EXPECT_EQ("A.TIC Was Removed\r\n", readBytes(host_.path(kRemovalLogName)));
}

}  // namespace
}  // namespace kestin
