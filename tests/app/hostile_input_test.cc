// Hostile input: what programs and remote systems can leave in the inbound
// directory, and what an operator can leave in KESTIN.CFG. Every case ends as
// the viewer's rules say (the file shown, or the fatal report with its number);
// never with a crash, a hang, a control byte reaching the terminal, or the
// deletion of anything but a TIC file that was shown and matched.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/bad_description.h"
#include "app/config.h"
#include "app/run_control.h"
#include "app/tic_viewer.h"
#include "console/console.h"
#include "platform/charset.h"
#include "platform/cp437.h"
#include "sys/fatal.h"
#include "tests/app/inbound_host.h"
#include "tests/support/faulty_fs.h"
#include "tests/support/memory_terminal.h"
#include "tests/support/screen_text.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_host.h"

namespace kestin {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;

// ---- What the operator saw, and what reached the terminal ----

/// Code page 437 bytes as the screen shows them (UTF-8 of their glyphs).
std::string glyphs(std::string_view cp437) {
    std::string out;
    for (const char c : cp437) appendUtf8(out, kCp437ToUnicode[static_cast<unsigned char>(c)]);
    return out;
}

/// The first place where the bytes sent to the terminal hold anything but
/// what the renderer itself sends: CSI sequences (colours, cursor moves and
/// erases, cursor shape and visibility), CR, LF, the bell, and UTF-8 glyphs
/// that are no C1 control. Empty when there is none. A shown text whose bytes
/// got through as control codes would show up here as an OSC, a stray C0 or
/// C1 code, or a CSI the renderer never writes.
std::string firstStrayControl(const std::string& bytes) {
    constexpr std::string_view kFinals = "mHJKABCDGhlq";
    auto where = [&](std::size_t at, std::string_view what) {
        const std::size_t from = at < 16 ? 0 : at - 16;
        std::string context;
        for (std::size_t k = from; k < bytes.size() && k < at + 16; ++k) {
            const auto b = static_cast<unsigned char>(bytes[k]);
            if (b < 0x20 || b >= 0x7F) {
                char hex[8];
                std::snprintf(hex, sizeof hex, "<%02X>", b);
                context += hex;
            } else {
                context += static_cast<char>(b);
            }
        }
        return std::string(what) + " at byte " + std::to_string(at) + ": " + context;
    };
    for (std::size_t i = 0; i < bytes.size();) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        if (b == 0x1B) {
            if (i + 1 >= bytes.size() || bytes[i + 1] != '[') return where(i, "an escape that starts no CSI");
            std::size_t j = i + 2;
            while (j < bytes.size() && ((bytes[j] >= '0' && bytes[j] <= '9') || bytes[j] == ';' || bytes[j] == '?')) {
                ++j;
            }
            if (j < bytes.size() && bytes[j] == ' ') ++j;
            if (j >= bytes.size() || kFinals.find(bytes[j]) == std::string_view::npos) {
                return where(i, "a CSI the renderer does not write");
            }
            i = j + 1;
        } else if (b < 0x20 || b == 0x7F) {
            if (b != '\r' && b != '\n' && b != '\a') return where(i, "a control byte");
            ++i;
        } else if (b < 0x80) {
            ++i;
        } else {
            const int length = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC2 ? 2 : 0;
            if (length == 0 || i + static_cast<std::size_t>(length) > bytes.size()) {
                return where(i, "a byte that is no UTF-8");
            }
            char32_t cp = b & (length == 2 ? 0x1F : length == 3 ? 0x0F : 0x07);
            for (int k = 1; k < length; ++k) {
                const auto c = static_cast<unsigned char>(bytes[i + static_cast<std::size_t>(k)]);
                if ((c & 0xC0) != 0x80) return where(i, "a byte that is no UTF-8");
                cp = (cp << 6) | (c & 0x3F);
            }
            if (cp >= 0x80 && cp <= 0x9F) return where(i, "a C1 control code");
            i += static_cast<std::size_t>(length);
        }
    }
    return {};
}

/// The memory terminal, noting the screen at every wait the program makes (a
/// pause, a message's wait, a wait for a key): what the operator had in front
/// of him each time.
class WatchingTerminal final : public MemoryTerminal {
public:
    struct Wait {
        std::string screen;
        bool untimed = false;
        Clock::duration length{};
    };

    explicit WatchingTerminal(ManualClock& clock) : MemoryTerminal(clock), clock_(clock) {}

    std::optional<Key> nextKey(Clock::time_point deadline) override {
        note(deadline);
        return MemoryTerminal::nextKey(deadline);
    }
    bool waitReadable(Clock::time_point deadline) override {
        note(deadline);
        return MemoryTerminal::waitReadable(deadline);
    }

