// The replacement of a file's contents (replaceFileContents): the checks that
// writing the file would make, the new contents written to a temporary file
// beside it, and the commit that renames it over the file. Where the directory
// cannot take the temporary file, the file is written in place instead.

#include <array>
#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "sys/file_open.h"
#include "sys/host_errors.h"
#include "sys/host_lookup.h"
#include "sys/text_file.h"

namespace kestin {

namespace {

using files::failWrite;
using files::kBufferSize;
using files::kOrdinaryPermissions;
using files::Target;
using files::writeAll;

std::string contentsOf(const std::vector<std::string>& lines) {
    std::string bytes;
    std::size_t size = 0;
    for (const std::string& line : lines) size += line.size() + 2;
    bytes.reserve(size);
    for (const std::string& line : lines) {
        bytes += line;
        bytes += "\r\n";
    }
    return bytes;
}

// The whole contents of a small file, or nothing when it cannot be read.
std::optional<std::string> readSmallFile(const std::string& hostPath) {
    constexpr std::size_t kLargest = 64 * 1024;
    HostFs& fs = hostFs();
    int fd = -1;
    if (fs.open(hostPath, OpenAccess::Read, false, 0, fd) != 0) return std::nullopt;
    std::string contents;
    std::array<char, kBufferSize> chunk{};
    for (;;) {
        std::size_t got = 0;
        if (fs.read(fd, chunk.data(), chunk.size(), got) != 0 || contents.size() + got > kLargest) {
            fs.close(fd);
            return std::nullopt;
        }
        if (got == 0) break;
        contents.append(chunk.data(), got);
    }
    fs.close(fd);
    return contents;
}

// Writing in place, as openForWriting, writeLine and closeFile do it: the old
// contents are cut off just before the new ones go out.
void writeInPlace(Target& target, const std::string& bytes, const Inner& at) {
    // A disk that had no room for a temporary file may have none for the new
    // contents either: what the file held is kept aside and put back when they
    // do not go in, so the operator keeps the old settings.
    const std::optional<std::string> old = target.exists ? readSmallFile(target.hostPath) : std::nullopt;
    int fd = -1;
    files::openForChange(target, OpenAccess::Write, fd, at);
    HostFs& fs = hostFs();
    int rc = fs.truncate(fd, 0);
    if (rc == 0) rc = writeAll(fd, bytes.data(), bytes.size());
    if (rc == 0) {
        rc = fs.sync(fd);
        if (rc == EINVAL || rc == EROFS) rc = 0;
    }
    if (rc != 0 && old && fs.seek(fd, 0) == 0 && fs.truncate(fd, 0) == 0 &&
        writeAll(fd, old->data(), old->size()) == 0) {
        fs.sync(fd);
    }
    const int closed = fs.close(fd);
    if (rc == 0) rc = closed;
    if (rc != 0) failWrite(at, rc);
}

// Host errors that say the directory cannot take one more file, while the file
// itself may still be written where it stands.
bool directoryRefusesNewFile(int hostError) {
    switch (hostError) {
        case EACCES:
        case EPERM:
        case ENOSPC:
        case EDQUOT:
        case EMLINK:
        case ENAMETOOLONG:
            return true;
        default:
            return false;
    }
}

std::string directoryPart(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string namePart(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The checks before anything is written, past those of the name and the table:
// what writing in place would refuse is refused here too. Sets `finalPath` to
// the file that is replaced: through a symbolic link, the file it points to.
// False for a dangling link, which is written through in place: that makes
// the file it names.
bool checkReplacement(Target& target, std::string& finalPath, const Inner& at) {
    HostFs& fs = hostFs();
    finalPath = target.hostPath;
    HostFileInfo linkInfo;
    if (!target.exists) return fs.pathInfo(target.hostPath, false, linkInfo) != 0;
    if (fs.pathInfo(target.hostPath, false, linkInfo) == 0 && linkInfo.type == HostFileType::SymbolicLink) {
        if (const int rc = fs.realPath(target.hostPath, finalPath); rc != 0) {
            at.fail(errorNumberFor(HostStep::OpenFile, rc));
        }
    }
    int probe = -1;
    if (const int rc = files::openExistingForChange(target, OpenAccess::Write, probe, at); rc != 0) {
        at.fail(errorNumberFor(HostStep::OpenFile, rc));
    }
    fs.close(probe);
    return true;
}

// Writes `bytes` to a new temporary file in `directory`, the directory of
// `finalPath`, and flushes it to
// disk; sets `temporary` to its path. False, with no temporary file left, where
// the file is to be written in place instead: the directory takes no new file,
// or the file's owner cannot be kept. On a failure of the write the temporary
// file is removed and the program ends.
bool writeTemporary(const Target& target, const std::string& directory, const std::string& finalPath,
                    const std::string& bytes, std::string& temporary, const Inner& at) {
    HostFs& fs = hostFs();
    const std::uint32_t permissions = target.exists ? target.info.permissions : kOrdinaryPermissions;
    int fd = -1;
    if (const int rc = fs.createTemporary(directory, namePart(finalPath), permissions, temporary, fd);
        rc != 0) {
        if (directoryRefusesNewFile(rc)) return false;
        at.fail(errorNumberFor(HostStep::CreateFile, rc));
    }
    auto abandon = [&](int hostError) {
        if (fd >= 0) fs.close(fd);
        fs.remove(temporary);
        failWrite(at, hostError);
    };
    if (target.exists) {
        // The umask must not narrow the bits the operator gave the file, and the
        // owner and group stay, where the system allows it; where the owner
        // cannot stay, the file is written in place instead.
        if (const int rc = fs.setPermissions(fd, target.info.permissions); rc != 0) abandon(rc);
        HostFileInfo made;
        if (const int rc = fs.info(fd, made); rc != 0) abandon(rc);
        if (made.owner != target.info.owner || made.group != target.info.group) {
            if (fs.setOwner(fd, target.info.owner, target.info.group) != 0) {
                fs.close(fd);
                fs.remove(temporary);
                return false;
            }
            // Changing the owner can clear set-id bits.
            fs.setPermissions(fd, target.info.permissions);
        }
    }
    if (const int rc = writeAll(fd, bytes.data(), bytes.size()); rc != 0) abandon(rc);
    if (const int rc = fs.sync(fd); rc != 0 && rc != EINVAL) abandon(rc);
    const int closed = fs.close(fd);
    fd = -1;
    if (closed != 0) abandon(closed);
    return true;
}

// Renames the temporary file over the file and flushes the directory. False,
// with the temporary file removed, where the rename is refused (the file is to
// be written in place instead); any other failure ends the program.
bool commitTemporary(const std::string& temporary, const std::string& directory, const std::string& finalPath,
                     const Inner& at) {
    HostFs& fs = hostFs();
    if (const int rc = fs.rename(temporary, finalPath); rc != 0) {
        fs.remove(temporary);
        if (rc == EACCES || rc == EPERM || rc == EBUSY) return false;
        failWrite(at, rc);
    }
    // The new name must reach the disk as well as the bytes: until it has, the
    // save is not done. A file system that cannot flush a directory says so
    // with EINVAL or ENOTSUP, and has nothing more to write for it.
    if (const int rc = fs.syncDirectory(directory); rc != 0 && rc != EINVAL && rc != ENOTSUP) {
        failWrite(at, rc);
    }
    return true;
}

}  // namespace

void replaceFileContents(std::string_view name, const std::vector<std::string>& lines, Call call) {
    const Inner at{call.site()};
    Target target = files::locate(name, at);
    const Concerning concerning("writing", target.name.fullName, target.hostPath);
    if (files::conflicts(FileMode::Writing, target.hostPath, target.exists ? &target.info : nullptr)) {
        at.fail(ErrorNumber::FileAlreadyOpen);
    }
    const std::string bytes = contentsOf(lines);
    std::string finalPath;
    if (!checkReplacement(target, finalPath, at)) {
        writeInPlace(target, bytes, at);
        return;
    }
    const std::string directory = directoryPart(finalPath);
    std::string temporary;
    if (!writeTemporary(target, directory, finalPath, bytes, temporary, at) ||
        !commitTemporary(temporary, directory, finalPath, at)) {
        writeInPlace(target, bytes, at);
    }
}

}  // namespace kestin
