#include "app/config_utility.h"

#include <string>
#include <string_view>

#include "app/config.h"
#include "app/print.h"
#include "console/console.h"
#include "console/item_input.h"
#include "sys/drive_map.h"
#include "sys/fatal.h"
#include "sys/text.h"
#include "sys/text_file.h"

namespace kestin {
namespace {

// The eight questions, one or two to a screen. Each answer is kept as the
// prompt returns it: trimmed unless quoted, in the case it was typed; the file
// upper-cases it when it is written. The program drive and path are asked
// before the TIC drive and path, although the file holds them the other way.
ViewerConfig askQuestions() {
    ViewerConfig answers;

    printText("Your Name", PrintEnding::StayOnLine);
    answers.userName = promptItem();

    clearScreen();
    printLine("Drive letter where KESTIN is located");
    printLine("Example: C:");
    answers.programDrive = promptItem();

    clearScreen();
    printLine("Drive letter where your tic files are located");
    printLine("Example: G:");
    answers.ticDrive = promptItem();

    clearScreen();
    printLine("Full path to where KESTIN is installed.");
    printText("Example: C:\\KESTIN ", PrintEnding::StayOnLine);
    answers.programPath = promptItem();

    clearScreen();
    printLine("Full path where your Tic Files are stored");
    printLine("EXAMPLE: G:\\FILES");
    answers.ticPath = promptItem();

    clearScreen();
    printLine("Do you want tic files which contain certain ascii characters");
    printLine("in the beginning of the description removed ?");
    printLine("Some tic programs can hang if certain characters exist");
    printLine("If set to( Y ) a log file is created to record ");
    printLine("which tic files were removed (Y/N)");
    answers.removeFlag = promptItem();

    // The batch-file question shares the screen with the removal question and
    // follows directly under its answer (lower still after a "Redo from start").
    printLine("Here you can have Kestin exit and run an");
    printLine("external batch file, which can process");
    printLine("your tic files or any other program. ");
    printLine("Example: FILE.BAT  If you do not want");
    printLine("to use this option then leave this line blank");
    answers.batchFile = promptItem();

    clearScreen();
    printLine("Delay in seconds Kestin will wait before display next TIC file");
    printLine("20 in this field would be a 20 second delay");
    answers.delay = promptItem();

    return answers;
}

// One row of the summary: the label in light green, the value in yellow. An
// empty value leaves the label alone on its row.
void showSetting(std::string_view label, const std::string& value) {
    setColor(10, 0);
    printText(label, PrintEnding::StayOnLine);
    setColor(14, 0);
    printLine(value);
}

// What the file holds now, read back from it, so that an answer that split at a
// quoted comma shows its fields shifted exactly as the viewer will load them.
void showSummary(const ViewerConfig& loaded) {
    clearScreen();
    setColor(13, 0);
    printLine("This is what you have entered");
    showSetting("Your name => ", loaded.userName);
    showSetting("Drive letter where your tic files are located => ", loaded.ticDrive);
    showSetting("Drive letter where KESTIN is located => ", loaded.programDrive);
    showSetting("Full path to tic files => ", loaded.ticPath);
    showSetting("Full path to KESTIN program => ", loaded.programPath);
    setColor(10, 0);
    printLine("Keep tic files that contain ascii charaters in the");
    showSetting("beginning of the desc. => ", loaded.removeFlag);
    showSetting("Batch file to run if installed => ", loaded.batchFile);
    showSetting("Delay between tic file display if configured => ", loaded.delay);
    printLine("");
    setColor(13, 0);
    printLine("Is this correct ? Y/N ");
}

// The closing screen, then the move to the program directory the operator
// configured. A program drive or path that cannot be used ends the program
// here, after the key press, with the file already written.
[[noreturn]] void closeUtility(const ViewerConfig& loaded) {
    clearScreen();
    setColor(3, 0);
    printLine("");
    printLine("");
    printLine("");
    printLine("Thanks for trying KESTIN  V2.01 Beta");
    setColor(9, 0);
    printLine("");
    printLine("");
    printLine("");
    printLine("Any key to continue");
    // The exit key is never armed here, so the key that ends this wait is left
    // unread: the shell receives it as typed input once the program has ended.
    waitSeconds(0);

    changeDrive(loaded.programDrive);
    changeDirectory(loaded.programPath);
    closeAllFiles();
    setColor(7, 0);
    clearScreen();
    endProgram();
}

}  // namespace

void runConfigurationUtility() {
    // Every report from the utility names the section that begins with the
    // loading of the settings.
    setLineLabel(kSettingsLabel);
    for (;;) {
        // Closing all files also closes the copy of KESTIN.CFG that the previous
        // pass loaded back. Nothing is carried over from that pass.
        closeAllFiles();
        clearScreen();
        setColor(7, 0);

        const ViewerConfig answers = askQuestions();
        // Written and read back in the directory the program was started in.
        saveConfig(answers);
        const ViewerConfig loaded = loadConfig();

        showSummary(loaded);
        if (upperCase(promptItem()) == "Y") closeUtility(loaded);
    }
}

}  // namespace kestin
