#include "app/tic_viewer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/bad_description.h"
#include "app/config.h"
#include "app/program.h"
#include "console/console.h"
#include "sys/drive_map.h"
#include "sys/fatal.h"
#include "sys/text_file.h"
#include "tests/support/memory_terminal.h"
#include "tests/support/screen_text.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_host.h"
#include "tests/support/tic_files.h"

namespace kestin {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using std::chrono::seconds;

std::vector<std::string> splitCrlf(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find("\r\n", at);
        if (end == std::string_view::npos) end = text.size();
        lines.emplace_back(text.substr(at, end - at));
        at = end + 2;
    }
    return lines;
}

/// A TIC directory C:\TIC inside the test's drive C.
class TicViewerTest : public ::testing::Test {
protected:
    TicViewerTest() { fs::create_directory(ticDir()); }
    explicit TicViewerTest(TestHostOptions options) : host_(std::move(options)) {
        fs::create_directory(ticDir());
    }

    fs::path ticDir() const { return host_.path("TIC"); }
    void writeTic(const std::string& name, std::string_view bytes) { writeBytes(ticDir() / name, bytes); }

    static ViewerConfig config(std::string removeFlag = "N", std::string delay = "3") {
        return {"SYSOP", "", "C:", "C:", "C:\\TIC", "C:\\", std::move(removeFlag), "", std::move(delay)};
    }

    /// The TIC files left, in the order the host lists the directory (the order
    /// of the search).
    std::vector<std::string> ticFilesLeft() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(ticDir())) {
            const std::string name = entry.path().filename().string();
            if (name.ends_with(".TIC")) names.push_back(name);
        }
        return names;
    }

    std::string removalLog() const { return readBytes(ticDir() / kRemovalLogName); }
    const Screen& screen() const { return consoleScreen(); }

    /// Runs the cycle in automatic mode and stops it with F10 at `when` after
    /// the start: the screen keeps what the pause under way showed.
    void stopWithExitKeyAt(std::chrono::milliseconds when, const ViewerConfig& settings) {
        enableExitKey();
        setExitHandler([] { endProgram(); });
        host_.terminal().pressAt(when, Key::F10);
        EXPECT_EQ(0, exitCodeOf([&] { viewTicFiles(settings, StartMode::Automatic); }));
    }
    /// Runs the cycle in manual mode up to the first wait for a key that the
    /// script does not answer; the screen keeps that file.
    void runManualUntilKeysRunOut(const ViewerConfig& settings) {
        EXPECT_THROW(viewTicFiles(settings, StartMode::Manual), ScriptExhausted);
    }

    TestHost host_;
};

// The whole screen of one TIC file in automatic mode, as the pause after it
// shows it: header, number, name, items 1, 4, 5 and 6, the footer.
TEST_F(TicViewerTest, ShowsOneTicFileScreen) {
    writeTic("NODEDIFF.TIC", kNodediffTic);
    stopWithExitKeyAt(seconds(1), config("N", "3"));
    expectScreen("viewer_first_file.screen", screen());
}

// After the last file the screen is cleared and the header drawn once more:
// that is what the final pause shows.
TEST_F(TicViewerTest, FinalPauseShowsTheHeaderAloneAfterTheLastFile) {
    writeTic("A.TIC", kNodediffTic);
    writeTic("B.TIC", kNodediffTic);
    viewTicFiles(config("N", "3"), StartMode::Automatic);
    EXPECT_EQ(std::string(23, ' ') + "Tic Files Located Today 06-15-1994", rowText(screen(), 4));
    for (int row = 5; row <= 25; ++row) EXPECT_EQ("", rowText(screen(), row)) << "row " << row;
}

TEST_F(TicViewerTest, EmptyDirectoryShowsTheHeaderAloneForThePause) {
    writeBytes(ticDir() / "FILES.BBS", "NODEDIFF.A45 Nodelist difference\r\n");
    viewTicFiles(config("Y", "5"), StartMode::Automatic);
    expectScreen("viewer_empty_directory.screen", screen());
    // Only the final pause ran (5 seconds in 18.2 Hz ticks), and the filter
    // never did: no log.
    EXPECT_GE(host_.clock().sinceStart(), milliseconds(4900));
    EXPECT_LE(host_.clock().sinceStart(), milliseconds(5100));
    EXPECT_FALSE(fs::exists(ticDir() / kRemovalLogName));
}

