#include "app/config_utility.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <cerrno>
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "console/console.h"
#include "sys/drive_map.h"
#include "sys/text_file.h"
#include "tests/support/faulty_fs.h"
#include "tests/support/screen_text.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_host.h"

namespace kestin {
namespace {

/// One answer as a key script: its characters typed, then Enter.
std::string answerKeys(std::string_view text) {
    std::string script;
    for (char c : text) {
        if (c == ' ') script += "<Space>";
        else if (c == '<') script += "<lt>";
        else script += c;
    }
    return script + "<Enter>";
}

std::string answersKeys(const std::vector<std::string_view>& answers) {
    std::string script;
    for (std::string_view a : answers) script += answerKeys(a);
    return script;
}

/// The eight answers of an operator who configures C:\KESTIN and G:\FILES.
const std::vector<std::string_view> kTypical = {
    "Sysop", "C:", "G:", "C:\\KESTIN", "G:\\FILES", "Y", "FILE.BAT", "20"};

class ConfigUtility : public ::testing::Test {
protected:
    explicit ConfigUtility(TestHostOptions options = {}) : host_(std::move(options)) {}
    // A test that stops the utility at a prompt leaves the loaded file open.
    ~ConfigUtility() override { closeAllFilesQuietly(); }

    /// Types the keys, then runs the utility until it waits for a key that the
    /// script does not hold: the screen then shows where it stopped.
    void runUntilItWaits(const std::string& keyScript) {
        host_.terminal().type(keyScript);
        EXPECT_THROW(runConfigurationUtility(), ScriptExhausted);
    }
    /// Types the keys and runs the utility to the end of the program. The
    /// closing key, when given, comes a second later: a key already waiting when
    /// the closing wait begins does not end it.
    int exitCodeAfter(const std::string& keyScript, const std::string& closingKey = "") {
        host_.terminal().type(keyScript);
        if (!closingKey.empty()) host_.terminal().typeAt(std::chrono::seconds(1), closingKey);
        return exitCodeOf([] { runConfigurationUtility(); });
    }
    std::string configBytes() const { return readBytes(host_.path("KESTIN.CFG")); }
    /// Puts the fault seam between the services and the real file system.
    FaultyFs& injectFaults() {
        faulty_.emplace(*host_.platform().fs);
        host_.platform().fs = &*faulty_;
        host_.install();
        return *faulty_;
    }

