// The viewer as the operator meets it: the real program in a pseudo-terminal,
// its screen read back through a terminal emulator.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "tests/e2e/e2e_common.h"
#include "tests/e2e/pty_harness.h"
#include "tests/support/temp_dir.h"

namespace kestin::e2e {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;

constexpr std::string_view kF10 = "\x1b[21~";   // F10 as xterm sends it

/// A program directory with KESTIN.CFG and a TIC directory, mapped as drive D;
/// removed at the end, also after a failed check.
class ViewerDirectory {
public:
    explicit ViewerDirectory(std::string_view removeFlag, std::string_view delay = "1") {
        writeBytes(dir_ / "KESTIN.CFG", "E2E OPERATOR\r\n\r\nD:\r\nD:\r\nD:\\TIC\r\nD:\\\r\n" +
                                            std::string(removeFlag) + "\r\n\r\n" + std::string(delay) +
                                            "\r\nEOF\r\n");
        fs::create_directory(tic());
    }

    fs::path tic() const { return dir_ / "TIC"; }
    PtyOptions options(std::vector<std::string> args = {}) const { return programIn(dir_.path(), 'D', std::move(args)); }

private:
    TempDir dir_;
};

const std::string kGoodTic =
    "Area NODEDIFF\r\nOrigin 2:2411/300\r\nFrom 2:2411/300\r\nFile NODEDIFF.A45\r\n"
    "Desc Nodelist difference for day 045\r\nLDesc Weekly difference\r\nSize 18764\r\n";
// The description starts with the single top-left corner (code page 437 0xDA).
const std::string kBadTic =
    "Area BBSADS\r\nOrigin 2:2432/711\r\nFrom 2:2411/300\r\nFile TWILITE.ZIP\r\n"
    "Desc \xDA\xC4\xC4\xC4\xBF Twilight Harbour BBS\r\nLDesc Open every night\r\nSize 2875\r\n";

std::string today() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[40];
    std::snprintf(text, sizeof text, "%02d-%02d-%04d", local.tm_mon + 1, local.tm_mday, local.tm_year + 1900);
    return text;
}

bool rowStartsWith(const PtySession& session, int row, std::string_view text) {
    return session.rowText(row).starts_with(text);
}

TEST(ViewerEndToEnd, AutomaticCycleShowsFiltersAndRemovesThenF10Exits) {
    ViewerDirectory dir("Y");
    writeBytes(dir.tic() / "GOOD.TIC", kGoodTic);
    writeBytes(dir.tic() / "BAD.TIC", kBadTic);
    PtySession session(dir.options());

    // Whichever file the search gives first, both get their screen.
    for (const char* number : {"CURRENT TIC FILE   -> # 1 ", "CURRENT TIC FILE   -> # 2 "}) {
        SCOPED_TRACE(number);
        ASSERT_TRUE(session.waitFor([&] { return rowStartsWith(session, 7, number); }, seconds(20)))
            << session.rowText(7);
        EXPECT_EQ(std::string(23, ' ') + "Tic Files Located Today " + today(), session.rowText(4));
        const bool bad = session.rowText(7).ends_with("BAD.TIC");
        if (bad) {
            EXPECT_EQ("Area BBSADS", session.rowText(8));
            EXPECT_EQ("Desc ┌───┐ Twilight Harbour BBS", session.rowText(10));
            ASSERT_TRUE(session.waitForText(12, "Bad Desc..Tic removed"));
            EXPECT_EQ(ansi(14), session.cell(12, 1).fg);
        } else {
            EXPECT_EQ(std::string(number) + "GOOD.TIC", session.rowText(7));
            EXPECT_EQ("Area NODEDIFF", session.rowText(8));
            EXPECT_EQ("File NODEDIFF.A45", session.rowText(9));
        }
        ASSERT_TRUE(session.waitForText(15, std::string(35, ' ') + "F10 exits"));
        EXPECT_EQ(ansi(3), session.cell(15, 36).fg);
    }

    ASSERT_TRUE(session.waitForText(1, std::string(28, ' ') + "Thats All Today", seconds(20))) << session.rowText(1);
    EXPECT_EQ("BAD.TIC Was Removed\r\n", readBytes(dir.tic() / "KILLED.LOG"));
    EXPECT_FALSE(fs::exists(dir.tic() / "BAD.TIC"));
    EXPECT_TRUE(fs::exists(dir.tic() / "GOOD.TIC"));

    session.send(kF10);
    ASSERT_TRUE(session.waitForText(1, std::string(27, ' ') + "Thanks for using Kestin!")) << session.rowText(1);
    EXPECT_EQ(ansi(11), session.cell(1, 28).fg);
    EXPECT_EQ(std::optional<int>(0), session.waitExit());
}

