/*
 * Runs the text file service on real files in a temporary directory and checks both the bytes left
 * on disk and the number of each refusal. A refusal ends the program, so such calls run inside
 * errorOf, which reads the number back from the report; that end also closes the open files, and
 * handles kept from before it are stale. Host errors that are hard to cause are armed on the
 * FaultyFs just before the call that should meet them, and faultHappened then shows that the call
 * was reached. The later tests build on this for links of other users, competing writers, full
 * disks and whole-file replacement, and one goes past the service to the POSIX file system itself.
 */
#include "sys/text_file.h"

#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sys/directory.h"
#include "sys/drive_map.h"
#include "tests/sys/file_test_host.h"

namespace kestin {
namespace {

namespace fs = std::filesystem;

// Each test gets a fixture of its own, and with it a fresh host. The helpers for contents go
// straight to the host path, so looking at a file in the middle of a test does not disturb the
// call counts of the FaultyFs.
class TextFileTest : public ::testing::Test {
protected:
    std::string contents(const fs::path& relative) { return readBytes(host.path(relative)); }
    void put(const fs::path& relative, std::string_view bytes) { writeBytes(host.path(relative), bytes); }
    std::string readAll(TextFile file) {
        std::string bytes;
        // The end is a negative value, so a zero byte is still read as data.
        for (int b = readByte(file, Inner{}); b >= 0; b = readByte(file, Inner{})) bytes += static_cast<char>(b);
        return bytes;
    }

