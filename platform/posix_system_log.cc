// The system log: syslog(3), the only caller of it; or, for the tests, the
// same lines sent to a socket the test listens on.

#include <sys/socket.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "platform/system_log.h"

namespace kestin {

namespace {

constexpr const char* kIdent = "kestin";

int severityOf(LogPriority priority) { return priority == LogPriority::Error ? LOG_ERR : LOG_NOTICE; }

class PosixSystemLog final : public SystemLog {
public:
    ~PosixSystemLog() override {
        if (opened_) closelog();
    }

    void write(LogPriority priority, std::string_view line) override {
        if (!opened_) {
            // The ident's text must outlive the log: a static string.
            openlog(kIdent, LOG_PID, LOG_USER);
            opened_ = true;
        }
        syslog(severityOf(priority), "%.*s", static_cast<int>(line.size()), line.data());
    }

private:
    bool opened_ = false;
};

/// The lines as syslog(3) hands them to the log daemon (RFC 3164, local
/// form): "<PRI>Mmm dd hh:mm:ss kestin[PID]: TEXT", to a socket of the test's.
class SocketSystemLog final : public SystemLog {
public:
    explicit SocketSystemLog(std::string path) : path_(std::move(path)) {}
    ~SocketSystemLog() override {
        if (fd_ >= 0) ::close(fd_);
    }

    void write(LogPriority priority, std::string_view line) override {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (path_.size() >= sizeof address.sun_path) return;
        std::memcpy(address.sun_path, path_.data(), path_.size());
        if (fd_ < 0) fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd_ < 0) return;

        const std::time_t now = std::time(nullptr);
        std::tm local{};
        localtime_r(&now, &local);
        char stamp[32];
        std::strftime(stamp, sizeof stamp, "%b %e %T", &local);
        char head[96];
        std::snprintf(head, sizeof head, "<%d>%s %s[%ld]: ", LOG_USER | severityOf(priority), stamp, kIdent,
                      static_cast<long>(::getpid()));
        std::string datagram = head;
        datagram.append(line);
        // No one listening, or a listener whose queue is full, loses the line.
        const auto* to = reinterpret_cast<const sockaddr*>(&address);
        while (::sendto(fd_, datagram.data(), datagram.size(), MSG_NOSIGNAL | MSG_DONTWAIT, to, sizeof address) < 0 &&
               errno == EINTR) {
        }
    }

private:
    std::string path_;
    int fd_ = -1;
};

}  // namespace

std::unique_ptr<SystemLog> makePosixSystemLog(std::string testSocket) {
    if (!testSocket.empty()) return std::make_unique<SocketSystemLog>(std::move(testSocket));
    return std::make_unique<PosixSystemLog>();
}

}  // namespace kestin
