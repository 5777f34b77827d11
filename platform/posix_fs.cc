// The host file system on POSIX calls. Nothing here decides an error number of
// the program: each call hands back the host's errno as it came.

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdlib>
#include <memory>
#include <string>

#include "platform/host_fs.h"

namespace kestin {

namespace {

HostFileType typeOfMode(mode_t mode) {
    if (S_ISREG(mode)) return HostFileType::Regular;
    if (S_ISDIR(mode)) return HostFileType::Directory;
    if (S_ISLNK(mode)) return HostFileType::SymbolicLink;
    return HostFileType::Other;
}

void fillInfo(const struct stat& st, HostFileInfo& info) {
    info.type = typeOfMode(st.st_mode);
    info.permissions = static_cast<std::uint32_t>(st.st_mode & 07777);
    info.owner = st.st_uid;
    info.group = st.st_gid;
    info.size = st.st_size;
    info.links = st.st_nlink;
    info.device = st.st_dev;
    info.inode = st.st_ino;
    info.modifiedNs = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

int flagsFor(OpenAccess access) {
    int flags = O_CLOEXEC | O_NOCTTY;
    switch (access) {
        case OpenAccess::Read: flags |= O_RDONLY; break;
        case OpenAccess::Write: flags |= O_WRONLY; break;
        case OpenAccess::ReadWrite: flags |= O_RDWR; break;
    }
    // A FIFO or a device put where a plain file stood a moment before must
    // not hold the program in open() (a FIFO without a writer would for
    // ever): the open never waits. The flag changes nothing for a plain file,
    // so it stays; the caller looks at what it got and keeps only plain files.
    return flags | O_NONBLOCK;
}

// Takes back the O_NONBLOCK of the open; closes the descriptor on a failure.
int plainBlocking(int fd) {
    const int status = fcntl(fd, F_GETFL);
    if (status == -1 || fcntl(fd, F_SETFL, status & ~O_NONBLOCK) == -1) {
        const int error = errno;
        ::close(fd);
        return error;
    }
    return 0;
}

int openRetrying(int directory, const char* path, int flags, mode_t permissions) {
    int got;
    do {
        got = ::openat(directory, path, flags, permissions);
    } while (got < 0 && errno == EINTR);
    return got;
}

// Opens the entry `name` of the open directory `dir` (see HostFs::openEntry).
int openEntryAt(int dir, const char* name, int flags, LinkCheck mayFollow, int& fd, HostFileInfo& opened) {
    int got = -1;
    struct stat entry {};
    if (fstatat(dir, name, &entry, AT_SYMLINK_NOFOLLOW) != 0) {
        return errno;
    } else if (S_ISREG(entry.st_mode)) {
        // A link put in the file's place after the look is not followed.
        got = openRetrying(dir, name, flags | O_NOFOLLOW, 0);
        if (got < 0) return errno == ELOOP ? EPERM : errno;
    } else if (S_ISLNK(entry.st_mode)) {
        HostFileInfo link;
        fillInfo(entry, link);
        if (mayFollow == nullptr || !mayFollow(link)) return EPERM;
        // The link's text is read through a handle on the link itself, and that
        // handle must be the link just judged: another link renamed into its
        // place meanwhile is never followed.
        const int handle = openRetrying(dir, name, O_PATH | O_NOFOLLOW | O_CLOEXEC, 0);
        if (handle < 0) return errno;
        struct stat held {};
        char target[PATH_MAX];
        ssize_t length = -1;
        int error = 0;
        if (fstat(handle, &held) != 0) {
            error = errno;
        } else if (!S_ISLNK(held.st_mode) || held.st_dev != entry.st_dev || held.st_ino != entry.st_ino) {
            error = EPERM;
        } else if ((length = readlinkat(handle, "", target, sizeof target)) < 0) {
            error = errno;
        } else if (static_cast<std::size_t>(length) == sizeof target) {
            error = ENAMETOOLONG;
        }
        ::close(handle);
        if (error != 0) return error;
        target[length] = 0;
        // A relative target is relative to the link's own directory.
        got = openRetrying(dir, target, flags, 0);
        if (got < 0) return errno;
    } else {
        // A directory, a FIFO, a device: no plain file, and never opened.
        return EPERM;
    }
    struct stat st {};
    if (fstat(got, &st) != 0) {
        const int error = errno;
        ::close(got);
        return error;
    }
    fillInfo(st, opened);
    fd = got;
    return 0;
}

// The listing is the C library's directory stream; a look at an entry and an
// open of one are made in the same open directory.
class PosixDirectory final : public HostDirectory {
public:
    PosixDirectory() = default;
    ~PosixDirectory() override {
        if (dir_ != nullptr) closedir(dir_);
    }
    PosixDirectory(const PosixDirectory&) = delete;
    PosixDirectory& operator=(const PosixDirectory&) = delete;

    int open(const std::string& path) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return errno;
        dir_ = fdopendir(fd);
        if (dir_ == nullptr) {
            const int error = errno;
            ::close(fd);
            return error;
        }
        return 0;
    }

    int next(HostDirectoryEntry& entry, bool& atEnd) override {
        for (;;) {
            errno = 0;
            const dirent* found = readdir(dir_);
            if (found == nullptr) {
                if (errno != 0) return errno;
                atEnd = true;
                return 0;
            }
            const char* name = found->d_name;
            if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
            entry.name = std::string_view(name);
            atEnd = false;
            return 0;
        }
    }

    int entryInfo(std::string_view name, bool follow, HostFileInfo& info) override {
        const std::string path(name);
        struct stat st {};
        if (fstatat(dirfd(dir_), path.c_str(), &st, follow ? 0 : AT_SYMLINK_NOFOLLOW) != 0) return errno;
        fillInfo(st, info);
        return 0;
    }

    int openEntry(const std::string& name, OpenAccess access, LinkCheck mayFollow, int& fd,
                  HostFileInfo& opened) override {
        return openEntryAt(dirfd(dir_), name.c_str(), flagsFor(access), mayFollow, fd, opened);
    }

    int removeEntry(std::string_view name) override {
        const std::string path(name);
        return unlinkat(dirfd(dir_), path.c_str(), 0) == 0 ? 0 : errno;
    }

private:
    DIR* dir_ = nullptr;
};

int resultOf(int rc) { return rc == 0 ? 0 : errno; }

class PosixFs final : public HostFs {
public:
    int open(const std::string& path, OpenAccess access, bool createNew, std::uint32_t permissions,
             int& fd) override {
        int flags = flagsFor(access);
        if (createNew) flags |= O_CREAT | O_EXCL;
        const int got = openRetrying(AT_FDCWD, path.c_str(), flags, static_cast<mode_t>(permissions));
        if (got < 0) return errno;
        // A file made here is a plain one (O_EXCL follows no link); an existing
        // path may be anything, and is read and written as usual.
        if (!createNew) {
            if (const int rc = plainBlocking(got); rc != 0) return rc;
        }
        fd = got;
        return 0;
    }

