// The system log's lines as the real program sends them: read from a datagram
// socket of the test's own (KESTIN_TEST_SYSLOG_SOCKET), never the machine's log.

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <string_view>

#include "tests/e2e/e2e_common.h"
#include "tests/e2e/pty_harness.h"
#include "tests/support/temp_dir.h"

namespace kestin::e2e {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;

/// A Unix datagram socket bound at a path, as a log daemon listens.
class LogSocket {
public:
    explicit LogSocket(const fs::path& path) : path_(path.string()) {
        fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
        bound_ = fd_ >= 0 && path_.size() < sizeof address.sun_path &&
                 ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~LogSocket() {
        if (fd_ >= 0) ::close(fd_);
    }
    LogSocket(const LogSocket&) = delete;
    LogSocket& operator=(const LogSocket&) = delete;

    bool bound() const { return bound_; }
    const std::string& path() const { return path_; }

    /// The next datagram, or nullopt once `timeout` has passed without one.
    std::optional<std::string> next(std::chrono::milliseconds timeout) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return std::nullopt;
        char buffer[2048];
        const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
        if (n < 0) return std::nullopt;
        return std::string(buffer, static_cast<std::size_t>(n));
    }

private:
    std::string path_;
    int fd_ = -1;
    bool bound_ = false;
};

/// Today as the log's stamp begins: "Jan  3".
std::string stampDay() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[16];
    std::strftime(text, sizeof text, "%b %e", &local);
    return text;
}

/// The head of a line as syslog(3) gives it to the log daemon: the priority
/// (user facility), the date and time, the ident and the process id.
std::regex lineOf(int priority, pid_t pid, const std::string& text) {
    const std::string quoted = std::regex_replace(text, std::regex(R"([\\^$.|?*+()\[\]{}])"), R"(\$&)");
    const std::string stamp = R"([A-Z][a-z]{2} [ 123][0-9] [0-2][0-9]:[0-5][0-9]:[0-6][0-9])";
    return std::regex("<" + std::to_string(priority) + ">" + stamp + " kestin\\[" + std::to_string(pid) + "\\]: " +
                      quoted);
}

TEST(SystemLogEndToEnd, ARemovalAndTheFatalEndReachTheLogSocketDatedWithIdentAndPid) {
    TempDir dir;
    const fs::path tic = dir / "TIC";
    fs::create_directory(tic);
    writeBytes(dir / "KESTIN.CFG", "E2E OPERATOR\r\n\r\nD:\r\nD:\r\nD:\\TIC\r\nD:\\\r\nY\r\n\r\n1\r\nEOF\r\n");
    writeBytes(tic / "bad00003.tic",
               "Area BBSADS\r\nOrigin 2:2432/711\r\nFrom 2:2411/300\r\nFile TWILITE.ZIP\r\n"
               "Desc \xDA\xC4\xC4\xC4\xBF Twilight Harbour BBS\r\nLDesc Open every night\r\nSize 2875\r\n");
    LogSocket log(dir / "log.sock");
    ASSERT_TRUE(log.bound()) << std::strerror(errno);

    PtyOptions options = programIn(dir.path(), 'D');
    options.env.push_back("KESTIN_TEST_SYSLOG_SOCKET=" + log.path());
    PtySession session(options);

    // The first cycle removes the bad file.
    const std::optional<std::string> removal = log.next(seconds(20));
    ASSERT_TRUE(removal.has_value()) << "no line for the removal";
    EXPECT_TRUE(std::regex_match(*removal, lineOf(13, session.pid(),
                                                  "removed BAD00003.TIC: description begins with 0xDA (item 5); " +
                                                      (tic / "bad00003.tic").string())))
        << *removal;
    EXPECT_EQ(stampDay(), removal->substr(4, 6)) << *removal;
    EXPECT_FALSE(fs::exists(tic / "bad00003.tic"));

    // A later cycle meets an LF-only TIC file: its items run together to the end.
    writeBytes(tic / "lfonly04.tic", "Area LF\nOrigin 2:2411/300\nFile F.ZIP\nDesc D\n");
    const std::optional<std::string> ended = log.next(seconds(20));
    ASSERT_TRUE(ended.has_value()) << "no line for the fatal end";
    EXPECT_TRUE(std::regex_match(*ended, lineOf(11, session.pid(),
                                                "ended: Input past end of file (62) reading D:\\TIC\\LFONLY04.TIC = " +
                                                    (tic / "lfonly04.tic").string())))
        << *ended;

    // The screen's report and the exit code are as ever.
    ASSERT_GT(session.waitForTextAnywhere("Press any key to return to system", seconds(10)), 0);
    EXPECT_GT(session.findRow("Input past end of file in line 50 of module KESTMAIN"), 0);
    EXPECT_EQ(255, pressKeysUntilExit(session));
    // Nothing more was sent.
    EXPECT_FALSE(log.next(std::chrono::milliseconds(200)).has_value());
    EXPECT_EQ("BAD00003.TIC Was Removed\r\n", readBytes(tic / "KILLED.LOG"));
}

}  // namespace
}  // namespace kestin::e2e