    FileTestHost host;
};

TEST_F(TextFileTest, WriteLineWritesTheTextAndCrLf) {
    const TextFile file = openForWriting("OUT.TXT");
    writeLine(file, "ABC");
    writeLine(file, "");
    closeFile(file);
    // Spelled as numbers to fix the exact bytes: 41 42 43 0D 0A for the first line, and a bare 0D
    // 0A for the empty one.
    EXPECT_EQ(std::string("\x41\x42\x43\x0D\x0A\x0D\x0A"), contents("OUT.TXT"));
    EXPECT_FALSE(isOpen(file));
}

TEST_F(TextFileTest, WritingModeCutsTheOldContentsAtTheFirstBufferOrAtClosing) {
    put("OLD.TXT", "old contents that are longer than the new ones");
    TextFile file = openForWriting("OLD.TXT");
    // Nothing was written, so no buffer ever went out; the cut has to come from the closing
    // itself.
    closeFile(file);
    EXPECT_EQ("", contents("OLD.TXT"));

    // Longer than all that is written below (807 bytes), so old bytes that were not cut off would
    // show behind the new ones.
    const std::string old(1000, 'o');
    put("OLD.TXT", old);
    file = openForWriting("OLD.TXT");
    writeLine(file, "short");
    EXPECT_EQ(old, contents("OLD.TXT")) << "nothing is cut off before the first buffer goes out";
    // 100 lines of 8 bytes: the buffer goes out at 512 bytes, the old contents first.
    const std::string line6(6, 'n');
    std::string expected = "short\r\n";
    for (int i = 0; i < 100; ++i) {
        writeLine(file, line6);
        expected += line6 + "\r\n";
    }
    // "short" and its line end are 7 bytes and the loop adds 800, which makes 807. One buffer of
    // 512 has gone out; the other 295 bytes wait for the closing.
    EXPECT_EQ(expected.substr(0, 512), contents("OLD.TXT"));
    closeFile(file);
    EXPECT_EQ(expected, contents("OLD.TXT"));
}

TEST_F(TextFileTest, AppendingFindsTheFirstCtrlZInTheLast128Bytes) {
    // The literals are split after \x1A because a hex escape takes in every hex digit that
    // follows: "\x1A" "B" is two bytes, while "\x1AB" would be a single escape.
    constexpr struct {
        std::string_view name;
        std::string_view before;
        std::string_view after;
    } kCases[] = {
        {"missing file", "", "X\r\n"},
        {"empty file", "", "X\r\n"},
        {"no Ctrl-Z", "AB\r\n", "AB\r\nX\r\n"},
        {"Ctrl-Z last", "AB\x1A", "ABX\r\n"},
        {"bytes behind it stay", "HEAD\x1A" "0123456789", "HEADX\r\n23456789"},
        {"the first of two", "A\x1A" "B\x1A", "AX\r\n"},
    };
    // New text starts on the Ctrl-Z itself, and what lies behind is overwritten but not cut. After
    // HEAD, the three bytes of "X\r\n" replace the Ctrl-Z, the 0 and the 1, which leaves 23456789.
    // In the last case they replace the first Ctrl-Z, the B and the second Ctrl-Z, so the old
    // length comes out exactly.
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        std::error_code ignored;
        fs::remove(host.path("LOG.TXT"), ignored);
        // The missing and the empty file have the same contents in the table, so the name decides
        // whether a file is made at all.
        if (c.name != std::string_view("missing file")) put("LOG.TXT", c.before);
        const TextFile file = openForAppending("LOG.TXT");
        writeLine(file, "X");
        closeFile(file);
        EXPECT_EQ(std::string(c.after), contents("LOG.TXT"));
    }
}

TEST_F(TextFileTest, ACtrlZMoreThan128BytesBeforeTheEndIsNotLookedFor) {
    const std::string tail127(127, 't');
    const std::string tail128(128, 't');
    put("AT.TXT", "\x1A" + tail127);             // 128 from the end: found
    put("BEYOND.TXT", "\x1A" + tail128);         // 129 from the end: not looked for
    put("FAR.TXT", "\x1A" + std::string(200, 'f'));
    for (const char* name : {"AT.TXT", "BEYOND.TXT", "FAR.TXT"}) {
        const TextFile file = openForAppending(name);
        writeLine(file, "X");
        closeFile(file);
    }
    // The file had 128 bytes, the Ctrl-Z being the first byte of the part searched. "X\r\n" covers
    // it and two of the t's, so 125 of the 127 are left and the length stays 128.
    EXPECT_EQ("X\r\n" + tail127.substr(2), contents("AT.TXT"));
    // One byte more in front and the Ctrl-Z counts as ordinary text: it stays, and the line goes
    // to the physical end.
    EXPECT_EQ("\x1A" + tail128 + "X\r\n", contents("BEYOND.TXT"));
    EXPECT_EQ("\x1A" + std::string(200, 'f') + "X\r\n", contents("FAR.TXT"));
}

TEST_F(TextFileTest, ReadingStopsForGoodAtTheFirstCtrlZ) {
    put("CTRLZ.TXT", "AB\x1A" "CD");
    const TextFile file = openForReading("CTRLZ.TXT");
    EXPECT_EQ('A', readByte(file, Inner{}));
    unreadByte(file);
    EXPECT_EQ('A', readByte(file, Inner{}));
    EXPECT_EQ('B', readByte(file, Inner{}));
    EXPECT_EQ(-1, readByte(file, Inner{}));
    EXPECT_EQ(-1, readByte(file, Inner{}));
    // Putting a byte back after the end must not bring back the B, nor let the reader step past
    // the Ctrl-Z to the C.
    unreadByte(file);
    EXPECT_EQ(-1, readByte(file, Inner{}));
    closeFile(file);
}

TEST_F(TextFileTest, ReadingPassesThroughTheBufferAndEndsAtThePhysicalEnd) {
    std::string bytes;
    // The bytes run from 1 to 251 and start again, with 26 replaced by 'z' because a Ctrl-Z would
    // end the reading early. As 512 is no multiple of 251, a buffer read twice or left out would
    // change the text. The 1300 bytes make two full buffers and a part of 276.
    for (int i = 0; i < 1300; ++i) bytes += static_cast<char>(i % 251 + 1 == 0x1A ? 'z' : i % 251 + 1);
    put("BIG.TXT", bytes);
    const TextFile file = openForReading("BIG.TXT");
    std::string got;
    for (int i = 0; i < 512; ++i) got += static_cast<char>(readByte(file, Inner{}));
    // A byte put back across the buffer's edge comes again.
    unreadByte(file);
    // The byte put back is read again by readAll, so it is taken off here; otherwise it would be
    // in the result twice.
    got.pop_back();
    got += readAll(file);
    EXPECT_EQ(bytes, got);
    EXPECT_EQ(-1, readByte(file, Inner{}));
    closeFile(file);
    EXPECT_EQ(-1, readByte(file, Inner{})) << "a closed file has nothing to read";
}

TEST_F(TextFileTest, TheOpenFileTableRefusesConflictingOpens) {
    put("kestin.cfg", "x\r\n");
    // An error of 0 means that both opens succeed, which holds only for two readers. The other
    // pairs have at least one writer and are refused whichever came first.
    constexpr struct {
        FileMode first;
        FileMode second;
        int error;
    } kCases[] = {
        {FileMode::Reading, FileMode::Reading, 0},    {FileMode::Reading, FileMode::Writing, 55},
        {FileMode::Reading, FileMode::Appending, 55}, {FileMode::Writing, FileMode::Reading, 55},
        {FileMode::Appending, FileMode::Reading, 55}, {FileMode::Writing, FileMode::Writing, 55},
        {FileMode::Appending, FileMode::Writing, 55},
    };
    auto open = [](FileMode mode, std::string_view name) {
        switch (mode) {
            case FileMode::Reading: return openForReading(name);
            case FileMode::Writing: return openForWriting(name);
            case FileMode::Appending: break;
        }
        return openForAppending(name);
    };
    for (const auto& c : kCases) {
        // Shows the two modes as digits, the first open in the tens and the second in the units.
        SCOPED_TRACE(static_cast<int>(c.first) * 10 + static_cast<int>(c.second));
        const TextFile first = open(c.first, "KESTIN.CFG");
        // Another spelling of the same name is the same file.
        if (c.error == 0) {
            const TextFile second = open(c.second, "kestin.cfg");
            EXPECT_TRUE(isOpen(first));
            EXPECT_TRUE(isOpen(second));
            // Only the accepted pair needs this. In the refused cases the failure ends the program
            // and closes the first file, so the check after the branches holds for both.
            closeAllFiles();
        } else {
            EXPECT_EQ(c.error, host.errorOf([&] { open(c.second, "kestin.cfg"); }));
        }
        EXPECT_FALSE(isOpen(first));
        // A case that opened the file for writing may have cut it, so each round starts from the
        // same contents.
        put("kestin.cfg", "x\r\n");
    }
}

TEST_F(TextFileTest, ClosingIsHarmlessOnceTheFileIsClosed) {
    // Closing everything with nothing open must simply return.
    closeAllFiles();
    const TextFile log = openForAppending("KILLED.LOG");
    writeLine(log, "one");
    put("KESTIN.CFG", "cfg\r\n");
    const TextFile cfg = openForReading("KESTIN.CFG");
    EXPECT_EQ("C:\\KILLED.LOG", fullNameOf(log));
    closeAllFiles();
    EXPECT_EQ("one\r\n", contents("KILLED.LOG")) << "closing all writes what is left";
    EXPECT_FALSE(isOpen(log));
    EXPECT_FALSE(isOpen(cfg));
    closeFile(cfg);
    closeFile(log);
    // A handle that never came from an open is ignored, like one that has been closed.
    closeFile(TextFile{});
    EXPECT_EQ("", fullNameOf(log));
    // A handle kept after closing never reaches a file opened later.
    const TextFile again = openForWriting("OTHER.TXT");
    // The closed handle and the new one must differ even though the table had room again. If they
    // were equal, the next line would close the wrong file.
    EXPECT_NE(log, again);
    closeFile(log);
    EXPECT_TRUE(isOpen(again));
    // Writing through a stale handle is a failure, never lost text reported as written.
    EXPECT_EQ(-1, host.errorOf([&] { writeLine(log, "lost"); })) << "error 52, which has no message";
    // The failed write ended the program, and the file that was properly open was closed along
    // with it.
    EXPECT_FALSE(isOpen(again));
}

TEST_F(TextFileTest, ClosingAllFilesClosesEverythingAndKeepsTheCurrentDrive) {
    TempDir other;
    // An empty result means the map was accepted. C and D lie in two separate directories, so the
    // place where the file turns up shows which drive was current.
    ASSERT_EQ(std::nullopt, setUpDriveMap("C=" + host.root().string() + ";D=" + other.path().string()));
    changeDrive("D");
    const TextFile file = openForWriting("RESET.TXT");
    writeLine(file, "kept");
    closeAllFiles();
    EXPECT_EQ('D', currentDrive());
    EXPECT_FALSE(isOpen(file));
    // Read by its full path, because the fixture's contents() looks under the root, which is drive
    // C here.
    EXPECT_EQ("kept\r\n", readBytes(other.path() / "RESET.TXT"));
}

TEST_F(TextFileTest, RefusalsOfTheOpenOperations) {
    put("RO.TXT", "read-only\r\n");
    setReadOnly(host.path("RO.TXT"), true);
    fs::create_directories(host.path("ADIR"));
    // A name missing from a directory that exists is 53; a missing directory on the way is 76, and
    // so is a path that leads through a plain file, as with RO.TXT below.
    EXPECT_EQ(53, host.errorOf([] { openForReading("MISSING.TXT"); }));
    EXPECT_EQ(76, host.errorOf([] { openForReading("NODIR\\X.CFG"); }));
    EXPECT_EQ(76, host.errorOf([] { openForWriting("NODIR\\X.CFG"); }));
    EXPECT_EQ(76, host.errorOf([] { openForAppending("RO.TXT\\X.CFG"); }));
    EXPECT_EQ(75, host.errorOf([] { openForWriting("RO.TXT"); }));
    EXPECT_EQ(75, host.errorOf([] { openForAppending("RO.TXT"); }));
    EXPECT_EQ(75, host.errorOf([] { openForReading("ADIR"); }));
    EXPECT_EQ(75, host.errorOf([] { openForWriting("ADIR"); }));
    // 64 is for names that cannot name one file: a pattern here, and a path that ends in a
    // backslash on the next line.
    EXPECT_EQ(64, host.errorOf([] { openForReading("*.TXT"); }));
    EXPECT_EQ(64, host.errorOf([] { openForWriting("ADIR\\"); }));
    EXPECT_EQ("read-only\r\n", contents("RO.TXT"));
    const TextFile file = openForReading("RO.TXT");
    // Shows that the handle is good and open, so the 54 that follows comes from its mode and not
    // from a stale handle.
    EXPECT_EQ('r', readByte(file, Inner{}));
    EXPECT_EQ(54, host.errorOf([&] { writeLine(file, "no"); }));
}

TEST_F(TextFileTest, AnExistingFileKeepsItsHostNameAndANewOneTakesTheNameGiven) {
    put("kestin.cfg", "old\r\n");
    TextFile file = openForWriting("KESTIN.CFG");
    writeLine(file, "new");
    closeFile(file);
    EXPECT_EQ("new\r\n", contents("kestin.cfg"));
    file = openForAppending("Killed.Log");
    closeFile(file);
    EXPECT_TRUE(fs::exists(host.path("Killed.Log")));
    int entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(host.root())) ++entries;
    // Just kestin.cfg and Killed.Log. A third entry would mean that the open for writing had made
    // KESTIN.CFG beside the file already there.
    EXPECT_EQ(2, entries);
}