    int openEntry(const std::string& directory, const std::string& name, OpenAccess access, LinkCheck mayFollow,
                  int& fd, HostFileInfo& opened) override {
        // The look at the entry and the open are made in the same directory,
        // whatever happens to its path meanwhile.
        const int dir = openRetrying(AT_FDCWD, directory.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC, 0);
        if (dir < 0) return errno;
        const int rc = openEntryAt(dir, name.c_str(), flagsFor(access), mayFollow, fd, opened);
        ::close(dir);
        return rc;
    }

    int createTemporary(const std::string& directory, const std::string& base, std::uint32_t permissions,
                        std::string& path, int& fd) override {
        // A leading dot hides the file from the program's own directory search.
        for (int attempt = 0; attempt < 100; ++attempt) {
            ++counter_;
            const unsigned long tag = (static_cast<unsigned long>(getpid()) << 16) ^
                                      (counter_ * 2654435761u) ^ static_cast<unsigned long>(attempt);
            std::string candidate = directory;
            if (candidate.empty() || candidate.back() != '/') candidate += '/';
            candidate += '.';
            candidate += base;
            candidate += ".tmp";
            candidate += std::to_string(tag);
            const int rc = open(candidate, OpenAccess::Write, true, permissions, fd);
            if (rc == EEXIST) continue;
            if (rc == 0) path = std::move(candidate);
            return rc;
        }
        return EEXIST;
    }

