/*
 * Pins how the nine settings are read from and saved to their text file, and how the delay text
 * becomes whole seconds. The file tests put raw bytes under a test host's root, call loadConfig or
 * saveConfig, and compare the fields or bytes that result. Calls expected to end the program run
 * inside exitCodeOf, and the test then looks for the message in the host's captured output. A load
 * leaves its file open in state shared by the program, so closeAllFiles must come before the same
 * file is loaded again or saved.
 */
#include "app/config.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/program.h"
#include "sys/fatal.h"
#include "sys/text_file.h"
#include "tests/support/faulty_fs.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_host.h"

namespace kestin {
namespace {

namespace fs = std::filesystem;

// GoogleTest builds a new fixture for each test, so each has its own host. Tests that need a fresh
// host per table row, or a changed file system before install, use plain TEST and build the host
// themselves.
class ConfigFileTest : public ::testing::Test {
protected:
    ConfigFileTest() : host_(reportToStandardOutput()) {}

    fs::path configPath() const { return host_.path(kConfigFileName); }
    void writeConfig(std::string_view bytes) { writeBytes(configPath(), bytes); }
    /// The fatal report line (without its CR LF), or "" when none was written.
    std::string report() {
        // The report is the text between the first CR LF and the next one, or the end of the
        // output. With CR LF at 0 and again at 20, it is the 18 characters from position 2; output
        // before the first CR LF is skipped.
        const std::string& out = host_.streams().output();
        const std::size_t start = out.find("\r\n");
        if (start == std::string::npos) return {};
        const std::size_t end = out.find("\r\n", start + 2);
        return out.substr(start + 2, end == std::string::npos ? std::string::npos : end - start - 2);
    }
    // Including " in line " ties the match to the whole message, so a longer message that merely
    // starts with the same words does not pass.
    bool reported(int number) {
        return report().starts_with(std::string(errorMessage(number)) + " in line ");
    }