    TestHost host_;
    std::optional<FaultyFs> faulty_;
};

TEST_F(ConfigUtility, TheNameIsTypedRightAfterTheFirstQuestion) {
    runUntilItWaits("Sysop");
    expectScreen("utility_question1.screen", consoleScreen());
}

TEST_F(ConfigUtility, TheProgramPathPromptFollowsTheExampleAndItsBlank) {
    runUntilItWaits(answersKeys({"Sysop", "C:", "G:"}) + "C:\\KESTIN");
    expectScreen("utility_question4.screen", consoleScreen());
}

TEST_F(ConfigUtility, TheBatchFileQuestionSharesTheRemovalScreen) {
    runUntilItWaits(answersKeys({"Sysop", "C:", "G:", "C:\\KESTIN", "G:\\FILES", "Y"}) + "FILE.BAT");
    expectScreen("utility_questions6_7.screen", consoleScreen());
}

TEST_F(ConfigUtility, AnUnquotedCommaIsRefusedAndTheRestMovesDown) {
    // The removal question is not printed again; the batch-file question comes
    // three rows lower than usual.
    runUntilItWaits(answersKeys({"Sysop", "C:", "G:", "C:\\KESTIN", "G:\\FILES", "Y,N", "Y"}));
    expectScreen("utility_redo.screen", consoleScreen());
}

TEST_F(ConfigUtility, TheSummaryShowsTheFileAsLoadedBack) {
    runUntilItWaits(answersKeys({"  sysop  ", "c:", "g:", "c:\\kestin", "g:\\files", "y", "file.bat", "20"}));
    expectScreen("utility_summary.screen", consoleScreen());
}

TEST(ConfigUtilityFile, WritesTheAnswersInFileOrder) {
    const struct {
        std::string_view name;
        std::vector<std::string_view> answers;
        std::string_view file;
    } kCases[] = {
        // Upper-cased but for the delay, which stays as typed; line 2 empty.
        {"lower case",
         {"sysop", "c:", "g:", "c:\\kestin", "g:\\files", "y", "file.bat", "&h14"},
         "SYSOP\r\n\r\nG:\r\nC:\r\nG:\\FILES\r\nC:\\KESTIN\r\nY\r\nFILE.BAT\r\n&h14\r\nEOF\r\n"},
        {"Enter alone", {"", "", "", "", "", "", "", ""}, "\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\nEOF\r\n"},
        // Quotes keep the blanks and the comma; the file holds the comma bare.
        {"quoted comma",
         {"\" Smith, John\"", "C:", "G:", "C:\\KESTIN", "G:\\FILES", "N", "", "15"},
         " SMITH, JOHN\r\n\r\nG:\r\nC:\r\nG:\\FILES\r\nC:\\KESTIN\r\nN\r\n\r\n15\r\nEOF\r\n"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        TestHost host;
        host.terminal().type(answersKeys(c.answers));
        EXPECT_THROW(runConfigurationUtility(), ScriptExhausted);
        closeAllFilesQuietly();
        EXPECT_EQ(std::string(c.file), readBytes(host.path("KESTIN.CFG")));
    }
}

TEST_F(ConfigUtility, AQuotedCommaShiftsTheLaterFieldsInTheSummary) {
    runUntilItWaits(answersKeys({"\"Smith, John\"", "C:", "G:", "C:\\KESTIN", "G:\\FILES", "Y", "FILE.BAT", "20"}));
    // Loaded back, the name splits at the comma: each later field takes the line
    // meant for the field before it, and the delay is the batch file's line.
    const Screen& s = consoleScreen();
    EXPECT_EQ("Your name => SMITH", rowText(s, 2));
    EXPECT_EQ("Drive letter where your tic files are located =>", rowText(s, 3));
    EXPECT_EQ("Drive letter where KESTIN is located => G:", rowText(s, 4));
    EXPECT_EQ("Full path to tic files => C:", rowText(s, 5));
    EXPECT_EQ("Full path to KESTIN program => G:\\FILES", rowText(s, 6));
    EXPECT_EQ("beginning of the desc. => C:\\KESTIN", rowText(s, 8));
    EXPECT_EQ("Batch file to run if installed => Y", rowText(s, 9));
    EXPECT_EQ("Delay between tic file display if configured => FILE.BAT", rowText(s, 10));
}

TEST(ConfigUtilityConfirmation, OnlyYConfirms) {
    constexpr struct {
        std::string_view answer;
        bool confirmed;
    } kAnswers[] = {{"Y", true}, {"y", true}, {"  y  ", true}, {"yes", false}, {"", false}, {"N", false}};
    for (const auto& c : kAnswers) {
        SCOPED_TRACE(c.answer);
        TestHost host;
        host.terminal().type(answersKeys(kTypical) + answerKeys(c.answer));
        EXPECT_THROW(runConfigurationUtility(), ScriptExhausted);
        closeAllFilesQuietly();
        const Screen& s = consoleScreen();
        if (c.confirmed) {
            EXPECT_EQ("Thanks for trying KESTIN  V2.01 Beta", rowText(s, 4));
        } else {
            // A new pass: the first question on a cleared screen, no default.
            EXPECT_EQ("Your Name?", rowText(s, 1));
            EXPECT_EQ("", rowText(s, 2));
            EXPECT_EQ(1, s.cursorRow);
            EXPECT_EQ(12, s.cursorColumn);
        }
    }
}

TEST_F(ConfigUtility, ASecondPassStartsFromEmptyAnswers) {
    // Rejected once, then Enter alone everywhere: nothing of the first pass
    // survives in the file or on the summary.
    runUntilItWaits(answersKeys(kTypical) + answerKeys("no") + answersKeys({"", "", "", "", "", "", "", ""}));
    EXPECT_EQ("\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\nEOF\r\n", configBytes());
    EXPECT_EQ("Your name =>", rowText(consoleScreen(), 2));
    EXPECT_EQ("Delay between tic file display if configured =>", rowText(consoleScreen(), 10));
}

TEST_F(ConfigUtility, TheClosingScreenWaitsForAKey) {
    runUntilItWaits(answersKeys(kTypical) + answerKeys("Y"));
    expectScreen("utility_closing.screen", consoleScreen());
}

TEST_F(ConfigUtility, EndsInTheProgramDirectoryLeavingTheClosingKeyUnread) {
    std::filesystem::create_directory(host_.path("KESTIN"));
    // F10 is no exit key here: typed into the name it is ignored, and as the
    // closing key it only ends the wait.
    const int code = exitCodeAfter("Sys<F10>op<Enter>" + answersKeys({"C:", "G:", "C:\\KESTIN", "G:\\FILES", "Y", "", "20"}) +
                                 answerKeys("Y"), "<F10>");
    EXPECT_EQ(0, code);
    EXPECT_EQ(1u, host_.terminal().pendingKeys());  // the closing key, for the shell
    EXPECT_EQ('C', currentDrive());
    EXPECT_EQ("\\KESTIN", currentDirectory('C'));
    EXPECT_EQ(host_.path("KESTIN"), std::filesystem::current_path());
    // The screen is cleared in light grey on black at the very end.
    const Screen& s = consoleScreen();
    EXPECT_EQ("", rowText(s, 4));
    EXPECT_EQ(0x07, s.at(1, 1).attr);
    EXPECT_EQ(0x07, consoleState().attribute);
    EXPECT_EQ(std::string_view("SYSOP\r\n"), configBytes().substr(0, 7));
    EXPECT_EQ("", host_.streams().output());
}

class ConfigUtilityReport : public ConfigUtility {
protected:
    // Standard output redirected: the report lands in the captured output and no
    // key prompt follows it.
    ConfigUtilityReport() : ConfigUtility(redirectedOutput()) {}
    static TestHostOptions redirectedOutput() {
        TestHostOptions options;
        options.outputIsConsole = false;
        return options;
    }
};

TEST_F(ConfigUtilityReport, AnEmptyProgramPathFailsOnlyAfterTheClosingKey) {
    const int code = exitCodeAfter(answersKeys({"", "", "", "", "", "", "", ""}) + answerKeys("Y"), "x");
    EXPECT_EQ(255, code);
    EXPECT_EQ(0, host_.streams().output().rfind("\r\nPath not found in line 50 of module KESTMAIN at address ", 0))
        << host_.streams().output();
    // The closing screen stays above the report, and the file was written.
    EXPECT_EQ("Any key to continue", rowText(consoleScreen(), 8));
    EXPECT_EQ("\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\nEOF\r\n", configBytes());
}

TEST_F(ConfigUtilityReport, AReadOnlySettingsFileEndsTheSaveAndStaysAsItWas) {
    const std::string old = "OLD\r\n\r\nG:\r\nC:\r\nG:\\\r\nC:\\\r\nN\r\n\r\n5\r\nEOF\r\n";
    writeBytes(host_.path("KESTIN.CFG"), old);
    setReadOnly(host_.path("KESTIN.CFG"), true);
    const int code = exitCodeAfter(answersKeys(kTypical));
    EXPECT_EQ(255, code);
    EXPECT_EQ(0, host_.streams().output().rfind("\r\nPath/File access error in line 50 of module KESTMAIN", 0))
        << host_.streams().output();
    EXPECT_EQ(old, configBytes());
    // No summary: the last question's screen is still shown.
    EXPECT_EQ("Delay in seconds Kestin will wait before display next TIC file", rowText(consoleScreen(), 1));
}

TEST_F(ConfigUtilityReport, AFullDiskLeavesTheOldSettingsFileIntact) {
    const std::string old = "OLD\r\n\r\nG:\r\nC:\r\nG:\\\r\nC:\\\r\nN\r\n\r\n5\r\nEOF\r\n";
    writeBytes(host_.path("KESTIN.CFG"), old);
    FaultyFs& faulty = injectFaults();
    // Nothing is written before the settings are saved, so the first write is
    // the save's.
    faulty.failOn(FsCall::Write, ENOSPC);
    const int code = exitCodeAfter(answersKeys(kTypical));
    EXPECT_TRUE(faulty.faultHappened());
    EXPECT_EQ(255, code);
    EXPECT_EQ(0, host_.streams().output().rfind("\r\nDisk full in line 50 of module KESTMAIN", 0))
        << host_.streams().output();
    EXPECT_EQ(old, configBytes());
    // No half-written file is left beside it.
    int entries = 0;
    for (const auto& entry : std::filesystem::directory_iterator(host_.root())) {
        EXPECT_EQ("KESTIN.CFG", entry.path().filename().string());
        ++entries;
    }
    EXPECT_EQ(1, entries);
}

}  // namespace
}  // namespace kestin