// Drive first, then the path; the log is written beside the TIC files and the
// TIC directory stays current afterwards.
TEST(TicViewerDrives, WorksInTheTicDirectoryOfTheTicDrive) {
    TestHostOptions options;
    options.install = false;
    TestHost host(options);
    fs::create_directories(host.path("FIDO/IN"));
    host.platform().driveSpec = "C=" + host.root().string() + ";G=" + host.path("FIDO").string();
    host.install();
    writeBytes(host.path("FIDO/IN/BAD.TIC"), badTic("BBSADS"));

    viewTicFiles({"SYSOP", "", "g", "C:", "G:\\IN", "C:\\", "Y", "", "1"}, StartMode::Automatic);
    EXPECT_EQ('G', currentDrive());
    EXPECT_EQ("\\IN", currentDirectory('G'));
    EXPECT_EQ("BAD.TIC Was Removed\r\n", readBytes(host.path("FIDO/IN") / kRemovalLogName));
    EXPECT_FALSE(fs::exists(host.path("FIDO/IN/BAD.TIC")));
}

struct NumberCase {
    int files;
    int nameColumn;
};

const NumberCase kNumbers[] = {{1, 27}, {10, 28}, {100, 29}, {1000, 30}};

// The running number prints with a blank on each side, so the name moves one
// column right per digit: column 27 for 1 to 9, up to 30 for 1,000.
TEST(TicViewerNumbers, NameFollowsTheRunningNumber) {
    for (const NumberCase& c : kNumbers) {
        SCOPED_TRACE(c.files);
        TestHost host;
        fs::create_directory(host.path("TIC"));
        std::set<std::string> names;
        for (int i = 1; i <= c.files; ++i) {
            char name[16];
            std::snprintf(name, sizeof name, "T%07d.TIC", i);
            names.insert(name);
            writeBytes(host.path("TIC") / name, kNodediffTic);
        }
        // A modifier key alone moves on to the next file and leaves nothing in
        // the type-ahead queue; the last file waits for a key that never comes.
        for (int i = 1; i < c.files; ++i) host.terminal().typeAt(seconds(i), "<Shift>");
        EXPECT_THROW(viewTicFiles({"SYSOP", "", "C:", "C:", "C:\\TIC", "C:\\", "N", "", "1"}, StartMode::Manual),
                     ScriptExhausted);

        const Screen& screen = consoleScreen();
        const std::string row = rowText(screen, 7);
        const std::string prefix = "CURRENT TIC FILE   -> # " + std::to_string(c.files) + " ";
        ASSERT_TRUE(row.starts_with(prefix)) << row;
        EXPECT_TRUE(names.contains(row.substr(prefix.size()))) << row;
        EXPECT_EQ('T', screen.at(7, c.nameColumn).glyph);
        EXPECT_EQ(' ', screen.at(7, c.nameColumn - 1).glyph);
        // "CURRENT TIC FILE   -> " cyan, "#" and the number green, the name yellow.
        EXPECT_EQ("03 03", rowAttributes(screen, 7, 1, 2));
        EXPECT_EQ("02 02", rowAttributes(screen, 7, 23, 24));
        EXPECT_EQ("02 0E", rowAttributes(screen, 7, c.nameColumn - 1, c.nameColumn));
        EXPECT_EQ("0E", rowAttributes(screen, 7, c.nameColumn + 11, c.nameColumn + 11));
    }
}

struct ItemCase {
    std::string_view name;
    std::string file;
    std::vector<std::string> rows;   ///< rows 8 on
};

const std::string kLongDesc =
    "Desc TICVU 1.4 - lists and checks incoming TIC files before they are tossed; reads FILES.BBS too";

