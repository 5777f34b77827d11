// The configuration utility as an operator meets it: the real program in a
// pseudo-terminal, answered by keys or from a file of answers.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/e2e/e2e_common.h"
#include "tests/e2e/pty_harness.h"
#include "tests/support/temp_dir.h"

namespace kestin::e2e {
namespace {

namespace fs = std::filesystem;

/// The first child of a process, or 0.
pid_t firstChildOf(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
    pid_t child = 0;
    in >> child;
    return child;
}

/// Waits until `row` shows `text` and the program is asleep in its wait.
bool waitForWaitingScreen(PtySession& s, int row, std::string_view text, const std::function<pid_t()>& pid) {
    return s.waitFor([&] { return s.rowText(row).find(text) != std::string::npos && waitingInPoll(pid()); });
}

// Answers in the order asked: name, program drive, TIC drive, program path, TIC
// path, removal, batch file, pause.
const std::vector<std::string> kAnswers = {"Sysop", "c:", "C:", "C:\\kestin", "C:\\IN", "N", "", "1"};
const std::string kWritten = "SYSOP\r\n\r\nC:\r\nC:\r\nC:\\IN\r\nC:\\KESTIN\r\nN\r\n\r\n1\r\nEOF\r\n";

/// A node's tree on drive C: the program directory, a TIC directory with one
/// TIC file, and a start directory for each way of running the utility.
class UtilityE2e : public ::testing::Test {
protected:
    void SetUp() override {
        if (kestinBinary().empty()) GTEST_SKIP() << "KESTIN_BINARY is not set";
        fs::create_directory(root().path() / "kestin");
        fs::create_directory(root().path() / "in");
        writeBytes(root().path() / "in" / "a.tic",
                   "Area TESTFILES\r\nOrigin 2:280/1\r\nFrom 2:280/1\r\nFile HELLO.ZIP\r\n"
                   "Desc A greeting\r\nSize 120\r\n");
    }

    PtyOptions optionsIn(const std::string& startDirectory) {
        fs::create_directories(root().path() / startDirectory);
        PtyOptions options;
        options.cwd = (root().path() / startDirectory).string();
        options.env = {"KESTIN_DRIVES=C=" + root().path().string()};
        return options;
    }

    static std::string answerFile(const std::vector<std::string>& answers) {
        std::string bytes;
        for (const std::string& a : answers) bytes += a + "\r";
        return bytes;
    }