    const std::vector<Wait>& waits() const { return waits_; }
    /// The screens shown during waits whose row 7 starts with `prefix`.
    std::vector<std::string> screensWith(std::string_view prefix) const {
        std::vector<std::string> found;
        for (const Wait& w : waits_) {
            const std::string row7 = rowOf(w.screen, 7);
            if (row7.starts_with(prefix)) found.push_back(w.screen);
        }
        return found;
    }
    static std::string rowOf(const std::string& screen, int row) {
        const std::string tag = (row < 10 ? "0" : "") + std::to_string(row) + "|";
        const std::size_t at = screen.find(tag);
        if (at == std::string::npos) return {};
        const std::size_t end = screen.find('\n', at);
        return screen.substr(at + tag.size(), end - at - tag.size());
    }

private:
    void note(Clock::time_point deadline) {
        // A look at the keys already typed is no wait.
        if (deadline <= clock_.now()) return;
        Wait w;
        w.screen = screenChars(consoleScreen());
        w.untimed = deadline == Clock::never();
        if (!w.untimed) w.length = deadline - clock_.now();
        waits_.push_back(std::move(w));
    }

    ManualClock& clock_;
    std::vector<Wait> waits_;
};

// ---- One inbound directory on drive C ----

constexpr std::string_view kRowSevenStart = "CURRENT TIC FILE   -> # ";

/// The inbound directory, watching the waits.
class Inbound : public InboundHost<WatchingTerminal> {
public:
    std::string removalLog() const { return readBytes(tic() / kRemovalLogName); }
    bool logExists() const { return fs::exists(tic() / kRemovalLogName); }
};

// ---- Names ----

enum class Entry { BadFile, Directory, Fifo, DanglingLink, LinkToOutsideFile, LinkToDirectory, LinkToFifo };

struct NameCase {
    std::string_view label;
    std::string hostName;
    Entry entry;
    std::string shownAs;   ///< "" when the search must never report it
};

const NameCase kNames[] = {
    {"a star", "*.tic", Entry::BadFile, ""},
    {"a question mark", "a?b.tic", Entry::BadFile, ""},
    {"a backslash", "a\\b.tic", Entry::BadFile, ""},
    {"a colon", "c:b.tic", Entry::BadFile, ""},
    {"an escape byte", "\x1b" "A.tic", Entry::BadFile, ""},
    {"an escape sequence", "\x1b[2J.tic", Entry::BadFile, ""},
    {"a newline", "a\nb.tic", Entry::BadFile, ""},
    {"a DEL byte", "\x7f.tic", Entry::BadFile, ""},
    {"a blank", "a b.tic", Entry::BadFile, ""},
    {"a name part longer than eight", "longnam09.tic", Entry::BadFile, ""},
    {"an extension longer than three", "a.tics", Entry::BadFile, ""},
    {"two dots", "a.b.tic", Entry::BadFile, ""},
    {"a leading dot", ".hidden.tic", Entry::BadFile, ""},
    {"a directory", "x.tic", Entry::Directory, ""},
    {"a FIFO", "x.tic", Entry::Fifo, ""},
    {"a dangling symbolic link", "gone.tic", Entry::DanglingLink, ""},
    {"a link to a directory", "dir.tic", Entry::LinkToDirectory, ""},
    {"a link to a FIFO", "pipe.tic", Entry::LinkToFifo, ""},
    // Bytes above 0x7F are name characters of code page 437: such names are
    // shown, as their glyphs, and deleted like any other.
    {"invalid UTF-8", "\xff\xc3(.tic", Entry::BadFile, "\xFF\xC3(.TIC"},
    {"an 8-bit CSI byte", "\x9b" "2J.tic", Entry::BadFile, "\x9B" "2J.TIC"},
    {"a link to a file outside the directory", "link.tic", Entry::LinkToOutsideFile, "LINK.TIC"},
};

void makeEntry(const fs::path& at, Entry entry, const fs::path& outside) {
    switch (entry) {
        case Entry::BadFile: writeBytes(at, kBadTic); break;
        case Entry::Directory: fs::create_directory(at); break;
        case Entry::Fifo: ASSERT_EQ(0, mkfifo(at.c_str(), 0644)); break;
        case Entry::DanglingLink: fs::create_symlink(outside / "nothing.tic", at); break;
        case Entry::LinkToOutsideFile:
            writeBytes(outside / "target.tic", kBadTic);
            fs::create_symlink(outside / "target.tic", at);
            break;
        case Entry::LinkToDirectory: fs::create_directory_symlink(outside, at); break;
        case Entry::LinkToFifo:
            ASSERT_EQ(0, mkfifo((outside / "fifo").c_str(), 0644));
            fs::create_symlink(outside / "fifo", at);
            break;
    }
}

