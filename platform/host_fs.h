#pragma once
// Layer platform/, the lowest: includes only platform/ and system headers; alone touches the host.
//
// The host file system, as the file services use it. Interface only.
//
// Every operation reports the host's own error number (an errno value, 0 for
// success) and leaves the translation into the program's error numbers to the
// file services above, so that one table there decides every number and a test
// can inject any host error through this seam. Paths are host paths; every
// descriptor opened here is close-on-exec, so a command the program starts never
// inherits an open file or a directory search.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace kestin {

enum class HostFileType : std::uint8_t {
    Unknown,    ///< the directory listing did not say; ask pathInfo
    Regular,
    Directory,
    SymbolicLink,
    Other,      ///< device, pipe, socket
};

/// Which file an entry or a descriptor is, whatever name or link reaches it.
struct HostFileId {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    friend bool operator==(const HostFileId&, const HostFileId&) = default;
};

struct HostFileInfo {
    HostFileType type = HostFileType::Unknown;
    std::uint32_t permissions = 0;   ///< the twelve permission bits (07777)
    std::uint32_t owner = 0;
    std::uint32_t group = 0;
    std::int64_t size = 0;
    std::uint64_t links = 0;         ///< hard links to the file
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t modifiedNs = 0;     ///< modification time in nanoseconds

    /// The read-only attribute: the owner's write bit is clear.
    bool ownerWritable() const { return (permissions & 0200u) != 0; }
    /// Any of the three run bits.
    bool runnable() const { return (permissions & 0111u) != 0; }
    HostFileId id() const { return {device, inode}; }
};

enum class OpenAccess : std::uint8_t { Read, Write, ReadWrite };

/// Judges a symbolic link on its own information (its owner): whether it may
/// be followed.
using LinkCheck = bool (*)(const HostFileInfo& link);

/// One entry of a directory listing, in the order the file system lists them.
/// The listing is read ahead in batches, so the entry may be gone, or be
/// another kind of entry, by the time it is handed out: entryInfo tells what
/// it is now.
struct HostDirectoryEntry {
    std::string_view name;   ///< valid until the next call of next()
};

/// An open directory listing; closed when destroyed.
class HostDirectory {
public:
    virtual ~HostDirectory() = default;
    /// The next entry ("." and ".." left out) into `entry`; sets `atEnd` instead
    /// when there is none. Nothing is copied: a large directory is listed at
    /// the cost of the host's own listing.
    virtual int next(HostDirectoryEntry& entry, bool& atEnd) = 0;
    /// The entry `name` of this very directory as it is at the moment of the
    /// call (fstatat on the open directory): ENOENT once it is gone. With
    /// `follow` false a symbolic link is described itself, else its target.
    virtual int entryInfo(std::string_view name, bool follow, HostFileInfo& info) = 0;
    /// HostFs::openEntry on an entry of this very directory.
    virtual int openEntry(const std::string& name, OpenAccess access, LinkCheck mayFollow, int& fd,
                          HostFileInfo& opened) = 0;
    /// Removes the entry `name` of this very directory (unlinkat on the open
    /// directory), whatever happens to the directory's path: a symbolic link
    /// is removed itself, never its target. ENOENT once it is gone.
    virtual int removeEntry(std::string_view name) = 0;
};

class HostFs {
public:
    virtual ~HostFs() = default;

    // ---- Open files, by descriptor ----

    /// Opens an existing file (or, with `createNew`, creates a new one that must
    /// not exist yet, with `permissions` less the process's umask).
    virtual int open(const std::string& path, OpenAccess access, bool createNew,
                     std::uint32_t permissions, int& fd) = 0;
    /// Opens the existing entry `name` of `directory` as it stands at the moment
    /// of the open, judged on what is opened: a no-follow look at the entry in
    /// the open directory first; a plain entry is opened without following a
    /// link put in its place meanwhile; a symbolic link is followed only when
    /// `mayFollow` accepts the link itself, and then the very link looked at
    /// (device and inode compared) is the one followed. `opened` describes the
    /// descriptor; the caller judges its type. Never waits (a FIFO, a device).
    /// ENOENT when the entry is gone; EPERM for a link that may not be
    /// followed, or an entry that is no plain file and no link, which is then
    /// not opened at all.
    virtual int openEntry(const std::string& directory, const std::string& name, OpenAccess access,
                          LinkCheck mayFollow, int& fd, HostFileInfo& opened) = 0;
    /// Creates a new file beside `directory`/`base` under a fresh hidden name for
    /// writing; `path` receives its full host path.
    virtual int createTemporary(const std::string& directory, const std::string& base,
                                std::uint32_t permissions, std::string& path, int& fd) = 0;
    /// Up to `size` bytes at the descriptor's position; `got` 0 at the end.
    virtual int read(int fd, char* buffer, std::size_t size, std::size_t& got) = 0;
    /// Writes once; `put` may be less than `size` (the disk took fewer bytes).
    virtual int write(int fd, const char* data, std::size_t size, std::size_t& put) = 0;
    virtual int seek(int fd, std::int64_t offset) = 0;
    /// Cuts the file off at `length`.
    virtual int truncate(int fd, std::int64_t length) = 0;
    /// Writes the file's data to the disk.
    virtual int sync(int fd) = 0;
    virtual int close(int fd) = 0;
    virtual int info(int fd, HostFileInfo& info) = 0;
    /// EWOULDBLOCK when another program holds an advisory lock (flock) on the
    /// file that conflicts with reading (`exclusive` false) or writing. Else
    /// an exclusive lock is held until the descriptor is closed (a file is
    /// written under it), and a shared one is let go at once. A file system
    /// without such locks reports 0.
    virtual int lockConflict(int fd, bool exclusive) = 0;
    virtual int setPermissions(int fd, std::uint32_t permissions) = 0;
    virtual int setOwner(int fd, std::uint32_t owner, std::uint32_t group) = 0;

    // ---- Paths ----

    /// stat (`follow`) or lstat.
    virtual int pathInfo(const std::string& path, bool follow, HostFileInfo& info) = 0;
    /// Whether a directory may be entered (searched) by this process.
    virtual int canEnter(const std::string& directory) = 0;
    virtual int remove(const std::string& path) = 0;
    virtual int rename(const std::string& from, const std::string& to) = 0;
    /// Writes a directory's entries to disk (after a rename into it).
    virtual int syncDirectory(const std::string& directory) = 0;
    /// The path with every symbolic link, "." and ".." resolved.
    virtual int realPath(const std::string& path, std::string& resolved) = 0;
    virtual int openDirectory(const std::string& path, std::unique_ptr<HostDirectory>& directory) = 0;

    // ---- The process ----

    /// The user the process runs as (its effective user id).
    virtual std::uint32_t userId() = 0;

    /// The process's working directory; as read, an absolute path with every
    /// symbolic link, "." and ".." resolved (as the system keeps it).
    virtual int setWorkingDirectory(const std::string& path) = 0;
    virtual int workingDirectory(std::string& path) = 0;
};

std::unique_ptr<HostFs> makePosixFs();

}  // namespace kestin
