/*
 * Each host call defined here first asks injected() whether to fail; an error it gives is returned
 * at once, and otherwise the call goes on to the real file system with its arguments unchanged,
 * save for a shortened write. Directory listings are wrapped as well and ask the same FaultyFs, so
 * one armed fault, one pending action and one set of counters cover both routes. A test arms these
 * before the calls it wants to disturb, and each is used up when it fires.
 */
#include "tests/support/faulty_fs.h"

#include <utility>

namespace kestin {

namespace {

// Wraps a real listing so that its calls share the fault, action and counters of the FaultyFs that
// opened it. It holds that object by reference, so the FaultyFs must outlive every listing it
// hands out.
class FaultyDirectory final : public HostDirectory {
public:
    FaultyDirectory(FaultyFs& fs, std::unique_ptr<HostDirectory> real, std::string path)
        : fs_(fs), real_(std::move(real)), path_(std::move(path)) {}
    int next(HostDirectoryEntry& entry, bool& atEnd) override {
        // The entry's name is not known until the real listing has been read, so a path filter is
        // matched against the directory alone.
        if (auto fault = fs_.injected(FsCall::ReadDirectory, path_)) return *fault;
        return real_->next(entry, atEnd);
    }
    int entryInfo(std::string_view name, bool follow, HostFileInfo& info) override {
        if (auto fault = fs_.injected(FsCall::EntryInfo, path_ + "/" + std::string(name))) return *fault;
        return real_->entryInfo(name, follow, info);
    }
    int openEntry(const std::string& name, OpenAccess access, LinkCheck mayFollow, int& fd,
                  HostFileInfo& opened) override {
        // Counted as an Open of the joined path, just as FaultyFs::openEntry() does, so a test
        // need not know which route the program takes to a file.
        if (auto fault = fs_.injected(FsCall::Open, path_ + "/" + name)) return *fault;
        return real_->openEntry(name, access, mayFollow, fd, opened);
    }
    int removeEntry(std::string_view name) override {
        if (auto fault = fs_.injected(FsCall::Remove, path_ + "/" + std::string(name))) return *fault;
        return real_->removeEntry(name);
    }

private:
    FaultyFs& fs_;
    std::unique_ptr<HostDirectory> real_;
    std::string path_;
};

}  // namespace

// Arming replaces a fault still waiting and clears happened_, but leaves the counters, a pending
// short write and a pending action as they are.
void FaultyFs::failOn(FsCall kind, int hostError, int skip, std::string pathPart) {
    kind_ = kind;
    error_ = hostError;
    skip_ = skip;
    pathPart_ = std::move(pathPart);
    happened_ = false;
}

void FaultyFs::shortWriteOn(std::size_t bytes) { shortWrite_ = bytes; }

void FaultyFs::beforeNext(FsCall kind, std::function<void()> action) {
    actionKind_ = kind;
    action_ = std::move(action);
}

std::optional<int> FaultyFs::injected(FsCall kind, const std::string& path) {
    // Counted before any filter, so calls that are skipped or whose path does not match count too.
    // The enumerator is the index: EntryInfo is 22, the last slot of 23, so a new kind needs a
    // larger kFsCallKinds.
    ++counts_[static_cast<std::size_t>(kind)];
    if (actionKind_ == kind) {
        // Disarmed and moved out before it runs, so the action may itself call this file system or
        // arm another action without setting itself off again.
        actionKind_.reset();
        auto action = std::move(action_);
        action();
    }
    // Tested after the action, so a fault that the action arms can hit this very call. An empty
    // kind_ equals no kind, which is how a spent fault stays quiet.
    if (kind_ != kind) return std::nullopt;
    if (!pathPart_.empty() && path.find(pathPart_) == std::string::npos) return std::nullopt;
    // Only calls that passed both the kind and path tests use up the skip: with skip 2, the first
    // two matching calls pass, the third fails and the fourth passes again.
    if (skip_ > 0) {
        --skip_;
        return std::nullopt;
    }
    kind_.reset();
    happened_ = true;
    return error_;
}

int FaultyFs::open(const std::string& path, OpenAccess access, bool createNew, std::uint32_t permissions, int& fd) {
    if (auto fault = injected(FsCall::Open, path)) return *fault;
    return real_.open(path, access, createNew, permissions, fd);
}

int FaultyFs::openEntry(const std::string& directory, const std::string& name, OpenAccess access,
                        LinkCheck mayFollow, int& fd, HostFileInfo& opened) {
    if (auto fault = injected(FsCall::Open, directory + "/" + name)) return *fault;
    return real_.openEntry(directory, name, access, mayFollow, fd, opened);
}

int FaultyFs::createTemporary(const std::string& directory, const std::string& base, std::uint32_t permissions,
                              std::string& path, int& fd) {
    // Matched against the directory, since the temporary file's name is chosen only by the real
    // call.
    if (auto fault = injected(FsCall::CreateTemporary, directory)) return *fault;
    return real_.createTemporary(directory, base, permissions, path, fd);
}

int FaultyFs::read(int fd, char* buffer, std::size_t size, std::size_t& got) {
    // Calls on a descriptor carry no path, so a fault armed with a non-empty pathPart never
    // matches them and its skip is not used up.
    if (auto fault = injected(FsCall::Read)) return *fault;
    return real_.read(fd, buffer, size, got);
}

int FaultyFs::write(int fd, const char* data, std::size_t size, std::size_t& put) {
    // An injected error comes first and leaves a pending short write armed for a later write.
    if (auto fault = injected(FsCall::Write)) return *fault;
    if (shortWrite_) {
        // Never more than the caller offered: a limit of 10 on a write of 4 takes 4, while on a
        // write of 100 it takes 10. Either way the limit is spent and happened_ is set.
        const std::size_t take = *shortWrite_ < size ? *shortWrite_ : size;
        shortWrite_.reset();
        happened_ = true;
        return real_.write(fd, data, take, put);
    }
    return real_.write(fd, data, size, put);
}

int FaultyFs::seek(int fd, std::int64_t offset) {
    if (auto fault = injected(FsCall::Seek)) return *fault;
    return real_.seek(fd, offset);
}

int FaultyFs::truncate(int fd, std::int64_t length) {
    if (auto fault = injected(FsCall::Truncate)) return *fault;
    return real_.truncate(fd, length);
}

int FaultyFs::sync(int fd) {
    if (auto fault = injected(FsCall::Sync)) return *fault;
    return real_.sync(fd);
}

int FaultyFs::close(int fd) {
    // A failed close still gives the descriptor back, as on the host.
    if (auto fault = injected(FsCall::Close)) {
        real_.close(fd);
        return *fault;
    }
    return real_.close(fd);
}

int FaultyFs::info(int fd, HostFileInfo& out) {
    if (auto fault = injected(FsCall::Info)) return *fault;
    return real_.info(fd, out);
}

int FaultyFs::lockConflict(int fd, bool exclusive) {
    if (auto fault = injected(FsCall::LockConflict)) return *fault;
    return real_.lockConflict(fd, exclusive);
}

int FaultyFs::setPermissions(int fd, std::uint32_t permissions) {
    if (auto fault = injected(FsCall::SetPermissions)) return *fault;
    return real_.setPermissions(fd, permissions);
}

int FaultyFs::setOwner(int fd, std::uint32_t owner, std::uint32_t group) {
    if (auto fault = injected(FsCall::SetOwner)) return *fault;
    return real_.setOwner(fd, owner, group);
}

int FaultyFs::pathInfo(const std::string& path, bool follow, HostFileInfo& out) {
    if (auto fault = injected(FsCall::PathInfo, path)) return *fault;
    return real_.pathInfo(path, follow, out);
}

int FaultyFs::canEnter(const std::string& directory) {
    if (auto fault = injected(FsCall::CanEnter, directory)) return *fault;
    return real_.canEnter(directory);
}

int FaultyFs::remove(const std::string& path) {
    if (auto fault = injected(FsCall::Remove, path)) return *fault;
    return real_.remove(path);
}

int FaultyFs::rename(const std::string& from, const std::string& to) {
    // The filter sees the destination only; a pathPart found just in the old name does not match.
    if (auto fault = injected(FsCall::Rename, to)) return *fault;
    return real_.rename(from, to);
}

int FaultyFs::syncDirectory(const std::string& directory) {
    if (auto fault = injected(FsCall::SyncDirectory, directory)) return *fault;
    return real_.syncDirectory(directory);
}

int FaultyFs::realPath(const std::string& path, std::string& resolved) {
    if (auto fault = injected(FsCall::RealPath, path)) return *fault;
    return real_.realPath(path, resolved);
}

int FaultyFs::openDirectory(const std::string& path, std::unique_ptr<HostDirectory>& directory) {
    if (auto fault = injected(FsCall::OpenDirectory, path)) return *fault;
    // Opened into a local pointer so that the caller's is replaced only on success, and then by
    // the wrapper, without which faults on ReadDirectory and EntryInfo would not reach the
    // listing.
    std::unique_ptr<HostDirectory> real;
    const int rc = real_.openDirectory(path, real);
    if (rc == 0) directory = std::make_unique<FaultyDirectory>(*this, std::move(real), path);
    return rc;
}

int FaultyFs::setWorkingDirectory(const std::string& path) {
    if (auto fault = injected(FsCall::SetWorkingDirectory, path)) return *fault;
    return real_.setWorkingDirectory(path);
}

int FaultyFs::workingDirectory(std::string& path) {
    // Here path is only where the answer goes, so it is not offered to the filter.
    if (auto fault = injected(FsCall::WorkingDirectory)) return *fault;
    return real_.workingDirectory(path);
}

}  // namespace kestin
