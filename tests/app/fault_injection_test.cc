// Faults of the disk and the system in the middle of a run: a full disk, a
// read fault, a TIC file or the whole TIC directory gone, no descriptor left.
// Each ends the program with its report, the terminal given back, and the
// files as they must be: lines logged before are on disk, the settings file is
// whole, and no TIC file is deleted without its line in the log. Faults that a
// test machine can make for real are made for real; the rest come through the
// file system seam.

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/bad_description.h"
#include "app/config.h"
#include "app/run_control.h"
#include "app/tic_viewer.h"
#include "console/console.h"
#include "sys/fatal.h"
#include "tests/app/inbound_host.h"
#include "tests/support/faulty_fs.h"
#include "tests/support/memory_terminal.h"
#include "tests/support/sanitized.h"
#include "tests/support/screen_text.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_host.h"

namespace kestin {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;

const std::string kOldLog = "OLD00001.TIC Was Removed\r\nOLD00002.TICWas Removed\r\n";

/// The memory terminal, running an action at each wait the program makes (a
/// pause, a message's wait): the moment a file can go away under the viewer.
class HookedTerminal final : public MemoryTerminal {
public:
    explicit HookedTerminal(ManualClock& clock) : MemoryTerminal(clock), clock_(clock) {}

    /// `action` runs at the first wait whose screen satisfies `when`.
    void atWait(std::function<bool(const Screen&)> when, std::function<void()> action) {
        when_ = std::move(when);
        action_ = std::move(action);
    }
    bool actionRan() const { return ran_; }
    /// Row 7 of every wait that showed a TIC file, in order.
    const std::vector<std::string>& shownFiles() const { return shown_; }

    std::optional<Key> nextKey(Clock::time_point deadline) override {
        hook(deadline);
        return MemoryTerminal::nextKey(deadline);
    }
    bool waitReadable(Clock::time_point deadline) override {
        hook(deadline);
        return MemoryTerminal::waitReadable(deadline);
    }

private:
    void hook(Clock::time_point deadline) {
        if (deadline <= clock_.now()) return;
        if (std::string row = rowText(consoleScreen(), 7); row.starts_with("CURRENT TIC FILE")) {
            shown_.push_back(std::move(row));
        }
        if (ran_ || !when_ || !when_(consoleScreen())) return;
        ran_ = true;
        action_();
    }