const ItemCase kItemCases[] = {
    {"a comma in the second line shifts the items",
     crlfLines({"Area OPERATOR", "To Marit Okonkwo, 2:2411/418", "From 2:2411/300", "File WELCOME.TXT",
                "Desc Welcome letter", "LDesc Routing"}),
     // items: Area, To.., 2:2411/418, From, File, Desc
     {"Area OPERATOR", "From 2:2411/300", "File WELCOME.TXT", "Desc Welcome letter", ""}},
    {"an empty first line is an empty row 8",
     crlfLines({"", "Area NODEDIFF", "Origin 2:2411/300", "From 2:2411/300", "File NODEDIFF.A45", "Desc X"}),
     {"", "From 2:2411/300", "File NODEDIFF.A45", "Desc X", ""}},
    {"an item longer than 80 characters wraps and pushes the next one down",
     crlfLines({"Area DOSUTIL", "Origin 2:2476/80", "From 2:2411/300", "File TICVU14.ZIP", kLongDesc,
                "LDesc Freeware"}),
     {"Area DOSUTIL", "File TICVU14.ZIP", kLongDesc.substr(0, 80), kLongDesc.substr(80), "LDesc Freeware", ""}},
    {"an item of exactly 80 characters takes one row",
     crlfLines({"Area A", "B", "C", "File F", std::string(80, 'x'), "LDesc L"}),
     {"Area A", "File F", std::string(80, 'x'), "LDesc L", ""}},
    {"blanks around items are dropped, a quoted item keeps its comma",
     crlfLines({"   Area   NODEDIFF   ", "B", "C", "\"File A, B\"", "Desc D", "LDesc L"}),
     {"Area   NODEDIFF", "File A, B", "Desc D", "LDesc L", ""}},
};

TEST_F(TicViewerTest, ShowsItemsOneFourFiveSixAsTheItemRulesCutThem) {
    for (const ItemCase& c : kItemCases) {
        SCOPED_TRACE(c.name);
        writeTic("ONE.TIC", c.file);
        runManualUntilKeysRunOut(config());
        for (std::size_t i = 0; i < c.rows.size(); ++i) {
            SCOPED_TRACE("row " + std::to_string(8 + i));
            EXPECT_EQ(c.rows[i], rowText(screen(), 8 + static_cast<int>(i)));
        }
        EXPECT_EQ(std::string(23, ' ') + " Any key continues or F10 to Exit", rowText(screen(), 16));
        fs::remove(ticDir() / "ONE.TIC");
    }
}

// The filter's messages come directly below the shown items, in message order
// (test 3's before test 2's), in yellow.
TEST_F(TicViewerTest, FilterMessagesStandBelowTheItems) {
    writeTic("HT5E0007.TIC",
             crlfLines({"Area BBSADS", "Origin 2:2432/711", "From 2:2411/300", "File TWILITE.ZIP",
                        "Desc \xC9\xCD\xCD\xCD\xBB Twilight Harbour", "Desc \xDA\xC4\xC4\xBF again", "Size 2875"}));
    // Two messages of about 2 seconds each, then the pause of 3 seconds.
    stopWithExitKeyAt(milliseconds(5500), config("Y", "3"));
    expectScreen("viewer_filter_messages.screen", screen());
    EXPECT_EQ("HT5E0007.TIC Was Removed\r\nHT5E0007.TIC Was Removed\r\n", removalLog());
    EXPECT_TRUE(ticFilesLeft().empty());
}

TEST_F(TicViewerTest, ManualModeShowsItsFooterOnRowSixteen) {
    writeTic("NODEDIFF.TIC", kNodediffTic);
    runManualUntilKeysRunOut(config("N", "3"));
    expectScreen("viewer_manual_footer.screen", screen());
}

TEST_F(TicViewerTest, ManualModeWaitsForAKeyThenMakesTheFinalPause) {
    writeTic("NODEDIFF.TIC", kNodediffTic);
    // The key after one minute ends the wait for a key; the final pause (3 s)
    // then runs out by itself.
    host_.terminal().typeAt(seconds(60), "x");
    viewTicFiles(config("N", "3"), StartMode::Manual);
    EXPECT_GE(host_.clock().sinceStart(), seconds(62));
    EXPECT_LE(host_.clock().sinceStart(), seconds(64));
    // The key stays in the type-ahead queue for the next answer.
    ASSERT_EQ(1u, typeAheadQueue().size());
    EXPECT_EQ(Key('x'), typeAheadQueue().front());
}

