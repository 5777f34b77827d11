#include "sys/drive_map.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sys/host_errors.h"
#include "sys/host_lookup.h"
#include "sys/platform.h"
#include "sys/text.h"

namespace kestin {

namespace {

constexpr std::size_t kMaxFullName = 129;

}  // namespace

DriveMap::DriveMap() = default;
DriveMap::~DriveMap() = default;
DriveMap& DriveMap::operator=(DriveMap&&) noexcept = default;

namespace {

DriveMap& state() { return currentDriveMap(); }

Drive& driveOf(char letter) { return state().drives[static_cast<std::size_t>(letter - 'A')]; }

bool isLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool isSeparator(char c) { return c == '\\' || c == '/'; }
bool isControl(unsigned char c) { return c < 0x20 || c == 0x7F; }

std::vector<std::string_view> splitComponents(std::string_view path) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= path.size(); ++i) {
        if (i == path.size() || isSeparator(path[i])) {
            if (i > start) parts.push_back(path.substr(start, i - start));
            start = i + 1;
        }
    }
    return parts;
}

std::string hostPathOf(const Drive& drive, const std::vector<std::string>& components) {
    std::string path = drive.root;
    for (const std::string& part : components) path = joinHostPath(path, part);
    return path;
}

std::string dosDirectoryOf(const std::vector<std::string>& components) {
    std::string text = "\\";
    for (std::size_t i = 0; i < components.size(); ++i) {
        if (i > 0) text += '\\';
        text += upperAscii(components[i]);
    }
    return text;
}

// Walks directory components from `components` (host names) on; "." stays,
// ".." goes up but never above the drive's root. Fills `components` with host
// names as they are found.
int walkDirectories(const Drive& drive, std::vector<std::string>& components,
                    const std::vector<std::string_view>& parts) {
    for (std::string_view part : parts) {
        if (part == ".") continue;
        if (part == "..") {
            if (!components.empty()) components.pop_back();
            continue;
        }
        std::string hostName;
        HostFileInfo info;
        if (const int rc = lookUpHostEntry(hostPathOf(drive, components), part, hostName, info); rc != 0) {
            return rc;
        }
        if (info.type != HostFileType::Directory) return ENOTDIR;
        components.push_back(std::move(hostName));
    }
    return 0;
}

// The 8.3 shape of the last component: a name of more than eight characters
// without a dot gets one after the eighth; a longer name part is cut to eight
// and an extension to three characters.
std::string shapeShortName(std::string_view name) {
    std::string base;
    std::string extension;
    bool hasDot = false;
    if (const std::size_t dot = name.find('.'); dot != std::string_view::npos) {
        base = name.substr(0, dot);
        extension = name.substr(dot + 1);
        hasDot = true;
    } else if (name.size() > 8) {
        base = name.substr(0, 8);
        extension = name.substr(8);
        hasDot = true;
    } else {
        base = name;
    }
    if (base.size() > 8) base.resize(8);
    if (extension.size() > 3) extension.resize(3);
    if (!hasDot || extension.empty()) return base;
    return base + "." + extension;
}

bool isForbiddenInName(unsigned char c) {
    if (isControl(c)) return true;
    switch (c) {
        case '"': case '+': case ',': case ':': case ';': case '<': case '=': case '>':
        case '[': case ']': case '|':
            return true;
        default:
            return false;
    }
}

void syncWorkingDirectory() {
    // A failure here shows at the next operation that uses the directory; the
    // services themselves always use full host paths.
    hostFs().setWorkingDirectory(hostDirectoryOf(state().current));
}

// Whether `inner` lies inside `outer` (both canonical), component by component;
// sets the components of the rest.
bool containsPath(const std::string& outer, const std::string& inner, std::vector<std::string>& rest) {
    if (outer == "/") {
        rest.clear();
        for (std::string_view part : splitComponents(inner)) rest.emplace_back(part);
        return true;
    }
    if (inner.size() < outer.size() || inner.compare(0, outer.size(), outer) != 0) return false;
    if (inner.size() > outer.size() && inner[outer.size()] != '/') return false;
    rest.clear();
    for (std::string_view part : splitComponents(std::string_view(inner).substr(outer.size()))) {
        rest.emplace_back(part);
    }
    return true;
}

std::optional<std::string> badEntry(std::string_view entry, std::string_view why) {
    std::string message = "KESTIN_DRIVES: bad entry \"";
    message += entry;
    message += "\": ";
    message += why;
    return message;
}

}  // namespace