    const TempDir& root() const { return root_; }

private:
    TempDir root_;
};

TEST_F(UtilityE2e, KeysAndAFileOfAnswersWriteTheSameSettingsThatTheViewerRunsWith) {
    {
        // Each screen is waited for before its answer is typed.
        PtyOptions options = optionsIn("by-keys");
        options.args = {"c"};
        PtySession s(options);
        const struct {
            int row;
            const char* shown;
        } kScreens[] = {
            {1, "Your Name?"},
            {2, "Example: C:"},
            {1, "Drive letter where your tic files are located"},
            {2, "Example: C:\\KESTIN ?"},
            {2, "EXAMPLE: G:\\FILES"},
            {6, "?"},
            {12, "?"},
            {2, "20 in this field would be a 20 second delay"},
        };
        for (std::size_t i = 0; i < kAnswers.size(); ++i) {
            SCOPED_TRACE(kScreens[i].shown);
            ASSERT_TRUE(s.waitForText(kScreens[i].row, kScreens[i].shown)) << s.rowText(kScreens[i].row);
            if (i == 6) {
                ASSERT_EQ("to use this option then leave this line blank", s.rowText(11));
            }
            s.send(kAnswers[i] + "\r");
        }
        ASSERT_TRUE(s.waitForText(12, "Is this correct ? Y/N"));
        EXPECT_EQ("Full path to KESTIN program => C:\\KESTIN", s.rowText(6));
        EXPECT_EQ(10, s.cell(6, 1).fg);   // the label in light green (bright green)
        EXPECT_EQ(11, s.cell(6, 32).fg);  // the value in yellow (bright yellow to the terminal)
        s.send("y\r");
        ASSERT_TRUE(waitForWaitingScreen(s, 8, "Any key to continue", [&] { return s.pid(); }));
        EXPECT_EQ("Thanks for trying KESTIN  V2.01 Beta", s.rowText(4));
        s.send("x");
        EXPECT_EQ(0, s.waitExit());
    }
    {
        PtyOptions options = optionsIn("by-file");
        std::vector<std::string> lines = kAnswers;
        lines.push_back("Y");
        writeBytes(root().path() / "answers.txt", answerFile(lines));
        options.args = {"c"};
        options.stdinFile = (root().path() / "answers.txt").string();
        PtySession s(options);
        // The answers come from the file; the closing key from the terminal.
        ASSERT_TRUE(waitForWaitingScreen(s, 8, "Any key to continue", [&] { return s.pid(); }));
        s.send("x");
        EXPECT_EQ(0, s.waitExit());
    }
    EXPECT_EQ(kWritten, readBytes(root().path() / "by-keys" / "KESTIN.CFG"));
    EXPECT_EQ(kWritten, readBytes(root().path() / "by-file" / "KESTIN.CFG"));

    // The viewer started where the file was written loads it, finds the TIC
    // directory and shows its file; F10 then leaves.
    PtySession viewer(optionsIn("by-file"));
    // No need to sit out the banner's pause.
    ASSERT_TRUE(waitForWaitingScreen(viewer, 17, "Version 2.01 wide beta", [&] { return viewer.pid(); }));
    viewer.send(" ");
    ASSERT_TRUE(viewer.waitForText(7, "CURRENT TIC FILE   -> # 1 A.TIC")) << viewer.rowText(7);
    EXPECT_EQ("Area TESTFILES", viewer.rowText(8));
    viewer.send("\x1b[21~");  // F10
    ASSERT_TRUE(viewer.waitForText(1, "Thanks for using Kestin!"));
    EXPECT_EQ(0, viewer.waitExit());
}

TEST_F(UtilityE2e, OnATeletypeTheAnswersTypedWriteTheSameSettings) {
    // TERM=dumb: the questions come as plain lines, each answer is typed once
    // its prompt is there, ended by CR or by LF, one of them corrected with
    // Backspace and one with Left and a character over the wrong one.
    PtyOptions options = optionsIn("teletype");
    options.args = {"c"};
    options.term = "dumb";
    PtySession s(options);
    const struct {
        std::string_view prompt;
        std::string_view typed;
    } kSteps[] = {
        {"Your Name? ", "Sysop\r"},
        {"Example: C:\r\n? ", "c:\n"},
        {"Example: G:\r\n? ", "C:\r"},
        {"Example: C:\\KESTIN ? ", "C:\\kestinn\x7f\n"},
        {"EXAMPLE: G:\\FILES\r\n? ", "C:\\IX\x1b[DN\r"},
        {"which tic files were removed (Y/N)\r\n? ", "N\n"},
        {"to use this option then leave this line blank\r\n? ", "\r"},
        {"20 in this field would be a 20 second delay\r\n? ", "1\n"},
        {"Is this correct ? Y/N\r\n? ", "y\n"},
    };
    for (const auto& step : kSteps) {
        SCOPED_TRACE(std::string(step.prompt));
        ASSERT_TRUE(waitForOutput(s, step.prompt)) << s.output();
        s.send(step.typed);
    }
    ASSERT_TRUE(s.waitFor([&] { return s.output().find("Any key to continue") != std::string::npos &&
                                       waitingInPoll(s.pid()); }))
        << s.output();
    s.send("x");
    EXPECT_EQ(0, s.waitExit());
    EXPECT_EQ(kWritten, readBytes(root().path() / "teletype" / "KESTIN.CFG"));

    // The corrections as a teletype shows them: the line printed again after a CR.
    EXPECT_NE(std::string::npos, s.output().find("Example: C:\\KESTIN ? C:\\kestinn\rExample: C:\\KESTIN ? C:\\kestin "
                                                 "\rExample: C:\\KESTIN ? C:\\kestin\r"))
        << s.output();
    EXPECT_NE(std::string::npos, s.output().find("\n? C:\\IX\r? C:\\I\r? C:\\IN\r\n")) << s.output();
    const std::vector<std::string> lines = teletypeLines(s.output());
    EXPECT_NE(lines.end(), std::find(lines.begin(), lines.end(), "Full path to KESTIN program => C:\\KESTIN"));
    EXPECT_NE(lines.end(), std::find(lines.begin(), lines.end(), "Thanks for trying KESTIN  V2.01 Beta"));
    EXPECT_EQ(std::string::npos, s.output().find('\x1b'));
    expectSameModes(s.initialModes(), s.modes());
}

TEST_F(UtilityE2e, APasteIntoTheNameQuestionIsCutOnlyAtTheLinesLimit) {
    // The name in one write, far more than the type-ahead queue holds; the
    // other answers follow as typed ahead. On a screen and on a teletype.
    const struct {
        std::string_view term;
        std::size_t pasted;
        std::size_t kept;
        std::size_t bells;
    } kCases[] = {
        {"xterm-256color", 300, 255, 45},
        {"xterm-256color", 200, 200, 0},
        {"dumb", 300, 255, 45},
    };
    int run = 0;
    for (const auto& c : kCases) {
        SCOPED_TRACE(std::string(c.term) + " " + std::to_string(c.pasted));
        const std::string start = "paste" + std::to_string(++run);
        PtyOptions options = optionsIn(start);
        options.args = {"c"};
        options.term = c.term;
        PtySession s(options);
        std::string name;
        for (std::size_t i = 0; i < c.pasted; ++i) name += static_cast<char>('a' + i % 26);
        ASSERT_TRUE(s.waitFor([&] { return s.output().find("Your Name") != std::string::npos && waitingInPoll(s.pid()); }));
        s.send(name);
        std::string rest;
        for (std::size_t i = 1; i < kAnswers.size(); ++i) rest += kAnswers[i] + "\r";
        s.send("\r" + rest + "y\r");
        ASSERT_TRUE(s.waitFor([&] { return s.output().find("Any key to continue") != std::string::npos &&
                                           waitingInPoll(s.pid()); }));
        s.send("x");
        EXPECT_EQ(0, s.waitExit());
        std::string kept = name.substr(0, c.kept);
        for (char& ch : kept) ch = static_cast<char>(ch - 'a' + 'A');
        EXPECT_EQ(kept + kWritten.substr(kWritten.find("\r\n")), readBytes(root().path() / start / "KESTIN.CFG"));
        EXPECT_EQ(c.bells, static_cast<std::size_t>(std::count(s.output().begin(), s.output().end(), '\a')));
    }
}

TEST_F(UtilityE2e, TheClosingKeyReachesTheNextProgramReadingTheTerminal) {
    std::vector<std::string> lines = kAnswers;
    lines.push_back("Y");
    writeBytes(root().path() / "answers.txt", answerFile(lines));
    // A shell runs the utility with its answers from the file, then reads one
    // byte from the terminal: the key that ended the closing wait.
    PtyOptions options = optionsIn("shell");
    options.program = "/bin/sh";
    options.args = {"-c", "\"$0\" c < ../answers.txt; head -c 1 > marker", kestinBinary()};
    PtySession s(options);
    ASSERT_TRUE(waitForWaitingScreen(s, 8, "Any key to continue", [&] { return firstChildOf(s.pid()); }));
    s.send("q");
    EXPECT_EQ(0, s.waitExit());
    EXPECT_EQ("q", readBytes(root().path() / "shell" / "marker"));
    EXPECT_EQ(kWritten, readBytes(root().path() / "shell" / "KESTIN.CFG"));
}

TEST(SampleAnswers, WriteTheBundledSettingsFile) {
    if (kestinBinary().empty()) GTEST_SKIP() << "KESTIN_BINARY is not set";
    const fs::path sample = fs::path(KESTIN_SOURCE_DIR) / "sample";
    TempDir copy;
    fs::copy(sample, copy.path(), fs::copy_options::recursive);
    fs::permissions(copy.path(), fs::perms::owner_all, fs::perm_options::add);
    fs::remove(copy.path() / "KESTIN.CFG");
    // As the README runs it: drive D is the copy, the utility starts at its top.
    PtyOptions options;
    options.cwd = copy.path().string();
    options.env = {"KESTIN_DRIVES=D=" + copy.path().string()};
    options.args = {"c"};
    options.stdinFile = (copy.path() / "answers.txt").string();
    PtySession s(options);
    ASSERT_TRUE(waitForWaitingScreen(s, 8, "Any key to continue", [&] { return s.pid(); }));
    s.send("x");
    EXPECT_EQ(0, s.waitExit());
    EXPECT_EQ(readBytes(sample / "KESTIN.CFG"), readBytes(copy.path() / "KESTIN.CFG"));
}

// Run only by tools/package --check, against the program that the Debian
// package installed (disabled in the ordinary runs, which have no package).
TEST(InstalledPackage, DISABLED_ShowsTheHelpScreenFromTheInstalledPath) {
    const char* installed = std::getenv("KESTIN_INSTALLED_BINARY");
    ASSERT_NE(nullptr, installed) << "KESTIN_INSTALLED_BINARY names the installed program";
    PtyOptions options;
    options.program = installed;
    options.args = {"?"};
    PtySession s(options);
    ASSERT_TRUE(s.waitForText(1, "Kestin command line options:"));
    EXPECT_EQ(0, s.waitExit());
    EXPECT_EQ("KESTIN ?  Displays this help screen", s.rowText(6));
    EXPECT_EQ(11, s.cell(6, 1).fg);  // yellow
}

}  // namespace
}  // namespace kestin::e2e