// While "Bad Desc..Tic removed" shows, the tosser removes the bad file and the
// mailer writes a good one under the same name. The good file was never shown:
// it stays, the program ends with "File not found" as for a file already gone,
// and the log holds the line of the bad one.
TEST(ViewerEndToEnd, ATicFileReplacedWhileItsMessageShowsIsLeftAndTheProgramEndsWithFileNotFound) {
    ViewerDirectory dir("Y");
    const fs::path tic = dir.tic() / "AAAA0001.TIC";
    writeBytes(tic, kBadTic);
    PtySession session(dir.options());
    ASSERT_TRUE(session.waitForText(12, "Bad Desc..Tic removed", seconds(20))) << session.rowText(12);
    fs::remove(tic);
    writeBytes(tic, kGoodTic);
    EXPECT_NE(0, session.waitForTextAnywhere("File not found in line", seconds(10)));
    EXPECT_EQ(std::optional<int>(255), pressKeysUntilExit(session));
    EXPECT_EQ(kGoodTic, readBytes(tic));
    EXPECT_EQ("AAAA0001.TIC Was Removed\r\n", readBytes(dir.tic() / "KILLED.LOG"));
}

// The tosser deletes a TIC file during the first pause. The search read its
// name from the directory together with the others, but has not returned it
// yet: it never does, the others follow with numbers in a row, and the next
// cycle starts over from the first.
TEST(ViewerEndToEnd, ATicFileDeletedDuringAPauseIsNeverShownAndTheCycleStartsOver) {
    ViewerDirectory dir("Y", "2");
    for (const char* name : {"A.TIC", "B.TIC", "C.TIC", "D.TIC", "E.TIC"}) writeBytes(dir.tic() / name, kGoodTic);
    std::vector<std::string> order;   // as the file system lists them
    for (const auto& entry : fs::directory_iterator(dir.tic())) order.push_back(entry.path().filename());
    ASSERT_EQ(5u, order.size());
    PtySession session(dir.options());
    auto showing = [&](int number, const std::string& name) {
        const std::string row = "CURRENT TIC FILE   -> # " + std::to_string(number) + " " + name;
        return session.waitFor([&] { return session.rowText(7) == row; }, seconds(30));
    };

    ASSERT_TRUE(showing(1, order[0])) << session.rowText(7);
    ASSERT_TRUE(session.waitForText(15, std::string(35, ' ') + "F10 exits")) << session.rowText(15);
    fs::remove(dir.tic() / order[2]);
    ASSERT_TRUE(showing(2, order[1])) << session.rowText(7);
    ASSERT_TRUE(showing(3, order[3])) << session.rowText(7);
    ASSERT_TRUE(showing(4, order[4])) << session.rowText(7);
    ASSERT_TRUE(session.waitForText(1, std::string(28, ' ') + "Thats All Today", seconds(30))) << session.rowText(1);
    ASSERT_TRUE(showing(1, order[0])) << session.rowText(7);
    ASSERT_TRUE(showing(2, order[1])) << session.rowText(7);

    session.send(kF10);
    ASSERT_TRUE(session.waitForText(1, std::string(27, ' ') + "Thanks for using Kestin!")) << session.rowText(1);
    EXPECT_EQ(std::optional<int>(0), session.waitExit());
    EXPECT_EQ("", readBytes(dir.tic() / "KILLED.LOG"));
}

