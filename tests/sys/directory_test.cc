#include "sys/directory.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "sys/drive_map.h"
#include "sys/text_file.h"
#include "tests/sys/file_test_host.h"

namespace kestin {
namespace {

namespace fs = std::filesystem;

constexpr struct {
    std::string_view name;
    bool visible;
} kNames[] = {
    {"A.TIC", true},          {"abcdefgh.tic", true},   {"README", true},         {"X.1", true},
    {"\x80\x81.TIC", true},   {"ABCDEFGHI.TIC", false}, {"A.TICS", false},        {"A B.TIC", false},
    {".A.TIC", false},        {"A.", false},            {".TIC", false},          {"A.B.C", false},
    {"A*.TIC", false},        {"A?.TIC", false},        {"A+B.TIC", false},       {"A,B.TIC", false},
    {"A:B.TIC", false},       {"A;B.TIC", false},       {"A<B.TIC", false},       {"A=B.TIC", false},
    {"A>B.TIC", false},       {"A[B.TIC", false},       {"A]B.TIC", false},       {"A|B.TIC", false},
    {"A\"B.TIC", false},      {"A\\B.TIC", false},      {"A\x1b[2J.TIC", false},  {"A\x7f.TIC", false},
    {"", false},
};

TEST(DirectorySearch, ShowsOnlyValidShortNames) {
    for (const auto& c : kNames) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.visible, isSearchVisible(c.name));
    }
}

TEST(DirectorySearch, MatchesPatternsPlaceByPlace) {
    constexpr struct {
        std::string_view name;
        std::string_view pattern;
        bool matches;
    } kCases[] = {
        {"A.TIC", "*.TIC", true},      {"ABCDEFGH.TIC", "*.TIC", true}, {"A.TI", "*.TIC", false},
        {"A", "*.TIC", false},         {"A", "*.*", true},               {"A.B", "*.*", true},
        {"A", "*", true},              {"A.TIC", "*", false},            {"AB.TIC", "A?.TIC", true},
        {"A.TIC", "A?.TIC", true},     {"ABC.TIC", "A?.TIC", false},     {"ABC.TIC", "A*.T*", true},
        {"KILLED.LOG", "KILLED.LOG", true}, {"KILLED.LOX", "KILLED.LOG", false},
        {"A.TIC", "*A.TIC", true},     {"B.TIC", "*A.TIC", true},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(testing::Message() << c.name << " against " << c.pattern);
        EXPECT_EQ(c.matches, matchesPattern(c.name, c.pattern));
    }
}

class DirectoryTest : public ::testing::Test {
protected:
    void put(const fs::path& relative, std::string_view bytes = "x\r\n") { writeBytes(host.path(relative), bytes); }

    /// Every name of a search to its end.
    std::vector<std::string> searchAll(std::string_view pattern) {
        std::vector<std::string> names;
        for (std::string name = findFirstFile(pattern); !name.empty(); name = findNextFile()) names.push_back(name);
        return names;
    }

    static std::vector<std::string> sorted(std::vector<std::string> names) {
        std::sort(names.begin(), names.end());
        return names;
    }

    std::string firstLineOf(std::string_view name) {
        const TextFile file = openForReading(name);
        std::string line;
        for (int b = readByte(file, Inner{}); b >= 0 && b != '\r'; b = readByte(file, Inner{})) {
            line += static_cast<char>(b);
        }
        closeFile(file);
        return line;
    }

    FileTestHost host;
};

TEST_F(DirectoryTest, NothingFoundIsTheEmptyTextAndTheSearchIsThenInactive) {
    put("A.TXT");
    EXPECT_EQ("", findFirstFile("*.TIC"));
    EXPECT_EQ(5, host.errorOf([] { findNextFile(); }));
    EXPECT_EQ("", findFirstFile("NOWHERE\\*.TIC"));
    EXPECT_EQ("", findFirstFile("A.TXT\\*.TIC"));
    EXPECT_EQ(5, host.errorOf([] { findNextFile(); }));
    EXPECT_EQ(68, host.errorOf([] { findFirstFile("Q:*.TIC"); }));
    EXPECT_EQ(64, host.errorOf([] { findFirstFile("A+B.*"); }));
}

