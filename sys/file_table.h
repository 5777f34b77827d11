#pragma once
// The open-file table: the files the program has open, each with its buffer.
// The text files (sys/text_file.h) fill and use it; the deletion asks it
// whether a file is open.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/host_fs.h"
#include "sys/fatal.h"

namespace kestin {

enum class FileMode { Reading, Writing, Appending };

namespace files {

/// The size of a file's buffer, and of each read of a whole file.
inline constexpr std::size_t kBufferSize = 512;

}  // namespace files

/// An entry of the open-file table (FileTable, in the run's SysPart).
struct OpenFile {
    std::uint32_t id = 0;
    FileMode mode = FileMode::Reading;
    std::string fullName;
    std::string hostPath;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    int fd = -1;
    std::array<char, files::kBufferSize> buffer{};
    std::size_t filled = 0;      ///< bytes in the buffer
    std::size_t next = 0;        ///< reading: the next byte in the buffer
    std::size_t readable = 0;    ///< reading: bytes before this place go out without further checks
    bool cutOffPending = false;  ///< writing: the old contents still to go
    bool placePending = false;   ///< appending: where new text goes is still to be found
    std::int64_t lockedSize = -1; ///< appending: the length taken under the lock; -1: not taken yet
    std::int64_t appendedAt = 0; ///< appending: where the new text began (the length it is cut back to)
    CallSite openedAt;           ///< appending: the open, where finding the place fails
    bool written = false;        ///< something reached the file: flush it to disk at closing
    bool atEnd = false;          ///< reading: the end of the data was reached
    int lastByte = -1;           ///< reading: the byte readByte returned last
    int pushedBack = -1;         ///< reading: the byte unreadByte put back

    /// Whether this is the host file `hostPath`, or (with `info`) the same
    /// file by identity.
    bool isSameFile(const std::string& hostPath, const HostFileInfo* info) const {
        if (this->hostPath == hostPath) return true;
        return info != nullptr && info->inode != 0 && device == info->device && inode == info->inode;
    }
};

/// The open-file table of one run (a part of SysPart); a new run starts with
/// no file open.
struct FileTable {
    FileTable();
    ~FileTable();
    FileTable(const FileTable&) = delete;
    FileTable& operator=(const FileTable&) = delete;

    std::vector<std::unique_ptr<OpenFile>> files;
    std::uint32_t lastId = 0;
};

/// The open-file table of the current run; there must be a run.
FileTable& currentFileTable();

/// Drops the entries a run leaves open as it goes, their descriptors released
/// through `fs` without writing their buffers.
void releaseFiles(FileTable& table, HostFs* fs);

/// For deletion: whether the host file (by path, or the same file by identity)
/// is open in the table in any mode.
bool isHostFileOpen(const std::string& hostPath, const HostFileInfo& info);

}  // namespace kestin