TEST_F(TicViewerTest, AutomaticModePausesTheDelayAfterEachFileAndAtTheEnd) {
    writeTic("A.TIC", kNodediffTic);
    writeTic("B.TIC", kNodediffTic);
    viewTicFiles(config("N", "4"), StartMode::Automatic);
    // Two pauses after the files and the final one: 3 x 4 seconds.
    EXPECT_GE(host_.clock().sinceStart(), milliseconds(11900));
    EXPECT_LE(host_.clock().sinceStart(), milliseconds(12100));
}

TEST_F(TicViewerTest, KeyEndsThePauseEarly) {
    writeTic("A.TIC", kNodediffTic);
    host_.terminal().typeAt(seconds(1), "<Space>");
    viewTicFiles(config("N", "20"), StartMode::Automatic);
    // The pause after the file ended at one second; the final pause ran its 20.
    EXPECT_GE(host_.clock().sinceStart(), milliseconds(20900));
    EXPECT_LE(host_.clock().sinceStart(), milliseconds(21100));
}

TEST_F(TicViewerTest, SettingsFileIsClosedAfterTheFirstTicFile) {
    writeBytes(host_.path(kConfigFileName),
               "SYSOP\r\n\r\nC:\r\nC:\r\nC:\\TIC\r\nC:\\\r\nN\r\n\r\n1\r\nEOF\r\n");
    const ViewerConfig loaded = loadConfig();
    ASSERT_TRUE(isOpen(appPart().settingsFile));

    // No TIC file: nothing closes it, the next cycle start does.
    viewTicFiles(loaded, StartMode::Automatic);
    EXPECT_TRUE(isOpen(appPart().settingsFile));

    writeTic("A.TIC", kNodediffTic);
    viewTicFiles(loaded, StartMode::Automatic);
    EXPECT_FALSE(isOpen(appPart().settingsFile));
}

struct FlagCase {
    std::string_view flag;
    bool removes;
};

const FlagCase kFlags[] = {{"Y", true}, {"y", false}, {"YES", false}, {"N", false}, {"", false}, {" Y", false}};

TEST_F(TicViewerTest, OnlyExactlyUpperCaseYRemoves) {
    for (const FlagCase& c : kFlags) {
        SCOPED_TRACE("removeFlag \"" + std::string(c.flag) + "\"");
        writeTic("BAD.TIC", badTic("BBSADS"));
        fs::remove(ticDir() / kRemovalLogName);
        viewTicFiles(config(std::string(c.flag)), StartMode::Automatic);
        EXPECT_EQ(!c.removes, fs::exists(ticDir() / "BAD.TIC"));
        EXPECT_EQ(c.removes, fs::exists(ticDir() / kRemovalLogName));
    }
}

// Deleting the file just shown does not disturb the search: every file is
// shown, filtered and logged once, in search order.
TEST_F(TicViewerTest, RemovalDuringTheSearchGoesOnWithTheNextFile) {
    const std::vector<std::string> names = {"A1.TIC", "B2.TIC", "C3.TIC", "D4.TIC", "E5.TIC", "F6.TIC"};
    for (std::size_t i = 0; i < names.size(); ++i) {
        writeTic(names[i], i % 2 == 0 ? badTic("BBSADS") : kNodediffTic);
    }
    const std::vector<std::string> order = ticFilesLeft();
    viewTicFiles(config("Y", "1"), StartMode::Automatic);

    std::string expectedLog;
    std::vector<std::string> expectedLeft;
    for (const std::string& name : order) {
        const bool bad = name == "A1.TIC" || name == "C3.TIC" || name == "E5.TIC";
        if (bad) expectedLog += name + " Was Removed\r\n";
        else expectedLeft.push_back(name);
    }
    EXPECT_EQ(expectedLog, removalLog());
    EXPECT_EQ(expectedLeft, ticFilesLeft());
}