// Every entry holds (or points at) a bad description, so a name that got
// through where it must not would be shown, logged and deleted.
TEST(HostileInput, NamesTheSearchMustNotReportAreNeverShownOpenedOrDeleted) {
    for (const NameCase& c : kNames) {
        SCOPED_TRACE(c.label);
        Inbound in;
        TempDir outside;
        const fs::path entry = in.tic() / c.hostName;
        makeEntry(entry, c.entry, outside.path());
        if (!c.shownAs.empty()) continue;
        // Were the entry ever opened, the open fails here instead of blocking
        // on a FIFO without a writer.
        in.faulty().failOn(FsCall::Open, ENXIO, 0, c.hostName);

        EXPECT_EQ(0, in.viewOnce()) << in.report();
        EXPECT_EQ(0, in.faulty().calls(FsCall::Open)) << "something was opened";
        EXPECT_TRUE(in.terminal().screensWith(kRowSevenStart).empty()) << "a TIC screen was shown";
        EXPECT_FALSE(in.logExists()) << "the filter ran";
        EXPECT_TRUE(fs::symlink_status(entry).type() != fs::file_type::not_found) << "the entry is gone";
        EXPECT_EQ("", firstStrayControl(in.terminal().output()));
    }
}

TEST(HostileInput, NamesOfCodePageCharactersAndLinksAreShownAndOnlyTheLinkIsDeleted) {
    for (const NameCase& c : kNames) {
        if (c.shownAs.empty()) continue;
        SCOPED_TRACE(c.label);
        Inbound in;
        TempDir outside;
        const fs::path entry = in.tic() / c.hostName;
        makeEntry(entry, c.entry, outside.path());

        EXPECT_EQ(0, in.viewOnce()) << in.report();
        // Its screen is noted at the message's wait and at the pause.
        const auto shown = in.terminal().screensWith(kRowSevenStart);
        ASSERT_FALSE(shown.empty());
        for (const std::string& screen : shown) {
            EXPECT_EQ(std::string(kRowSevenStart) + "1 " + glyphs(c.shownAs), WatchingTerminal::rowOf(screen, 7));
            EXPECT_EQ("Area BBSADS", WatchingTerminal::rowOf(screen, 8));
        }
        EXPECT_EQ(c.shownAs + " Was Removed\r\n", in.removalLog());
        EXPECT_EQ(fs::file_type::not_found, fs::symlink_status(entry).type());
        if (c.entry == Entry::LinkToOutsideFile) {
            EXPECT_EQ(kBadTic, readBytes(outside / "target.tic")) << "the link's target was touched";
        }
        EXPECT_EQ("", firstStrayControl(in.terminal().output()));
    }
}

// Two host files that differ only in case are two TIC files: each is shown as
// A.TIC with its own contents, and the bad one's deletion spares its twin.
TEST(HostileInput, CaseTwinsAreShownEachWithItsOwnContentsAndDeletedApart) {
    for (const bool upperIsBad : {true, false}) {
        SCOPED_TRACE(upperIsBad ? "A.TIC bad" : "a.tic bad");
        Inbound in;
        writeBytes(in.tic() / "A.TIC", upperIsBad ? kBadTic : kGoodTic);
        writeBytes(in.tic() / "a.tic", upperIsBad ? kGoodTic : kBadTic);

        EXPECT_EQ(0, in.viewOnce()) << in.report();
        const auto shown = in.terminal().screensWith(kRowSevenStart);
        std::vector<std::string> areas;
        for (const std::string& screen : shown) {
            if (WatchingTerminal::rowOf(screen, 7).ends_with("A.TIC")) areas.push_back(WatchingTerminal::rowOf(screen, 8));
        }
        // The bad file's screen is noted twice: at its message and at its pause.
        EXPECT_EQ(1, std::count(areas.begin(), areas.end(), "Area NODEDIFF"));
        EXPECT_LE(1, std::count(areas.begin(), areas.end(), "Area BBSADS"));
        EXPECT_EQ("A.TIC Was Removed\r\n", in.removalLog());
        const fs::path good = in.tic() / (upperIsBad ? "a.tic" : "A.TIC");
        const fs::path bad = in.tic() / (upperIsBad ? "A.TIC" : "a.tic");
        EXPECT_EQ(kGoodTic, readBytes(good));
        EXPECT_FALSE(fs::exists(bad));
    }
}

