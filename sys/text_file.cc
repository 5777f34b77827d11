#include "sys/text_file.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/signals.h"
#include "sys/directory.h"
#include "sys/drive_map.h"
#include "sys/fatal.h"
#include "sys/file_open.h"
#include "sys/host_errors.h"
#include "sys/host_lookup.h"

namespace kestin {

namespace {

using files::conflicts;
using files::failWrite;
using files::kBufferSize;
using files::kOrdinaryPermissions;
using files::locate;
using files::openExistingForChange;
using files::openForChange;
using files::Target;
using files::writeAll;

constexpr std::int64_t kAppendTail = 128;
constexpr char kCtrlZ = 0x1A;
/// How often a missing log is looked for again when another program makes it
/// between the look and the creation (and takes it away again).
constexpr int kCreateAttempts = 4;

}  // namespace

namespace {

FileTable& table() { return currentFileTable(); }

OpenFile* find(TextFile file) {
    if (file.id == 0) return nullptr;
    for (auto& entry : table().files) {
        if (entry->id == file.id) return entry.get();
    }
    return nullptr;
}

std::unique_ptr<OpenFile> takeOut(OpenFile* entry) {
    auto& files = table().files;
    for (auto it = files.begin(); it != files.end(); ++it) {
        if (it->get() == entry) {
            std::unique_ptr<OpenFile> taken = std::move(*it);
            files.erase(it);
            return taken;
        }
    }
    return nullptr;
}

std::uint32_t newId() {
    // Ids are not reused while the program runs (short of four billion opens), so
    // a handle kept after closing never reaches a file opened later.
    FileTable& t = table();
    for (;;) {
        ++t.lastId;
        if (t.lastId == 0) continue;
        if (find(TextFile{t.lastId}) == nullptr) return t.lastId;
    }
}

}  // namespace

namespace files {

// A name open for writing or appending may not be opened again; a name open at
// all may not be opened for writing or appending.
bool conflicts(FileMode wanted, const std::string& hostPath, const HostFileInfo* info) {
    for (const auto& entry : table().files) {
        if (!entry->isSameFile(hostPath, info)) continue;
        if (wanted != FileMode::Reading || entry->mode != FileMode::Reading) return true;
    }
    return false;
}

int writeAll(int fd, const char* data, std::size_t size) {
    HostFs& fs = hostFs();
    while (size > 0) {
        std::size_t put = 0;
        if (const int rc = fs.write(fd, data, size, put); rc != 0) return rc;
        // The disk took nothing more: it is full.
        if (put == 0) return ENOSPC;
        data += put;
        size -= put;
    }
    return 0;
}

}  // namespace files

namespace {

// A write or flush of appended text failed (a full disk, a quota, a file-size
// limit): what reached the file of it is cut off again, so that no torn line
// stays for the next one to run into. The text the file held before stays.
// The cut-off is what can still be done; the failure reported is the write's.
void cutBack(const OpenFile& file) {
    if (file.mode != FileMode::Appending || file.placePending) return;
    hostFs().truncate(file.fd, file.appendedAt);
}

// Sends the buffer to the file, cutting the old contents off first when that
// is still pending. On a failure the buffer is dropped: its failure has been
// reported, and closing while the program ends must not write it again.
int flushBuffer(OpenFile& file) {
    HostFs& fs = hostFs();
    if (file.cutOffPending && file.filled > 0) {
        file.cutOffPending = false;
        file.written = true;
        if (const int rc = fs.truncate(file.fd, 0); rc != 0) {
            file.filled = 0;
            return rc;
        }
    }
    if (file.filled == 0) return 0;
    file.written = true;
    const int rc = writeAll(file.fd, file.buffer.data(), file.filled);
    file.filled = 0;
    if (rc != 0) cutBack(file);
    return rc;
}

// Everything closing does before the descriptor goes: what is left in the
// buffer, the cut-off of a file that got no line, the flush to the disk.
int finishWriting(OpenFile& file) {
    if (file.mode == FileMode::Reading) return 0;
    if (const int rc = flushBuffer(file); rc != 0) return rc;
    HostFs& fs = hostFs();
    if (file.cutOffPending) {
        file.cutOffPending = false;
        file.written = true;
        if (const int rc = fs.truncate(file.fd, 0); rc != 0) return rc;
    }
    if (file.written) {
        // A removal logged must survive a power cut; a file that cannot be
        // flushed (not a disk file) has nothing to lose.
        if (const int rc = fs.sync(file.fd); rc != 0 && rc != EINVAL && rc != EROFS) {
            // Nothing appended is known to be on the disk.
            cutBack(file);
            return rc;
        }
    }
    return 0;
}

// Closes one entry that is already out of the table: the descriptor is given
// back whatever happens; the first error is the one reported.
int closeEntry(OpenFile& file) {
    int rc = finishWriting(file);
    const int closed = hostFs().close(file.fd);
    file.fd = -1;
    if (rc == 0 && file.mode != FileMode::Reading) rc = closed;
    return rc;
}

}  // namespace

namespace files {

[[noreturn]] void failWrite(const Inner& at, int hostError) {
    at.fail(errorNumberFor(HostStep::WriteFile, hostError));
}

}  // namespace files

namespace {

// The checks every open makes first: a name, no wildcard, a directory that
// can be reached.
ResolvedName resolveForOpening(std::string_view name, const Inner& at) {
    ResolvedName resolved = resolveName(name, at);
    if (resolved.upperName.empty()) at.fail(ErrorNumber::BadFileName);
    if (resolved.hasWildcard()) at.fail(ErrorNumber::BadFileName);
    if (resolved.directoryError != 0) {
        // The directory is not there: the file is named without a host path.
        static const std::string unreached;
        const Concerning concerning("opening", resolved.fullName, unreached);
        at.fail(errorNumberFor(HostStep::ReachDirectory, resolved.directoryError));
    }
    return resolved;
}

}  // namespace

namespace files {

// Resolves a name for opening, with the checks every open makes first.
Target locate(std::string_view name, const Inner& at) {
    Target target;
    target.name = resolveForOpening(name, at);
    std::string hostName;
    const int rc = findHostEntry(target.name.hostDirectory, target.name.name, target.name.upperName, hostName,
                                 target.info);
    if (rc == 0) {
        target.exists = true;
        target.hostName = std::move(hostName);
    } else if (rc == ENOENT) {
        // A new file gets the name as the caller spelt it.
        target.hostName = target.name.name;
    } else {
        at.fail(errorNumberFor(HostStep::OpenFile, rc));
    }
    target.hostPath = joinHostPath(target.name.hostDirectory, target.hostName);
    return target;
}

}  // namespace files

namespace {

// Resolves a name for opening, with the checks every open makes first, and
// names its entry without a look at the disk: the one the search bound it to,
// else the one a lookup during the search found (the removal log beside the
// TIC files), else the name as spelt. The open that follows tells whether it
// is there.
Target nameForOpening(std::string_view name, const Inner& at) {
    Target target;
    target.name = resolveForOpening(name, at);
    target.bound = boundHostName(target.name.hostDirectory, target.name.upperName, target.hostName);
    if (!target.bound) {
        std::optional<std::string> found;
        target.resolved = resolvedInSearch(target.name.hostDirectory, target.name.upperName, found);
        target.hostName = found ? *found : target.name.name;
    }
    target.hostPath = joinHostPath(target.name.hostDirectory, target.hostName);
    return target;
}

TextFile enter(std::unique_ptr<OpenFile> file) {
    file->id = newId();
    const TextFile handle{file->id};
    table().files.push_back(std::move(file));
    return handle;
}

std::unique_ptr<OpenFile> newEntry(const Target& target, FileMode mode, int fd) {
    auto file = std::make_unique<OpenFile>();
    file->mode = mode;
    file->fullName = target.name.fullName;
    file->hostPath = target.hostPath;
    file->device = target.info.device;
    file->inode = target.info.inode;
    file->fd = fd;
    return file;
}

// Opens an existing file by its entry as the entry stands now, under the link
// rule. What was opened must still be a plain file: a FIFO or a device swapped
// in meanwhile, or reached through a link, is closed unread and refused as any
// entry that is no plain file is. `target.info` then describes the open file.
int openExisting(Target& target, OpenAccess access, int& fd, const Inner& at) {
    HostFs& fs = hostFs();
    HostFileInfo opened;
    // In the directory the search has open, when the name lies there (the TIC
    // files it returned, the removal log beside them).
    HostDirectory* searched = searchedDirectory(target.name.hostDirectory);
    const int rc = searched != nullptr
                       ? searched->openEntry(target.hostName, access, mayFollowLink, fd, opened)
                       : fs.openEntry(target.name.hostDirectory, target.hostName, access, mayFollowLink, fd, opened);
    if (rc != 0) return rc;
    if (opened.type != HostFileType::Regular) {
        fs.close(fd);
        at.fail(ErrorNumber::PathFileAccessError);
    }
    target.info = opened;
    return 0;
}

// Opens the existing entry a name stands for, as it is at the open: the one
// the search bound it to, else the name as spelt, else its first case variant
// (looked up only when the spelling is not there, and once while the search
// lists the directory). ENOENT when there is none.
int openNamed(Target& target, OpenAccess access, int& fd, const Inner& at) {
    int rc = openExisting(target, access, fd, at);
    if (rc != ENOENT || target.bound) return rc;
    if (target.resolved) {
        // Looked up during this search and found spelt no other way.
        if (target.hostName == target.name.name) return ENOENT;
        // The variant found has gone since: looked up afresh.
        forgetResolvedName(target.name.hostDirectory, target.name.upperName);
        target.resolved = false;
        target.hostName = target.name.name;
        target.hostPath = joinHostPath(target.name.hostDirectory, target.hostName);
        return openNamed(target, access, fd, at);
    }
    std::string hostName;
    HostFileInfo info;
    rc = findHostEntry(target.name.hostDirectory, target.name.name, target.name.upperName, hostName, info);
    if (rc != 0) return rc;
    // The spelling itself, there again: it was gone at the open, which counts.
    if (hostName == target.hostName) return ENOENT;
    target.hostName = std::move(hostName);
    target.hostPath = joinHostPath(target.name.hostDirectory, target.hostName);
    return openExisting(target, access, fd, at);
}

}  // namespace

namespace files {

// An existing file for writing or appending: refused when read-only, when it is
// no plain file, or while another program holds a lock on it. A file that is
// appended to (the removal log) and has further hard links is refused unless it
// belongs to the user running the program: another user's link could make it
// any file of the system.
int openExistingForChange(Target& target, OpenAccess access, int& fd, const Inner& at) {
    if (target.info.type != HostFileType::Regular) at.fail(ErrorNumber::PathFileAccessError);
    if (!target.info.ownerWritable()) at.fail(ErrorNumber::PathFileAccessError);
    HostFs& fs = hostFs();
    if (const int rc = openExisting(target, access, fd, at); rc != 0) return rc;
    if (access == OpenAccess::ReadWrite && target.info.links > 1 && target.info.owner != fs.userId()) {
        fs.close(fd);
        at.fail(ErrorNumber::PathFileAccessError);
    }
    if (const int rc = fs.lockConflict(fd, true); rc != 0) {
        fs.close(fd);
        return rc;
    }
    return 0;
}

// Opens for writing or appending: the existing file, else a new one.
int openForChange(Target& target, OpenAccess access, int& fd, const Inner& at) {
    HostFs& fs = hostFs();
    if (target.exists) {
        const int rc = openExistingForChange(target, access, fd, at);
        if (rc != 0) at.fail(errorNumberFor(HostStep::OpenFile, rc));
        return 0;
    }
    const int rc = fs.open(target.hostPath, access, true, kOrdinaryPermissions, fd);
    if (rc != 0) at.fail(errorNumberFor(HostStep::CreateFile, rc));
    if (fs.info(fd, target.info) != 0) target.info = HostFileInfo{};
    return 0;
}

}  // namespace files

namespace {

// Where new text goes in appending mode: at the first Ctrl-Z among the last 128
// bytes of a file `length` bytes long, else at the end.
std::int64_t appendPosition(int fd, std::int64_t length, const Inner& at) {
    HostFs& fs = hostFs();
    if (length == 0) return 0;
    const std::int64_t start = length > kAppendTail ? length - kAppendTail : 0;
    if (const int rc = fs.seek(fd, start); rc != 0) at.fail(errorNumberFor(HostStep::ReadFile, rc));
    std::array<char, kAppendTail> tail{};
    // The file's length is known: no read needs to find the end.
    const std::size_t wanted = static_cast<std::size_t>(length - start);
    std::size_t have = 0;
    while (have < wanted) {
        std::size_t got = 0;
        if (const int rc = fs.read(fd, tail.data() + have, wanted - have, got); rc != 0) {
            at.fail(errorNumberFor(HostStep::ReadFile, rc));
        }
        if (got == 0) break;
        have += got;
    }
    std::int64_t position = length;
    for (std::size_t i = 0; i < have; ++i) {
        if (tail[i] == kCtrlZ) {
            position = start + static_cast<std::int64_t>(i);
            break;
        }
    }
    // The reads left the descriptor just past the tail: where new text goes,
    // unless a Ctrl-Z ends the text before (or the file was cut meanwhile).
    if (position != start + static_cast<std::int64_t>(have)) {
        if (const int rc = fs.seek(fd, position); rc != 0) at.fail(errorNumberFor(HostStep::ReadFile, rc));
    }
    return position;
}

void closeAll(const Inner& at) {
    auto& files = table().files;
    while (!files.empty()) {
        std::unique_ptr<OpenFile> file = std::move(files.front());
        files.erase(files.begin());
        // The rest are closed by the end of the program that a failure brings.
        const Concerning concerning("closing", file->fullName, file->hostPath);
        if (const int rc = closeEntry(*file); rc != 0) failWrite(at, rc);
    }
}

}  // namespace

// Opening for reading and for appending look at the entry once, in the open
// itself: the file found there is checked on its open descriptor (a plain
// file, its permissions, its links, whether it is open here already, another
// program's lock), so an existing file costs the look at its entry, its
// open, one look at what was opened and one lock.
TextFile openForReading(std::string_view name, Call call) {
    const Inner at{call.site()};
    Target target = nameForOpening(name, at);
    const Concerning concerning("opening", target.name.fullName, target.hostPath);
    if (conflicts(FileMode::Reading, target.hostPath, nullptr)) at.fail(ErrorNumber::FileAlreadyOpen);
    HostFs& fs = hostFs();
    int fd = -1;
    if (const int rc = openNamed(target, OpenAccess::Read, fd, at); rc != 0) {
        at.fail(errorNumberFor(HostStep::OpenFile, rc));
    }
    target.exists = true;
    auto refuse = [&](ErrorNumber number) {
        fs.close(fd);
        at.fail(number);
    };
    if (conflicts(FileMode::Reading, target.hostPath, &target.info)) refuse(ErrorNumber::FileAlreadyOpen);
    if (const int rc = fs.lockConflict(fd, false); rc != 0) refuse(errorNumberFor(HostStep::OpenFile, rc));
    return enter(newEntry(target, FileMode::Reading, fd));
}

TextFile openForWriting(std::string_view name, Call call) {
    const Inner at{call.site()};
    Target target = locate(name, at);
    const Concerning concerning("opening", target.name.fullName, target.hostPath);
    if (conflicts(FileMode::Writing, target.hostPath, target.exists ? &target.info : nullptr)) {
        at.fail(ErrorNumber::FileAlreadyOpen);
    }
    int fd = -1;
    openForChange(target, OpenAccess::Write, fd, at);
    auto file = newEntry(target, FileMode::Writing, fd);
    // The old contents go just before the first buffer is written, or at closing.
    file->cutOffPending = true;
    return enter(std::move(file));
}

TextFile openForAppending(std::string_view name, Call call) {
    const Inner at{call.site()};
    Target target = nameForOpening(name, at);
    const Concerning concerning("opening", target.name.fullName, target.hostPath);
    if (conflicts(FileMode::Appending, target.hostPath, nullptr)) at.fail(ErrorNumber::FileAlreadyOpen);
    HostFs& fs = hostFs();
    int fd = -1;
    auto refuse = [&](ErrorNumber number) {
        fs.close(fd);
        at.fail(number);
    };
    // Reading and writing: the tail must be read for a Ctrl-Z. A missing file
    // is made, with the name as the caller spelt it; one that another program
    // made between the look and the creation is opened as it stands, as any
    // existing file is.
    bool made = false;
    for (int attempt = 1;; ++attempt) {
        const int rc = openNamed(target, OpenAccess::ReadWrite, fd, at);
        if (rc == 0) break;
        if (rc != ENOENT) at.fail(errorNumberFor(HostStep::OpenFile, rc));
        const int created = fs.open(target.hostPath, OpenAccess::ReadWrite, true, kOrdinaryPermissions, fd);
        if (created == 0) {
            made = true;
            break;
        }
        if (created != EEXIST || attempt == kCreateAttempts) at.fail(errorNumberFor(HostStep::CreateFile, created));
    }
    if (!made) {
        target.exists = true;
        if (!target.info.ownerWritable()) refuse(ErrorNumber::PathFileAccessError);
        if (target.info.links > 1 && target.info.owner != fs.userId()) refuse(ErrorNumber::PathFileAccessError);
        if (conflicts(FileMode::Appending, target.hostPath, &target.info)) refuse(ErrorNumber::FileAlreadyOpen);
    }
    // A new file is locked as an existing one is: another program that opens
    // it at once and appends under its own lock waits for this one's lines.
    if (const int lock = fs.lockConflict(fd, true); lock != 0) refuse(errorNumberFor(HostStep::OpenFile, lock));
    // The look at a new file, made under the lock, gives its length too. The
    // look that opened an existing file came before the lock: its length is
    // taken again with the first line.
    if (made && fs.info(fd, target.info) != 0) target.info = HostFileInfo{};
    auto file = newEntry(target, FileMode::Appending, fd);
    // Where new text goes is found with the first line: a log opened and
    // closed without one (no hit) is neither read nor written.
    file->placePending = true;
    if (made && target.info.inode != 0) file->lockedSize = target.info.size;
    file->openedAt = at.site;
    return enter(std::move(file));
}

void writeLine(TextFile handle, std::string_view text, Call call) {
    const Inner at{call.site()};
    OpenFile* file = find(handle);
    if (file == nullptr) at.fail(ErrorNumber::FileNotOpen);
    if (file->mode == FileMode::Reading) at.fail(ErrorNumber::BadFileMode);
    const Concerning concerning("writing", file->fullName, file->hostPath);
    if (file->placePending) {
        // A failure here belongs to the open, as if the place had been found
        // there. The length is the one under the lock the open took: what
        // another program appended under its own lock before it is kept.
        const Inner opened{file->openedAt};
        if (file->lockedSize < 0) {
            HostFileInfo now;
            if (const int rc = hostFs().info(file->fd, now); rc != 0) {
                opened.fail(errorNumberFor(HostStep::ReadFile, rc));
            }
            file->lockedSize = now.size;
        }
        file->appendedAt = appendPosition(file->fd, file->lockedSize, opened);
        file->placePending = false;
    }
    auto put = [&](const char* data, std::size_t size) {
        while (size > 0) {
            const std::size_t room = kBufferSize - file->filled;
            const std::size_t take = size < room ? size : room;
            std::copy(data, data + take, file->buffer.data() + file->filled);
            file->filled += take;
            data += take;
            size -= take;
            if (file->filled == kBufferSize) {
                if (const int rc = flushBuffer(*file); rc != 0) failWrite(at, rc);
            }
        }
    };
    put(text.data(), text.size());
    put("\r\n", 2);
}

void closeFile(TextFile handle, Call call) {
    const Inner at{call.site()};
    OpenFile* found = find(handle);
    if (found == nullptr) return;
    std::unique_ptr<OpenFile> file = takeOut(found);
    const Concerning concerning("closing", file->fullName, file->hostPath);
    if (const int rc = closeEntry(*file); rc != 0) failWrite(at, rc);
}

void closeAllFiles(Call call) {
    // The disk reset of the design flushes every buffer of the system; here each
    // written file is flushed to the disk as it is closed, which covers it. The
    // current drive is not touched, so it stays as it was.
    closeAll(Inner{call.site()});
}

int readByte(TextFile handle, const Inner& at) {
    OpenFile* file = find(handle);
    if (file == nullptr) return -1;
    // The common case first: a data byte waiting in the buffer, nothing put back.
    if (file->next < file->readable) {
        const char byte = file->buffer[file->next];
        if (byte != kCtrlZ) {
            ++file->next;
            return file->lastByte = static_cast<unsigned char>(byte);
        }
    }
    if (file->mode != FileMode::Reading) at.fail(ErrorNumber::BadFileMode);
    if (file->pushedBack >= 0) {
        file->lastByte = file->pushedBack;
        file->pushedBack = -1;
        file->readable = file->filled;
        return file->lastByte;
    }
    if (file->atEnd) return -1;
    if (file->next == file->filled) {
        std::size_t got = 0;
        if (const int rc = hostFs().read(file->fd, file->buffer.data(), kBufferSize, got); rc != 0) {
            at.fail(errorNumberFor(HostStep::ReadFile, rc));
        }
        file->filled = got;
        file->readable = got;
        file->next = 0;
        // One item can take a whole file (NUL bytes are dropped, so a large
        // file of them reads for minutes): a termination signal is acted on at
        // every buffer, so that no read holds it off. F10 and Ctrl+Break wait
        // for the next operation, as everywhere.
        if (const int signo = takeTerminationSignal(); signo != 0) endBySignal(signo);
        if (got == 0) {
            file->atEnd = true;
            file->lastByte = -1;
            return -1;
        }
    }
    const char byte = file->buffer[file->next++];
    if (byte == kCtrlZ) {
        // Nothing behind the first Ctrl-Z is data.
        file->atEnd = true;
        file->readable = 0;
        file->lastByte = -1;
        return -1;
    }
    file->lastByte = static_cast<unsigned char>(byte);
    return file->lastByte;
}

void unreadByte(TextFile handle) {
    OpenFile* file = find(handle);
    if (file == nullptr || file->mode != FileMode::Reading || file->lastByte < 0) return;
    file->pushedBack = file->lastByte;
    file->lastByte = -1;
    file->readable = 0;
}

bool isOpen(TextFile handle) { return find(handle) != nullptr; }

const std::string& openFullName(TextFile handle) {
    static const std::string none;
    const OpenFile* file = find(handle);
    return file == nullptr ? none : file->fullName;
}

const std::string& openHostPath(TextFile handle) {
    static const std::string none;
    const OpenFile* file = find(handle);
    return file == nullptr ? none : file->hostPath;
}

std::string fullNameOf(TextFile handle) {
    const OpenFile* file = find(handle);
    return file == nullptr ? std::string() : file->fullName;
}

HeldFile::~HeldFile() {
    if (fd_ >= 0) hostFs().close(fd_);
}

HeldFile::HeldFile(HeldFile&& other) noexcept : id_(other.id_), fd_(other.fd_) { other.fd_ = -1; }

HeldFile& HeldFile::operator=(HeldFile&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) hostFs().close(fd_);
        id_ = other.id_;
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

HeldFile closeHolding(TextFile handle, Call call) {
    const Inner at{call.site()};
    OpenFile* found = find(handle);
    if (found == nullptr) at.fail(ErrorNumber::FileNotOpen);
    if (found->mode != FileMode::Reading) at.fail(ErrorNumber::BadFileMode);
    // A file read has nothing to write at closing: its descriptor is all the
    // entry gives back, and it goes to the hold instead.
    const std::unique_ptr<OpenFile> file = takeOut(found);
    HeldFile held;
    held.id_ = HostFileId{file->device, file->inode};
    held.fd_ = file->fd;
    file->fd = -1;
    return held;
}

void closeAllFilesQuietly() {
    auto& files = table().files;
    while (!files.empty()) {
        std::unique_ptr<OpenFile> file = std::move(files.back());
        files.pop_back();
        closeEntry(*file);
    }
}

}  // namespace kestin