// With every file bad, the log tells exactly which files were shown: the
// first 1,000 in search order, and never the 1,001st.
TEST_F(TicViewerTest, ShowsAtMostOneThousandFilesPerCycle) {
    for (int i = 1; i <= 1001; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "K%07d.TIC", i);
        writeTic(name, badTic("BBSADS"));
    }
    const std::vector<std::string> order = ticFilesLeft();
    ASSERT_EQ(1001u, order.size());
    viewTicFiles(config("Y", "1"), StartMode::Automatic);

    const std::vector<std::string> logged = splitCrlf(removalLog());
    ASSERT_EQ(1000u, logged.size());
    for (std::size_t i = 0; i < logged.size(); ++i) {
        ASSERT_EQ(order[i] + " Was Removed", logged[i]) << "line " << i + 1;
    }
    EXPECT_EQ(std::vector<std::string>{order.back()}, ticFilesLeft());
    // The final pause has the 1,000th file on the screen.
    EXPECT_EQ("CURRENT TIC FILE   -> # 1000 " + order[999], rowText(screen(), 7));
    EXPECT_EQ("Bad Desc..Tic removed", rowText(screen(), 12));
}

TEST_F(TicViewerTest, ExitKeyDuringThePauseEndsBeforeTheNextFile) {
    writeTic("A.TIC", badTic("ONE"));
    writeTic("B.TIC", badTic("TWO"));
    const std::vector<std::string> order = ticFilesLeft();
    enableExitKey();
    setExitHandler([] { endProgram(); });
    // The filter waits about 2 seconds, then the 5-second pause begins.
    host_.terminal().pressAt(seconds(4), Key::F10);
    EXPECT_EQ(0, exitCodeOf([] { viewTicFiles(config("Y", "5"), StartMode::Automatic); }));
    EXPECT_EQ(order[0] + " Was Removed\r\n", removalLog());
    EXPECT_EQ(std::vector<std::string>{order[1]}, ticFilesLeft());
    EXPECT_EQ("CURRENT TIC FILE   -> # 1 " + order[0], rowText(screen(), 7));
    EXPECT_EQ(std::string(35, ' ') + "F10 exits", rowText(screen(), 15));
}

class TicViewerFailureTest : public TicViewerTest {
protected:
    static TestHostOptions options() {
        TestHostOptions o;
        o.outputIsConsole = false;
        return o;
    }
    TicViewerFailureTest() : TicViewerTest(options()) {}
};

struct FailureCase {
    std::string_view name;
    ViewerConfig config;
    std::string_view message;
};

TEST_F(TicViewerFailureTest, BadSettingsOrTicFilesEndTheProgram) {
    const FailureCase cases[] = {
        {"drive not a letter", {"S", "", "1:", "C:", "C:\\TIC", "C:\\", "N", "", "1"}, "Illegal function call"},
        {"drive not mapped", {"S", "", "Q:", "C:", "Q:\\TIC", "C:\\", "N", "", "1"}, "Device unavailable"},
        {"empty TIC path", {"S", "", "C:", "C:", "", "C:\\", "N", "", "1"}, "Path not found"},
        {"missing TIC directory", {"S", "", "C:", "C:", "C:\\NOPE", "C:\\", "N", "", "1"}, "Path not found"},
        {"pause too long", {"S", "", "C:", "C:", "C:\\TIC", "C:\\", "N", "", "1E40"}, "Overflow"},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        TestHost host(options());
        fs::create_directory(host.path("TIC"));
        EXPECT_EQ(255, exitCodeOf([&] { viewTicFiles(c.config, StartMode::Automatic); }));
        EXPECT_NE(std::string::npos, host.streams().output().find("\r\n" + std::string(c.message) + " in line "))
            << host.streams().output();
    }
}