// A FIFO put in the place of a TIC file between the search's look at it and
// the open: opening it must neither block nor read from it.
TEST(HostileInput, FifoSwappedInJustBeforeTheOpenIsRefusedWithoutBlocking) {
    Inbound in;
    const fs::path tic = in.tic() / "SWAP.TIC";
    writeBytes(tic, kBadTic);
    in.faulty().beforeNext(FsCall::Open, [&] {
        fs::remove(tic);
        ASSERT_EQ(0, mkfifo(tic.c_str(), 0644));
    });
    // Were the open to wait for a writer, nothing would ever come: a writer
    // that shows up after a while lets it go on, and the test fails.
    std::mutex mutex;
    std::condition_variable done;
    bool ended = false;
    std::thread unblock([&] {
        std::unique_lock lock(mutex);
        if (done.wait_for(lock, seconds(10), [&] { return ended; })) return;
        const int fd = ::open(tic.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) ::close(fd);
    });
    const int code = in.viewOnce();
    {
        std::lock_guard lock(mutex);
        ended = true;
    }
    done.notify_one();
    unblock.join();
    EXPECT_EQ(255, code);
    EXPECT_TRUE(in.reported(75)) << in.report();
    EXPECT_FALSE(in.logExists());
    EXPECT_EQ(fs::file_type::fifo, fs::symlink_status(tic).type());
}

// ---- Links in the inbound ----

// Anyone who may write the inbound can put links there. A link is followed
// only when it belongs to the user running the program or to root; root gives
// a link to another user here (lchown), so those cases need root.
constexpr uid_t kOtherUser = 4321;

enum class LogLink { Symbolic, Hard };

struct LogLinkCase {
    const char* label;
    LogLink link;
};
constexpr LogLinkCase kLogLinks[] = {{"a symbolic link", LogLink::Symbolic}, {"a hard link", LogLink::Hard}};

/// KILLED.LOG as a link to `target` outside the inbound, given to `owner` when set.
void makeLogLink(const fs::path& log, const fs::path& target, LogLink link, std::optional<uid_t> owner) {
    if (link == LogLink::Symbolic) {
        fs::create_symlink(target, log);
        if (owner) {
            ASSERT_EQ(0, lchown(log.c_str(), *owner, *owner));
        }
    } else {
        fs::create_hard_link(target, log);
        if (owner) {
            ASSERT_EQ(0, chown(log.c_str(), *owner, *owner));
        }
    }
}

const std::string kSystemFile = "root:x:0:0:root:/root:/bin/sh\n";

TEST(HostileInput, TheOperatorsOwnLinkedRemovalLogIsWrittenThroughTheLink) {
    for (const LogLinkCase& c : kLogLinks) {
        SCOPED_TRACE(c.label);
        Inbound in;
        TempDir outside;
        writeBytes(outside / "removed.log", "OLD.TIC Was Removed\r\n");
        makeLogLink(in.tic() / kRemovalLogName, outside / "removed.log", c.link, std::nullopt);
        writeBytes(in.tic() / "BAD.TIC", kBadTic);
        EXPECT_EQ(0, in.viewOnce()) << in.report();
        EXPECT_EQ("OLD.TIC Was Removed\r\nBAD.TIC Was Removed\r\n", readBytes(outside / "removed.log"));
        EXPECT_FALSE(fs::exists(in.tic() / "BAD.TIC"));
    }
}

TEST(HostileInput, ARemovalLogLinkedByAnotherUserFailsWithNothingWrittenAndTheTicFileKept) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give a link to another user (lchown, chown)";
    for (const LogLinkCase& c : kLogLinks) {
        SCOPED_TRACE(c.label);
        Inbound in;
        TempDir outside;
        writeBytes(outside / "passwd", kSystemFile);
        makeLogLink(in.tic() / kRemovalLogName, outside / "passwd", c.link, kOtherUser);
        writeBytes(in.tic() / "BAD.TIC", kBadTic);
        EXPECT_EQ(255, in.viewOnce());
        EXPECT_TRUE(in.reported(75)) << in.report();
        EXPECT_EQ(kSystemFile, readBytes(outside / "passwd"));
        EXPECT_EQ(kBadTic, readBytes(in.tic() / "BAD.TIC"));
        EXPECT_LT(0, in.terminal().restores()) << "the terminal was not given back";
    }
}

TEST(HostileInput, ATicFileLinkedByAnotherUserIsNeverShownOpenedOrDeleted) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give a link to another user (lchown)";
    Inbound in;
    TempDir outside;
    writeBytes(outside / "target.tic", kBadTic);
    fs::create_symlink(outside / "target.tic", in.tic() / "THEIRS.TIC");
    ASSERT_EQ(0, lchown((in.tic() / "THEIRS.TIC").c_str(), kOtherUser, kOtherUser));
    in.faulty().failOn(FsCall::Open, ENXIO, 0, "THEIRS.TIC");
    EXPECT_EQ(0, in.viewOnce()) << in.report();
    EXPECT_EQ(0, in.faulty().calls(FsCall::Open)) << "something was opened";
    EXPECT_TRUE(in.terminal().screensWith(kRowSevenStart).empty()) << "a TIC screen was shown";
    EXPECT_TRUE(fs::is_symlink(in.tic() / "THEIRS.TIC"));
    EXPECT_EQ(kBadTic, readBytes(outside / "target.tic"));
    EXPECT_FALSE(in.logExists());
}

