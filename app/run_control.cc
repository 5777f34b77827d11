#include "app/run_control.h"

#include <array>
#include <string>
#include <string_view>

#include "app/config.h"
#include "app/config_utility.h"
#include "app/print.h"
#include "app/program.h"
#include "app/tic_viewer.h"
#include "console/console.h"
#include "console/item_input.h"
#include "platform/cp437.h"
#include "sys/command.h"
#include "sys/drive_map.h"
#include "sys/fatal.h"
#include "sys/text.h"
#include "sys/text_file.h"

namespace kestin {

namespace {

// The logo: five lines of 51 characters in blue on light grey, from column 15
// on rows 9 to 13. Kept here in UTF-8 for reading; shown as code page 437.
constexpr std::array<std::string_view, 5> kLogoUtf8 = {
    " ┌───────────────────────────────────────────────┐ ",
    " │      ║ ╔╝   ╔══   ╔══   ══╦══   ╦   ╔╗ ║      │ ",
    " │      ╠═╣    ╠═    ╚═╗     ║     ║   ║╚╗║      │ ",
    " │      ║ ╚╗   ╚══   ══╝     ║     ╩   ║ ╚╝      │ ",
    " └───────────────────────────────────────────────┘ ",
};
constexpr std::string_view kCredit = "FidoNet TIC file viewer";
constexpr std::string_view kVersion = "Version 2.01 wide beta";

constexpr std::array<std::string_view, 6> kHelpLines = {
    "Kestin command line options:",
    " ",
    "KESTIN    Runs program in automatic mode",
    "KESTIN M  Runs program in manual mode",
    "KESTIN C  Runs the Kestin configuration utility",
    "KESTIN ?  Displays this help screen",
};

void emptyLine() { printText("", PrintEnding::EndLine); }

void enterProgramDirectory() {
    changeDrive(appPart().settings.programDrive);
    changeDirectory(appPart().settings.programPath);
}

[[noreturn]] void showHelp() {
    clearScreen();
    setColor(14, 0);
    for (std::string_view line : kHelpLines) printText(line, PrintEnding::EndLine);
    // What the system shows next comes in white.
    setColor(15, 0);
    endProgram();
}

void showBanner() {
    static const std::array<std::string, 5> logo = [] {
        std::array<std::string, 5> lines;
        for (std::size_t i = 0; i < lines.size(); ++i) lines[i] = cp437FromUtf8(kLogoUtf8[i]);
        return lines;
    }();

    clearScreen();
    for (int i = 0; i < 8; ++i) emptyLine();
    for (const std::string& line : logo) {
        setColor(15, 0);
        tab(15);
        setColor(1, 15);
        printText(line, PrintEnding::EndLine);
    }
    waitSeconds(1);
    setColor(14, 0);
    emptyLine();
    emptyLine();
    tab(31);
    printText(kCredit, PrintEnding::EndLine);
    tab(32);
    printText(kVersion, PrintEnding::EndLine);
    waitSeconds(5);
}

/// Loads the settings, arms the exit key, runs the batch file and shows the
/// TIC files: one cycle's work up to the end of its final pause.
void doCycle(StartMode mode) {
    setLineLabel(kSettingsLabel);
    appPart().settings = loadConfig();
    enableExitKey();
    setExitHandler(exitProgram);
    enterProgramDirectory();
    const std::string batchFile = upperCase(appPart().settings.batchFile);
    if (!batchFile.empty()) runCommand(batchFile);
    viewTicFiles(appPart().settings, mode);
}

void showAutomaticEnd() {
    clearScreen();
    setColor(2, 0);
    tab(28);
    // The zone move takes the text on to column 29.
    printText("", PrintEnding::NextZone);
    printText("Thats All Today", PrintEnding::EndLine);
    waitSeconds(5);
}

/// Asks until the answer is Y (start over) or N (the exit screen); any other
/// answer, the empty one too, redraws the question.
void askToRunAgain() {
    for (;;) {
        clearScreen();
        setColor(3, 0);
        emptyLine();
        emptyLine();
        tab(28);
        printText("Thats All Today", PrintEnding::EndLine);
        tab(24);
        printText("Run program again (Y/N)", PrintEnding::StayOnLine);
        const std::string answer = upperCase(promptItem());
        if (answer == "Y") return;
        if (answer == "N") exitProgram();
    }
}

}  // namespace

StartMode modeFor(const std::string& argument) {
    if (argument.empty()) return StartMode::Automatic;
    if (argument == "C") return StartMode::ConfigurationUtility;
    if (argument == "M") return StartMode::Manual;
    return StartMode::Help;
}

void runProgram() {
    // A fresh start: no settings are kept from an earlier start in the same run.
    appPart().settings = ViewerConfig{};
    clearScreen();
    // Automatic mode never ends by itself: every cycle comes back here, so the
    // cycles follow each other in this loop rather than nesting.
    for (;;) {
        setLineLabel(kCycleStartLabel);
        closeAllFiles();
        const StartMode mode = modeFor(upperCase(commandLineText()));
        if (mode == StartMode::ConfigurationUtility) {
            setLineLabel(kSettingsLabel);
            runConfigurationUtility();
        }
        if (mode == StartMode::Help) {
            setLineLabel(kSettingsLabel);
            showHelp();
        }

        showBanner();
        doCycle(mode);
        if (mode == StartMode::Automatic) {
            showAutomaticEnd();
        } else {
            askToRunAgain();
        }

        // Start over, from the program directory: the next cycle reads the
        // settings there.
        clearScreen();
        enterProgramDirectory();
        closeAllFiles();
    }
}

void exitProgram() {
    // The exit routine belongs to the section after the loading of the
    // settings, also when F10 cuts into a later cycle's banner.
    setLineLabel(kSettingsLabel);
    clearScreen();
    closeAllFiles();
    enterProgramDirectory();
    setColor(11, 0);
    tab(28);
    printText("Thanks for using Kestin!", PrintEnding::EndLine);
    // The system prompt comes on row 2 in light grey.
    setColor(7, 0);
    endProgram();
}

}  // namespace kestin