TEST_F(TicViewerFailureTest, TicFileWithFewerThanSixItemsEndsTheProgram) {
    writeTic("SHORT.TIC", crlfLines({"Area A", "Origin 1:1/1", "From 1:1/1", "File F", "Desc D"}));
    EXPECT_EQ(255, exitCodeOf([] { viewTicFiles(config(), StartMode::Automatic); }));
    EXPECT_NE(std::string::npos, host_.streams().output().find("\r\nInput past end of file in line "));
    // The header was drawn; the file's own rows were not.
    EXPECT_EQ(std::string(23, ' ') + "Tic Files Located Today 06-15-1994", rowText(screen(), 4));
    EXPECT_EQ("", rowText(screen(), 7));
}

// TIC files written by a Unix TIC processor end their lines with LF alone;
// they run together into one item and cannot give six. Fixtures in the shape
// such processors write (keyword order and line ends as they make them).
TEST_F(TicViewerFailureTest, LineFeedOnlyTicFilesFailWithInputPastEnd) {
    const std::string_view kLineFeedOnly[] = {
        "Area TESTAREA\nFile test.zip\nDesc A test file\nFrom 1:123/456\nPath 1:123/456 1738224000\n"
        "Seenby 1:123/456\nSize 1024\nCrc 12345678\n",
        "Created by a Unix tosser\nArea NEWAREA\nAreadesc A new area\nOrigin 2:5020/1\nFrom 2:5020/1\n"
        "To 2:5020/2\nFile NEWFILE.ZIP\nLdesc One\nLdesc Two\nSize 9\nCrc DEADBEEF\nPw SECRET\n",
        "Area X\nFile Y\nDesc Z\n",
    };
    int index = 0;
    for (const std::string_view text : kLineFeedOnly) {
        const std::string name = "LFONLY0" + std::to_string(++index) + ".TIC";
        SCOPED_TRACE(name);
        TestHost host(options());
        fs::create_directory(host.path("TIC"));
        writeBytes(host.path("TIC") / name, std::string(text));
        EXPECT_EQ(255, exitCodeOf([] {
            viewTicFiles({"S", "", "C:", "C:", "C:\\TIC", "C:\\", "Y", "", "1"}, StartMode::Automatic);
        }));
        EXPECT_NE(std::string::npos, host.streams().output().find("\r\nInput past end of file in line "))
            << host.streams().output();
        // Nothing was removed: the file never gave its items.
        EXPECT_TRUE(fs::exists(host.path("TIC") / name));
    }
}

// The bundled sample as the demo runs it: drive D is a copy of the folder.
TEST(BundledSample, RemovesTheTwoBadTicFilesAndShowsTheRest) {
    const fs::path sample = fs::path(KESTIN_SOURCE_DIR) / "sample";
    TestHost probe;   // only for a fresh temporary directory
    const fs::path copy = probe.path("copy");
    fs::copy(sample, copy, fs::copy_options::recursive);
    fs::remove(copy / "tic" / kRemovalLogName);
    TestHostOptions options;
    options.driveSpec = "D=" + copy.string();
    TestHost host(options);
    fs::current_path(copy);
    host.install();

    const ViewerConfig loaded = loadConfig();
    EXPECT_EQ("D:\\TIC", loaded.ticPath);
    EXPECT_EQ("Y", loaded.removeFlag);
    EXPECT_EQ(3, delaySeconds(loaded.delay));
    viewTicFiles(loaded, StartMode::Automatic);

    std::vector<std::string> logged = splitCrlf(readBytes(copy / "tic" / kRemovalLogName));
    std::sort(logged.begin(), logged.end());
    EXPECT_EQ((std::vector<std::string>{"HT5E0003.TIC Was Removed", "HT5E0005.TICWas Removed"}), logged);
    std::set<std::string> left;
    for (const auto& entry : fs::directory_iterator(copy / "tic")) left.insert(entry.path().filename().string());
    EXPECT_EQ((std::set<std::string>{"HT5E0001.TIC", "HT5E0002.TIC", "HT5E0004.TIC", "HT5E0006.TIC",
                                     std::string(kRemovalLogName)}),
              left);
    // The bundled files themselves are untouched.
    EXPECT_TRUE(fs::exists(sample / "tic" / "HT5E0003.TIC"));
    EXPECT_FALSE(fs::exists(sample / "tic" / kRemovalLogName));
}

}  // namespace
}  // namespace kestin
