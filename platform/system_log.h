#pragma once
// The system log: lines that the machine's log daemon dates and keeps.

#include <memory>
#include <string>
#include <string_view>

namespace kestin {

/// How much a line of the system log matters, as the log daemon sorts lines.
enum class LogPriority { Notice, Error };

class SystemLog {
public:
    virtual ~SystemLog() = default;
    /// One line, without a line end. Dropped, as syslog(3) drops it, when no
    /// log daemon takes it; never fails.
    virtual void write(LogPriority priority, std::string_view line) = 0;
};

/// The machine's log through syslog(3), ident "kestin" with the process id.
///
/// With `testSocket` non-empty, the lines go instead to that Unix datagram
/// socket, formatted as syslog(3) formats them for the log daemon. This is for
/// the end-to-end tests alone (KESTIN_TEST_SYSLOG_SOCKET): syslog(3) always
/// writes to the machine's own log socket, which a test may neither write to
/// nor, without being root, replace, so a test reads the lines from a socket
/// of its own.
std::unique_ptr<SystemLog> makePosixSystemLog(std::string testSocket = {});

}  // namespace kestin