std::string hostDirectoryOf(char drive) {
    const Drive& d = driveOf(upperChar(drive));
    return hostPathOf(d, d.directory);
}

char currentDrive() { return state().current; }

std::string currentDirectory(char drive) {
    drive = upperChar(drive);
    if (!isLetter(drive)) return "\\";
    return dosDirectoryOf(driveOf(drive).directory);
}

std::optional<std::string> setUpDriveMap() { return setUpDriveMap(platform().driveSpec); }

std::optional<std::string> setUpDriveMap(std::string_view entries) {
    HostFs& fs = hostFs();

    // The map is checked whole before it replaces the one in force.
    std::array<std::string, 26> wanted;
    wanted['C' - 'A'] = "/";
    while (!entries.empty()) {
        const std::size_t end = entries.find(';');
        const std::string_view entry = entries.substr(0, end);
        entries = end == std::string_view::npos ? std::string_view{} : entries.substr(end + 1);
        if (entry.empty()) continue;
        if (entry.size() < 3 || entry[1] != '=') {
            return badEntry(entry, "expected a drive letter, \"=\" and a directory, as in G=/srv/fido/inbound");
        }
        if (!isLetter(entry[0])) return badEntry(entry, "the drive must be a letter A to Z");
        std::string resolved;
        if (fs.realPath(std::string(entry.substr(2)), resolved) != 0) return badEntry(entry, "no such directory");
        HostFileInfo info;
        if (fs.pathInfo(resolved, true, info) != 0 || info.type != HostFileType::Directory) {
            return badEntry(entry, "not a directory");
        }
        wanted[static_cast<std::size_t>(upperChar(entry[0]) - 'A')] = resolved;
    }

    DriveMap& map = state();
    map = DriveMap{};
    for (std::size_t i = 0; i < wanted.size(); ++i) {
        if (wanted[i].empty()) continue;
        map.drives[i].mapped = true;
        map.drives[i].root = wanted[i];
    }

    // The current drive is the one whose directory holds the working directory,
    // compared after resolving links (the deepest, when several do); else
    // drive C at its root. The working directory comes with its links
    // resolved already.
    std::string resolvedCwd;
    const bool haveCwd = fs.workingDirectory(resolvedCwd) == 0;
    std::size_t bestLength = 0;
    bool found = false;
    for (std::size_t i = 0; haveCwd && i < map.drives.size(); ++i) {
        const Drive& drive = map.drives[i];
        std::vector<std::string> rest;
        if (!drive.mapped || !containsPath(drive.root, resolvedCwd, rest)) continue;
        if (found && drive.root.size() <= bestLength) continue;
        found = true;
        bestLength = drive.root.size();
        map.current = static_cast<char>('A' + i);
    }
    if (found) {
        containsPath(driveOf(map.current).root, resolvedCwd, driveOf(map.current).directory);
    } else {
        map.current = 'C';
        syncWorkingDirectory();
    }
    return std::nullopt;
}

void changeDrive(std::string_view text, Call call) {
    if (text.empty()) return;
    if (!isLetter(text[0])) call.fail(ErrorNumber::IllegalFunctionCall);
    const char letter = upperChar(text[0]);
    // Selecting a drive that is not there leaves the old one current; reading the
    // current drive back shows the difference.
    if (driveOf(letter).mapped) state().current = letter;
    if (state().current != letter) call.fail(ErrorNumber::DeviceUnavailable);
    syncWorkingDirectory();
}

void changeDirectory(std::string_view path, Call call) {
    // The text goes to the host as it stands: no trimming, no upper-casing. The
    // empty path, control characters and an unknown drive are refusals (76).
    if (path.empty()) call.fail(ErrorNumber::PathNotFound);
    for (const char c : path) {
        if (isControl(static_cast<unsigned char>(c))) call.fail(ErrorNumber::PathNotFound);
    }
    char letter = state().current;
    std::string_view rest = path;
    if (rest.size() >= 2 && rest[1] == ':' && isLetter(rest[0])) {
        letter = upperChar(rest[0]);
        rest.remove_prefix(2);
    }
    Drive& drive = driveOf(letter);
    if (!drive.mapped || rest.empty()) call.fail(ErrorNumber::PathNotFound);
    const std::string asked(path);
    std::string host;
    const Concerning concerning("changing to", asked, host);

    std::vector<std::string> components;
    if (!isSeparator(rest[0])) components = drive.directory;
    if (const int rc = walkDirectories(drive, components, splitComponents(rest)); rc != 0) {
        call.fail(errorNumberFor(HostStep::ChangeDirectory, rc));
    }
    host = hostPathOf(drive, components);
    if (const int rc = hostFs().canEnter(host); rc != 0) call.fail(errorNumberFor(HostStep::ChangeDirectory, rc));
    if (letter == state().current) {
        if (const int rc = hostFs().setWorkingDirectory(host); rc != 0) {
            call.fail(errorNumberFor(HostStep::ChangeDirectory, rc));
        }
    }
    drive.directory = std::move(components);
}