TEST_F(DirectoryTest, AfterTheLastNameAFurtherStepIsError5) {
    put("A.TIC");
    put("B.TIC");
    EXPECT_EQ((std::vector<std::string>{"A.TIC", "B.TIC"}), sorted(searchAll("*.TIC")));
    EXPECT_EQ(5, host.errorOf([] { findNextFile(); }));
}

TEST_F(DirectoryTest, ReportsOnlyVisibleOrdinaryFilesUpperCased) {
    for (const auto& c : kNames) {
        if (!c.name.empty() && c.name.find_first_of("/\\") == std::string_view::npos) put(std::string(c.name));
    }
    put("ro.tic");
    setReadOnly(host.path("ro.tic"), true);
    fs::create_directories(host.path("DIR.TIC"));
    fs::create_symlink(host.path("A.TIC"), host.path("LINK.TIC"));
    fs::create_symlink(host.path("GONE.TIC"), host.path("DANGLING.TIC"));
    EXPECT_EQ((std::vector<std::string>{"A.TIC", "ABCDEFGH.TIC", "LINK.TIC", "RO.TIC", "\x80\x81.TIC"}),
              sorted(searchAll("*.TIC")));
    EXPECT_EQ((std::vector<std::string>{"A.TIC", "ABCDEFGH.TIC", "LINK.TIC", "README", "RO.TIC", "X.1",
                                        "\x80\x81.TIC"}),
              sorted(searchAll("")));
}

TEST_F(DirectoryTest, DeletingTheFileJustReturnedDoesNotDisturbTheSearch) {
    for (const char* name : {"A.TIC", "B.TIC", "C.TIC", "D.TIC"}) put(name);
    std::vector<std::string> seen;
    for (std::string name = findFirstFile("*.TIC"); !name.empty(); name = findNextFile()) {
        seen.push_back(name);
        // Opening, closing and deleting between steps, with a search of its own.
        closeFile(openForReading(name));
        closeFile(openForAppending("KILLED.LOG"));
        deleteFiles(name);
        put("OTHER.TMP");
        deleteFiles("*.TMP");
    }
    EXPECT_EQ((std::vector<std::string>{"A.TIC", "B.TIC", "C.TIC", "D.TIC"}), sorted(seen));
    EXPECT_EQ("", findFirstFile("*.TIC"));
}

TEST_F(DirectoryTest, TwinsThatDifferInCaseAreEachReachedByTheirBinding) {
    put("A.TIC", "upper\r\n");
    put("a.tic", "lower\r\n");
    std::vector<std::string> contents;
    for (std::string name = findFirstFile("*.TIC"); !name.empty(); name = findNextFile()) {
        EXPECT_EQ("A.TIC", name);
        contents.push_back(firstLineOf(name));
    }
    EXPECT_EQ((std::vector<std::string>{"lower", "upper"}), sorted(contents));

    // Deleting the name the search returned deletes exactly that twin.
    const std::string first = findFirstFile("*.TIC");
    const std::string kept = firstLineOf(first) == "upper" ? "a.tic" : "A.TIC";
    deleteFiles(first);
    EXPECT_TRUE(fs::exists(host.path(kept)));
    EXPECT_EQ(1, std::distance(fs::directory_iterator(host.root()), fs::directory_iterator()));
    EXPECT_EQ(53, host.errorOf([&] { openForReading(first); })) << "the bound file is gone";
}

TEST_F(DirectoryTest, APlainNameDeletesOneFileTheExactSpellingFirst) {
    put("X.TIC");
    put("x.tic");
    put("kill.log");
    deleteFiles("X.TIC");
    EXPECT_FALSE(fs::exists(host.path("X.TIC")));
    EXPECT_TRUE(fs::exists(host.path("x.tic")));
    deleteFiles("KILL.LOG");
    EXPECT_FALSE(fs::exists(host.path("kill.log")));
}