TEST(ViewerEndToEnd, ManualModeWaitsForKeysAndEndsOnN) {
    ViewerDirectory dir("N");
    writeBytes(dir.tic() / "GOOD.TIC", kGoodTic);
    PtySession session(dir.options({"m"}));

    ASSERT_TRUE(session.waitFor(
        [&] {
            return session.rowText(16) == std::string(23, ' ') + " Any key continues or F10 to Exit" &&
                   waitingInPoll(session.pid());
        },
        seconds(20)))
        << session.rowText(16);
    EXPECT_EQ("CURRENT TIC FILE   -> # 1 GOOD.TIC", session.rowText(7));
    EXPECT_EQ(ansi(3), session.cell(16, 25).fg);
    // A blank moves on; it stays in the type-ahead queue and the answer's
    // leading blank is dropped.
    session.send(" ");
    ASSERT_TRUE(session.waitFor([&] { return session.rowText(4).find("Run program again (Y/N)") != std::string::npos; },
                                seconds(20)))
        << session.rowText(4);
    EXPECT_EQ(std::string(27, ' ') + "Thats All Today", session.rowText(3));
    session.send("n\r");
    ASSERT_TRUE(session.waitForText(1, std::string(27, ' ') + "Thanks for using Kestin!")) << session.rowText(1);
    EXPECT_EQ(std::optional<int>(0), session.waitExit());
    EXPECT_TRUE(fs::exists(dir.tic() / "GOOD.TIC"));
    EXPECT_FALSE(fs::exists(dir.tic() / "KILLED.LOG"));
}

// F10 pressed while the question's answer is typed, and then an answer that
// does not fit: the exit screen comes at Enter, instead of "Redo from start".
TEST(ViewerEndToEnd, F10DuringTheQuestionEndsAtEnterEvenForAnAnswerThatDoesNotFit) {
    ViewerDirectory dir("N");
    PtySession session(dir.options({"m"}));
    // No TIC file: the empty header's pause, then the question.
    ASSERT_TRUE(session.waitFor(
        [&] {
            if (waitingInPoll(session.pid()) && session.rowText(4).find("Run program again") == std::string::npos) {
                session.send(" ");
            }
            return session.rowText(4).find("Run program again (Y/N)?") != std::string::npos &&
                   waitingInPoll(session.pid());
        },
        seconds(20)))
        << session.rowText(4);
    session.send(kF10);
    session.send("a,b\r");
    ASSERT_TRUE(session.waitForText(1, std::string(27, ' ') + "Thanks for using Kestin!")) << session.rowText(1);
    EXPECT_EQ(std::optional<int>(0), session.waitExit());
    EXPECT_EQ(std::string::npos, session.output().find("Redo from start"));
}

/// The shell, found along PATH as a user's shell would find it.
std::string shellPath() {
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path == nullptr ? "" : path);
    for (std::string dir; std::getline(dirs, dir, ':');) {
        if (!dir.empty() && fs::exists(fs::path(dir) / "sh")) return (fs::path(dir) / "sh").string();
    }
    return {};
}

// The README's first command ends with the demo: it must show the sample from
// a copy and leave the bundled files as they are.
TEST(ViewerEndToEnd, DemoRunsTheViewerOnACopyOfTheSample) {
    const std::string shell = shellPath();
    if (shell.empty()) GTEST_SKIP() << "no sh along PATH";
    const fs::path source(KESTIN_SOURCE_DIR);
    TempDir temporary;
    PtyOptions options;
    options.program = shell;
    options.args = {(source / "tools" / "demo").string()};
    options.env = {"KESTIN_PROGRAM=" + kestinBinary(), "TMPDIR=" + temporary.path().string()};
    PtySession session(options);

    ASSERT_TRUE(session.waitFor([&] { return rowStartsWith(session, 7, "CURRENT TIC FILE   -> # 1 HT5E000"); },
                                seconds(20)))
        << session.rowText(7);
    session.send(kF10);
    EXPECT_EQ(std::optional<int>(0), session.waitExit());
    session.pump();
    EXPECT_NE(std::string::npos, session.output().find("demo: the sample copy is in " + temporary.path().string()));

    int copies = 0;
    for (const auto& entry : fs::directory_iterator(temporary.path())) {
        ++copies;
        EXPECT_TRUE(fs::exists(entry.path() / "KESTIN.CFG"));
        EXPECT_TRUE(fs::exists(entry.path() / "tic" / "HT5E0001.TIC"));
    }
    EXPECT_EQ(1, copies);
    int bundled = 0;
    for (const auto& entry : fs::directory_iterator(source / "sample" / "tic")) {
        EXPECT_EQ(".TIC", entry.path().extension().string());
        ++bundled;
    }
    EXPECT_EQ(6, bundled);
}

}  // namespace
}  // namespace kestin::e2e