namespace {

// The DOS form of a name, built from the text alone: the drive `letter`, the
// directories (from the drive's current one unless `absolute`) that `parts`
// lead to, and the upper-cased name.
std::string dosFullName(char letter, const Drive& drive, bool absolute, const std::vector<std::string_view>& parts,
                        const std::string& upperName) {
    std::vector<std::string> dos;
    if (!absolute) {
        for (const std::string& part : drive.directory) dos.push_back(upperAscii(part));
    }
    for (std::string_view part : parts) {
        if (part == ".") continue;
        if (part == "..") {
            if (!dos.empty()) dos.pop_back();
            continue;
        }
        dos.push_back(upperAscii(part));
    }
    std::string fullName(1, letter);
    fullName += ':';
    fullName += dosDirectoryOf(dos);
    if (!dos.empty()) fullName += '\\';
    fullName += upperName;
    return fullName;
}

}  // namespace

ResolvedName resolveName(std::string_view name, const Inner& at) {
    ResolvedName resolved;
    while (!name.empty() && name.back() == ' ') name.remove_suffix(1);

    char letter = state().current;
    if (name.size() >= 2 && name[1] == ':' && isLetter(name[0])) {
        letter = upperChar(name[0]);
        name.remove_prefix(2);
    }
    resolved.drive = letter;
    const Drive& drive = driveOf(letter);
    if (!drive.mapped) at.fail(ErrorNumber::DeviceUnavailable);

    for (const char c : name) {
        if (isForbiddenInName(static_cast<unsigned char>(c))) at.fail(ErrorNumber::BadFileName);
    }
    const bool absolute = !name.empty() && isSeparator(name.front());
    std::vector<std::string_view> parts = splitComponents(name);
    std::string_view last;
    if (!parts.empty() && !isSeparator(name.back()) && parts.back() != "." && parts.back() != "..") {
        last = parts.back();
        parts.pop_back();
    }
    resolved.name = shapeShortName(last);
    resolved.upperName = upperAscii(resolved.name);

    resolved.fullName = dosFullName(letter, drive, absolute, parts, resolved.upperName);
    if (resolved.fullName.size() > kMaxFullName) at.fail(ErrorNumber::BadFileName);

    // The host side: a bare name lands in the current directory without a
    // single look at the disk.
    std::vector<std::string> components;
    if (!absolute) components = drive.directory;
    if (parts.empty()) {
        resolved.hostDirectory = hostPathOf(drive, components);
        return resolved;
    }
    if (const int rc = walkDirectories(drive, components, parts); rc != 0) {
        resolved.directoryError = rc;
        return resolved;
    }
    resolved.hostDirectory = hostPathOf(drive, components);
    return resolved;
}

std::string resolvePath(std::string_view name, const Inner& at) { return resolveName(name, at).fullName; }

int findHostPath(std::string_view dosPath, std::string& hostPath, HostFileInfo& info) {
    char letter = state().current;
    if (dosPath.size() >= 2 && dosPath[1] == ':' && isLetter(dosPath[0])) {
        letter = upperChar(dosPath[0]);
        dosPath.remove_prefix(2);
    }
    const Drive& drive = driveOf(letter);
    if (!drive.mapped) return ENOENT;
    std::vector<std::string_view> parts = splitComponents(dosPath);
    if (parts.empty()) return ENOENT;
    const std::string_view last = parts.back();
    if (last == "." || last == "..") return ENOENT;
    parts.pop_back();
    std::vector<std::string> components;
    if (!isSeparator(dosPath.front())) components = drive.directory;
    if (const int rc = walkDirectories(drive, components, parts); rc != 0) return rc;
    const std::string directory = hostPathOf(drive, components);
    std::string hostName;
    if (const int rc = lookUpHostEntry(directory, last, hostName, info); rc != 0) return rc;
    hostPath = joinHostPath(directory, hostName);
    return 0;
}

}  // namespace kestin
