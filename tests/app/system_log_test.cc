// The dated traces in the system log: each removal of the filter and each
// fatal end, one line each, seen through the host's log in memory.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/bad_description.h"
#include "app/config.h"
#include "app/tic_viewer.h"
#include "console/console.h"
#include "sys/fatal.h"
#include "sys/text_file.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_host.h"
#include "tests/support/tic_files.h"

namespace kestin {
namespace {

namespace fs = std::filesystem;

/// Drive C with C:\TIC as the TIC directory, removal on.
ViewerConfig settings() { return {"SYSOP", "", "C:", "C:", "C:\\TIC", "C:\\", "Y", "", "1"}; }

/// One automatic cycle: 0 when it ran through, else the exit code of its end.
int viewOnce() {
    return exitCodeOf([] {
        viewTicFiles(settings(), StartMode::Automatic);
        endProgram();
    });
}

/// A TIC file whose fifth and sixth items are `item5` and `item6`.
std::string ticWith(std::string_view item5, std::string_view item6) {
    return crlfLines({"Area ADS", "Origin 2:2432/711", "From 2:2432/711", "File ADS.ZIP", item5, item6, "Size 10"});
}

std::vector<std::string> sorted(std::vector<std::string> lines) {
    std::sort(lines.begin(), lines.end());
    return lines;
}

TEST(SystemLog, EachRemovalIsOneLineWithTheTestsThatMatchedAndTheHostPath) {
    TestHost host(reportToStandardOutput());
    const fs::path tic = host.path("TIC");
    fs::create_directory(tic);
    // Host names in lower case, as mailers store them: the log names the host file.
    writeBytes(tic / "bad00003.tic", ticWith("Desc \xDA\xC4\xC4 Twilight BBS", "LDesc x"));
    writeBytes(tic / "two00001.tic", ticWith("Desc \xC9\xCD\xCD art", "Desc \xDA more"));
    writeBytes(tic / "mix00001.tic", ticWith("Desc plain", "Desc \xD5\xCD art"));
    writeBytes(tic / "good0001.tic", kGoodTic);

    EXPECT_EQ(0, viewOnce());

    const std::string dir = (tic).string();
    // The hits of one file in the log order of KILLED.LOG.
    EXPECT_EQ(sorted({
                  "removed BAD00003.TIC: description begins with 0xDA (item 5); " + dir + "/bad00003.tic",
                  "removed MIX00001.TIC: description begins with 0xD5 0xCD (item 6); " + dir + "/mix00001.tic",
                  "removed TWO00001.TIC: description begins with 0xDA (item 6), description begins with 0xC9 "
                  "(item 5); " + dir + "/two00001.tic",
              }),
              sorted(host.systemLog().texts()));
    for (const MemorySystemLog::Line& line : host.systemLog().lines()) {
        EXPECT_EQ(LogPriority::Notice, line.priority) << line.text;
    }
    // The removal log is as it was: one line per hit, no date.
    const std::string killed = readBytes(tic / kRemovalLogName);
    EXPECT_EQ(4, std::count(killed.begin(), killed.end(), '\n')) << killed;
    EXPECT_EQ(std::string::npos, killed.find("removed"));
    EXPECT_TRUE(fs::exists(tic / "good0001.tic"));
}

TEST(SystemLog, NoRemovalNoLine) {
    TestHost host;
    writeBytes(host.path("A.TIC"), "Area X\r\n");
    filterBadDescription(appPart().settingsFile, "A.TIC", HostFileId{}, "Desc \xC4\xC4 plain", "Desc \xD5\xC4");
    EXPECT_TRUE(host.systemLog().lines().empty());
    EXPECT_TRUE(fs::exists(host.path("A.TIC")));
}

struct FatalCase {
    std::string_view name;
    /// Prepares the inbound (drive C's TIC directory, made already).
    std::function<void(const fs::path& tic)> prepare;
    /// The body that fails; empty: one automatic cycle of the viewer.
    std::function<void()> body;
    /// The line, with {TIC} for the TIC directory's host path.
    std::string line;
    int number;
};

std::string withTic(std::string line, const std::string& tic) {
    for (std::size_t at = line.find("{TIC}"); at != std::string::npos; at = line.find("{TIC}"))
        line.replace(at, 5, tic);
    return line;
}

TEST(SystemLog, AFatalEndNamesItsReportTheStepAndTheFileByItsDosAndHostNames) {
    const FatalCase cases[] = {
        {"an LF-only TIC file runs its items together to the end",
         [](const fs::path& tic) {
             writeBytes(tic / "lfonly04.tic", "Area LF\nOrigin 2:2411/300\nFile F.ZIP\nDesc D\n");
         },
         {}, "ended: Input past end of file (62) reading C:\\TIC\\LFONLY04.TIC = {TIC}/lfonly04.tic", 62},
        {"a TIC file to remove that is read-only",
         [](const fs::path& tic) {
             writeBytes(tic / "bad00003.tic", ticWith("Desc \xDA bad", "LDesc x"));
             setReadOnly(tic / "bad00003.tic", true);
         },
         {}, "ended: Path/File access error (75) deleting C:\\TIC\\BAD00003.TIC = {TIC}/bad00003.tic", 75},
        {"a read-only removal log",
         [](const fs::path& tic) {
             writeBytes(tic / "good0001.tic", kGoodTic);
             writeBytes(tic / "killed.log", "");
             setReadOnly(tic / "killed.log", true);
         },
         {}, "ended: Path/File access error (75) opening C:\\TIC\\KILLED.LOG = {TIC}/killed.log", 75},
        {"a TIC directory that is not there",
         [](const fs::path& tic) { fs::remove(tic); },
         {}, "ended: Path not found (76) changing to C:\\TIC", 76},
        {"a settings file that is not there",
         [](const fs::path&) {},
         [] { closeFile(openForReading("C:\\KESTIN\\KESTIN.CFG")); },
         "ended: Path not found (76) opening C:\\KESTIN\\KESTIN.CFG", 76},
        {"a missing file in an existing directory",
         [](const fs::path&) {},
         [] { closeFile(openForReading("C:\\TIC\\NONE.TIC")); },
         "ended: File not found (53) opening C:\\TIC\\NONE.TIC = {TIC}/NONE.TIC", 53},
        // After a file was read and closed, a failure of the screen names no file.
        {"a step on no file after one on a file",
         [](const fs::path& tic) { writeBytes(tic / "a.tic", kGoodTic); },
         [] {
             closeFile(openForReading("C:\\TIC\\A.TIC"));
             moveToRow(30);
         },
         "ended: Illegal function call (5)", 5},
    };
    for (const FatalCase& c : cases) {
        SCOPED_TRACE(c.name);
        TestHost host(reportToStandardOutput());
        const fs::path tic = host.path("TIC");
        fs::create_directory(tic);
        c.prepare(tic);

        const int code = c.body ? exitCodeOf(c.body) : viewOnce();

        EXPECT_EQ(255, code);
        const std::vector<MemorySystemLog::Line> wanted{{LogPriority::Error, withTic(c.line, tic.string())}};
        EXPECT_EQ(wanted, host.systemLog().lines()) << ::testing::PrintToString(host.systemLog().texts());
        // The report itself stays as it was: its message, no file named.
        const std::string& report = host.streams().output();
        EXPECT_NE(std::string::npos, report.find("\r\n" + std::string(errorMessage(c.number)) + " in line "))
            << report;
        EXPECT_EQ(std::string::npos, report.find("TIC\\")) << report;
    }
}

}  // namespace
}  // namespace kestin