TEST_F(TextFileTest, AnotherProgramsLockIsASharingViolation) {
    put("LOCKED.TXT", "x\r\n");
    // A lock of flock belongs to the open file description, not to the process, so a second open
    // in this same process stands in the service's way just as another program's would.
    const int fd = ::open(host.path("LOCKED.TXT").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(0, flock(fd, LOCK_SH));
    EXPECT_EQ(70, host.errorOf([] { openForWriting("LOCKED.TXT"); }));
    EXPECT_EQ(70, host.errorOf([] { openForAppending("LOCKED.TXT"); }));
    closeFile(openForReading("LOCKED.TXT"));   // a shared lock lets readers in
    // Turns the shared lock into an exclusive one on the same descriptor; now readers are kept out
    // too.
    ASSERT_EQ(0, flock(fd, LOCK_EX));
    EXPECT_EQ(70, host.errorOf([] { openForReading("LOCKED.TXT"); }));
    ::close(fd);
    // The lock went with the descriptor, so the same open that gave 70 before succeeds. Nothing is
    // written, and the closing cuts the file to nothing.
    closeFile(openForWriting("LOCKED.TXT"));
    EXPECT_EQ("", contents("LOCKED.TXT"));
}

TEST_F(TextFileTest, AFileIsWrittenUnderItsLockAndReadWithoutOne) {
    put("HELD.TXT", "x\r\n");
    const int other = ::open(host.path("HELD.TXT").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(other, 0);
    // A file open for reading (the settings stay open through the batch file)
    // holds no lock.
    TextFile file = openForReading("HELD.TXT");
    // An exclusive lock is granted only if nobody holds one of either kind, so this shows that the
    // reader holds none. LOCK_NB makes a conflict an error instead of a wait that would hang the
    // test.
    EXPECT_EQ(0, flock(other, LOCK_EX | LOCK_NB));
    // Must be given up before the append, which would otherwise be refused because of this test's
    // own lock.
    ASSERT_EQ(0, flock(other, LOCK_UN));
    closeFile(file);
    file = openForAppending("HELD.TXT");
    // Even a shared lock is refused, so the one held by the appender is exclusive.
    EXPECT_NE(0, flock(other, LOCK_SH | LOCK_NB));   // the appender holds it alone
    closeFile(file);
    EXPECT_EQ(0, flock(other, LOCK_SH | LOCK_NB));
    ::close(other);
}

// What an open asks of the host: the open itself (which looks at the entry),
// its lock, and for appending the length (under the lock) and the tail only
// once a line is written.
TEST_F(TextFileTest, AnOpenAsksTheHostOnlyWhatItNeeds) {
    enum class Op { Read, AppendNothing, AppendLine, AppendToMissing };
    constexpr struct {
        std::string_view name;
        Op op;
        // The expected number of calls for each kind of host operation. A reader counts one lock
        // call although it keeps no lock, and an append that writes no line has neither looked at
        // the length nor flushed anything.
        int opens, locks, infos, pathInfos, reads, seeks, writes, syncs;
    } kCases[] = {
        {"reading", Op::Read, 1, 1, 0, 0, 0, 0, 0, 0},
        {"appending nothing", Op::AppendNothing, 1, 1, 0, 0, 0, 0, 0, 0},
        {"appending a line", Op::AppendLine, 1, 1, 1, 0, 1, 1, 1, 1},
        // The spelling is not there: the name and the directory (for a case
        // variant) are looked up before the file is made. The new file is
        // locked, and its look under the lock gives its length.
        {"appending to a missing file", Op::AppendToMissing, 2, 1, 1, 2, 0, 0, 1, 1},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        // Written anew each round, since the append in one case lengthens the file.
        put("THERE.TXT", "AB\r\n");
        std::error_code ignored;
        fs::remove(host.path("NEW.TXT"), ignored);
        // Comes after the preparations, so that only the open, the line and the closing are
        // counted.
        host.faulty().resetCounts();
        switch (c.op) {
            case Op::Read: closeFile(openForReading("THERE.TXT")); break;
            case Op::AppendNothing: closeFile(openForAppending("THERE.TXT")); break;
            case Op::AppendLine: {
                const TextFile file = openForAppending("THERE.TXT");
                writeLine(file, "C");
                closeFile(file);
                EXPECT_EQ("AB\r\nC\r\n", contents("THERE.TXT"));
                break;
            }
            case Op::AppendToMissing: {
                const TextFile file = openForAppending("NEW.TXT");
                writeLine(file, "C");
                closeFile(file);
                EXPECT_EQ("C\r\n", contents("NEW.TXT"));
                break;
            }
        }
        const FaultyFs& f = host.faulty();
        EXPECT_EQ(c.opens, f.calls(FsCall::Open));
        EXPECT_EQ(c.locks, f.calls(FsCall::LockConflict));
        EXPECT_EQ(c.infos, f.calls(FsCall::Info));
        EXPECT_EQ(c.pathInfos, f.calls(FsCall::PathInfo));
        EXPECT_EQ(c.reads, f.calls(FsCall::Read));
        EXPECT_EQ(c.seeks, f.calls(FsCall::Seek));
        EXPECT_EQ(c.writes, f.calls(FsCall::Write));
        EXPECT_EQ(c.syncs, f.calls(FsCall::Sync));
        // One in all four cases, even where two opens were asked for: the first of those found no
        // file and left nothing to close.
        EXPECT_EQ(1, f.calls(FsCall::Close));
    }
}

// A file read and closed holding: the descriptor it was read through is the
// hold, given back only when the hold goes; the handle is closed at once.
TEST_F(TextFileTest, AFileClosedHoldingKeepsItsDescriptorUntilTheHoldGoes) {
    put("A.TIC", "judged\r\n");
    // Taken before the file is closed, so that the identity given by the hold can be compared with
    // device and inode from the host itself.
    struct stat st {};
    ASSERT_EQ(0, ::stat(host.path("A.TIC").c_str(), &st));
    const TextFile file = openForReading("A.TIC");
    host.faulty().resetCounts();
    {
        // The braces set the life of the hold: it goes at the closing brace, and the one close is
        // counted right after that.
        const HeldFile held = closeHolding(file);
        EXPECT_FALSE(isOpen(file));
        EXPECT_EQ((HostFileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)}),
                  held.id());
        EXPECT_EQ(0, host.faulty().calls(FsCall::Close));
        EXPECT_EQ(0, host.faulty().calls(FsCall::Open));
    }
    EXPECT_EQ(1, host.faulty().calls(FsCall::Close));
    // The handle is already stale although the descriptor lived on, so a second attempt fails like
    // any use of a closed file.
    EXPECT_EQ(-1, host.errorOf([&] { closeHolding(file); })) << "error 52, which has no message";
    const TextFile log = openForAppending("KILLED.LOG");
    // Only a file open for reading can be closed this way; one open for appending is refused as a
    // bad mode.
    EXPECT_EQ(54, host.errorOf([&] { closeHolding(log); }));
}