TEST_F(DirectoryTest, DeleteFailures) {
    put("TWICE.TIC");
    deleteFiles("TWICE.TIC");
    EXPECT_EQ(53, host.errorOf([] { deleteFiles("TWICE.TIC"); }));
    EXPECT_EQ(53, host.errorOf([] { deleteFiles("*.TIC"); }));
    EXPECT_EQ(53, host.errorOf([] { deleteFiles("NODIR\\A.TIC"); }));

    put("RO.TIC");
    setReadOnly(host.path("RO.TIC"), true);
    EXPECT_EQ(75, host.errorOf([] { deleteFiles("RO.TIC"); }));
    EXPECT_TRUE(fs::exists(host.path("RO.TIC")));

    put("OPEN.TIC");
    const TextFile open = openForReading("OPEN.TIC");
    EXPECT_EQ(55, host.errorOf([] { deleteFiles("open.tic"); }));
    EXPECT_FALSE(isOpen(open));
    EXPECT_TRUE(fs::exists(host.path("OPEN.TIC")));

    // Invisible entries cannot be deleted, by name or by pattern.
    put(".HIDDEN.TIC");
    put("A B.TIC");
    fs::create_directories(host.path("SUB.TIC"));
    EXPECT_EQ(53, host.errorOf([] { deleteFiles("A B.TIC"); }));
    EXPECT_EQ(53, host.errorOf([] { deleteFiles("SUB.TIC"); }));
    EXPECT_TRUE(fs::exists(host.path("A B.TIC")));
    EXPECT_TRUE(fs::exists(host.path(".HIDDEN.TIC")));
    EXPECT_TRUE(fs::exists(host.path("SUB.TIC")));

    // A pattern deletes every match; the files deleted before a failure stay deleted.
    setReadOnly(host.path("RO.TIC"), false);
    fs::remove(host.path("RO.TIC"));
    for (const char* name : {"A.TMP", "B.TMP", "C.TMP"}) put(name);
    deleteFiles("*.TMP");
    EXPECT_EQ((std::vector<std::string>{"OPEN.TIC"}), sorted(searchAll("*.*")));
}