    ManualClock& clock_;
    std::function<bool(const Screen&)> when_;
    std::function<void()> action_;
    bool ran_ = false;
    std::vector<std::string> shown_;
};

bool showsTicFile(const Screen& screen) { return rowText(screen, 7).starts_with("CURRENT TIC FILE   -> # "); }
bool showsMessage(const Screen& screen) {
    for (int row = 12; row <= 14; ++row) {
        if (rowText(screen, row) == "Bad Desc..Tic removed") return true;
    }
    return false;
}

/// The inbound directory, running an action at a chosen wait.
class FaultHost : public InboundHost<HookedTerminal> {
public:
    fs::path log() const { return tic() / kRemovalLogName; }
    /// The terminal was given back at the end.
    bool terminalRestored() { return terminal().restores() > 0; }
};

// ---- The removal log ----

struct LogFault {
    std::string_view label;
    std::function<void(FaultyFs&)> inject;
    int errorNumber;
};

const LogFault kLogFaults[] = {
    {"disk full", [](FaultyFs& f) { f.failOn(FsCall::Write, ENOSPC); }, 61},
    {"quota exceeded", [](FaultyFs& f) { f.failOn(FsCall::Write, EDQUOT); }, 61},
    {"the disk takes no byte of the write", [](FaultyFs& f) { f.shortWriteOn(0); }, 61},
    {"a write fault", [](FaultyFs& f) { f.failOn(FsCall::Write, EIO); }, 25},
    {"the flush to the disk fails", [](FaultyFs& f) { f.failOn(FsCall::Sync, EIO); }, 25},
    {"no free descriptor for the log", [](FaultyFs& f) { f.failOn(FsCall::Open, ENFILE, 0, "KILLED.LOG"); }, 67},
    {"a read-only file system", [](FaultyFs& f) { f.failOn(FsCall::Open, EROFS, 0, "KILLED.LOG"); }, 70},
};

// The log is written before anything is shown or deleted: when it cannot be
// written, the TIC file stays and the lines of earlier removals stay too.
TEST(FaultInjection, LogThatCannotBeWrittenKeepsItsOldLinesAndTheTicFile) {
    for (const LogFault& c : kLogFaults) {
        SCOPED_TRACE(c.label);
        FaultHost f;
        writeBytes(f.log(), kOldLog);
        writeBytes(f.tic() / "BAD.TIC", kBadTic);
        c.inject(f.faulty());

        EXPECT_EQ(255, f.viewOnce());
        EXPECT_TRUE(f.faulty().faultHappened());
        EXPECT_TRUE(f.reported(c.errorNumber)) << f.report();
        EXPECT_TRUE(readBytes(f.log()).starts_with(kOldLog));
        EXPECT_EQ(kBadTic, readBytes(f.tic() / "BAD.TIC"));
        EXPECT_TRUE(f.terminalRestored());
    }
}

// Two bad files, and the disk fills up at the second one's line: the first is
// logged and deleted, the second neither.
TEST(FaultInjection, DiskFullAtTheSecondRemovalKeepsTheFirstLineAndTheSecondFile) {
    FaultHost f;
    writeBytes(f.log(), kOldLog);
    writeBytes(f.tic() / "BAD1.TIC", kBadTic);
    writeBytes(f.tic() / "BAD2.TIC", kBadTic);
    f.faulty().failOn(FsCall::Write, ENOSPC, 1);

    EXPECT_EQ(255, f.viewOnce());
    EXPECT_TRUE(f.reported(61)) << f.report();
    const std::string log = readBytes(f.log());
    ASSERT_TRUE(log.starts_with(kOldLog)) << log;
    const std::string added = log.substr(kOldLog.size());
    ASSERT_TRUE(added == "BAD1.TIC Was Removed\r\n" || added == "BAD2.TIC Was Removed\r\n") << added;
    const std::string first = added.substr(0, 8);
    const std::string second = first == "BAD1.TIC" ? "BAD2.TIC" : "BAD1.TIC";
    EXPECT_FALSE(fs::exists(f.tic() / first));
    EXPECT_EQ(kBadTic, readBytes(f.tic() / second));
}

// The deletion comes last: when it fails, the log already holds the line.
TEST(FaultInjection, DeletionThatFailsLeavesTheLineInTheLog) {
    struct DeleteFault {
        std::string_view label;
        int hostError;
        int errorNumber;
    };
    constexpr DeleteFault kFaults[] = {
        {"a read-only file system", EROFS, 70},
        {"a read fault of the directory", EIO, 57},
        {"refused", EPERM, 75},
    };
    for (const DeleteFault& c : kFaults) {
        SCOPED_TRACE(c.label);
        FaultHost f;
        writeBytes(f.tic() / "BAD.TIC", kBadTic);
        f.faulty().failOn(FsCall::Remove, c.hostError, 0, "BAD.TIC");
        EXPECT_EQ(255, f.viewOnce());
        EXPECT_TRUE(f.reported(c.errorNumber)) << f.report();
        EXPECT_EQ("BAD.TIC Was Removed\r\n", readBytes(f.log()));
        EXPECT_TRUE(fs::exists(f.tic() / "BAD.TIC"));
    }
}

// ---- Reading TIC files ----

TEST(FaultInjection, ReadFaultOfATicFileEndsWithDeviceIoError) {
    // The second case fails at the second buffer of a file whose items run
    // past the first 512 bytes.
    for (const int skip : {0, 1}) {
        SCOPED_TRACE(skip);
        FaultHost f;
        const std::string longArea = "Area " + std::string(600, 'L') + "\r\n";
        writeBytes(f.tic() / "BAD.TIC", skip == 0 ? kBadTic : longArea + kBadTic.substr(kBadTic.find('\n') + 1));
        f.faulty().failOn(FsCall::Read, EIO, skip);
        EXPECT_EQ(255, f.viewOnce());
        EXPECT_TRUE(f.faulty().faultHappened());
        EXPECT_TRUE(f.reported(57)) << f.report();
        EXPECT_TRUE(fs::exists(f.tic() / "BAD.TIC"));
        EXPECT_FALSE(fs::exists(f.log()));
        EXPECT_TRUE(f.terminalRestored());
    }
}

// The search reported the name; the file goes before the viewer opens it.
TEST(FaultInjection, TicFileVanishingBetweenTheSearchAndTheOpenEndsWithFileNotFound) {
    FaultHost f;
    writeBytes(f.tic() / "GONE.TIC", kBadTic);
    f.faulty().beforeNext(FsCall::Open, [&] { fs::remove(f.tic() / "GONE.TIC"); });
    EXPECT_EQ(255, f.viewOnce());
    EXPECT_TRUE(f.reported(53)) << f.report();
    EXPECT_FALSE(fs::exists(f.log()));
    // The header was drawn, no TIC screen.
    EXPECT_EQ("", rowText(consoleScreen(), 7));
    EXPECT_TRUE(f.terminalRestored());
}

// The file goes while its message is up: the deletion finds nothing.
TEST(FaultInjection, TicFileVanishingBeforeItsDeletionEndsWithFileNotFoundAndKeepsTheLine) {
    FaultHost f;
    writeBytes(f.tic() / "GONE.TIC", kBadTic);
    f.terminal().atWait(showsMessage, [&] { fs::remove(f.tic() / "GONE.TIC"); });
    EXPECT_EQ(255, f.viewOnce());
    EXPECT_TRUE(f.terminal().actionRan());
    EXPECT_TRUE(f.reported(53)) << f.report();
    EXPECT_EQ("GONE.TIC Was Removed\r\n", readBytes(f.log()));
}

// While "Bad Desc..Tic removed" is up, the tosser removes the bad file and
// the mailer stores another under the same name. That file was never read nor
// shown: it stays, and the deletion reports the bad file gone (53), as it does
// when nothing is there; the line of the bad file is in the log.
TEST(FaultInjection, TicFileReplacedDuringItsMessageIsLeftAndEndsWithFileNotFound) {
    struct Replacement {
        std::string_view label;
        std::function<void(const fs::path& tic)> replace;
    };
    const Replacement kReplacements[] = {
        {"a new file written under the name",
         [](const fs::path& tic) {
             fs::remove(tic);
             writeBytes(tic, kGoodTic);
         }},
        {"a new file renamed over it",
         [](const fs::path& tic) {
             writeBytes(tic.parent_path() / ".AAAA0001.TMP", kGoodTic);
             fs::rename(tic.parent_path() / ".AAAA0001.TMP", tic);
         }},
        {"the operator's own link to a new file",
         [](const fs::path& tic) {
             writeBytes(tic.parent_path().parent_path() / "GOOD.TIC", kGoodTic);
             fs::remove(tic);
             fs::create_symlink(tic.parent_path().parent_path() / "GOOD.TIC", tic);
         }},
    };
    for (const Replacement& c : kReplacements) {
        SCOPED_TRACE(c.label);
        FaultHost f;
        const fs::path tic = f.tic() / "AAAA0001.TIC";
        writeBytes(tic, kBadTic);
        f.terminal().atWait(showsMessage, [&] { c.replace(tic); });
        EXPECT_EQ(255, f.viewOnce());
        EXPECT_TRUE(f.terminal().actionRan());
        EXPECT_TRUE(f.reported(53)) << f.report();
        EXPECT_EQ(kGoodTic, readBytes(tic));
        EXPECT_EQ("AAAA0001.TIC Was Removed\r\n", readBytes(f.log()));
        EXPECT_TRUE(f.terminalRestored());
    }
}

// Another program (the tosser) deletes a TIC file during a pause, after the
// search has read its name from the directory but before it returns it: the
// name is never returned, and the files after it keep their numbers in order.
// The next cycle searches the directory afresh.
TEST(FaultInjection, TicFileDeletedByAnotherProgramBeforeTheSearchReachesItIsNeverShown) {
    FaultHost f;
    for (const char* name : {"A.TIC", "B.TIC", "C.TIC", "D.TIC", "E.TIC"}) writeBytes(f.tic() / name, kGoodTic);
    std::vector<std::string> order;   // as the file system lists them
    for (const auto& entry : fs::directory_iterator(f.tic())) order.push_back(entry.path().filename());
    ASSERT_EQ(5u, order.size());
    f.terminal().atWait(showsTicFile, [&] { fs::remove(f.tic() / order[2]); });
    ViewerConfig config = FaultHost::settings();
    config.delay = "2";
    EXPECT_EQ(0, f.viewOnce(config)) << f.report();
    EXPECT_TRUE(f.terminal().actionRan());
    EXPECT_EQ(0, f.viewOnce(config)) << f.report();

    std::vector<std::string> expected;
    for (int cycle = 0; cycle < 2; ++cycle) {
        int number = 1;
        for (const std::size_t i : {0u, 1u, 3u, 4u}) {
            expected.push_back("CURRENT TIC FILE   -> # " + std::to_string(number++) + " " + order[i]);
        }
    }
    EXPECT_EQ(expected, f.terminal().shownFiles());
}

// ---- The TIC directory goes ----

/// A whole program run in automatic mode over C:\TIC, the settings in C:\.
int exitCodeOfProgramIn(FaultHost& f) {
    writeBytes(f.host().path(kConfigFileName), "SYSOP\r\n\r\nC:\r\nC:\r\nC:\\TIC\r\nC:\\\r\nY\r\n\r\n1\r\nEOF\r\n");
    return exitCodeOf([] { runProgram(); });
}

// Removed during the pause of the only TIC file: the search ends, the cycle
// ends, and the next cycle cannot enter the directory.
TEST(FaultInjection, TicDirectoryRemovedDuringTheCycleEndsTheNextWithPathNotFound) {
    FaultHost f;
    writeBytes(f.tic() / "GOOD.TIC", kGoodTic);
    writeBytes(f.host().path("KEEP.TXT"), "not in the TIC directory\r\n");
    f.terminal().atWait(showsTicFile, [&] { fs::remove_all(f.tic()); });
    EXPECT_EQ(255, exitCodeOfProgramIn(f));
    EXPECT_TRUE(f.terminal().actionRan());
    EXPECT_TRUE(f.reported(76)) << f.report();
    EXPECT_EQ((std::vector<std::string>{"KEEP.TXT", kConfigFileName}), namesIn(f.host().root()));
    EXPECT_TRUE(f.terminalRestored());
}

// Removed while the search still has names to give: the listing read ahead
// still holds them, but none is a file any more, so the search ends and the
// next cycle cannot enter the directory (76).
TEST(FaultInjection, TicDirectoryRemovedInTheMiddleOfTheSearchEndsWithPathNotFound) {
    FaultHost f;
    for (const char* name : {"A.TIC", "B.TIC", "C.TIC"}) writeBytes(f.tic() / name, kGoodTic);
    f.terminal().atWait(showsTicFile, [&] { fs::remove_all(f.tic()); });
    EXPECT_EQ(255, exitCodeOfProgramIn(f));
    EXPECT_TRUE(f.terminal().actionRan());
    EXPECT_TRUE(f.reported(76)) << f.report();
    EXPECT_EQ(std::vector<std::string>{kConfigFileName}, namesIn(f.host().root()));
    EXPECT_EQ(1u, f.terminal().shownFiles().size());
}

// ---- No descriptor left ----

/// Lowers the process's limit of open descriptors to the ones in use, so that
/// the next open fails with EMFILE for real; the old limit comes back at the
/// end of the scope.
class NoFreeDescriptor {
public:
    NoFreeDescriptor() {
        getrlimit(RLIMIT_NOFILE, &saved_);
        // open() gives the lowest free descriptor: all below it are in use.
        const int probe = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        rlimit lowered = saved_;
        lowered.rlim_cur = static_cast<rlim_t>(probe);
        ::close(probe);
        ok_ = probe >= 0 && setrlimit(RLIMIT_NOFILE, &lowered) == 0;
    }
    ~NoFreeDescriptor() { setrlimit(RLIMIT_NOFILE, &saved_); }
    NoFreeDescriptor(const NoFreeDescriptor&) = delete;
    NoFreeDescriptor& operator=(const NoFreeDescriptor&) = delete;
    bool ok() const { return ok_; }

private:
    rlimit saved_{};
    bool ok_ = false;
};

TEST(FaultInjection, NoFreeDescriptorForTheSearchEndsWithTooManyFiles) {
#ifdef KESTIN_TEST_SANITIZED
    // The sanitizers' run-time needs descriptors of its own while it checks the
    // program (it tests memory through a pipe); a process with none free gives
    // false reports. The injected EMFILE below takes the same path there.
    GTEST_SKIP() << "not under the sanitizers: they need free descriptors themselves";
#endif
    FaultHost f;
    writeBytes(f.tic() / "BAD.TIC", kBadTic);
    int code = 0;
    bool limited = false;
    {
        NoFreeDescriptor limit;
        limited = limit.ok();
        if (limited) code = f.viewOnce();
    }
    ASSERT_TRUE(limited) << "the descriptor limit could not be lowered";
    EXPECT_EQ(255, code);
    EXPECT_TRUE(f.reported(67)) << f.report();
    EXPECT_TRUE(fs::exists(f.tic() / "BAD.TIC"));
    EXPECT_FALSE(fs::exists(f.log()));
}

TEST(FaultInjection, NoFreeDescriptorForTheSearchOrTheTicFileEndsWithTooManyFiles) {
    constexpr struct {
        FsCall call;
        int hostError;
        std::string_view pathPart;
    } kCases[] = {
        {FsCall::OpenDirectory, EMFILE, "TIC"},
        {FsCall::Open, EMFILE, "BAD.TIC"},
        {FsCall::Open, ENFILE, "BAD.TIC"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(testing::Message() << "errno " << c.hostError << " at " << c.pathPart);
        FaultHost f;
        writeBytes(f.tic() / "BAD.TIC", kBadTic);
        f.faulty().failOn(c.call, c.hostError, 0, std::string(c.pathPart));
        EXPECT_EQ(255, f.viewOnce());
        EXPECT_TRUE(f.reported(67)) << f.report();
        EXPECT_TRUE(fs::exists(f.tic() / "BAD.TIC"));
        EXPECT_FALSE(fs::exists(f.log()));
    }
}

// ---- Saving the settings ----

const ViewerConfig kNewSettings{"NEW OPERATOR", "", "G:", "C:", "G:\\FILES", "C:\\KESTIN", "Y", "", "20"};
const std::string kOldSettings = "OLD OPERATOR\r\n\r\nC:\r\nC:\r\nC:\\TIC\r\nC:\\\r\nN\r\n\r\n5\r\nEOF\r\n";

struct SaveFault {
    std::string_view label;
    std::function<void(FaultyFs&)> inject;
    int errorNumber;
};

const SaveFault kSaveFaults[] = {
    {"disk full", [](FaultyFs& f) { f.failOn(FsCall::Write, ENOSPC); }, 61},
    {"the disk takes part of the write, then nothing",
     [](FaultyFs& f) {
         f.shortWriteOn(7);
         f.failOn(FsCall::Write, ENOSPC, 1);
     },
     61},
    {"the flush to the disk fails", [](FaultyFs& f) { f.failOn(FsCall::Sync, EIO); }, 25},
    {"closing reports the quota exceeded", [](FaultyFs& f) { f.failOn(FsCall::Close, EDQUOT, 1); }, 61},
    {"the rename fails", [](FaultyFs& f) { f.failOn(FsCall::Rename, EIO); }, 25},
    // No room for a new file and none for the write in place either.
    {"no room for the temporary file nor in place",
     [](FaultyFs& f) {
         f.failOn(FsCall::CreateTemporary, ENOSPC);
         f.shortWriteOn(0);
     },
     61},
};

TEST(FaultInjection, SettingsSaveThatFailsLeavesTheOldFileWhole) {
    for (const SaveFault& c : kSaveFaults) {
        SCOPED_TRACE(c.label);
        FaultHost f;
        writeBytes(f.host().path(kConfigFileName), kOldSettings);
        c.inject(f.faulty());
        EXPECT_EQ(255, exitCodeOf([] { saveConfig(kNewSettings); }));
        EXPECT_TRUE(f.faulty().faultHappened());
        EXPECT_TRUE(f.reported(c.errorNumber)) << f.report();
        EXPECT_EQ(kOldSettings, readBytes(f.host().path(kConfigFileName)));
        EXPECT_EQ((std::vector<std::string>{kConfigFileName, "TIC"}), namesIn(f.host().root()));
    }
}

}  // namespace
}  // namespace kestin