// Host errors that cannot be made for real come through the fault seam.
TEST_F(TextFileTest, HostErrorsOfOpeningMapOntoErrorNumbers) {
    put("THERE.TXT", "x\r\n");
    // The tail of a file opened for appending is read with the first line.
    enum class Op { Read, Write, Append, AppendLine, WriteNew };
    // Each row names what the program does, the host call that fails, its errno and the number
    // expected. The same errno can differ by operation: ENOENT at the open of a file to read is
    // 53, while ENOTDIR in making a new file is 76.
    constexpr struct {
        Op op;
        FsCall call;
        int hostError;
        int error;
    } kCases[] = {
        {Op::Read, FsCall::Open, EMFILE, 67},      {Op::Read, FsCall::Open, ENFILE, 67},
        {Op::Read, FsCall::Open, EACCES, 75},      {Op::Read, FsCall::Open, EPERM, 75},
        {Op::Read, FsCall::Open, EIO, 57},         {Op::Read, FsCall::Open, ENXIO, 68},
        {Op::Read, FsCall::Open, ENODEV, 68},      {Op::Read, FsCall::Open, ENOMEDIUM, 71},
        {Op::Read, FsCall::Open, EMEDIUMTYPE, 72}, {Op::Read, FsCall::Open, ENAMETOOLONG, 64},
        {Op::Read, FsCall::Open, ELOOP, 76},       {Op::Read, FsCall::Open, ENOENT, 53},
        {Op::Read, FsCall::LockConflict, EWOULDBLOCK, 70},
        {Op::Write, FsCall::Open, EROFS, 70},      {Op::Write, FsCall::Open, ETXTBSY, 70},
        {Op::Write, FsCall::Open, EBUSY, 70},      {Op::Write, FsCall::Open, EACCES, 75},
        {Op::Append, FsCall::Open, EACCES, 75},    {Op::Append, FsCall::Open, EMFILE, 67},
        {Op::AppendLine, FsCall::Read, EIO, 57},   {Op::AppendLine, FsCall::Seek, EIO, 57},
        {Op::WriteNew, FsCall::Open, ENOSPC, 67},  {Op::WriteNew, FsCall::Open, EDQUOT, 67},
        {Op::WriteNew, FsCall::Open, EACCES, 75},  {Op::WriteNew, FsCall::Open, EROFS, 70},
        {Op::WriteNew, FsCall::Open, ENOTDIR, 76}, {Op::WriteNew, FsCall::Open, EEXIST, 75},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(testing::Message() << "op " << static_cast<int>(c.op) << " errno " << c.hostError);
        // Armed anew in each round, before the operation starts, so that the first call of that
        // kind meets the error.
        host.faulty().failOn(c.call, c.hostError);
        EXPECT_EQ(c.error, host.errorOf([&] {
            switch (c.op) {
                case Op::Read: openForReading("THERE.TXT"); break;
                case Op::Write: openForWriting("THERE.TXT"); break;
                case Op::Append: openForAppending("THERE.TXT"); break;
                case Op::AppendLine: writeLine(openForAppending("THERE.TXT"), "x"); break;
                case Op::WriteNew: openForWriting("NEW.TXT"); break;
            }
        }));
        // Without this a case could get the right number for another reason and never have reached
        // the call it is about.
        EXPECT_TRUE(host.faulty().faultHappened());
        // Each of these failures comes before any byte is written. That includes AppendLine, where
        // reading the tail fails before the line goes out.
        EXPECT_EQ("x\r\n", contents("THERE.TXT"));
    }
}

TEST_F(TextFileTest, HostErrorsOfReadingWritingAndClosing) {
    put("IN.TXT", "data\r\n");
    TextFile in = openForReading("IN.TXT");
    // Armed after the open, which reads nothing yet; the first readByte has to fill the buffer and
    // meets the error.
    host.faulty().failOn(FsCall::Read, EIO);
    EXPECT_EQ(57, host.errorOf([&] { readByte(in, Inner{}); }));

    // The line is far shorter than the buffer, so nothing goes out before closeFile: the cut, the
    // write, the flush and the close all happen there, and each of them must be reported rather
    // than lost.
    constexpr struct {
        FsCall call;
        int hostError;
        int error;
    } kCases[] = {
        {FsCall::Write, ENOSPC, 61}, {FsCall::Write, EDQUOT, 61}, {FsCall::Write, EFBIG, 61},
        {FsCall::Write, EIO, 25},    {FsCall::Write, EROFS, 70},  {FsCall::Write, ENOMEDIUM, 71},
        {FsCall::Truncate, EIO, 25}, {FsCall::Sync, EIO, 25},     {FsCall::Sync, ENOSPC, 61},
        {FsCall::Close, EIO, 25},    {FsCall::Close, EDQUOT, 61},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(testing::Message() << "errno " << c.hostError);
        host.faulty().failOn(c.call, c.hostError);
        EXPECT_EQ(c.error, host.errorOf([] {
            const TextFile out = openForWriting("OUT.TXT");
            writeLine(out, "line");
            closeFile(out);
        }));
        EXPECT_TRUE(host.faulty().faultHappened());
    }
    // A disk that takes only part of a buffer, and then nothing, is full.
    host.faulty().failOn(FsCall::Write, ENOSPC, 1);
    host.faulty().shortWriteOn(3);
    EXPECT_EQ(61, host.errorOf([] {
        const TextFile out = openForWriting("OUT.TXT");
        writeLine(out, "line");
        closeFile(out);
    }));
    // A file open for writing keeps the part that was taken. An append that fails in the same way
    // is cut back instead.
    EXPECT_EQ("lin", contents("OUT.TXT"));
}

TEST_F(TextFileTest, AFailedWriteAtAFullBufferEndsTheProgramAndTheFileIsClosed) {
    const TextFile out = openForWriting("FULL.TXT");
    host.faulty().failOn(FsCall::Write, ENOSPC);
    EXPECT_EQ(61, host.errorOf([&] {
        // Each line is 12 bytes: 42 lines make 504 and the 43rd passes 512, so the error comes out
        // of writeLine in the middle of the loop, long before any closing.
        for (int i = 0; i < 100; ++i) writeLine(out, "0123456789");
    }));
    EXPECT_FALSE(isOpen(out));
}

TEST_F(TextFileTest, WrittenFilesAreFlushedToDiskAtClosing) {
    const TextFile out = openForAppending("KILLED.LOG");
    writeLine(out, "removed");
    // Reset after the line is written, so the one flush counted belongs to the closing.
    host.faulty().resetCounts();
    closeFile(out);
    EXPECT_EQ(1, host.faulty().calls(FsCall::Sync));
    const TextFile in = openForReading("KILLED.LOG");
    host.faulty().resetCounts();
    closeFile(in);
    EXPECT_EQ(0, host.faulty().calls(FsCall::Sync));
}

// ---- Symbolic and hard links ----

// Root can give an entry to another user; a user who may write the directory
// but is not the one running the program.
constexpr uid_t kOtherUser = 4321;

enum class Use { Read, Append, Write, Save };

struct LinkUse {
    const char* label;
    Use use;
    std::string_view throughLink;   ///< the target's contents after a use through an accepted link
};

// What the link's target holds before each use, and still holds after reading or after a refusal.
constexpr std::string_view kTarget = "TARGET\r\n";
const LinkUse kLinkUses[] = {
    {"reading", Use::Read, kTarget},
    {"appending", Use::Append, "TARGET\r\nLOGGED\r\n"},
    {"writing", Use::Write, "WRITTEN\r\n"},
    {"saving", Use::Save, "SAVED\r\n"},
};