// The file read is held while another program may change what stands under
// its name; the deletion takes the entry only while it is still that file,
// looked at and removed in the directory the search has open.
TEST_F(DirectoryTest, DeletingTheSameFileTakesOnlyTheFileRead) {
    struct Case {
        std::string_view name;
        std::function<void(FileTestHost&)> meanwhile;
        int error;
        bool newFileKept;   ///< NEW.TXT's contents stand under the name afterwards
    };
    auto replaceBy = [](FileTestHost& h, bool link) {
        writeBytes(h.path("NEW.TXT"), "new\r\n");
        fs::remove(h.path("A.TIC"));
        if (link) {
            fs::create_symlink(h.path("NEW.TXT"), h.path("A.TIC"));
        } else {
            fs::copy_file(h.path("NEW.TXT"), h.path("A.TIC"));
        }
    };
    const Case kCases[] = {
        {"nothing happens", [](FileTestHost&) {}, 0, false},
        {"its contents are rewritten in place", [](FileTestHost& h) { writeBytes(h.path("A.TIC"), "rewritten\r\n"); }, 0, false},
        {"it is gone", [](FileTestHost& h) { fs::remove(h.path("A.TIC")); }, 53, false},
        {"a new file under the name", [&](FileTestHost& h) { replaceBy(h, false); }, 53, true},
        {"a new file renamed over it",
         [](FileTestHost& h) {
             writeBytes(h.path("NEW.TXT"), "new\r\n");
             fs::copy_file(h.path("NEW.TXT"), h.path(".A.TMP"));
             fs::rename(h.path(".A.TMP"), h.path("A.TIC"));
         },
         53, true},
        {"the user's own link to another file", [&](FileTestHost& h) { replaceBy(h, true); }, 53, true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        std::error_code ignored;
        fs::remove(host.path("NEW.TXT"), ignored);
        put("A.TIC", "judged\r\n");
        ASSERT_EQ("A.TIC", findFirstFile("*.TIC"));
        const TextFile tic = openForReading("A.TIC");
        const HeldFile read = closeHolding(tic);
        c.meanwhile(host);
        if (c.error == 0) {
            deleteSameFile("A.TIC", read.id());
            EXPECT_FALSE(fs::exists(fs::symlink_status(host.path("A.TIC"))));
        } else {
            EXPECT_EQ(c.error, host.errorOf([&] { deleteSameFile("A.TIC", read.id()); }));
        }
        if (c.newFileKept) {
            EXPECT_EQ("new\r\n", readBytes(host.path("A.TIC")));
        }
        fs::remove(host.path("A.TIC"), ignored);
    }

    // The user's own link, judged through: the link goes, its file stays.
    put("elsewhere/target.txt", "judged\r\n");
    fs::create_symlink(host.path("elsewhere/target.txt"), host.path("LINK.TIC"));
    ASSERT_EQ("LINK.TIC", findFirstFile("*.TIC"));
    const TextFile link = openForReading("LINK.TIC");
    const HeldFile read = closeHolding(link);
    deleteSameFile("LINK.TIC", read.id());
    EXPECT_FALSE(fs::exists(fs::symlink_status(host.path("LINK.TIC"))));
    EXPECT_TRUE(fs::exists(host.path("elsewhere/target.txt")));
    EXPECT_EQ(64, host.errorOf([&] { deleteSameFile("*.TIC", read.id()); }));
}

// The entry is looked at and removed in the directory the search lists, even
// when that directory is renamed and another put at its path meanwhile.
TEST_F(DirectoryTest, DeletingTheSameFileStaysInTheDirectoryTheSearchHasOpen) {
    put("IN/A.TIC", "judged\r\n");
    changeDirectory("IN");
    ASSERT_EQ("A.TIC", findFirstFile("*.TIC"));
    const TextFile tic = openForReading("A.TIC");
    const HeldFile read = closeHolding(tic);
    fs::rename(host.path("IN"), host.path("MOVED"));
    put("IN/A.TIC", "another\r\n");
    deleteSameFile("A.TIC", read.id());
    EXPECT_FALSE(fs::exists(host.path("MOVED/A.TIC")));
    EXPECT_EQ("another\r\n", readBytes(host.path("IN/A.TIC")));
}

TEST_F(DirectoryTest, DeletionFaultsMapOntoErrorNumbers) {
    constexpr struct {
        int hostError;
        int error;
    } kCases[] = {{EACCES, 75}, {EPERM, 75}, {EROFS, 70}, {EBUSY, 70}, {EIO, 57}, {ENOENT, 53}, {ENOMEDIUM, 71}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.hostError);
        put("VICTIM.TIC");
        host.faulty().failOn(FsCall::Remove, c.hostError);
        EXPECT_EQ(c.error, host.errorOf([] { deleteFiles("VICTIM.TIC"); }));
        EXPECT_TRUE(fs::exists(host.path("VICTIM.TIC")));
    }
    // A file that vanished between the listing and the deletion.
    put("GOING.TMP");
    host.faulty().beforeNext(FsCall::PathInfo, [&] { fs::remove(host.path("GOING.TMP")); });
    EXPECT_EQ(53, host.errorOf([] { deleteFiles("*.TMP"); }));
}

TEST_F(DirectoryTest, FaultsOfTheDriveFailTheSearchOtherRefusalsFindNothing) {
    put("A.TIC");
    constexpr struct {
        FsCall call;
        int hostError;
        int error;   // 0: the empty text
    } kCases[] = {
        {FsCall::OpenDirectory, EACCES, 0},     {FsCall::OpenDirectory, ENOENT, 0},
        {FsCall::OpenDirectory, EMFILE, 67},    {FsCall::OpenDirectory, EIO, 57},
        {FsCall::OpenDirectory, ENOMEDIUM, 71}, {FsCall::OpenDirectory, ENXIO, 68},
        {FsCall::ReadDirectory, EIO, 57},       {FsCall::ReadDirectory, EMEDIUMTYPE, 72},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.hostError);
        host.faulty().failOn(c.call, c.hostError);
        if (c.error == 0) {
            EXPECT_EQ("", findFirstFile("*.TIC"));
        } else {
            EXPECT_EQ(c.error, host.errorOf([] { findFirstFile("*.TIC"); }));
        }
        EXPECT_TRUE(host.faulty().faultHappened());
    }
    // A fault in the middle of the listing fails the step that comes to it,
    // after the names listed before it.
    put("B.TIC");
    host.faulty().failOn(FsCall::ReadDirectory, EIO, 1);
    EXPECT_NE("", findFirstFile("*.TIC"));
    EXPECT_EQ(57, host.errorOf([] { findNextFile(); }));
}

