#pragma once
// A host file system that passes every call to the real one, except the one
// call a test chose: that call fails with the host error the test gave, as a
// full disk, a read fault, a missing medium or another program's lock would make
// it fail. Faults that cannot be made for real on a test machine go through here.
//
//   FaultyFs faulty(*host.platform().fs);
//   host.platform().fs = &faulty;   // then host.install()
//   faulty.failOn(FsCall::Write, ENOSPC);

#include <array>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/host_fs.h"

namespace kestin {

enum class FsCall {
    Open, CreateTemporary, Read, Write, Seek, Truncate, Sync, Close, Info, LockConflict,
    SetPermissions, SetOwner, PathInfo, CanEnter, Remove, Rename, SyncDirectory, RealPath,
    OpenDirectory, ReadDirectory, SetWorkingDirectory, WorkingDirectory,
    EntryInfo,   ///< a listing's look at one of its entries
};
// A listing's removal of one of its entries counts as a Remove.
inline constexpr std::size_t kFsCallKinds = 23;

class FaultyFs final : public HostFs {
public:
    explicit FaultyFs(HostFs& real) : real_(real) {}

    /// The next call of `kind` (after `skip` of them have passed, and only one
    /// whose path contains `pathPart` when it is given) fails with `hostError`
    /// without reaching the real file system. One fault at a time.
    void failOn(FsCall kind, int hostError, int skip = 0, std::string pathPart = {});
    /// The next write takes only `bytes` of what it was given and reports success,
    /// as a disk that fills up part-way does.
    void shortWriteOn(std::size_t bytes);
    /// Runs `action` just before the next call of `kind` reaches the real file
    /// system (to make a file vanish between two steps, say).
    void beforeNext(FsCall kind, std::function<void()> action);
    /// Whether the chosen fault has happened.
    bool faultHappened() const { return happened_; }
    /// How many calls of `kind` were made since the start (faulty ones included).
    int calls(FsCall kind) const { return counts_[static_cast<std::size_t>(kind)]; }
    void resetCounts() { counts_.fill(0); }

    int open(const std::string& path, OpenAccess access, bool createNew, std::uint32_t permissions,
             int& fd) override;
    /// Counted and failed as an Open of `directory`/`name`.
    int openEntry(const std::string& directory, const std::string& name, OpenAccess access, LinkCheck mayFollow,
                  int& fd, HostFileInfo& opened) override;
    int createTemporary(const std::string& directory, const std::string& base, std::uint32_t permissions,
                        std::string& path, int& fd) override;
    int read(int fd, char* buffer, std::size_t size, std::size_t& got) override;
    int write(int fd, const char* data, std::size_t size, std::size_t& put) override;
    int seek(int fd, std::int64_t offset) override;
    int truncate(int fd, std::int64_t length) override;
    int sync(int fd) override;
    int close(int fd) override;
    int info(int fd, HostFileInfo& info) override;
    int lockConflict(int fd, bool exclusive) override;
    int setPermissions(int fd, std::uint32_t permissions) override;
    int setOwner(int fd, std::uint32_t owner, std::uint32_t group) override;
    int pathInfo(const std::string& path, bool follow, HostFileInfo& info) override;
    int canEnter(const std::string& directory) override;
    int remove(const std::string& path) override;
    int rename(const std::string& from, const std::string& to) override;
    int syncDirectory(const std::string& directory) override;
    int realPath(const std::string& path, std::string& resolved) override;
    int openDirectory(const std::string& path, std::unique_ptr<HostDirectory>& directory) override;
    std::uint32_t userId() override { return real_.userId(); }
    int setWorkingDirectory(const std::string& path) override;
    int workingDirectory(std::string& path) override;

    /// Used by the listings this file system hands out.
    std::optional<int> injected(FsCall kind, const std::string& path = {});

private:
    HostFs& real_;
    std::optional<FsCall> kind_;
    int error_ = 0;
    int skip_ = 0;
    std::string pathPart_;
    bool happened_ = false;
    std::optional<std::size_t> shortWrite_;
    std::optional<FsCall> actionKind_;
    std::function<void()> action_;
    std::array<int, kFsCallKinds> counts_{};
};

}  // namespace kestin