// One complete use of a file, from open to close, so that the same four ways can be tried on links
// of different kinds. Where the open is refused, the failure leaves this function at once and no
// line is written.
void useFile(Use use, std::string_view name) {
    switch (use) {
        case Use::Read: closeFile(openForReading(name)); break;
        case Use::Append: {
            const TextFile file = openForAppending(name);
            writeLine(file, "LOGGED");
            closeFile(file);
            break;
        }
        case Use::Write: {
            const TextFile file = openForWriting(name);
            writeLine(file, "WRITTEN");
            closeFile(file);
            break;
        }
        case Use::Save: replaceFileContents(name, {"SAVED"}); break;
    }
}

TEST_F(TextFileTest, TheUsersOwnLinkIsFollowed) {
    for (const LinkUse& c : kLinkUses) {
        SCOPED_TRACE(c.label);
        put("elsewhere/target.txt", kTarget);
        // Removes the link of the round before, not its target: fs::remove does not follow a
        // symbolic link.
        fs::remove(host.path("LINK.TIC"));
        fs::create_symlink(host.path("elsewhere/target.txt"), host.path("LINK.TIC"));
        useFile(c.use, "LINK.TIC");
        EXPECT_EQ(c.throughLink, contents("elsewhere/target.txt"));
        // Matters most for saving, which works with a temporary file and a rename: the file behind
        // the link has to be replaced, not the link itself.
        EXPECT_TRUE(fs::is_symlink(host.path("LINK.TIC")));
    }
}

TEST_F(TextFileTest, ALinkOfAnotherUserIsNeverFollowed) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give a link to another user (lchown)";
    for (const LinkUse& c : kLinkUses) {
        SCOPED_TRACE(c.label);
        put("elsewhere/target.txt", kTarget);
        fs::remove(host.path("LINK.TIC"));
        fs::create_symlink(host.path("elsewhere/target.txt"), host.path("LINK.TIC"));
        // lchown changes the link itself; chown would follow it and give away the target instead.
        ASSERT_EQ(0, lchown(host.path("LINK.TIC").c_str(), kOtherUser, kOtherUser));
        EXPECT_EQ(75, host.errorOf([&] { useFile(c.use, "LINK.TIC"); }));
        EXPECT_EQ(kTarget, contents("elsewhere/target.txt"));
        EXPECT_TRUE(fs::is_symlink(host.path("LINK.TIC")));
        // Nothing but the link and the directory of its target: a refused save leaves no temporary
        // file beside the link.
        EXPECT_EQ((std::vector<std::string>{"LINK.TIC", "elsewhere"}), namesIn(host.root()));
    }
}

// A link put in the place of the file between the look-up of the name and the
// open is judged as any link is.
TEST_F(TextFileTest, ALinkOfAnotherUserSwappedInBeforeTheOpenIsRefused) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give a link to another user (lchown)";
    for (const Use use : {Use::Read, Use::Append}) {
        SCOPED_TRACE(static_cast<int>(use));
        put("elsewhere/target.txt", kTarget);
        // A plain file, so the look-up of the name finds nothing to object to; the refusal can
        // only come from the open.
        put("KILLED.LOG", "");
        // The hook runs once, just before the next open reaches the host, and so lands in the gap
        // between the look-up and the open.
        host.faulty().beforeNext(FsCall::Open, [&] {
            fs::remove(host.path("KILLED.LOG"));
            fs::create_symlink(host.path("elsewhere/target.txt"), host.path("KILLED.LOG"));
            ASSERT_EQ(0, lchown(host.path("KILLED.LOG").c_str(), kOtherUser, kOtherUser));
        });
        EXPECT_EQ(75, host.errorOf([&] { useFile(use, "KILLED.LOG"); }));
        EXPECT_EQ(kTarget, contents("elsewhere/target.txt"));
        // Takes the link away so that the next round's KILLED.LOG starts as a plain file instead
        // of meeting this link.
        fs::remove(host.path("KILLED.LOG"));
    }
}

TEST_F(TextFileTest, ALogWithFurtherHardLinksMustBelongToTheUser) {
    put("elsewhere/shared.txt", kTarget);
    fs::create_hard_link(host.path("elsewhere/shared.txt"), host.path("KILLED.LOG"));
    useFile(Use::Append, "KILLED.LOG");
    // Both names lead to one file, so the line appended through KILLED.LOG shows under the other
    // name. A second hard link alone is no reason to refuse a file that belongs to the user.
    EXPECT_EQ("TARGET\r\nLOGGED\r\n", contents("elsewhere/shared.txt"));
    // Placed here and not at the top, so that the half that needs no root runs for an ordinary
    // user too.
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give a file to another user (chown)";

    put("elsewhere/shared.txt", kTarget);
    // The owner belongs to the file and not to the name, so shared.txt changes hands as well.
    ASSERT_EQ(0, chown(host.path("KILLED.LOG").c_str(), kOtherUser, kOtherUser));
    EXPECT_EQ(75, host.errorOf([&] { useFile(Use::Append, "KILLED.LOG"); }));
    EXPECT_EQ(kTarget, contents("elsewhere/shared.txt"));
    // Reading is no harm done.
    closeFile(openForReading("KILLED.LOG"));
    // Another user's log with no further link is appended to.
    fs::remove(host.path("elsewhere/shared.txt"));
    // One name is left. The owner is still the other user, so the refusal above needed both
    // together: a foreign owner and a further link.
    useFile(Use::Append, "KILLED.LOG");
    EXPECT_EQ("TARGET\r\nLOGGED\r\n", contents("KILLED.LOG"));
}

// ---- Another writer, a full disk ----

// Another program appending `line` to `path` as a careful writer does: in a
// process of its own, under an exclusive lock of the whole file, at the end
// (O_APPEND). With `wait` false it gives up when the lock is held; true when
// it appended.
bool appendUnderLock(const fs::path& path, std::string_view line, bool wait) {
    // The child makes only system calls and leaves through _exit, so it neither flushes copied
    // output buffers nor runs the test program's own clean-up a second time. It inherits the
    // descriptors of the parent, but its exit does not free the parent's lock, since the parent
    // still has the file open.
    const pid_t child = fork();
    if (child < 0) return false;
    if (child == 0) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
        if (fd < 0) _exit(2);
        // The child opened the file itself, so its lock competes with that of the parent. A lock
        // that is held ends it with 1, a failed open with 2 and a short write with 3; the caller
        // sees all of them as false.
        if (flock(fd, LOCK_EX | (wait ? 0 : LOCK_NB)) != 0) _exit(1);
        const bool whole = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
        _exit(whole ? 0 : 3);
    }
    int status = 0;
    // Waits for the child, so that on return the line is either in the file or will not come.
    if (waitpid(child, &status, 0) != child) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The other writer comes at each step of an append: between the look at the