TEST_F(DirectoryTest, BoundNamesAndRepeatedLookupsDoNotScanTheDirectory) {
    for (int i = 0; i < 50; ++i) put("F" + std::to_string(i) + ".TIC");
    put("killed.log", "");
    std::string name = findFirstFile("*.TIC");
    ASSERT_FALSE(name.empty());
    host.faulty().resetCounts();
    for (; !name.empty(); name = findNextFile()) {
        closeFile(openForReading(name));
        // The removal log, spelt in another case on the host: found among the
        // names the search listed, then kept for the rest of the search.
        closeFile(openForAppending("KILLED.LOG"));
    }
    EXPECT_EQ(0, host.faulty().calls(FsCall::OpenDirectory));
    EXPECT_FALSE(fs::exists(host.path("KILLED.LOG")));

    // Outside a search, a change of the directory makes the next lookup scan again.
    host.faulty().resetCounts();
    put("NEW.TXT");
    // The directory's clock may not have moved on yet; make the change show.
    fs::last_write_time(host.root(), fs::last_write_time(host.root()) + std::chrono::seconds(5));
    closeFile(openForAppending("KILLED.LOG"));
    closeFile(openForAppending("KILLED.LOG"));
    EXPECT_EQ(1, host.faulty().calls(FsCall::OpenDirectory));
}

