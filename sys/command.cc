#include "sys/command.h"

#include <optional>
#include <string>
#include <vector>

#include "platform/host_fs.h"
#include "platform/process.h"
#include "sys/directory.h"
#include "sys/drive_map.h"
#include "sys/host_lookup.h"
#include "sys/fatal.h"
#include "sys/host_errors.h"
#include "sys/platform.h"
#include "sys/console_hooks.h"

namespace kestin {

namespace {

constexpr std::size_t kMaxCommandLine = 124;
constexpr std::string_view kDefaultInterpreter = "/bin/sh";

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// The command interpreter's host path: COMSPEC as a host path when it begins
// with a slash, else as a DOS path through the drive map; /bin/sh without it.
// Empty when COMSPEC names nothing that exists.
std::string interpreterPath() {
    const std::optional<std::string>& comspec = platform().comspec;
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

bool isProgram(const HostFileInfo& info) { return info.type == HostFileType::Regular && info.runnable(); }

/// The directories of the search path, in order; an empty entry and a relative
/// one stand for the command's directory and a directory beneath it.
std::vector<std::string> searchDirectories(const std::string& searchPath, const std::string& commandDirectory) {
    std::vector<std::string> directories;
    std::size_t start = 0;
    for (;;) {
        const std::size_t colon = searchPath.find(':', start);
        const std::string entry = searchPath.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
        if (entry.empty()) {
            directories.push_back(commandDirectory);
        } else if (entry.front() == '/') {
            directories.push_back(entry);
        } else {
            directories.push_back(joinHostPath(commandDirectory, entry));
        }
        if (colon == std::string::npos) return directories;
        start = colon + 1;
    }
}

/// The host path of the program that a bare first word names along the search
/// path without regard to case, or "" when there is none or when the word is
/// spelt exactly as a program there: the interpreter then finds it itself, and
/// its own commands keep their place before the programs. The exact spelling
/// anywhere on the path comes first, then the directories in order, each with
/// its first case variant in byte order. Only regular files with a run bit count.
std::string programAlongPath(std::string_view word, const std::string& commandDirectory) {
    const std::optional<std::string>& searchPath = platform().searchPath;
    if (!searchPath) return std::string();
    const std::vector<std::string> directories = searchDirectories(*searchPath, commandDirectory);
    const std::string name(word);
    HostFileInfo info;
    for (const std::string& directory : directories) {
        if (hostFs().pathInfo(joinHostPath(directory, name), true, info) == 0 && isProgram(info)) return std::string();
    }
    const std::string upperName = upperAscii(word);
    for (const std::string& directory : directories) {
        std::string hostName;
        if (findHostEntry(directory, name, upperName, hostName, info) == 0 && isProgram(info)) {
            return joinHostPath(directory, hostName);
        }
    }
    return std::string();
}

// The command interpreter of the design found a program by its path on a
// case-insensitive file system, the current directory first, then along the
// search path: the first word is looked up the same way. An existing file
// through the drive map runs by its host path (one without a run bit as a
// script of the interpreter); a bare word that names none is looked for along
// PATH, exact spelling first and then without regard to case. Anything else is
// left for the interpreter to find. The rest of the line stays as it is.
std::string hostCommandLine(std::string_view line, const std::string& interpreter,
                            const std::string& commandDirectory) {
    std::size_t start = 0;
    while (start < line.size() && isBlank(line[start])) ++start;
    std::size_t end = start;
    while (end < line.size() && !isBlank(line[end])) ++end;
    if (end == start) return std::string(line);
    const std::string_view word = line.substr(start, end - start);
    std::string hostPath;
    HostFileInfo info;
    const bool namesFile = findHostPath(word, hostPath, info) == 0 && info.type == HostFileType::Regular;
    bool asScript = namesFile && !info.runnable();
    if (!namesFile) {
        if (word.find_first_of("/\\") != std::string_view::npos) return std::string(line);
        hostPath = programAlongPath(word, commandDirectory);
        if (hostPath.empty()) return std::string(line);
        asScript = false;
    }
    std::string rewritten(line.substr(0, start));
    if (asScript) {
        rewritten += quoted(interpreter);
        rewritten += ' ';
    }
    rewritten += quoted(hostPath);
    rewritten += line.substr(end);
    return rewritten;
}

}  // namespace

void runCommand(std::string_view commandLine, Call call) {
    if (commandLine.size() > kMaxCommandLine) call.fail(ErrorNumber::IllegalFunctionCall);
    const std::string interpreter = interpreterPath();
    if (interpreter.empty()) call.fail(ErrorNumber::IllegalFunctionCall);
    const std::string directory = hostDirectoryOf(currentDrive());
    const std::string line = hostCommandLine(commandLine, interpreter, directory);

    consoleHooks().handTerminalToCommand();
    const ChildOutcome outcome = platform().processes->runAndWait(interpreter, {"-c", line}, directory);
    consoleHooks().takeTerminalBack();

    if (outcome.terminationSignal != 0) endBySignal(outcome.terminationSignal);
    if (outcome.startError != 0) call.fail(errorNumberFor(HostStep::StartCommand, outcome.startError));
}

}  // namespace kestin