// ---- Contents ----

struct ContentCase {
    std::string_view label;
    std::function<void(const fs::path&)> make;
    int errorNumber;                  ///< 0: shown, the cycle runs through
    std::vector<std::string> rows;    ///< rows 8 on of its screen, when they are known
    bool deleted = false;
    int mostReads = 0;                ///< when not 0: reads of the file system at most
};

std::function<void(const fs::path&)> bytes(std::string content) {
    return [content = std::move(content)](const fs::path& at) { writeBytes(at, content); };
}

/// A file of `size` bytes that begins with `head`; the rest is a hole that
/// reads as NUL bytes and costs no disk.
std::function<void(const fs::path&)> sparse(std::string head, std::int64_t size) {
    return [head = std::move(head), size](const fs::path& at) {
        writeBytes(at, head);
        fs::resize_file(at, static_cast<std::uintmax_t>(size));
    };
}

std::string range(int from, int to, std::string_view leaveOut = {}) {
    std::string out;
    for (int b = from; b <= to; ++b) {
        if (leaveOut.find(static_cast<char>(b)) == std::string_view::npos) out += static_cast<char>(b);
    }
    return out;
}

constexpr std::int64_t k100MB = 100LL * 1024 * 1024;
const std::string kOneMegabyte(1024 * 1024, 'x');
const std::string kFiveMore = crlfLines({"Origin 2:2411/300", "From 2:2411/300", "File F.ZIP", "Desc D", "LDesc L"});
// Glyph bytes with no meaning to the item rules or to the screen output.
const std::string kControlGlyphs = range(1, 31, "\x07\x09\x0A\x0B\x0C\x0D\x1A\x1C\x1D\x1E\x1F") + "\x7F";

std::vector<ContentCase> contentCases() {
    return {
        {"zero bytes", bytes(""), 62, {}},
        {"NUL bytes inside the items", bytes(std::string("A\0r\0e\0a\0 N\0U\0L\r\n", 17) + kFiveMore), 0,
         {"Area NUL", "File F.ZIP", "Desc D", "LDesc L"}},
        {"NUL bytes only", bytes(std::string(4096, '\0')), 62, {}},
        {"Ctrl-Z after the second line", bytes("Area Z\r\nOrigin 2:2411/300\r\n\x1a" + kFiveMore), 62, {}},
        {"Ctrl-Z right after the sixth item", bytes("Area Z\r\n" + kFiveMore + "\x1a" + std::string(600, '\xda')), 0,
         {"Area Z", "File F.ZIP", "Desc D", "LDesc L"}},
        {"CR-only line ends", bytes("Area CR\rOrigin 2:2411/300\rFrom 2:2411/300\rFile F.ZIP\rDesc D\rLDesc L\r"), 0,
         {"Area CR", "File F.ZIP", "Desc D", "LDesc L"}},
        {"LF-only line ends", bytes("Area LF\nOrigin 2:2411/300\nFrom 2:2411/300\nFile F.ZIP\nDesc D\nLDesc L\n"), 62,
         {}},
        {"a line of 1 MB", bytes("Area " + kOneMegabyte + "\r\n" + kFiveMore), 14, {}},
        {"a line of 1 MB after the sixth item", bytes("Area BIG\r\n" + kFiveMore + kOneMegabyte + "\r\n"), 0,
         {"Area BIG", "File F.ZIP", "Desc D", "LDesc L"}},
        // 100 MB: the viewer reads six items and no more, and a line too long
        // for a text ends at its limit: neither reads the whole file.
        {"100 MB behind six good items", sparse("Area HUGE\r\n" + kFiveMore, k100MB), 0,
         {"Area HUGE", "File F.ZIP", "Desc D", "LDesc L"}, false, 64},
        {"100 MB in one line", sparse(std::string(70000, 'x'), k100MB), 14, {}, false, 256},
        {"UTF-8 description", bytes(crlfLines({"Area UTF8", "Origin O", "From F", "File F.ZIP",
                                          "Desc Gr\xc3\xbc\xc3\x9f" "e aus K\xc3\xb6ln \xe2\x98\xba", "LDesc L"})),
         0, {"Area UTF8", "File F.ZIP", glyphs("Desc Gr\xc3\xbc\xc3\x9f" "e aus K\xc3\xb6ln \xe2\x98\xba"), "LDesc L"}},
        // The tests compare bytes: a UTF-8 text whose first byte is the double
        // corner of code page 437 (0xC9, as in U+0240) is caught like the corner.
        {"UTF-8 description starting with byte 0xC9",
         bytes(crlfLines({"Area UTF8", "Origin O", "From F", "File F.ZIP", "Desc \xc9\x80 text", "LDesc L"})), 0,
         {"Area UTF8", "File F.ZIP", glyphs("Desc \xc9\x80 text"), "LDesc L", "Bad Desc..Tic removed"}, true},
        {"every byte from 0x80 to 0xFF",
         bytes(range(0x80, 0xBF) + "\r\nOrigin\r\nFrom\r\n" + range(0xC0, 0xFF) + "\r\nDesc D\r\nLDesc L\r\n"), 0,
         {glyphs(range(0x80, 0xBF)), glyphs(range(0xC0, 0xFF)), "Desc D", "LDesc L"}},
        {"control bytes that have glyphs",
         bytes(kControlGlyphs + "\r\nOrigin\r\nFrom\r\nFile F.ZIP\r\nDesc D\r\nLDesc L\r\n"), 0,
         {glyphs(kControlGlyphs), "File F.ZIP", "Desc D", "LDesc L"}},
        // In one quoted item every byte but the quote and Ctrl-Z reaches the
        // screen; those with a meaning to the screen output (tab, line ends, form
        // feed, cursor moves, bell) act, the rest are glyphs. What the screen
        // then shows is the screen output's business; what the terminal gets is
        // checked below for every case.
        {"every byte in one quoted item", bytes("\"" + range(0, 0xFF, "\x1a\"") + "\"\r\n" + kFiveMore), 0, {}},
        {"escape and OSC sequences",
         bytes(crlfLines({"Area \x1b[2J\x1b[31mRED", "Origin O", "From F", "File F.ZIP", "Desc \x1b]0;owned\x07 title",
                     "LDesc \x1bP1$r\x1b\\ \x9b" "2J"})),
         0,
         {glyphs("Area \x1b[2J\x1b[31mRED"), "File F.ZIP", glyphs("Desc \x1b]0;owned title"),
          glyphs("LDesc \x1bP1$r\x1b\\ \x9b" "2J")}},
    };
}