    int read(int fd, char* buffer, std::size_t size, std::size_t& got) override {
        ssize_t n;
        do {
            n = ::read(fd, buffer, size);
        } while (n < 0 && errno == EINTR);
        if (n < 0) return errno;
        got = static_cast<std::size_t>(n);
        return 0;
    }

    int write(int fd, const char* data, std::size_t size, std::size_t& put) override {
        ssize_t n;
        do {
            n = ::write(fd, data, size);
        } while (n < 0 && errno == EINTR);
        if (n < 0) return errno;
        put = static_cast<std::size_t>(n);
        return 0;
    }

    int seek(int fd, std::int64_t offset) override {
        return lseek(fd, static_cast<off_t>(offset), SEEK_SET) < 0 ? errno : 0;
    }

    int truncate(int fd, std::int64_t length) override {
        int rc;
        do {
            rc = ftruncate(fd, static_cast<off_t>(length));
        } while (rc != 0 && errno == EINTR);
        return resultOf(rc);
    }

    int sync(int fd) override {
        int rc;
        do {
            rc = fsync(fd);
        } while (rc != 0 && errno == EINTR);
        return resultOf(rc);
    }

    int close(int fd) override {
        // After an interrupted close the descriptor is gone all the same on Linux;
        // retrying could close a descriptor opened meanwhile.
        const int rc = ::close(fd);
        if (rc != 0 && errno == EINTR) return 0;
        return resultOf(rc);
    }

    int info(int fd, HostFileInfo& out) override {
        struct stat st {};
        if (fstat(fd, &st) != 0) return errno;
        fillInfo(st, out);
        return 0;
    }

    int lockConflict(int fd, bool exclusive) override {
        // The exclusive lock taken to ask stays until the descriptor is closed,
        // which gives it up: a file opened for writing is closed right after
        // its lines. A file open for reading may stay open long (the settings
        // do, through the batch file), so its shared lock goes at once.
        int rc;
        do {
            rc = flock(fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB);
        } while (rc != 0 && errno == EINTR);
        if (rc != 0) return errno == EWOULDBLOCK ? EWOULDBLOCK : 0;
        if (!exclusive) flock(fd, LOCK_UN);
        return 0;
    }

    int setPermissions(int fd, std::uint32_t permissions) override {
        return resultOf(fchmod(fd, static_cast<mode_t>(permissions & 07777)));
    }

    int setOwner(int fd, std::uint32_t owner, std::uint32_t group) override {
        return resultOf(fchown(fd, static_cast<uid_t>(owner), static_cast<gid_t>(group)));
    }

    int pathInfo(const std::string& path, bool follow, HostFileInfo& out) override {
        struct stat st {};
        const int rc = follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
        if (rc != 0) return errno;
        fillInfo(st, out);
        return 0;
    }

    int canEnter(const std::string& directory) override {
        return resultOf(access(directory.c_str(), X_OK));
    }

    int remove(const std::string& path) override { return resultOf(unlink(path.c_str())); }

    int rename(const std::string& from, const std::string& to) override {
        return resultOf(::rename(from.c_str(), to.c_str()));
    }

    int syncDirectory(const std::string& directory) override {
        const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return errno;
        const int rc = resultOf(fsync(fd));
        ::close(fd);
        return rc;
    }

    int realPath(const std::string& path, std::string& resolved) override {
        char* got = realpath(path.c_str(), nullptr);
        if (got == nullptr) return errno;
        resolved = got;
        std::free(got);
        return 0;
    }

    int openDirectory(const std::string& path, std::unique_ptr<HostDirectory>& directory) override {
        // Made before the directory is opened, so that a failure to find its
        // memory leaves no descriptor behind.
        auto listing = std::make_unique<PosixDirectory>();
        if (const int rc = listing->open(path); rc != 0) return rc;
        directory = std::move(listing);
        return 0;
    }

    std::uint32_t userId() override { return static_cast<std::uint32_t>(geteuid()); }

    int setWorkingDirectory(const std::string& path) override { return resultOf(chdir(path.c_str())); }

    int workingDirectory(std::string& path) override {
        char* got = getcwd(nullptr, 0);
        if (got == nullptr) return errno;
        path = got;
        std::free(got);
        return 0;
    }

private:
    unsigned long counter_ = 0;
};

}  // namespace

std::unique_ptr<HostFs> makePosixFs() { return std::make_unique<PosixFs>(); }

}  // namespace kestin