// A cycle over a large directory: every TIC file read, the removal log opened
// for each and every other file logged and deleted, each deletion changing the
// directory. Whatever the log's spelling, or with no log at all, the cycle
// lists the directory once: the search's listing serves the log's lookup.
TEST_F(DirectoryTest, ACycleListsTheDirectoryOnceWhateverTheLogsSpelling) {
    constexpr int kEntries = 2000;
    constexpr int kTicFiles = 20;
    constexpr struct {
        const char* log;   // "" for none before the cycle
        const char* logAfter;
    } kCases[] = {
        {"killed.log", "killed.log"}, {"Killed.Log", "Killed.Log"}, {"KILLED.LOG", "KILLED.LOG"}, {"", "KILLED.LOG"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(*c.log == 0 ? "no log" : c.log);
        for (const auto& entry : fs::directory_iterator(host.root())) fs::remove_all(entry.path());
        for (int i = 0; i < kEntries; ++i) {
            put(i % (kEntries / kTicFiles) == 0 ? "T" + std::to_string(i) + ".TIC" : "F" + std::to_string(i) + ".ZIP");
        }
        if (*c.log != 0) put(c.log, "");
        host.faulty().resetCounts();
        const auto base = fs::last_write_time(host.root());
        int step = 0;
        int logged = 0;
        for (std::string name = findFirstFile("*.TIC"); !name.empty(); name = findNextFile(), ++step) {
            closeFile(openForReading(name));
            const TextFile log = openForAppending("KILLED.LOG");
            if (step % 2 == 0) writeLine(log, name);
            closeFile(log);
            if (step % 2 != 0) continue;
            ++logged;
            deleteFiles(name);
            // The directory's clock may not have moved on yet; make the change show.
            fs::last_write_time(host.root(), base + std::chrono::seconds(step + 1));
        }
        EXPECT_EQ(kTicFiles, step);
        // The search's own listing serves the log's lookup as well.
        EXPECT_EQ(1, host.faulty().calls(FsCall::OpenDirectory));
        EXPECT_EQ(static_cast<std::size_t>(kTicFiles - logged), searchAll("*.TIC").size());
        std::vector<std::string> logs;
        for (const auto& entry : fs::directory_iterator(host.root())) {
            const std::string entryName = entry.path().filename().string();
            if (isCaseVariant(entryName, "KILLED.LOG")) logs.push_back(entryName);
        }
        EXPECT_EQ(std::vector<std::string>{c.logAfter}, logs);
        // Each line: "T", the number, ".TIC" and CR LF.
        std::size_t bytes = 0;
        for (int i = 0; i < kEntries; i += kEntries / kTicFiles) {
            if (!fs::exists(host.path("T" + std::to_string(i) + ".TIC"))) bytes += std::to_string(i).size() + 7;
        }
        EXPECT_EQ(bytes, readBytes(host.path(c.logAfter)).size());
    }
}

// The log's variant found for the search and then removed by another program:
// the next open looks it up again and makes the log, as spelt.
TEST_F(DirectoryTest, ALogVariantGoneDuringTheSearchIsLookedUpAgain) {
    for (const char* name : {"A.TIC", "B.TIC", "C.TIC"}) put(name);
    put("killed.log", "");
    std::string name = findFirstFile("*.TIC");
    ASSERT_FALSE(name.empty());
    closeFile(openForAppending("KILLED.LOG"));
    EXPECT_FALSE(fs::exists(host.path("KILLED.LOG")));
    fs::remove(host.path("killed.log"));
    const TextFile log = openForAppending("KILLED.LOG");
    writeLine(log, name);
    closeFile(log);
    EXPECT_EQ(name + "\r\n", readBytes(host.path("KILLED.LOG")));
}

// A fault of the drive while the log's name is looked up in the searched
// directory fails the open: no second log is made beside the one the listing
// could not reach. The lookup lists the directory itself once the variant the
// search's names gave has gone.
TEST_F(DirectoryTest, AFaultWhileTheLogIsLookedUpFailsItsOpen) {
    for (const char* name : {"A.TIC", "B.TIC", "C.TIC"}) put(name);
    put("killed.log", "");
    ASSERT_NE("", findFirstFile("*.TIC"));
    closeFile(openForAppending("KILLED.LOG"));
    fs::rename(host.path("killed.log"), host.path("Killed.Log"));
    host.faulty().failOn(FsCall::ReadDirectory, EIO);
    EXPECT_EQ(57, host.errorOf([] { closeFile(openForAppending("KILLED.LOG")); }));
    EXPECT_TRUE(host.faulty().faultHappened());
    EXPECT_FALSE(fs::exists(host.path("KILLED.LOG")));
}

// A search whose listing a fault cut short has not seen every name: it is no
// word on whether the log is there, and the lookup lists the directory itself.
TEST_F(DirectoryTest, AListingCutShortByAFaultIsNoWordOnTheLog) {
    // The log somewhere after a TIC file in the listing's order, where the
    // fault then cuts the listing: made between them, for a file system that
    // lists entries in the order they were made or the reverse; where it
    // lists them by a hash of the name, other spellings are tried.
    for (const char* name : {"A.TIC", "B.TIC"}) put(name);
    const auto putRest = [&] {
        for (const char* name : {"C.TIC", "D.TIC"}) put(name);
    };
    bool restPut = false;
    std::size_t logAt = 0;
    std::string spelt;
    for (const char* spelling : {"killed.log", "Killed.log", "kILLED.LOG", "KiLlEd.LoG", "killed.LOG"}) {
        spelt = spelling;
        put(spelling, "");
        if (!restPut) {
            putRest();
            restPut = true;
        }
        std::vector<std::string> order;
        for (const auto& entry : fs::directory_iterator(host.root())) order.push_back(entry.path().filename().string());
        logAt = std::find(order.begin(), order.end(), spelling) - order.begin();
        if (logAt > 0) break;
        fs::remove(host.path(spelling));
    }
    ASSERT_GT(logAt, 0u);
    host.faulty().failOn(FsCall::ReadDirectory, EIO, static_cast<int>(logAt));
    const std::string name = findFirstFile("*.TIC");
    ASSERT_NE("", name);
    EXPECT_TRUE(host.faulty().faultHappened());
    const TextFile log = openForAppending("KILLED.LOG");
    writeLine(log, name);
    closeFile(log);
    EXPECT_FALSE(fs::exists(host.path("KILLED.LOG")));
    EXPECT_EQ(name + "\r\n", readBytes(host.path(spelt)));
    // The search itself still ends with the fault where its names end.
    EXPECT_EQ(57, host.errorOf([] {
        while (!findNextFile().empty()) {
        }
    }));
}

// Wherever the log's case variant lies, before the search's position or after
// it, the log is appended to and no second log appears; the search returns
// each file once all the same.
TEST_F(DirectoryTest, ALogInAnotherCaseIsFoundBeforeAndAfterTheSearchsPosition) {
    constexpr int kTicFiles = 40;
    std::vector<std::string> all;
    auto putTicFiles = [&](int from, int to) {
        for (int i = from; i < to; ++i) {
            all.push_back("T" + std::to_string(100 + i) + ".TIC");
            put(all.back());
            put("F" + std::to_string(100 + i) + ".ZIP");
        }
    };
    // Made between the two halves, for a file system that lists entries in
    // the order they were made; where it lists them by a hash of the name,
    // another spelling is tried until one lies neither before every TIC file
    // nor after every one.
    putTicFiles(0, kTicFiles / 2);
    put("killed.log", "");
    putTicFiles(kTicFiles / 2, kTicFiles);
    all = sorted(all);
    std::string log;
    std::vector<std::string> order;
    for (const char* spelling : {"killed.log", "Killed.log", "kILLED.LOG", "KiLlEd.LoG", "killed.LOG", "KILLED.log"}) {
        if (!fs::exists(host.path(spelling))) put(spelling, "");
        order.clear();
        for (const auto& entry : fs::directory_iterator(host.root())) {
            const std::string entryName = entry.path().filename().string();
            if (entryName == spelling || entryName.ends_with(".TIC")) order.push_back(entryName);
        }
        if (order.front() != spelling && order.back() != spelling) {
            log = spelling;
            break;
        }
        fs::remove(host.path(spelling));
    }
    ASSERT_FALSE(log.empty());
    const auto logAt = std::find(order.begin(), order.end(), log) - order.begin();

    const auto base = fs::last_write_time(host.root());
    bool before = false;
    bool after = false;
    for (int step = 0; step < kTicFiles; ++step) {
        SCOPED_TRACE(step);
        // A change of the directory, so that the lookup is made afresh.
        fs::last_write_time(host.root(), base + std::chrono::seconds(step + 1));
        std::vector<std::string> seen;
        for (std::string name = findFirstFile("*.TIC"); !name.empty(); name = findNextFile()) {
            seen.push_back(name);
            if (static_cast<int>(seen.size()) != step + 1) continue;
            (logAt < step + 1 ? before : after) = true;
            const TextFile file = openForAppending("KILLED.LOG");
            writeLine(file, name);
            closeFile(file);
        }
        EXPECT_EQ(all, sorted(seen));
    }
    EXPECT_TRUE(before);
    EXPECT_TRUE(after);
    EXPECT_FALSE(fs::exists(host.path("KILLED.LOG")));
    // Each step's line: the name and CR LF.
    EXPECT_EQ(static_cast<std::size_t>(kTicFiles) * 10, readBytes(host.path(log)).size());
}

// The listing is read as the search begins; a step returns an entry only if
// it is a file at the moment of that step.
TEST_F(DirectoryTest, AnEntryChangedAfterTheListingWasReadIsReturnedOnlyWhileItIsAFile) {
    enum class Change { Deleted, Directory, Fifo, Rewritten, OwnLinkToAFile, LinkToADirectory, DanglingLink };
    constexpr struct {
        const char* label;
        Change change;
        bool returned;
    } kCases[] = {
        {"deleted", Change::Deleted, false},
        {"replaced by a directory", Change::Directory, false},
        {"replaced by a FIFO", Change::Fifo, false},
        {"replaced by another file", Change::Rewritten, true},
        {"replaced by the user's own link to a file", Change::OwnLinkToAFile, true},
        {"replaced by a link to a directory", Change::LinkToADirectory, false},
        {"replaced by a dangling link", Change::DanglingLink, false},
    };
    const std::vector<std::string> all{"A.TIC", "B.TIC", "C.TIC", "D.TIC", "E.TIC"};
    put("elsewhere/FILE.TXT");
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.label);
        for (const std::string& name : all) put(name);
        std::vector<std::string> seen{findFirstFile("*.TIC")};
        // Every name but the first still lies ahead in the listing read.
        const std::string victim = seen.front() == "A.TIC" ? "B.TIC" : "A.TIC";
        const fs::path at = host.path(victim);
        fs::remove(at);
        switch (c.change) {
            case Change::Deleted: break;
            case Change::Directory: fs::create_directory(at); break;
            case Change::Fifo: ASSERT_EQ(0, mkfifo(at.c_str(), 0644)); break;
            case Change::Rewritten: put(victim, "new\r\n"); break;
            case Change::OwnLinkToAFile: fs::create_symlink(host.path("elsewhere/FILE.TXT"), at); break;
            case Change::LinkToADirectory: fs::create_directory_symlink(host.path("elsewhere"), at); break;
            case Change::DanglingLink: fs::create_symlink(host.path("elsewhere/GONE.TXT"), at); break;
        }
        for (std::string name = findNextFile(); !name.empty(); name = findNextFile()) seen.push_back(name);
        std::vector<std::string> expected = all;
        if (!c.returned) std::erase(expected, victim);
        EXPECT_EQ(expected, sorted(seen));
        fs::remove_all(at);
    }
}

