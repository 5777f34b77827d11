// One run of the program owns its state: building a Program is the start afresh
// of every layer's part, and the run current before comes back when it goes.

#include "app/program.h"

#include <gtest/gtest.h>

#include <string>

#include "console/console.h"
#include "sys/directory.h"
#include "sys/drive_map.h"
#include "sys/fatal.h"
#include "sys/sys_part.h"
#include "sys/console_hooks.h"
#include "sys/text_file.h"
#include "tests/support/test_host.h"

namespace kestin {
namespace {

TEST(Program, EachRunStartsAfreshInEveryLayer) {
    TestHost host(reportToStandardOutput());
    setLineLabel(50);
    setColor(14, 1);
    printText("text", PrintEnding::EndLine);
    enableExitKey();
    const TextFile file = openForWriting("OPEN.TXT");
    appPart().settingsFile = file;
    appPart().settings.userName = "SYSOP";
    ASSERT_EQ("OPEN.TXT", findFirstFile("*.TXT"));

    host.install();

    EXPECT_EQ(10, lineLabel());
    EXPECT_EQ(7, consoleState().foreground);
    EXPECT_EQ(0, consoleState().background);
    EXPECT_EQ(1, consoleState().cursorRow);
    EXPECT_EQ(' ', consoleScreen().at(1, 1).glyph);
    EXPECT_FALSE(exitKeyState().exitKeyEnabled);
    EXPECT_FALSE(isOpen(file));
    EXPECT_EQ(TextFile{}, appPart().settingsFile);
    EXPECT_EQ(ViewerConfig{}, appPart().settings);
    // The search of the run before is gone: a next step has none to continue.
    EXPECT_EQ(255, exitCodeOf([] { findNextFile(); }));
    EXPECT_NE(std::string::npos, host.streams().output().find("\r\nIllegal function call in line 10 "));
}

TEST(Program, TheRunBeforeComesBackWhenOneBuiltInsideItEnds) {
    TestHost outer;
    setLineLabel(50);
    SysPart* outerServices = currentSysPart();
    {
        TestHost inner;
        EXPECT_NE(outerServices, currentSysPart());
        EXPECT_EQ(10, lineLabel());
    }
    EXPECT_EQ(outerServices, currentSysPart());
    EXPECT_EQ(50, lineLabel());
    EXPECT_EQ(&consoleHooks(), outerServices->console);
}

TEST(Program, TheConsoleInstallsItsHooksInTheServicesOfItsRun) {
    TestHost host;
    ASSERT_NE(nullptr, currentSysPart());
    EXPECT_NE(nullptr, currentSysPart()->console);
    EXPECT_EQ(currentSysPart()->console, &consoleHooks());
}

}  // namespace
}  // namespace kestin
