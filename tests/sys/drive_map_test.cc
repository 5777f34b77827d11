/*
 * Exercises a map from DOS drive letters to host directories: resolving names, changing drive and
 * directory, and installing the map from a string of letter=directory entries separated by
 * semicolons. The map, the current drive and each drive's current directory are reached through
 * free functions, so calls within a test build on the state left by earlier ones. The first
 * fixture starts each test with C and D installed. The second leaves that to its tests, since what
 * they check is the installation and how it picks the current drive from the process working
 * directory.
 */
#include "sys/drive_map.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "tests/sys/file_test_host.h"

namespace kestin {
namespace {

namespace fs = std::filesystem;

// Gives 'C' and /tmp/a as "C=/tmp/a". The letter becomes a string first, because adding a char to
// a literal would move a pointer instead of joining text.
std::string driveEntry(char letter, const fs::path& directory) {
    return std::string(1, letter) + "=" + directory.string();
}

// Drive C is the test's directory; drive D a second one beside it.
class DriveMapTest : public ::testing::Test {
protected:
    // The directories are made before any test changes into them, as changeDirectory refuses
    // missing ones. setUpDriveMap returns nullopt on success and a message otherwise. EXPECT is
    // used because the ASSERT macros return from the function, which a constructor does not allow.
    DriveMapTest() {
        fs::create_directories(host.path("fido/in"));
        EXPECT_EQ(std::nullopt, setUpDriveMap(driveEntry('C', host.root()) + ";" + driveEntry('D', other.path())));
    }

