// Kestin beside a real mailer: two binkd nodes on the loopback interface, one
// sending TIC files with their payloads through its file-attach list, the
// other polling it from Kestin's batch file once per cycle, with Kestin's TIC
// drive on the receiving node's inbound. The nodes have their own settings in
// a temporary directory and ports picked here; the system's own service is
// never used.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "tests/e2e/e2e_common.h"
#include "tests/e2e/pty_harness.h"
#include "tests/support/temp_dir.h"

extern char** environ;

namespace kestin::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::string_view kF10 = "\x1b[21~";   // F10 as xterm sends it

/// A program by name along PATH, then in the system directories a user's PATH
/// may leave out (the mailer is a system program); "" when there is none.
std::string findProgram(std::string_view name) {
    std::string dirs = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
    dirs += ":/usr/sbin:/sbin:/usr/local/sbin";
    std::istringstream in(dirs);
    for (std::string dir; std::getline(in, dir, ':');) {
        if (dir.empty()) continue;
        const fs::path candidate = fs::path(dir) / name;
        if (access(candidate.c_str(), X_OK) == 0) return candidate.string();
    }
    return {};
}

/// A TCP port on 127.0.0.1 that nothing listens on now.
int freePort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return 0;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port = ntohs(address.sin_port);
    }
    close(fd);
    return port;
}

bool accepts(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return ok;
}

/// A binkd server started here in a process group of its own, its output in a
/// file; stopped by its id (the group's, so its session processes too) when
/// the test ends, also after a failed check.
class MailerProcess {
public:
    MailerProcess(const std::string& binkd, const fs::path& config, const fs::path& output) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attributes, 0);
        std::vector<std::string> words = {binkd, "-s", config.string()};
        std::vector<char*> argv;
        for (std::string& word : words) argv.push_back(word.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, binkd.c_str(), &actions, &attributes, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
    ~MailerProcess() { stop(); }
    MailerProcess(const MailerProcess&) = delete;
    MailerProcess& operator=(const MailerProcess&) = delete;

    pid_t pid() const { return pid_; }
    /// Whether it still runs.
    bool running() {
        if (pid_ <= 0) return false;
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return false;
        }
        return true;
    }
    void stop() {
        if (pid_ <= 0) return;
        kill(-pid_, SIGTERM);
        const auto end = std::chrono::steady_clock::now() + 10s;
        int status = 0;
        while (waitpid(pid_, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > end) {
                kill(-pid_, SIGKILL);
                waitpid(pid_, &status, 0);
                break;
            }
            std::this_thread::sleep_for(20ms);
        }
        // Session processes the server left end with it.
        kill(-pid_, SIGKILL);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
};

/// Bytes that look like an archive: every byte value, the same every run.
std::string payload(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& b : bytes) b = static_cast<char>(random() & 0xFF);
    return bytes;
}

/// A TIC file as a TIC processor writes it: CR LF lines, at least six items.
std::string ticFile(std::string_view area, std::string_view file, std::string_view fifthAndSixth) {
    return "Area " + std::string(area) + "\r\nOrigin 2:5020/1\r\nFrom 2:5020/1\r\nFile " + std::string(file) + "\r\n" +
           std::string(fifthAndSixth) + "Size 1\r\nPath 2:5020/1 1735000000\r\nSeenby 2:5020/2\r\nPw SECRET\r\n";
}

struct Delivery {
    std::string ticName;      ///< as the sending node has it
    std::string tic;          ///< the TIC file's bytes
    std::string payloadName;
    std::string payload;
    /// The log text of the one test that matches its description, or "" for a
    /// good TIC file.
    std::string_view badLog;
};