    TestHost host_;
};

// The file as the configuration utility writes it, for the loading cases.
constexpr std::string_view kTypicalFile =
    "JANE OPERATOR\r\n\r\nG:\r\nC:\r\nG:\\FILES\r\nC:\\KESTIN\r\nY\r\nTOSS.BAT\r\n20\r\nEOF\r\n";

// The expected fields are given by position, in the order the items stand in the file; the second
// is the reserved one.
struct LoadCase {
    std::string_view name;
    std::string_view file;
    ViewerConfig expected;
};

// Items end at a comma as well as at a line end. "SMITH, JOHN" therefore fills the first two
// fields, the empty second line becomes the third, and the ninth item is TOSS.BAT, so the 20 is
// never read. Likewise "1,5" gives 1 as the ninth item and leaves the 5 behind. The end marker is
// not needed, since reading stops after nine items.
const LoadCase kLoadCases[] = {
    {"as written", kTypicalFile,
     {"JANE OPERATOR", "", "G:", "C:", "G:\\FILES", "C:\\KESTIN", "Y", "TOSS.BAT", "20"}},
    {"empty reserved, batch and delay lines",
     "JANE\r\n\r\nG:\r\nC:\r\nG:\\FILES\r\nC:\\KESTIN\r\nN\r\n\r\n\r\nEOF\r\n",
     {"JANE", "", "G:", "C:", "G:\\FILES", "C:\\KESTIN", "N", "", ""}},
    {"blanks around values are dropped, a leading tab too",
     "  JANE  \r\n\r\n\tG:\r\nC:\r\n   C:\\KESTIN   \r\nC:\\KESTIN\r\n Y \r\n\r\n 3 \r\nEOF\r\n",
     {"JANE", "", "G:", "C:", "C:\\KESTIN", "C:\\KESTIN", "Y", "", "3"}},
    {"a comma in the name shifts every later field by one",
     "SMITH, JOHN\r\n\r\nG:\r\nC:\r\nG:\\FILES\r\nC:\\KESTIN\r\nY\r\nTOSS.BAT\r\n20\r\nEOF\r\n",
     {"SMITH", "JOHN", "", "G:", "C:", "G:\\FILES", "C:\\KESTIN", "Y", "TOSS.BAT"}},
    {"a decimal comma in the pause leaves the digit before it",
     "JANE\r\n\r\nG:\r\nC:\r\nG:\\FILES\r\nC:\\KESTIN\r\nY\r\n\r\n1,5\r\nEOF\r\n",
     {"JANE", "", "G:", "C:", "G:\\FILES", "C:\\KESTIN", "Y", "", "1"}},
    {"nine lines without the end marker",
     "JANE\r\n\r\nG:\r\nC:\r\nG:\\FILES\r\nC:\\KESTIN\r\nY\r\n\r\n20\r\n",
     {"JANE", "", "G:", "C:", "G:\\FILES", "C:\\KESTIN", "Y", "", "20"}},
    {"the ninth line without a line end",
     "JANE\r\n\r\nG:\r\nC:\r\nG:\\FILES\r\nC:\\KESTIN\r\nY\r\n\r\n20",
     {"JANE", "", "G:", "C:", "G:\\FILES", "C:\\KESTIN", "Y", "", "20"}},
    {"lines after the marker are never read",
     "JANE\r\n\r\nG:\r\nC:\r\nG:\\FILES\r\nC:\\KESTIN\r\nY\r\n\r\n20\r\nEOF\r\n\"unclosed\r\n\x1A",
     {"JANE", "", "G:", "C:", "G:\\FILES", "C:\\KESTIN", "Y", "", "20"}},
    {"a quoted value keeps its comma and blanks",
     "\"SMITH, JOHN \"\r\n\r\nG:\r\nC:\r\nG:\\FILES\r\nC:\\KESTIN\r\nY\r\n\r\n20\r\nEOF\r\n",
     {"SMITH, JOHN ", "", "G:", "C:", "G:\\FILES", "C:\\KESTIN", "Y", "", "20"}},
    {"a lower-case y stays lower case",
     "JANE\r\n\r\nG:\r\nC:\r\nG:\\FILES\r\nC:\\KESTIN\r\ny\r\n\r\n20\r\nEOF\r\n",
     {"JANE", "", "G:", "C:", "G:\\FILES", "C:\\KESTIN", "y", "", "20"}},
};

TEST_F(ConfigFileTest, LoadsNineItemsInFileOrder) {
    for (const LoadCase& c : kLoadCases) {
        SCOPED_TRACE(c.name);
        writeConfig(c.file);
        EXPECT_EQ(c.expected, loadConfig());
        // The load leaves the file open, and the next row rewrites and loads the same path.
        closeAllFiles();
    }
}

TEST_F(ConfigFileTest, LoadingLeavesTheFileOpenUntilFilesAreClosed) {
    writeConfig(kTypicalFile);
    loadConfig();
    // A copy of the handle is kept to show that closing ends the open state but leaves the stored
    // handle value unchanged.
    const TextFile file = appPart().settingsFile;
    ASSERT_TRUE(isOpen(file));
    EXPECT_TRUE(fullNameOf(file).ends_with("\\KESTIN.CFG")) << fullNameOf(file);
    closeAllFiles();
    EXPECT_FALSE(isOpen(file));
    EXPECT_EQ(file, appPart().settingsFile);
    // Closing it again, as the removal filter does, is no error.
    closeFile(appPart().settingsFile);
}

TEST_F(ConfigFileTest, EachLoadOpensTheFileAfresh) {
    writeConfig(kTypicalFile);
    loadConfig();
    const TextFile first = appPart().settingsFile;
    closeAllFiles();
    writeConfig("OTHER\r\n\r\nD:\r\nD:\r\nD:\\TIC\r\nD:\\\r\nN\r\n\r\n5\r\nEOF\r\n");
    EXPECT_EQ("OTHER", loadConfig().userName);
    // The first file is already closed here, so this shows that the second load did not get the
    // old handle value back; a stale copy cannot be mistaken for the new file.
    EXPECT_NE(first, appPart().settingsFile);
    EXPECT_TRUE(isOpen(appPart().settingsFile));
}

TEST_F(ConfigFileTest, MissingFileEndsTheProgramWithFileNotFound) {
    EXPECT_EQ(255, exitCodeOf([] { loadConfig(); }));
    EXPECT_TRUE(reported(53)) << report();
}

struct ShortCase {
    std::string_view name;
    std::string_view file;
};

// Each file yields fewer than nine items. The eight-line one ends with an empty batch line, which
// still counts as an item, so the ninth read fails; the Ctrl-Z one yields four. In a literal, \x
// takes all hex digits that follow: \x1A stops here because G is not one, but a text starting with
// C would be swallowed into the escape.
const ShortCase kShortFiles[] = {
    {"eight lines", "JANE\r\n\r\nG:\r\nC:\r\nG:\\FILES\r\nC:\\KESTIN\r\nY\r\n\r\n"},
    {"an empty file", ""},
    {"line feeds alone run the lines together",
     "JANE\n\nG:\nC:\nG:\\FILES\nC:\\KESTIN\nY\n\n20\nEOF\n"},
    {"a Ctrl-Z ends the data", "JANE\r\n\r\nG:\r\nC:\r\n\x1AG:\\FILES\r\nC:\\KESTIN\r\nY\r\n\r\n20\r\n"},
};

TEST(ConfigFile, TooFewItemsEndTheProgramWithInputPastEndOfFile) {
    for (const ShortCase& c : kShortFiles) {
        SCOPED_TRACE(c.name);
        // A new host per row keeps the report of one ended program out of the output searched for
        // the next.
        TestHost host(reportToStandardOutput());
        writeBytes(host.path(kConfigFileName), c.file);
        EXPECT_EQ(255, exitCodeOf([] { loadConfig(); }));
        EXPECT_NE(std::string::npos, host.streams().output().find("\r\nInput past end of file in line "))
            << host.streams().output();
    }
}

// Each read of the nine carries its own failure point, so the address in the
// report tells which item was missing.
TEST(ConfigFile, LineFeedOnlyFileFailsAtTheSecondItem) {
    // Returns the report from " at address " onward, so two failures can be compared by place
    // without knowing the address itself.
    auto addressOfFailure = [](std::string_view file) {
        TestHost host(reportToStandardOutput());
        writeBytes(host.path(kConfigFileName), file);
        EXPECT_EQ(255, exitCodeOf([] { loadConfig(); }));
        const std::string& out = host.streams().output();
        const std::size_t at = out.find(" at address ");
        return at == std::string::npos ? std::string() : out.substr(at);
    };
    const std::string lineFeedsOnly = addressOfFailure("JANE\n\nG:\nC:\nG:\\FILES\nC:\\KESTIN\nY\n\n20\nEOF\n");
    const std::string oneLine = addressOfFailure("JANE\r\n");
    const std::string eightLines = addressOfFailure("JANE\r\n\r\nG:\r\nC:\r\nG:\\FILES\r\nC:\\KESTIN\r\nY\r\n\r\n");
    // Without this check, two reports lacking an address would both give empty strings and pass as
    // equal.
    ASSERT_FALSE(lineFeedsOnly.empty());
    // Line feeds do not end an item, so the first read takes the entire file and the second finds
    // nothing, just as after "JANE" alone. The eight-line file gets as far as the ninth read.
    EXPECT_EQ(oneLine, lineFeedsOnly);
    EXPECT_NE(eightLines, lineFeedsOnly);
}

TEST_F(ConfigFileTest, SavesTenLinesUpperCasedButThePause) {
    // é is 0x82 in code page 437 and becomes É (0x90); the pause keeps its
    // lower-case exponent; the reserved field is never written.
    const ViewerConfig config{"jos\x82 smith", "not written", "g:",      "c:",  "g:\\files",
                              "c:\\kestin",     "y",           "toss.bat", "1e1"};
    saveConfig(config);
    EXPECT_EQ(std::string("JOS\x90 SMITH\r\n\r\nG:\r\nC:\r\nG:\\FILES\r\nC:\\KESTIN\r\nY\r\nTOSS.BAT\r\n1e1\r\nEOF\r\n"),
              readBytes(configPath()));
}

TEST_F(ConfigFileTest, SavedEmptyFieldsLoadBackEmptyAndPauseFifteenSeconds) {
    saveConfig({"jane", "", "g:", "c:", "g:\\files", "c:\\kestin", "n", "", ""});
    EXPECT_EQ(std::string("JANE\r\n\r\nG:\r\nC:\r\nG:\\FILES\r\nC:\\KESTIN\r\nN\r\n\r\n\r\nEOF\r\n"),
              readBytes(configPath()));
    const ViewerConfig loaded = loadConfig();
    EXPECT_EQ((ViewerConfig{"JANE", "", "G:", "C:", "G:\\FILES", "C:\\KESTIN", "N", "", ""}), loaded);
    // The empty delay stays empty in the file and in the loaded settings; the default of 15
    // appears when the text is converted.
    EXPECT_EQ(15, delaySeconds(loaded.delay));
}

TEST_F(ConfigFileTest, SavingReplacesTheWholeOldFile) {
    // The old file is far longer than the new one, so writing over it without cutting it off would
    // leave a tail of x.
    writeConfig(std::string(2000, 'x') + "\r\n");
    saveConfig({"A", "", "C:", "C:", "C:\\", "C:\\", "N", "", "1"});
    EXPECT_EQ(std::string("A\r\n\r\nC:\r\nC:\r\nC:\\\r\nC:\\\r\nN\r\n\r\n1\r\nEOF\r\n"), readBytes(configPath()));
}

// ---- The save replaces the file whole or not at all ----

const ViewerConfig kNewSettings{"new", "", "d:", "d:", "d:\\tic", "d:\\", "y", "", "3"};
// This is kNewSettings as saved: upper-cased, with an empty second line and the end marker. Change
// both together.
constexpr std::string_view kNewBytes = "NEW\r\n\r\nD:\r\nD:\r\nD:\\TIC\r\nD:\\\r\nY\r\n\r\n3\r\nEOF\r\n";
constexpr std::string_view kOldBytes = "OLD\r\n\r\nC:\r\nC:\r\nC:\\TIC\r\nC:\\\r\nN\r\n\r\n20\r\nEOF\r\n";

struct WriteFault {
    std::string_view name;
    FsCall call;
    int hostError;
    std::string_view message;
};

// The flush row fails after the writes have succeeded, so it shows that the old file is not
// replaced until the new bytes have been flushed. ENOSPC and EDQUOT share one message.
const WriteFault kWriteFaults[] = {
    {"full disk", FsCall::Write, ENOSPC, "Disk full"},
    {"write fault", FsCall::Write, EIO, "Device fault"},
    {"flush to disk fails", FsCall::Sync, EIO, "Device fault"},
    {"quota", FsCall::Write, EDQUOT, "Disk full"},
};

TEST(ConfigSave, FailedWriteLeavesTheOldFileAndNoTemporaryFile) {
    for (const WriteFault& c : kWriteFaults) {
        SCOPED_TRACE(c.name);
        TestHostOptions options = reportToStandardOutput();
        // Installation is held back so that the wrapper can take the real file system first and
        // then stand in its place when install() runs.
        options.install = false;
        TestHost host(options);
        FaultyFs faulty(*host.platform().fs);
        host.platform().fs = &faulty;
        host.install();
        writeBytes(host.path(kConfigFileName), kOldBytes);
        faulty.failOn(c.call, c.hostError);

        EXPECT_EQ(255, exitCodeOf([] { saveConfig(kNewSettings); }));
        // Shows that the armed call was really reached, so the exit code does not come from some
        // other failure.
        EXPECT_TRUE(faulty.faultHappened());
        EXPECT_NE(std::string::npos, host.streams().output().find("\r\n" + std::string(c.message) + " in line "))
            << host.streams().output();
        EXPECT_EQ(std::string(kOldBytes), readBytes(host.path(kConfigFileName)));
        EXPECT_EQ(std::vector<std::string>{kConfigFileName}, namesIn(host.root()));
    }
}

// The new file stands under its name, but its directory did not reach the
// disk: the save is not done, and the program says why.
TEST(ConfigSave, AFailedFlushOfTheDirectoryAfterTheRenameEndsWithItsReport) {
    TestHostOptions options = reportToStandardOutput();
    options.install = false;
    TestHost host(options);
    FaultyFs faulty(*host.platform().fs);
    host.platform().fs = &faulty;
    host.install();
    writeBytes(host.path(kConfigFileName), kOldBytes);
    faulty.failOn(FsCall::SyncDirectory, EIO);
    EXPECT_EQ(255, exitCodeOf([] { saveConfig(kNewSettings); }));
    EXPECT_TRUE(faulty.faultHappened());
    EXPECT_NE(std::string::npos, host.streams().output().find("\r\nDevice fault in line ")) << host.streams().output();
    // The old bytes are not expected here, because the rename has already happened; what matters
    // is that no second name remains.
    EXPECT_EQ(std::vector<std::string>{kConfigFileName}, namesIn(host.root()));
}

TEST_F(ConfigFileTest, ReadOnlyFileFailsBeforeAnythingIsWritten) {
    writeConfig(kOldBytes);
    // On POSIX systems a rename needs write permission on the directory, not on the file it
    // replaces, so the read-only mark must be respected separately.
    setReadOnly(configPath(), true);
    EXPECT_EQ(255, exitCodeOf([] { saveConfig(kNewSettings); }));
    EXPECT_TRUE(reported(75)) << report();
    EXPECT_EQ(std::string(kOldBytes), readBytes(configPath()));
    EXPECT_EQ(std::vector<std::string>{kConfigFileName}, namesIn(host_.root()));
}

TEST_F(ConfigFileTest, FileOpenInTheProgramFailsWithFileAlreadyOpen) {
    writeConfig(kOldBytes);
    loadConfig();   // leaves it open
    EXPECT_EQ(255, exitCodeOf([] { saveConfig(kNewSettings); }));
    EXPECT_TRUE(reported(55)) << report();
    EXPECT_EQ(std::string(kOldBytes), readBytes(configPath()));
}

TEST_F(ConfigFileTest, ExistingLowerCaseFileKeepsItsName) {
    // The name differs from kConfigFileName in case. A save that created its own spelling would
    // leave two names on a case-sensitive file system.
    writeBytes(host_.path("kestin.cfg"), kOldBytes);
    saveConfig(kNewSettings);
    EXPECT_EQ(std::vector<std::string>{"kestin.cfg"}, namesIn(host_.root()));
    EXPECT_EQ(std::string(kNewBytes), readBytes(host_.path("kestin.cfg")));
}

TEST_F(ConfigFileTest, SymbolicLinkIsFollowedAndKept) {
    fs::create_directory(host_.path("shared"));
    writeBytes(host_.path("shared/node.cfg"), kOldBytes);
    // Renaming a new file onto the link would replace the link itself. The checks cover both
    // directories, so a temporary file left in either would show.
    fs::create_symlink(host_.path("shared/node.cfg"), configPath());
    saveConfig(kNewSettings);
    EXPECT_TRUE(fs::is_symlink(configPath()));
    EXPECT_EQ(std::string(kNewBytes), readBytes(host_.path("shared/node.cfg")));
    EXPECT_EQ(std::vector<std::string>{"node.cfg"}, namesIn(host_.path("shared")));
    EXPECT_EQ((std::vector<std::string>{kConfigFileName, "shared"}), namesIn(host_.root()));
}

TEST_F(ConfigFileTest, PermissionBitsAreKept) {
    writeConfig(kOldBytes);
    // A replacement file starts with permission bits of its own, so the old ones have to be
    // carried over.
    fs::permissions(configPath(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    saveConfig(kNewSettings);
    EXPECT_EQ(fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read,
              fs::status(configPath()).permissions() & fs::perms::mask);
    EXPECT_EQ(std::string(kNewBytes), readBytes(configPath()));
}

// Where the directory takes no new file but the file itself may be written,
// the file is written in place, as a save always could.
TEST(ConfigSave, DirectoryWithoutRoomForATemporaryFileIsWrittenInPlace) {
    TestHostOptions options = reportToStandardOutput();
    options.install = false;
    TestHost host(options);
    FaultyFs faulty(*host.platform().fs);
    host.platform().fs = &faulty;
    host.install();
    writeBytes(host.path(kConfigFileName), kOldBytes);
    // Creating the temporary file is refused, yet saveConfig is called without exitCodeOf: it must
    // return normally with the new bytes in place.
    faulty.failOn(FsCall::CreateTemporary, EACCES);
    saveConfig(kNewSettings);
    EXPECT_TRUE(faulty.faultHappened());
    EXPECT_EQ(std::string(kNewBytes), readBytes(host.path(kConfigFileName)));
    EXPECT_EQ(std::vector<std::string>{kConfigFileName}, namesIn(host.root()));
}

struct DelayCase {
    std::string_view delay;
    std::optional<std::int32_t> seconds;   ///< nullopt: error 6
};

// Halves go to the even neighbour: 2.5 gives 2 and 3.5 gives 4. Single precision cannot hold
// 16777217, which becomes 16777216. 2147483520 is the largest such value below 2^31, while
// 2147483647 rounds up to 2^31 and overflows. Empty text and one blank mean 15, but two blanks
// give 0. A blank between digits is skipped, so "1 5" is 15.
const DelayCase kDelays[] = {
    {"20", 20},        {"", 15},          {" ", 15},
    {"  ", 0},         {"2.5", 2},        {"3.5", 4},
    {"0.5", 0},        {"1.5", 2},        {"0", 0},
    {"abc", 0},        {"12abc", 12},     {"-1", -1},
    {"-2.5", -2},      {"&H10", 16},      {"1 5", 15},
    {"16777217", 16777216},               {"2147483520", 2147483520},
    {"2147483647", std::nullopt},         {"1E40", std::nullopt},
    {"-3E9", std::nullopt},
};

TEST(DelaySeconds, RoundsThroughSinglePrecisionHalvesToEven) {
    for (const DelayCase& c : kDelays) {
        SCOPED_TRACE(std::string("delay \"") + std::string(c.delay) + "\"");
        TestHost host(reportToStandardOutput());
        if (c.seconds) {
            EXPECT_EQ(*c.seconds, delaySeconds(std::string(c.delay)));
        } else {
            // Set from inside the lambda so that, if the conversion wrongly returns, the failure
            // message shows the value it gave.
            std::int32_t got = 0;
            EXPECT_EQ(255, exitCodeOf([&] { got = delaySeconds(std::string(c.delay)); })) << got;
            EXPECT_NE(std::string::npos, host.streams().output().find("\r\nOverflow in line "))
                << host.streams().output();
        }
    }
}

}  // namespace
}  // namespace kestin