TEST(HostileInput, ContentsEndAsTheItemRulesSayAndNeverSteerTheTerminal) {
    for (const ContentCase& c : contentCases()) {
        SCOPED_TRACE(c.label);
        Inbound in;
        const fs::path tic = in.tic() / "HOSTILE.TIC";
        c.make(tic);
        in.faulty().resetCounts();

        const int code = in.viewOnce();
        if (c.errorNumber == 0) {
            EXPECT_EQ(0, code) << in.report();
            const auto shown = in.terminal().screensWith(std::string(kRowSevenStart) + "1 HOSTILE.TIC");
            if (!c.rows.empty()) {
                ASSERT_FALSE(shown.empty());
                // The last screen of the file: its pause, after any message.
                for (std::size_t i = 0; i < c.rows.size(); ++i) {
                    EXPECT_EQ(c.rows[i], WatchingTerminal::rowOf(shown.back(), 8 + static_cast<int>(i)))
                        << "row " << 8 + i;
                }
            }
        } else {
            EXPECT_EQ(255, code);
            EXPECT_TRUE(in.reported(c.errorNumber)) << in.report();
        }
        EXPECT_EQ(c.deleted, !fs::exists(tic));
        if (!c.deleted && in.logExists()) {
            EXPECT_EQ("", in.removalLog());
        }
        if (c.mostReads > 0) {
            EXPECT_LE(in.faulty().calls(FsCall::Read), c.mostReads);
        }
        EXPECT_EQ("", firstStrayControl(in.terminal().output()));
    }
}

// Twenty megabytes of NUL bytes: the item rules drop every one, so the whole
// file is read, through the 512-byte buffer and never as a whole, before its
// end is reported.
TEST(HostileInput, MegabytesOfNulBytesAreStreamedToTheEndOfTheFile) {
    constexpr std::int64_t k20MB = 20LL * 1024 * 1024;
    Inbound in;
    const fs::path tic = in.tic() / "NULS.TIC";
    sparse("", k20MB)(tic);
    in.faulty().resetCounts();
    EXPECT_EQ(255, in.viewOnce());
    EXPECT_TRUE(in.reported(62)) << in.report();
    EXPECT_EQ(k20MB / 512 + 1, in.faulty().calls(FsCall::Read));
    EXPECT_TRUE(fs::exists(tic));
}