// log and the lock, between the making of a new log and its lock, or while
// the lock is held (it then waits, and appends after the close). Both lines
// are in the log, whole, once each.
TEST_F(TextFileTest, AnotherWriterThatLocksNeverLosesALine) {
    constexpr struct {
        std::string_view name;
        bool exists;
        FsCall at;
    } kCases[] = {
        {"an existing log, before the lock", true, FsCall::LockConflict},
        {"an existing log, at the look at its tail", true, FsCall::Seek},
        {"an existing log, at the write", true, FsCall::Write},
        {"a new log, before its lock", false, FsCall::LockConflict},
        {"a new log, just after it is made", false, FsCall::Info},
        {"a new log, at the write", false, FsCall::Write},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::string old = c.exists ? "OLD00001.TIC Was Removed\r\n" : "";
        std::error_code ignored;
        fs::remove(host.path("KILLED.LOG"), ignored);
        if (c.exists) put("KILLED.LOG", old);
        bool appended = false;
        // This runs inside the append of the test itself, which may be holding the lock. Waiting
        // for it here would never end, so the other writer gives up at once and the result is kept
        // for later.
        host.faulty().beforeNext(c.at, [&] {
            appended = appendUnderLock(host.path("KILLED.LOG"), "OTHER001.TIC Was Removed\r\n", false);
        });
        const TextFile log = openForAppending("KILLED.LOG");
        writeLine(log, "MINE0001.TIC Was Removed");
        closeFile(log);
        // The other writer was kept out, so it comes again now that the log is closed and its lock
        // is gone; this time waiting can do no harm.
        if (!appended) {
            EXPECT_TRUE(appendUnderLock(host.path("KILLED.LOG"), "OTHER001.TIC Was Removed\r\n", true));
        }
        const std::string got = contents("KILLED.LOG");
        // Either order is right, as it depends on who had the lock first. What must not happen is
        // a missing, doubled or torn line.
        EXPECT_TRUE(got == old + "OTHER001.TIC Was Removed\r\nMINE0001.TIC Was Removed\r\n" ||
                    got == old + "MINE0001.TIC Was Removed\r\nOTHER001.TIC Was Removed\r\n")
            << got;
    }
}

// A disk that fills up in the middle of the log's new lines (a full disk, a
// quota, a file-size limit): the log is cut back to what it held before them,
// so no torn line is left for the next one to run into. The lines of earlier
// openings stay.
TEST_F(TextFileTest, AnAppendTheDiskDoesNotTakeIsCutBackToTheLogBefore) {
    const std::string old = "OLD00001.TIC Was Removed\r\n";
    // With its line end it is 602 bytes, more than the buffer of 512, so a part goes out from
    // writeLine before the closing.
    const std::string longLine(600, 'L');
    struct Case {
        std::string_view name;
        std::string before;
        std::vector<std::string> lines;
        std::function<void(FaultyFs&)> inject;
        int error;
        std::string after;
    };
    // Makes a disk that takes the given number of bytes and then fails. A line of the table is 24
    // characters and 26 bytes with its end: 5 stops inside the name, 12 just behind it, and 25
    // leaves out only the final line feed. With two lines, 30 is the whole first line and 4 bytes
    // of the second.
    auto shortThen = [](std::size_t bytes, int hostError) {
        // Captures by copy, because the function returned is called after shortThen and its
        // parameters are gone.
        return [=](FaultyFs& f) {
            f.failOn(FsCall::Write, hostError, 1);
            f.shortWriteOn(bytes);
        };
    };
    // All lines of one opening stand or fall together: where the second of two is torn, the first
    // goes too, although it was written whole.
    const Case kCases[] = {
        {"a full disk part-way through the line", old, {"BAD00001.TIC Was Removed"}, shortThen(5, ENOSPC), 61, old},
        {"a quota", old, {"BAD00001.TIC Was Removed"}, shortThen(12, EDQUOT), 61, old},
        {"a file-size limit", old, {"BAD00001.TIC Was Removed"}, shortThen(25, EFBIG), 61, old},
        {"a disk that takes nothing", old, {"BAD00001.TIC Was Removed"},
         [](FaultyFs& f) { f.failOn(FsCall::Write, ENOSPC); }, 61, old},
        {"the second line of two torn", old, {"BAD00001.TIC Was Removed", "BAD00001.TICWas Removed"},
         shortThen(30, ENOSPC), 61, old},
        {"a line longer than the buffer", old, {longLine}, shortThen(100, ENOSPC), 61, old},
        {"a new log", "", {"BAD00001.TIC Was Removed"}, shortThen(5, ENOSPC), 61, ""},
        // The text ended at a Ctrl-Z: the cut goes to where the text ended.
        {"a log ended by Ctrl-Z", old + "\x1A", {"BAD00001.TIC Was Removed"}, shortThen(5, ENOSPC), 61, old},
        {"the flush to the disk fails", old, {"BAD00001.TIC Was Removed"},
         [](FaultyFs& f) { f.failOn(FsCall::Sync, ENOSPC); }, 61, old},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        std::error_code ignored;
        fs::remove(host.path("KILLED.LOG"), ignored);
        // Empty contents mean no log at all. In that case the failed append leaves a log behind,
        // but an empty one.
        if (!c.before.empty()) put("KILLED.LOG", c.before);
        c.inject(host.faulty());
        EXPECT_EQ(c.error, host.errorOf([&] {
            const TextFile log = openForAppending("KILLED.LOG");
            for (const std::string& line : c.lines) writeLine(log, line);
            closeFile(log);
        }));
        EXPECT_TRUE(host.faulty().faultHappened());
        EXPECT_EQ(c.after, contents("KILLED.LOG"));
        // The next line starts on a line of its own.
        const TextFile log = openForAppending("KILLED.LOG");
        writeLine(log, "NEXT0001.TIC Was Removed");
        closeFile(log);
        // Shows that the cut ended at a line end, and that the failure left neither a lock nor a
        // fault behind to stop the next append.
        EXPECT_EQ(c.after + "NEXT0001.TIC Was Removed\r\n", contents("KILLED.LOG"));
    }
}

// Another program makes the log between the look for it and its creation: the
// log now there is opened as any existing log is, under the same rules for
// links and owners.
TEST_F(TextFileTest, ALogMadeBetweenTheLookAndTheCreationIsOpenedAsItStands) {
    struct Case {
        std::string_view name;
        bool needsRoot;
        std::function<void(FileTestHost&)> make;
        int error;
        std::string log;      ///< KILLED.LOG afterwards, through any link
        std::string target;   ///< elsewhere/target.txt afterwards
    };
    // The line the other program has put into its new log; the append must come behind it, not
    // replace it.
    const std::string other = "OTHER001.TIC Was Removed\r\n";
    const Case kCases[] = {
        {"a plain log", false, [&](FileTestHost& h) { writeBytes(h.path("KILLED.LOG"), other); }, 0,
         other + "MINE\r\n", std::string(kTarget)},
        {"an empty log", false, [&](FileTestHost& h) { writeBytes(h.path("KILLED.LOG"), ""); }, 0, "MINE\r\n",
         std::string(kTarget)},
        {"the user's own link", false,
         [](FileTestHost& h) { fs::create_symlink(h.path("elsewhere/target.txt"), h.path("KILLED.LOG")); }, 0,
         std::string(kTarget) + "MINE\r\n", std::string(kTarget) + "MINE\r\n"},
        {"another user's link", true,
         [](FileTestHost& h) {
             fs::create_symlink(h.path("elsewhere/target.txt"), h.path("KILLED.LOG"));
             ASSERT_EQ(0, lchown(h.path("KILLED.LOG").c_str(), kOtherUser, kOtherUser));
         },
         75, std::string(kTarget), std::string(kTarget)},
        {"another user's hard link", true,
         [](FileTestHost& h) {
             fs::create_hard_link(h.path("elsewhere/target.txt"), h.path("KILLED.LOG"));
             // The hard link shares its owner with elsewhere/target.txt, so the log has both a
             // foreign owner and a second name, which together are refused.
             ASSERT_EQ(0, chown(h.path("KILLED.LOG").c_str(), kOtherUser, kOtherUser));
         },
         75, std::string(kTarget), std::string(kTarget)},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // Passes over only this case, where GTEST_SKIP would give up the cases after it as well.
        if (c.needsRoot && geteuid() != 0) continue;
        std::error_code ignored;
        // The old name has to go before the target is rewritten and before the append, so that the
        // first open finds no log.
        fs::remove(host.path("KILLED.LOG"), ignored);
        put("elsewhere/target.txt", kTarget);
        // The first open finds no log; the log is made just before the second,
        // the creation.
        bool made = false;
        // A hook serves one call only, so the outer one arms another for the open after it. Making
        // the log in the outer hook would let the first open find it, and the case would be that
        // of an ordinary existing log.
        host.faulty().beforeNext(FsCall::Open, [&] {
            host.faulty().beforeNext(FsCall::Open, [&] {
                c.make(host);
                made = true;
            });
        });
        auto append = [] {
            const TextFile log = openForAppending("KILLED.LOG");
            writeLine(log, "MINE");
            closeFile(log);
        };
        if (c.error == 0) {
            append();
        } else {
            EXPECT_EQ(c.error, host.errorOf(append));
        }
        // If the service stopped making a second open, the hook would never run, and this would
        // show it.
        EXPECT_TRUE(made);
        EXPECT_EQ(c.log, contents("KILLED.LOG"));
        EXPECT_EQ(c.target, contents("elsewhere/target.txt"));
    }
}