    FileTestHost host;
    TempDir other;
};

TEST_F(DriveMapTest, ResolvesNamesToFullDosNames) {
    changeDirectory("\\FIDO");
    // None of the files named need exist: resolving works on the text alone. A name without a dot
    // spills past eight characters into the extension, so ABCDEFGHIJ becomes ABCDEFGH.IJ, while
    // LONGNAMEXX.TIC has its own extension and simply loses the XX. "d:x.tic" starts from D's
    // current directory, the root, and not from C's \FIDO.
    constexpr struct {
        std::string_view name;
        std::string_view full;
    } kCases[] = {
        {"kestin.cfg", "C:\\FIDO\\KESTIN.CFG"},
        {"A.TIC   ", "C:\\FIDO\\A.TIC"},
        {"..\\X.TIC", "C:\\X.TIC"},
        {"\\A\\..\\..\\B.TXT", "C:\\B.TXT"},
        {".\\in\\y", "C:\\FIDO\\IN\\Y"},
        {"c:/fido/in/a.tic", "C:\\FIDO\\IN\\A.TIC"},
        {"ABCDEFGHIJ", "C:\\FIDO\\ABCDEFGH.IJ"},
        {"ABCDEFGHIJKLM", "C:\\FIDO\\ABCDEFGH.IJK"},
        {"NAME.LONGEXT", "C:\\FIDO\\NAME.LON"},
        {"LONGNAMEXX.TIC", "C:\\FIDO\\LONGNAME.TIC"},
        {"*.TIC", "C:\\FIDO\\*.TIC"},
        {"d:x.tic", "D:\\X.TIC"},
        {"D:\\", "D:\\"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.full, resolvePath(c.name, Inner{}));
    }
}

TEST_F(DriveMapTest, RefusesBadNamesAndUnknownDrives) {
    // A letter without a drive gives 68, a character not allowed in names 64; a second colon
    // counts as such a character. The literal with \x01 is split because the B would otherwise be
    // read as another hex digit of the escape.
    constexpr struct {
        std::string_view name;
        int error;
    } kCases[] = {
        {"Q:X.TIC", 68}, {"A+B.TIC", 64}, {"A,B", 64}, {"A;B", 64}, {"A<B", 64}, {"A=B", 64},
        {"A>B", 64},     {"A[B", 64},     {"A]B", 64}, {"A|B", 64}, {"A\"B", 64}, {"A\x01" "B", 64},
        {"C:Y:Z", 64},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.error, host.errorOf([&] { resolvePath(c.name, Inner{}); }));
    }
}

TEST_F(DriveMapTest, FullNamesAreLimitedTo129Characters) {
    // C:\ and a directory of 120 characters and \A.TXT make 129.
    EXPECT_EQ(129u, resolvePath("\\" + std::string(120, 'D') + "\\A.TXT", Inner{}).size());
    // One character more makes 3 + 121 + 1 + 5 = 130, which is refused.
    EXPECT_EQ(64, host.errorOf([] { resolvePath("\\" + std::string(121, 'D') + "\\A.TXT", Inner{}); }));
    // The current directory counts as well: C:\, 113 characters, \ and 12.
    fs::create_directories(host.path(std::string(113, 'd')));
    fs::create_directories(host.path(std::string(114, 'd')));
    changeDirectory("\\" + std::string(113, 'D'));
    EXPECT_EQ(129u, resolvePath("ABCDEFGH.TIC", Inner{}).size());
    changeDirectory("\\" + std::string(114, 'D'));
    EXPECT_EQ(64, host.errorOf([] { resolvePath("ABCDEFGH.TIC", Inner{}); }));
}

TEST_F(DriveMapTest, ChangeDriveTakesTheFirstCharacterOnly) {
    // An empty argument is accepted and changes nothing.
    changeDrive("");
    EXPECT_EQ('C', currentDrive());
    changeDrive("d:\\x");
    EXPECT_EQ('D', currentDrive());
    changeDrive("c");
    EXPECT_EQ('C', currentDrive());
    changeDrive("D:");
    EXPECT_EQ('D', currentDrive());
    // A character that is no letter gives 5, a letter without a drive 68. Neither moves the
    // current drive from D.
    EXPECT_EQ(5, host.errorOf([] { changeDrive("1:"); }));
    EXPECT_EQ(68, host.errorOf([] { changeDrive("Q"); }));
    EXPECT_EQ('D', currentDrive());
}

TEST_F(DriveMapTest, TheProcessWorkingDirectoryFollowsTheCurrentDriveAndDirectory) {
    changeDirectory("FIDO\\IN");
    EXPECT_EQ(host.path("fido/in"), fs::current_path());
    changeDrive("D");
    EXPECT_EQ(other.path(), fs::current_path());
    // Each drive keeps its own directory, so coming back to C returns to \FIDO\IN and not to the
    // root.
    changeDrive("C");
    EXPECT_EQ(host.path("fido/in"), fs::current_path());
    EXPECT_EQ("\\FIDO\\IN", currentDirectory('C'));
}

TEST_F(DriveMapTest, ChangeDirectoryRefusesTheEmptyPathAndMissingDirectories) {
    changeDirectory("FIDO");
    writeBytes(host.path("fido/file.txt"), "x");
    // Here even an unknown drive or a bad character gives 76, where resolvePath answers 68 or 64.
    // "IN " fails although IN exists: the trailing blank is not dropped as it is in resolvePath.
    constexpr struct {
        std::string_view path;
        int error;
    } kCases[] = {
        {"", 76}, {"NOWHERE", 76}, {"FILE.TXT", 76}, {"Q:\\", 76}, {"C:", 76}, {"IN\x01", 76}, {"IN ", 76},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(c.error, host.errorOf([&] { changeDirectory(c.path); }));
        EXPECT_EQ("\\FIDO", currentDirectory('C'));
    }
}

TEST_F(DriveMapTest, ChangeDirectoryOnAnotherDriveLeavesTheCurrentDrive) {
    fs::create_directories(other.path() / "files");
    changeDirectory("D:\\FILES");
    EXPECT_EQ('C', currentDrive());
    EXPECT_EQ("\\FILES", currentDirectory('D'));
    EXPECT_EQ("\\", currentDirectory('C'));
    // D's new directory is only remembered for now; the process moves there once D becomes the
    // current drive.
    EXPECT_EQ(host.root(), fs::current_path());
    changeDrive("D");
    EXPECT_EQ(other.path() / "files", fs::current_path());
}

TEST_F(DriveMapTest, ComponentsAreFoundCaseInsensitivelyExactSpellingFirst) {
    // in and iN differ only in case, so this needs a host file system that tells them apart.
    fs::create_directories(host.path("srv/Fido/in"));
    fs::create_directories(host.path("srv/Fido/iN"));
    fs::create_directories(host.path("srv/Fido/x/Deep"));
    changeDirectory("\\srv\\fido\\in");
    EXPECT_EQ(host.path("srv/Fido/in"), fs::current_path());
    // Without the exact spelling, the first variant in byte order: "iN" < "in".
    changeDirectory("C:\\SRV\\FIDO\\IN");
    EXPECT_EQ(host.path("srv/Fido/iN"), fs::current_path());
    changeDirectory("..\\X\\DEEP");
    EXPECT_EQ(host.path("srv/Fido/x/Deep"), fs::current_path());
    // The DOS name is reported in upper case, whatever the spelling on the host.
    EXPECT_EQ("\\SRV\\FIDO\\X\\DEEP", currentDirectory('C'));
}

TEST_F(DriveMapTest, DotDotNeverLeavesTheDrive) {
    changeDirectory("FIDO");
    changeDirectory("..\\..\\..");
    EXPECT_EQ("\\", currentDirectory('C'));
    EXPECT_EQ(host.root(), fs::current_path());
    EXPECT_EQ("C:\\A.TIC", resolvePath("..\\..\\A.TIC", Inner{}));
}

TEST_F(DriveMapTest, AccessDeniedWhileEnteringIs75) {
    // Running as root, a closed directory can still be entered: the denial the
    // host gives an ordinary user comes through the fault seam.
    host.faulty().failOn(FsCall::CanEnter, EACCES);
    EXPECT_EQ(75, host.errorOf([] { changeDirectory("FIDO"); }));
    // The denial hits FIDO, a component on the way to IN, and still has to surface as 75 and not
    // as a missing path.
    host.faulty().failOn(FsCall::PathInfo, EACCES, 0, "fido");
    EXPECT_EQ(75, host.errorOf([] { changeDirectory("FIDO\\IN"); }));
    // Other host errors keep their own numbers: ENOMEDIUM gives 71 and EIO 57.
    host.faulty().failOn(FsCall::PathInfo, ENOMEDIUM, 0, "fido");
    EXPECT_EQ(71, host.errorOf([] { changeDirectory("FIDO"); }));
    host.faulty().failOn(FsCall::PathInfo, EIO, 0, "fido");
    EXPECT_EQ(57, host.errorOf([] { changeDirectory("FIDO"); }));
    EXPECT_EQ("\\", currentDirectory('C'));
}

// Installs no map itself: the tests must set the working directory before calling setUpDriveMap,
// which reads it to choose the current drive.
class DriveMapSetUpTest : public ::testing::Test {
protected:
    FileTestHost host;
};

TEST_F(DriveMapSetUpTest, TheCurrentDriveIsTheDeepestHoldingTheWorkingDirectory) {
    fs::create_directories(host.path("srv/fido/in/x"));
    fs::create_directories(host.path("srv/fido/inbound"));
    fs::create_directory_symlink(host.path("srv/fido/in"), host.path("link"));
    // C and G both hold in/x, G more deeply. G is given through a symbolic link while the working
    // directory is its real path, so the two match only once the link is resolved.
    const std::string drives = driveEntry('C', host.root()) + ";" + driveEntry('G', host.path("link"));

    fs::current_path(host.path("srv/fido/in/x"));
    ASSERT_EQ(std::nullopt, setUpDriveMap(drives));
    EXPECT_EQ('G', currentDrive());
    EXPECT_EQ("\\X", currentDirectory('G'));
    EXPECT_EQ("\\", currentDirectory('C'));

    // G's directory does not hold a sibling whose name merely begins the same.
    fs::current_path(host.path("srv/fido/inbound"));
    ASSERT_EQ(std::nullopt, setUpDriveMap(drives));
    EXPECT_EQ('C', currentDrive());
    EXPECT_EQ("\\SRV\\FIDO\\INBOUND", currentDirectory('C'));
    // Installing again starts afresh: G was at \X under the previous map.
    EXPECT_EQ("\\", currentDirectory('G'));
}

TEST_F(DriveMapSetUpTest, OutsideEveryDriveTheCurrentDriveIsCAtItsRoot) {
    TempDir elsewhere;
    fs::create_directories(host.path("c"));
    fs::current_path(elsewhere.path());
    ASSERT_EQ(std::nullopt, setUpDriveMap(driveEntry('C', host.path("c")) + ";" + driveEntry('E', host.root())));
    EXPECT_EQ('C', currentDrive());
    EXPECT_EQ("\\", currentDirectory('C'));
    // The process is moved into C's directory, so that the working directory and the current drive
    // agree.
    EXPECT_EQ(host.path("c"), fs::current_path());
}

TEST_F(DriveMapSetUpTest, TheDefaultMapHasDriveCAtTheHostRoot) {
    ASSERT_EQ(std::nullopt, setUpDriveMap(""));
    EXPECT_EQ('C', currentDrive());
    std::string expected;
    // Builds the DOS form of the test's directory: /tmp/ab becomes \TMP\AB. Iterating an absolute
    // path yields "/" first, which must not add a component.
    for (const auto& part : host.root()) {
        if (part != "/") expected += "\\" + upperAscii(part.string());
    }
    EXPECT_EQ(expected, currentDirectory('C'));
    EXPECT_EQ(68, host.errorOf([] { changeDrive("D"); }));
}

TEST_F(DriveMapSetUpTest, BadEntriesAreReported) {
    writeBytes(host.path("plain.txt"), "x");
    // In order: no equals sign, a colon in its place, a digit as letter, two letters, a missing
    // directory, a plain file, and an empty directory after a valid entry, which spoils the whole
    // map.
    const std::string cases[] = {
        "G",
        "G:/srv",
        "1=" + host.root().string(),
        "GH=" + host.root().string(),
        "G=" + host.path("missing").string(),
        "G=" + host.path("plain.txt").string(),
        "C=" + host.root().string() + ";G=",
    };
    for (const std::string& drives : cases) {
        SCOPED_TRACE(drives);
        const std::optional<std::string> message = setUpDriveMap(drives);
        ASSERT_TRUE(message.has_value());
        EXPECT_NE(std::string::npos, message->find("KESTIN_DRIVES"));
    }
    // A bad map leaves the one in force alone; a good one with lower-case
    // letters and empty entries is taken.
    EXPECT_EQ('C', currentDrive());
    // Two drives may share one directory.
    EXPECT_EQ(std::nullopt, setUpDriveMap(";c=" + host.root().string() + ";;g=" + host.root().string() + ";"));
    changeDrive("G");
    EXPECT_EQ('G', currentDrive());
}

TEST_F(DriveMapSetUpTest, ABadMapEndsTheProgramAtInstallation) {
    TestHostOptions options;
    options.driveSpec = "G=/no/such/directory/here";
    // Installation is held back so that it runs inside exitCodeOf below, where the exit can be
    // observed.
    options.install = false;
    SysHost bad(options);
    EXPECT_EQ(255, exitCodeOf([&] { bad.install(); }));
    // Said in the system log too: in a tmux pane or under a service manager
    // standard error may be gone with the program.
    ASSERT_EQ(1u, bad.systemLog().lines().size());
    EXPECT_EQ(LogPriority::Error, bad.systemLog().lines()[0].priority);
    const std::string& line = bad.systemLog().lines()[0].text;
    // Position 0 means the line begins with this text.
    EXPECT_EQ(0u, line.find("ended: KESTIN_DRIVES")) << line;
    EXPECT_NE(std::string::npos, line.find("/no/such/directory/here")) << line;
}

}  // namespace
}  // namespace kestin