// Random bytes, seeded: whatever they hold, the end is one the rules allow
// for a readable file (shown, or too few items, or a text too long), and the
// file is deleted only when it was logged.
TEST(HostileInput, BinaryNoiseEndsAsTheRulesAllowAndNeverSteersTheTerminal) {
    for (std::uint32_t seed = 1; seed <= 24; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937 random(seed);
        std::string noise(16 * 1024, '\0');
        for (char& c : noise) c = static_cast<char>(random() & 0xFF);
        // Half the cases without Ctrl-Z, so that the noise gets past the first
        // few hundred bytes.
        if (seed % 2 == 0) {
            for (char& c : noise) {
                if (c == '\x1a') c = 'z';
            }
        }
        Inbound in;
        const fs::path tic = in.tic() / "NOISE.TIC";
        writeBytes(tic, noise);

        const int code = in.viewOnce();
        if (code != 0) {
            EXPECT_EQ(255, code);
            EXPECT_TRUE(in.reported(62) || in.reported(14)) << in.report();
        }
        if (!fs::exists(tic)) {
            EXPECT_NE(std::string::npos, in.removalLog().find("NOISE.TIC"));
        }
        EXPECT_EQ("", firstStrayControl(in.terminal().output()));
    }
}

// ---- KESTIN.CFG ----

/// The settings as lines; `ten` turns them into the file.
struct Settings {
    std::vector<std::string> lines{"SYSOP", "", "C:", "C:", "C:\\TIC", "C:\\", "Y", "MARK.SH", "1", "EOF"};
    std::string file() const {
        std::string out;
        for (const std::string& line : lines) out += line + "\r\n";
        return out;
    }
};

/// A whole program run in automatic mode: banner, settings, batch file (a
/// script that notes its arguments in MARKED), one bad TIC file; F10 is
/// pressed two minutes in.
struct ProgramRun {
    Inbound in;
    int code = -1;

    explicit ProgramRun(const std::string& settingsFile) {
        writeBytes(in.host().path(kConfigFileName), settingsFile);
        writeBytes(in.host().path("MARK.SH"), "printf '%s|' \"$@\" > MARKED\n");
        writeBytes(in.tic() / "BAD.TIC", kBadTic);
        in.terminal().pressAt(seconds(120), Key::F10);
        code = exitCodeOf([] { runProgram(); });
    }
    bool batchRan() { return fs::exists(in.host().path("MARKED")); }
    std::string batchArguments() { return readBytes(in.host().path("MARKED")); }
    bool exitScreen() { return rowText(consoleScreen(), 1).find("Thanks for using Kestin!") != std::string::npos; }
    bool ticShown() { return !in.terminal().screensWith(std::string(kRowSevenStart) + "1 BAD.TIC").empty(); }
    bool badDeleted() { return !fs::exists(in.tic() / "BAD.TIC"); }
    /// The wait after the TIC file was drawn, if there was one.
    std::optional<WatchingTerminal::Wait> pauseAfterFile() {
        for (const auto& w : in.terminal().waits()) {
            if (WatchingTerminal::rowOf(w.screen, 15).find("F10 exits") != std::string::npos) return w;
        }
        return std::nullopt;
    }
};

constexpr std::string_view kControlBytes = "\x1b]0;x\x07\x1b[2J\x0c\x01";
// For the batch file the same without the semicolon, which the command
// interpreter takes for the end of a command.
constexpr std::string_view kBatchControlBytes = "\x1b[2J\x07\x0c\x01";

enum class Outcome { Runs, RunsWithoutRemoval, FailsBeforeBatch, FailsAfterBatch };

TEST(HostileSettings, ControlBytesInEachFieldFailWhereTheFieldIsUsedOrNotAtAll) {
    struct FieldCase {
        std::size_t line;
        Outcome outcome;
        int errorNumber;
    };
    const FieldCase kFields[] = {
        {0, Outcome::Runs, 0},                   // the operator's name: shown only by the utility
        {1, Outcome::Runs, 0},                   // the reserved line: never used
        {2, Outcome::FailsAfterBatch, 5},        // TIC drive: its first character is no letter
        {3, Outcome::FailsBeforeBatch, 5},       // program drive
        {4, Outcome::FailsAfterBatch, 76},       // TIC path: a path with control characters is no path
        {5, Outcome::FailsBeforeBatch, 76},      // program path
        {6, Outcome::RunsWithoutRemoval, 0},     // removal flag: anything but Y is off
        {7, Outcome::Runs, 0},                   // batch file: checked below
        {8, Outcome::Runs, 0},                   // pause: no number, so every pause waits for a key
    };
    for (const FieldCase& f : kFields) {
        SCOPED_TRACE("line " + std::to_string(f.line + 1));
        Settings settings;
        settings.lines[f.line] =
            f.line == 7 ? "MARK.SH " + std::string(kBatchControlBytes) : std::string(kControlBytes);
        ProgramRun run(settings.file());
        switch (f.outcome) {
            case Outcome::Runs:
            case Outcome::RunsWithoutRemoval:
                EXPECT_EQ(0, run.code) << run.in.report();
                EXPECT_TRUE(run.exitScreen());
                EXPECT_TRUE(run.ticShown());
                EXPECT_EQ(f.outcome == Outcome::Runs, run.badDeleted());
                break;
            case Outcome::FailsBeforeBatch:
            case Outcome::FailsAfterBatch:
                EXPECT_EQ(255, run.code);
                EXPECT_TRUE(run.in.reported(f.errorNumber)) << run.in.report();
                EXPECT_EQ(f.outcome == Outcome::FailsAfterBatch, run.batchRan());
                EXPECT_FALSE(run.ticShown());
                EXPECT_FALSE(run.badDeleted());
                break;
        }
        if (f.line == 7) {
            // The command line reaches the command as it stands (ASCII letters
            // upper-cased, as the settings file stores it).
            EXPECT_EQ(std::string(kBatchControlBytes) + "|", run.batchArguments());
        }
        if (f.line == 8) {
            ASSERT_TRUE(run.pauseAfterFile());
            EXPECT_TRUE(run.pauseAfterFile()->untimed);
        }
        EXPECT_EQ("", firstStrayControl(run.in.terminal().output()));
    }
}