// ---- The host's open of an entry, on the real file system ----

fs::path gSwapDirectory;

// Judges the link, and meanwhile another link is renamed into its place.
bool swapWhileJudging(const HostFileInfo&) {
    // A rename onto a name in use replaces it in one step, so LINK.TIC is never missing. The judge
    // then says yes to a link that no longer stands there.
    fs::rename(gSwapDirectory / "OTHER", gSwapDirectory / "LINK.TIC");
    return true;
}
bool acceptEveryLink(const HostFileInfo&) { return true; }
bool refuseEveryLink(const HostFileInfo&) { return false; }

// Calls openEntry of the POSIX file system without the service above it, so results are errno
// values and not error numbers. The order matters: the swap leaves LINK.TIC pointing to
// secret.txt, and the open after it depends on that.
TEST(HostOpenEntry, OpensTheEntryAsItStandsAndFollowsOnlyTheLinkJudged) {
    TempDir dir;
    writeBytes(dir / "good.txt", "GOOD");
    writeBytes(dir / "secret.txt", "SECRET");
    fs::create_directory(dir / "SUB.TIC");
    ASSERT_EQ(0, mkfifo((dir / "PIPE.TIC").c_str(), 0644));
    fs::create_symlink(dir / "good.txt", dir / "LINK.TIC");
    // A relative target on purpose: it is found only if it is resolved from the directory of the
    // link and not from the current directory of the test.
    fs::create_symlink("secret.txt", dir / "OTHER");
    // The judges are plain functions that get only the HostFileInfo, so the directory reaches them
    // through this variable. It must be set before the first open that swaps.
    gSwapDirectory = dir.path();
    const std::unique_ptr<HostFs> host = makePosixFs();
    const std::string directory = dir.path().string();
    // Also closes the descriptor, so each successful open is to be followed by exactly one call.
    auto firstBytes = [&](int fd) {
        char buffer[16];
        std::size_t got = 0;
        EXPECT_EQ(0, host->read(fd, buffer, sizeof buffer, got));
        host->close(fd);
        return std::string(buffer, got);
    };

    int fd = -1;
    HostFileInfo opened;
    EXPECT_EQ(EPERM, host->openEntry(directory, "LINK.TIC", OpenAccess::Read, refuseEveryLink, fd, opened));
    // The judge agreed, yet the open is refused: its yes counts for the link it was shown, not for
    // whatever has the name by then.
    EXPECT_EQ(EPERM, host->openEntry(directory, "LINK.TIC", OpenAccess::Read, swapWhileJudging, fd, opened));
    // The link now in the place is judged and followed as any, relative to its directory.
    ASSERT_EQ(0, host->openEntry(directory, "LINK.TIC", OpenAccess::Read, acceptEveryLink, fd, opened));
    EXPECT_EQ(HostFileType::Regular, opened.type);
    // The earlier target held "GOOD", so this text shows that the link swapped in is the one
    // followed.
    EXPECT_EQ("SECRET", firstBytes(fd));

    // The judge that refuses links has no say here, since the entry is a plain file.
    ASSERT_EQ(0, host->openEntry(directory, "good.txt", OpenAccess::Read, refuseEveryLink, fd, opened));
    EXPECT_EQ(4, opened.size);
    EXPECT_EQ("GOOD", firstBytes(fd));
    EXPECT_EQ(ENOENT, host->openEntry(directory, "GONE.TIC", OpenAccess::Read, acceptEveryLink, fd, opened));
    // No plain file: never opened, so a FIFO without a writer cannot hold the open.
    EXPECT_EQ(EPERM, host->openEntry(directory, "SUB.TIC", OpenAccess::Read, acceptEveryLink, fd, opened));
    EXPECT_EQ(EPERM, host->openEntry(directory, "PIPE.TIC", OpenAccess::Read, acceptEveryLink, fd, opened));
}

// Saving a whole file through replaceFileContents, on the host and helpers of TextFileTest. The
// two members belong together: bytes is what lines must look like on disk, with a CR LF behind
// each of the four, the empty one included.
class ReplaceFileTest : public TextFileTest {
protected:
    const std::vector<std::string> lines{"OPERATOR", "", "C:", "EOF"};
    const std::string bytes = "OPERATOR\r\n\r\nC:\r\nEOF\r\n";

    std::vector<std::string> entries(const fs::path& directory) {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(directory)) names.push_back(entry.path().filename());
        // A directory gives its entries in no fixed order. Names that begin with a dot are listed
        // too, so a forgotten temporary file of any name would show.
        std::sort(names.begin(), names.end());
        return names;
    }
};

TEST_F(ReplaceFileTest, WritesANewFileWithOrdinaryPermissions) {
    replaceFileContents("KESTIN.CFG", lines);
    EXPECT_EQ(bytes, contents("KESTIN.CFG"));
    EXPECT_EQ(std::vector<std::string>{"KESTIN.CFG"}, entries(host.root()));
    // umask can only be read by setting it, so it is put to 0 and restored at once.
    const mode_t mask = umask(0);
    umask(mask);
    // With a mask of 022, for example, this is 0644: what an ordinary creation gives, even though
    // the file came about through a save.
    EXPECT_EQ(static_cast<fs::perms>(0666 & ~mask), fs::status(host.path("KESTIN.CFG")).permissions() & fs::perms::all);
}