/// The names under which the receiving node stored what it received, in the
/// order it did so, from its log: (name as sent, name stored).
std::vector<std::pair<std::string, std::string>> storedNames(const fs::path& log, const fs::path& inbound) {
    std::vector<std::pair<std::string, std::string>> names;
    std::ifstream in(log);
    const std::string arrow = " -> " + inbound.string() + "/";
    for (std::string line; std::getline(in, line);) {
        const std::size_t at = line.find(arrow);
        if (at == std::string::npos) continue;
        const std::size_t start = line.rfind(' ', at - 1);
        names.emplace_back(line.substr(start + 1, at - start - 1), line.substr(at + arrow.size()));
    }
    return names;
}

std::string upper(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

bool hasExtension(const std::string& name, std::string_view extension) {
    return upper(fs::path(name).extension().string()) == upper(std::string(extension));
}

/// The paths of the files a traced process opened, from strace's open, openat
/// and creat lines. A name opened in a directory the process holds open
/// (openat with a descriptor) is put after that directory's path.
std::vector<std::string> openedPaths(const fs::path& trace) {
    std::vector<std::string> paths;
    std::map<int, std::string> opened;   // descriptor -> the path it was opened by
    std::ifstream in(trace);
    for (std::string line; std::getline(in, line);) {
        const bool at = line.starts_with("openat(");
        if (!at && !line.starts_with("open(") && !line.starts_with("creat(")) continue;
        const std::size_t first = line.find('"');
        const std::size_t last = first == std::string::npos ? first : line.find('"', first + 1);
        if (last == std::string::npos) continue;
        std::string path = line.substr(first + 1, last - first - 1);
        if (at && !path.starts_with("/")) {
            const std::string directory = line.substr(7, line.find(',') - 7);
            if (directory != "AT_FDCWD") path = opened[std::atoi(directory.c_str())] + "/" + path;
        }
        paths.push_back(path);
        const std::size_t result = line.rfind(") = ");
        if (result != std::string::npos && line[result + 4] != '-') opened[std::atoi(line.c_str() + result + 4)] = path;
    }
    return paths;
}

void writeConfig(const fs::path& file, std::string_view me, std::string_view peer, const fs::path& home, int port,
                 int peerPort, std::string_view peerFlags) {
    std::ostringstream cfg;
    cfg << "domain fidonet " << (home / "outbound").string() << " 2\n"
        << "address " << me << "@fidonet\n"
        << "sysname \"Kestin test node " << me << "\"\nsysop \"Test Operator\"\nlocation \"Loopback\"\n"
        << "nodeinfo 115200,TCP,BINKP\n"
        << "log " << (home / "binkd.log").string() << "\nloglevel 4\nconlog 0\n"
        << "inbound " << (home / "inbound").string() << "\n"
        << "inbound-nonsecure " << (home / "insecure").string() << "\n"
        << "listen 127.0.0.1\niport " << port << "\n"
        << "node " << peer << " " << peerFlags << (peerFlags.empty() ? "" : " ") << "127.0.0.1:" << peerPort
        << " KESTIN\n";
    for (const char* dir : {"outbound", "inbound", "insecure"}) fs::create_directories(home / dir);
    writeBytes(file, cfg.str());
}

/// Places a file-attach list in the sending node's outbound whole: written
/// aside, then renamed into place.
void attach(const fs::path& outbound, const fs::path& aside, std::string_view name, const std::vector<fs::path>& files) {
    std::string lines;
    for (const fs::path& file : files) lines += file.string() + "\n";
    writeBytes(aside / name, lines);
    fs::rename(aside / name, outbound / name);
}

// The sending node 2:5020/1 holds two batches for 2:5020/2, the node where
// Kestin runs. The first is there from the start; its last payload is large
// and the sender sends at 100,000 bytes a second, so the first poll, which the
// batch file cuts off after two seconds, leaves it half received: the mailer's
// partial files (*.dt, *.hr) lie in the TIC directory while Kestin walks it,
// and the next poll resumes them. The second batch is placed after the first
// cycle; one of its TIC files has the name of a good one already received, so
// the mailer stores it under a name of its own.
TEST(MailerEndToEnd, BinkdDeliversAndKestinRemovesTheBadTicFilesBeforeTheTosser) {
    const std::string binkd = findProgram("binkd");
    if (binkd.empty()) GTEST_SKIP() << "binkd is not installed (Debian package binkd): the test with a real mailer skips";
    const std::string strace = findProgram("strace");
    if (strace.empty()) GTEST_SKIP() << "strace is not installed: the test with a real mailer needs it to see what Kestin opens";

    ASSERT_FALSE(kestinBinary().empty()) << "KESTIN_BINARY names no program";
    TempDir root;
    const fs::path sender = root / "uplink";
    const fs::path node = root / "node";
    const fs::path inbound = node / "inbound";
    const fs::path program = root / "kestin";
    const fs::path files = root / "files";
    fs::create_directories(program);
    fs::create_directories(files);
    const int senderPort = freePort();
    int nodePort = freePort();
    while (nodePort == senderPort) nodePort = freePort();
    ASSERT_NE(0, senderPort);
    ASSERT_NE(0, nodePort);
    writeConfig(sender / "binkd.cfg", "2:5020/1", "2:5020/2", sender, senderPort, nodePort, "-bw 100000");
    writeConfig(node / "binkd.cfg", "2:5020/2", "2:5020/1", node, nodePort, senderPort, "");

    const std::vector<Delivery> first = {
        {"TK000001.TIC", ticFile("NODEDIFF", "NODEDIFF.A45", "Desc Nodelist difference for day 045\r\nLDesc Weekly\r\n"),
         "NODEDIFF.A45", payload(7000, 1), ""},
        {"TK000002.TIC",
         ticFile("BBSADS", "BBSADS.ZIP", "Desc \xDA\xC4\xC4\xBF Twilight Harbour BBS\r\nLDesc Open every night\r\n"),
         "BBSADS.ZIP", payload(2875, 2), " Was Removed"},
        // A description starting with the single horizontal line is no hit.
        {"tk000003.tic", ticFile("FILEGATE", "FILEGATE.LST", "Desc \xC4\xC4 File gate list\r\nLDesc Monthly\r\n"),
         "FILEGATE.LST", payload(512, 3), ""},
        // The description is the sixth item here.
        {"TK000004.TIC",
         ticFile("ARTPACKS", "ARTPACK.ZIP", "Replaces ARTPACK.OLD\r\nDesc \xD5\xCD\xCD\xB8 Art of the month\r\n"),
         "ARTPACK.ZIP", payload(4000, 4), "Was Removed"},
        // The mixed corner followed by anything but the double line is no hit.
        {"TK000005.TIC", ticFile("GAMES", "GAMES.ZIP", "Desc \xD5- Games for the weekend\r\nLDesc Shareware\r\n"),
         "GAMES.ZIP", payload(1500, 5), ""},
        {"TK000006.TIC", ticFile("SEGMENT", "SEGMENT.ZIP", "Desc Nodelist segment\r\nLDesc Zone 2\r\n"),
         "SEGMENT.ZIP", payload(300000, 6), ""},
    };
    const std::vector<Delivery> second = {
        {"TK000001.TIC", ticFile("WELCOME", "WELCOME.ZIP", "Desc \xC9\xCD\xCD\xBB Welcome to the net\r\nLDesc Info\r\n"),
         "WELCOME.ZIP", payload(900, 7), " Was Removed"},
        {"tk000007.tic", ticFile("UPDATES", "UPDATE.ZIP", "Desc Program update 2.1\r\nLDesc Fixes\r\n"),
         "UPDATE.ZIP", payload(3000, 8), ""},
    };
    auto stage = [&](const std::vector<Delivery>& batch, std::string_view dir) {
        std::vector<fs::path> list;
        for (const Delivery& d : batch) {
            writeBytes(files / dir / d.payloadName, d.payload);
            writeBytes(files / dir / d.ticName, d.tic);
            list.push_back(files / dir / d.payloadName);
            list.push_back(files / dir / d.ticName);
        }
        return list;
    };
    // 2:5020/2 is net 0x139C, node 0x0002: a normal and a hold file-attach list.
    attach(sender / "outbound", files, "139c0002.flo", stage(first, "first"));
    const std::vector<fs::path> secondList = stage(second, "second");

    MailerProcess uplink(binkd, sender / "binkd.cfg", sender / "server.out");
    ASSERT_GT(uplink.pid(), 0);
    const auto listening = std::chrono::steady_clock::now() + 20s;
    while (!accepts(senderPort) && uplink.running() && std::chrono::steady_clock::now() < listening) {
        std::this_thread::sleep_for(50ms);
    }
    ASSERT_TRUE(accepts(senderPort)) << readBytes(sender / "server.out") << readBytes(sender / "binkd.log");

    // The operator's batch file: a tosser would go first; then the poll, once,
    // cut off when it takes longer than two seconds. POLLS counts the polls
    // begun and ended.
    const fs::path polls = root / "POLLS";
    writeBytes(program / "POLL.SH",
               "#!/bin/sh\n"
               "echo begin >> " + polls.string() + "\n"
               "timeout 2 " + binkd + " -p -P 2:5020/1 " + (node / "binkd.cfg").string() + " </dev/null >>" +
                   (node / "poll.out").string() + " 2>&1\n"
               "echo end >> " + polls.string() + "\n");
    fs::permissions(program / "POLL.SH", fs::perms::owner_exec, fs::perm_options::add);
    writeBytes(program / "KESTIN.CFG", "NODE OPERATOR\r\n\r\nG:\r\nD:\r\nG:\\\r\nD:\\\r\nY\r\nPOLL.SH\r\n1\r\nEOF\r\n");

    PtyOptions options;
    options.program = strace;
    const fs::path trace = root / "opens.trace";
    options.args = {"-qq", "-s", "4096", "-e", "trace=open,openat,creat", "-o", trace.string(), kestinBinary()};
    options.cwd = program.string();
    options.env = {"KESTIN_DRIVES=D=" + program.string() + ";G=" + inbound.string()};
    // In a sanitizer build: the leak checker cannot work under a tracer (the
    // other tests check for leaks).
    const char* sanitizer = std::getenv("ASAN_OPTIONS");
    const std::string inherited = sanitizer != nullptr && *sanitizer != '\0' ? std::string(sanitizer) + ":" : "";
    options.env.push_back("ASAN_OPTIONS=" + inherited + "detect_leaks=0");
    PtySession session(options);
    auto polled = [&](std::string_view word) {
        std::ifstream in(polls);
        std::size_t n = 0;
        for (std::string line; std::getline(in, line);) n += line == word;
        return n;
    };
    const std::string allDone = std::string(28, ' ') + "Thats All Today";

    // The mailer's partial files are made and removed only while a poll runs;
    // those there at the end of a cycle were there while Kestin walked the
    // directory.
    bool partialDuringACycle = false;
    auto notePartialFiles = [&] {
        if (session.rowText(1) != allDone) return;
        std::size_t partial = 0;
        for (const std::string& name : namesIn(inbound)) partial += hasExtension(name, ".dt") || hasExtension(name, ".hr");
        partialDuringACycle = partialDuringACycle || partial == 2;
    };

    // The first cycle: the first batch in, the large payload in part.
    ASSERT_TRUE(session.waitForText(1, allDone, 120s)) << session.rowText(1) << "\n" << readBytes(node / "poll.out");
    EXPECT_EQ(1u, polled("end"));
    notePartialFiles();

    attach(sender / "outbound", files, "139c0002.hlo", secondList);

    // Until everything is in: both batches, the large payload whole.
    const std::size_t expected = 2 * (first.size() + second.size());
    std::size_t begun = 0;
    ASSERT_TRUE(session.waitFor(
        [&] {
            notePartialFiles();
            begun = polled("begin");
            return storedNames(node / "binkd.log", inbound).size() >= expected;
        },
        180s))
        << readBytes(node / "poll.out");
    EXPECT_TRUE(partialDuringACycle) << "the mailer's partial files were never in the TIC directory during a cycle";
    // The poll that brought the last file has ended; the cycle it belongs to
    // then walks the TIC directory with everything in it, and ends.
    ASSERT_TRUE(session.waitFor([&] { return polled("end") >= begun; }, 60s));
    session.pump();
    ASSERT_TRUE(session.waitForText(1, allDone, 120s)) << session.rowText(1);
    session.send(kF10);
    ASSERT_TRUE(session.waitForText(1, std::string(27, ' ') + "Thanks for using Kestin!", 30s)) << session.rowText(1);
    EXPECT_EQ(std::optional<int>(0), session.waitExit(30s));
    uplink.stop();

    // Where each file was stored: under its own name, or the TIC file that
    // came second under the name the mailer gave it.
    const auto stored = storedNames(node / "binkd.log", inbound);
    ASSERT_EQ(expected, stored.size());
    std::map<std::string, std::vector<std::string>> storedAs;
    for (const auto& [sent, as] : stored) storedAs[sent].push_back(as);
    auto placeOf = [&](const std::string& sent, std::size_t batch) {
        const std::vector<std::string>& places = storedAs[sent];
        return places.size() > batch ? places[batch] : places.back();
    };
    const std::string renamed = placeOf("TK000001.TIC", 1);
    EXPECT_NE("TK000001.TIC", renamed);
    EXPECT_TRUE(hasExtension(renamed, ".TIC")) << renamed;

    std::multiset<std::string> wantLog;
    std::vector<std::string> payloadNames;
    const std::pair<const std::vector<Delivery>*, std::size_t> batches[] = {{&first, 0}, {&second, 1}};
    for (const auto& [batch, index] : batches) {
        for (const Delivery& d : *batch) {
            const std::string ticPlace = placeOf(d.ticName, index);
            SCOPED_TRACE(ticPlace);
            if (d.badLog.empty()) {
                EXPECT_EQ(d.tic, readBytes(inbound / ticPlace));
            } else {
                EXPECT_FALSE(fs::exists(inbound / ticPlace));
                wantLog.insert(upper(ticPlace) + std::string(d.badLog));
            }
            EXPECT_EQ(d.payloadName, placeOf(d.payloadName, 0));
            EXPECT_TRUE(d.payload == readBytes(inbound / d.payloadName)) << d.payloadName << " is not as sent";
            payloadNames.push_back(upper(d.payloadName));
        }
    }
    // Each bad TIC file logged once, nothing else.
    std::multiset<std::string> logged;
    std::istringstream log(readBytes(inbound / "KILLED.LOG"));
    for (std::string line; std::getline(log, line);) {
        ASSERT_TRUE(line.ends_with("\r")) << line;
        line.pop_back();
        logged.insert(line);
    }
    EXPECT_EQ(wantLog, logged);
    for (const std::string& name : namesIn(inbound)) {
        EXPECT_FALSE(hasExtension(name, ".dt") || hasExtension(name, ".hr")) << name << " left over";
    }

    // What Kestin opened in the TIC directory: TIC files and its log, never a
    // payload and never a partial file of the mailer.
    std::size_t ticOpens = 0;
    for (const std::string& path : openedPaths(trace)) {
        if (!path.starts_with(inbound.string() + "/")) continue;
        const std::string name = fs::path(path).filename().string();
        EXPECT_FALSE(hasExtension(name, ".dt") || hasExtension(name, ".hr")) << "opened " << path;
        EXPECT_TRUE(std::find(payloadNames.begin(), payloadNames.end(), upper(name)) == payloadNames.end())
            << "opened " << path;
        EXPECT_TRUE(hasExtension(name, ".TIC") || name == "KILLED.LOG") << "opened " << path;
        ticOpens += hasExtension(name, ".TIC");
    }
    EXPECT_GE(ticOpens, first.size() + second.size()) << readBytes(trace).substr(0, 4000);
}

}  // namespace
}  // namespace kestin::e2e