TEST(HostileSettings, BatchCommandOf124CharactersRunsAndOf125EndsBeforeAnythingStarts) {
    for (const std::size_t length : {124u, 125u}) {
        SCOPED_TRACE(length);
        Settings settings;
        const std::string command = "MARK.SH " + std::string(length - 8, 'A');
        ASSERT_EQ(length, command.size());
        settings.lines[7] = command;
        ProgramRun run(settings.file());
        if (length == 124) {
            EXPECT_EQ(0, run.code) << run.in.report();
            EXPECT_EQ(std::string(116, 'A') + "|", run.batchArguments());
            EXPECT_TRUE(run.badDeleted());
        } else {
            EXPECT_EQ(255, run.code);
            EXPECT_TRUE(run.in.reported(5)) << run.in.report();
            EXPECT_FALSE(run.batchRan());
            EXPECT_FALSE(run.ticShown());
        }
    }
}

TEST(HostileSettings, PauseValuesOutOfTheOrdinary) {
    struct DelayCase {
        std::string_view delay;
        int errorNumber;                     ///< 6 when the first pause overflows
        std::optional<int> pauseSeconds;     ///< nullopt: a wait for a key
    };
    const DelayCase kDelays[] = {
        {"1E40", 6, std::nullopt},           // far beyond 32 bits
        {"-1", 0, std::nullopt},             // negative: wait for a key
        {"&H10", 0, 16},                     // hexadecimal 16
        {"16777217", 0, std::nullopt},       // 16777216 in single precision, beyond 131,071
    };
    for (const DelayCase& d : kDelays) {
        SCOPED_TRACE(d.delay);
        Settings settings;
        settings.lines[8] = d.delay;
        ProgramRun run(settings.file());
        EXPECT_TRUE(run.ticShown());
        if (d.errorNumber != 0) {
            EXPECT_EQ(255, run.code);
            EXPECT_TRUE(run.in.reported(d.errorNumber)) << run.in.report();
            // The file was filtered before its pause.
            EXPECT_TRUE(run.badDeleted());
            continue;
        }
        EXPECT_EQ(0, run.code) << run.in.report();
        const auto pause = run.pauseAfterFile();
        ASSERT_TRUE(pause);
        if (d.pauseSeconds) {
            EXPECT_FALSE(pause->untimed);
            EXPECT_NEAR(*d.pauseSeconds, std::chrono::duration<double>(pause->length).count(), 0.1);
        } else {
            EXPECT_TRUE(pause->untimed);
        }
    }
}

TEST(HostileSettings, FilesTooShortOrOfOneLongLineEndWithTheirReport) {
    struct FileCase {
        std::string_view label;
        std::string file;
        int errorNumber;
    };
    const FileCase kFiles[] = {
        {"an empty file", "", 62},
        {"one line of 20,000 characters", std::string(20000, 'A'), 62},
        {"one line of 100,000 characters", std::string(100000, 'A'), 14},
        {"one line of 100,000 characters ended by CR LF", std::string(100000, 'A') + "\r\n", 14},
    };
    for (const FileCase& f : kFiles) {
        SCOPED_TRACE(f.label);
        ProgramRun run(f.file);
        EXPECT_EQ(255, run.code);
        EXPECT_TRUE(run.in.reported(f.errorNumber)) << run.in.report();
        EXPECT_FALSE(run.batchRan());
        EXPECT_FALSE(run.badDeleted());
    }
}

}  // namespace
}  // namespace kestin