TEST_F(ReplaceFileTest, ReplacesAnExistingFileUnderItsHostNameWithItsPermissions) {
    put("kestin.cfg", "old settings\r\n");
    // 0640 differs from the 0644 that a new file gets under a common mask of 022, so the
    // permissions have to be carried over from the old file.
    fs::permissions(host.path("kestin.cfg"), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    replaceFileContents("KESTIN.CFG", lines);
    EXPECT_EQ(bytes, contents("kestin.cfg"));
    EXPECT_EQ(std::vector<std::string>{"kestin.cfg"}, entries(host.root()));
    EXPECT_EQ(fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read,
              fs::status(host.path("kestin.cfg")).permissions() & fs::perms::all);
}

TEST_F(ReplaceFileTest, FollowsASymbolicLinkAndReplacesTheFileInItsOwnDirectory) {
    put("real/settings.cfg", "old\r\n");
    fs::create_symlink(host.path("real/settings.cfg"), host.path("KESTIN.CFG"));
    replaceFileContents("KESTIN.CFG", lines);
    EXPECT_TRUE(fs::is_symlink(host.path("KESTIN.CFG")));
    EXPECT_EQ(bytes, contents("real/settings.cfg"));
    // The directory of the link's target holds the settings file alone: nothing temporary is left
    // where the save did its work.
    EXPECT_EQ(std::vector<std::string>{"settings.cfg"}, entries(host.path("real")));
}

TEST_F(ReplaceFileTest, RefusesBeforeWritingAnything) {
    put("KESTIN.CFG", "old\r\n");
    const TextFile open = openForReading("KESTIN.CFG");
    // The other spelling names the same file, which is open, so the save is refused like a
    // conflicting open.
    EXPECT_EQ(55, host.errorOf([&] { replaceFileContents("kestin.cfg", lines); }));
    // The failure closed the reader. That is needed for the next step, which would otherwise give
    // 55 again and never get to the read-only file.
    EXPECT_FALSE(isOpen(open));
    setReadOnly(host.path("KESTIN.CFG"), true);
    EXPECT_EQ(75, host.errorOf([&] { replaceFileContents("KESTIN.CFG", lines); }));
    EXPECT_EQ(76, host.errorOf([&] { replaceFileContents("NODIR\\KESTIN.CFG", lines); }));
    EXPECT_EQ("old\r\n", contents("KESTIN.CFG"));
    EXPECT_EQ(std::vector<std::string>{"KESTIN.CFG"}, entries(host.root()));
}

TEST_F(ReplaceFileTest, AFailedWriteLeavesTheOldFileAndNoTemporaryFile) {
    put("KESTIN.CFG", "old\r\n");
    // The first close is that of the look whether the old file may be written.
    constexpr struct {
        FsCall call;
        int hostError;
        int skip;
        int error;
    } kCases[] = {
        {FsCall::Write, ENOSPC, 0, 61}, {FsCall::Write, EIO, 0, 25},  {FsCall::Sync, EIO, 0, 25},
        {FsCall::Close, EDQUOT, 1, 61}, {FsCall::Rename, EIO, 0, 25}, {FsCall::CreateTemporary, EMFILE, 0, 67},
        {FsCall::CreateTemporary, EIO, 0, 57},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(testing::Message() << "errno " << c.hostError);
        // The skip lets earlier calls of the same kind pass. For Close it is 1, so the error meets
        // the second close and not that of the look.
        host.faulty().failOn(c.call, c.hostError, c.skip);
        EXPECT_EQ(c.error, host.errorOf([&] { replaceFileContents("KESTIN.CFG", lines); }));
        EXPECT_TRUE(host.faulty().faultHappened());
        EXPECT_EQ("old\r\n", contents("KESTIN.CFG"));
        EXPECT_EQ(std::vector<std::string>{"KESTIN.CFG"}, entries(host.root()));
    }
    // The first write takes 4 bytes and the second fails. The torn text is in the temporary file
    // only, so the old settings stay whole.
    host.faulty().failOn(FsCall::Write, ENOSPC, 1);
    host.faulty().shortWriteOn(4);
    EXPECT_EQ(61, host.errorOf([&] { replaceFileContents("KESTIN.CFG", lines); }));
    EXPECT_EQ("old\r\n", contents("KESTIN.CFG"));
}

// The rename is done only once the directory holding the new name is on disk.
TEST_F(ReplaceFileTest, AFailedFlushOfTheDirectoryAfterTheRenameIsReported) {
    // EINVAL and ENOTSUP are what a file system answers when it cannot flush a directory at all;
    // nothing more can be done there, so the save counts as done. Real errors are reported with
    // the numbers used for writing.
    constexpr struct {
        int hostError;
        int error;   // 0: the save is done
    } kCases[] = {{EIO, 25}, {ENOSPC, 61}, {EDQUOT, 61}, {EROFS, 70}, {EACCES, 75}, {EINVAL, 0}, {ENOTSUP, 0}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(testing::Message() << "errno " << c.hostError);
        put("KESTIN.CFG", "old\r\n");
        host.faulty().failOn(FsCall::SyncDirectory, c.hostError);
        if (c.error == 0) {
            replaceFileContents("KESTIN.CFG", lines);
        } else {
            EXPECT_EQ(c.error, host.errorOf([&] { replaceFileContents("KESTIN.CFG", lines); }));
        }
        EXPECT_TRUE(host.faulty().faultHappened());
        // The rename has been made either way; no temporary file is left.
        EXPECT_EQ(bytes, contents("KESTIN.CFG"));
        EXPECT_EQ(std::vector<std::string>{"KESTIN.CFG"}, entries(host.root()));
    }
    host.faulty().resetCounts();
    replaceFileContents("KESTIN.CFG", lines);
    EXPECT_EQ(1, host.faulty().calls(FsCall::SyncDirectory));
}

TEST_F(ReplaceFileTest, WritesInPlaceWhereTheDirectoryTakesNoTemporaryFile) {
    // These 30 bytes are longer than the 21 of the new contents, so writing in place without a cut
    // would leave 9 old bytes at the end.
    put("KESTIN.CFG", "old settings that are longer\r\n");
    for (const int hostError : {EACCES, ENOSPC}) {
        host.faulty().failOn(FsCall::CreateTemporary, hostError);
        replaceFileContents("KESTIN.CFG", lines);
        EXPECT_TRUE(host.faulty().faultHappened());
        EXPECT_EQ(bytes, contents("KESTIN.CFG"));
        // The first round shortened the file; the second needs the long contents again to show the
        // cut.
        put("KESTIN.CFG", "old settings that are longer\r\n");
    }
}

TEST_F(ReplaceFileTest, KeepsTheOwnerOrElseWritesInPlace) {
    if (geteuid() != 0) GTEST_SKIP() << "only the superuser can give a file to another owner";
    put("KESTIN.CFG", "old\r\n");
    ASSERT_EQ(0, chown(host.path("KESTIN.CFG").c_str(), 4321, 4321));
    // The save brings in a new file, which would belong to the user running the test, so the old
    // owner and group have to be given to it on purpose.
    replaceFileContents("KESTIN.CFG", lines);
    struct stat st {};
    ASSERT_EQ(0, stat(host.path("KESTIN.CFG").c_str(), &st));
    EXPECT_EQ(4321u, st.st_uid);
    EXPECT_EQ(4321u, st.st_gid);
    EXPECT_EQ(bytes, contents("KESTIN.CFG"));

    put("KESTIN.CFG", "old\r\n");
    // Stands for a user who may write the file but not give one away. Replacing it would then
    // change its owner, so the save has to write into the existing file.
    host.faulty().failOn(FsCall::SetOwner, EPERM);
    // Text that differs from the first save, so the check cannot be met by what that one left.
    replaceFileContents("KESTIN.CFG", {"IN PLACE"});
    EXPECT_TRUE(host.faulty().faultHappened());
    EXPECT_EQ("IN PLACE\r\n", contents("KESTIN.CFG"));
    ASSERT_EQ(0, stat(host.path("KESTIN.CFG").c_str(), &st));
    EXPECT_EQ(4321u, st.st_uid);
    // The temporary file was already made when its owner could not be set, so it has to be removed
    // before the save turns to writing in place.
    EXPECT_EQ(std::vector<std::string>{"KESTIN.CFG"}, entries(host.root()));
}

}  // namespace
}  // namespace kestin
