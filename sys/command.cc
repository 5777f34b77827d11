#include "sys/command.h"

#include <optional>
#include <string>
#include <vector>

#include "console/console.h"
#include "platform/host_fs.h"
#include "platform/process.h"
#include "sys/drive_map.h"
#include "sys/fatal.h"
#include "sys/host_errors.h"
#include "sys/runtime.h"

namespace kestin {

namespace {

constexpr std::size_t kMaxCommandLine = 124;
constexpr std::string_view kDefaultInterpreter = "/bin/sh";

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// The command interpreter's host path: COMSPEC as a host path when it begins
// with a slash, else as a DOS path through the drive map; /bin/sh without it.
// Empty when COMSPEC names nothing that exists.
std::string interpreterPath() {
    const std::optional<std::string>& comspec = runtime().comspec;
    if (!comspec || comspec->empty()) return std::string(kDefaultInterpreter);
    if (comspec->front() == '/') return *comspec;
    std::string hostPath;
    HostFileInfo info;
    if (findHostPath(*comspec, hostPath, info) != 0 || info.type != HostFileType::Regular) return std::string();
    return hostPath;
}

bool isPlainShellWord(std::string_view text) {
    if (text.empty()) return false;
    for (const char c : text) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                           c == '/' || c == '.' || c == '_' || c == '-' || c == '+' || c == ',' || c == ':' ||
                           c == '@' || c == '%' || c == '=';
        if (!plain) return false;
    }
    return true;
}

/// A host path as one word for the interpreter's command line.
std::string quoted(std::string_view text) {
    if (isPlainShellWord(text)) return std::string(text);
    std::string word = "'";
    for (const char c : text) {
        if (c == '\'') {
            word += "'\\''";
        } else {
            word += c;
        }
    }
    word += '\'';
    return word;
}

// The command interpreter of the design found a program by its path on a
// case-insensitive file system, the current directory first: the first word
// is looked up the same way, and an existing file runs by its host path (one
// without a run bit as a script of the interpreter). Anything else is left for
// the interpreter to find. The rest of the line stays as it is.
std::string hostCommandLine(std::string_view line, const std::string& interpreter) {
    std::size_t start = 0;
    while (start < line.size() && isBlank(line[start])) ++start;
    std::size_t end = start;
    while (end < line.size() && !isBlank(line[end])) ++end;
    if (end == start) return std::string(line);
    std::string hostPath;
    HostFileInfo info;
    if (findHostPath(line.substr(start, end - start), hostPath, info) != 0 || info.type != HostFileType::Regular) {
        return std::string(line);
    }
    std::string rewritten(line.substr(0, start));
    if (!info.runnable()) {
        rewritten += quoted(interpreter);
        rewritten += ' ';
    }
    rewritten += quoted(hostPath);
    rewritten += line.substr(end);
    return rewritten;
}

}  // namespace

void runCommand(std::string_view commandLine, Call call) {
    if (commandLine.size() > kMaxCommandLine) call.fail(5);
    const std::string interpreter = interpreterPath();
    if (interpreter.empty()) call.fail(5);
    const std::string line = hostCommandLine(commandLine, interpreter);
    const std::string directory = hostDirectoryOf(currentDrive());

    suspendConsole();
    const ChildOutcome outcome = runtime().processes->runAndWait(interpreter, {"-c", line}, directory);
    resumeConsole();

    if (outcome.passedSignal != 0) endBySignal(outcome.passedSignal);
    if (outcome.startError != 0) call.fail(errorNumberFor(HostStep::StartCommand, outcome.startError));
}

}  // namespace kestin