// Root can give a link to another user (lchown); a link of a user who may write
// the inbound but is not the one running the program.
constexpr uid_t kOtherUser = 4321;

TEST_F(DirectoryTest, ALinkOfAnotherUserIsNeitherReturnedNorDeleted) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give a link to another user (lchown)";
    put("elsewhere/FILE.TXT");
    put("PLAIN.TIC");
    fs::create_symlink(host.path("elsewhere/FILE.TXT"), host.path("OWN.TIC"));
    fs::create_symlink(host.path("elsewhere/FILE.TXT"), host.path("THEIRS.TIC"));
    ASSERT_EQ(0, lchown(host.path("THEIRS.TIC").c_str(), kOtherUser, kOtherUser));
    EXPECT_EQ((std::vector<std::string>{"OWN.TIC", "PLAIN.TIC"}), sorted(searchAll("*.TIC")));
    EXPECT_EQ(53, host.errorOf([] { deleteFiles("THEIRS.TIC"); }));
    deleteFiles("*.TIC");
    EXPECT_TRUE(fs::is_symlink(host.path("THEIRS.TIC")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(host.path("OWN.TIC"))));
    EXPECT_TRUE(fs::exists(host.path("elsewhere/FILE.TXT")));

    // Given to another user after the listing was read: passed over all the same.
    fs::remove(host.path("THEIRS.TIC"));
    std::vector<std::string> all;
    for (const char* name : {"X.TIC", "Y.TIC", "Z.TIC"}) {
        fs::create_symlink(host.path("elsewhere/FILE.TXT"), host.path(name));
        all.push_back(name);
    }
    std::vector<std::string> seen{findFirstFile("*.TIC")};
    const std::string victim = seen.front() == "X.TIC" ? "Y.TIC" : "X.TIC";
    ASSERT_EQ(0, lchown(host.path(victim).c_str(), kOtherUser, kOtherUser));
    for (std::string name = findNextFile(); !name.empty(); name = findNextFile()) seen.push_back(name);
    std::erase(all, victim);
    EXPECT_EQ(all, sorted(seen));
}

TEST_F(DirectoryTest, TheSearchLooksInTheCurrentDirectoryAtTheTimeOfTheCall) {
    put("in/ONE.TIC");
    put("TOP.TIC");
    changeDirectory("IN");
    EXPECT_EQ("ONE.TIC", findFirstFile("*.TIC"));
    changeDirectory("\\");
    EXPECT_EQ("", findNextFile());
    EXPECT_EQ("ONE.TIC", findFirstFile("\\IN\\"));
    EXPECT_EQ("TOP.TIC", findFirstFile("*.TIC"));
}

}  // namespace
}  // namespace kestin
