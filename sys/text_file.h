#pragma once
// Text files through 512-byte buffers.
//
// Every open, delete and search first resolves its name (resolvePath): a bare
// name lands in the current directory of the current drive. An existing host
// file is reached case-insensitively and keeps its host name; a new one gets the
// name as spelt. Every failure ends the program (failProgram) with the error
// number of the host-error table in sys/host_errors.cc; nothing is returned.
// The read-only attribute is the owner's write bit being clear. An existing
// file is opened as its directory entry stands at the moment of the open, under
// the link rule (mayFollowLink); what was opened must be a plain file, else 75.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host_fs.h"
#include "sys/file_table.h"
#include "sys/service.h"

namespace kestin {

/// A handle on an entry of the open-file table. It stays a valid value after the
/// file is closed: closing it again does nothing.
struct TextFile {
    std::uint32_t id = 0;   ///< 0: no file
    friend bool operator==(TextFile, TextFile) = default;
};

/// An existing file, positioned at its start, with an empty buffer. Errors: 53
/// no such file, 76 no such directory, 55 the name open for writing or
/// appending, 67 no free handle, 70 another program's lock, 75 access denied
/// (a directory, a device, a link the link rule refuses included), 64 and 68
/// from the name.
TextFile openForReading(std::string_view name, Call call = {});
/// The existing file, or a new one. Its old contents are cut off just before
/// the first buffer of new text is written, or at closing when nothing was: an
/// existing file opened and closed without a line is empty. Errors: 55 the name
/// open in any mode, 75 a read-only file or one that may not be written, 70 a
/// lock or a write-protected disk, 76, 67 (no handle, no directory entry), 64, 68.
TextFile openForWriting(std::string_view name, Call call = {});
/// The existing file (read and written) or a new one; new text goes at the first
/// Ctrl-Z among the last 128 bytes, else at the end. Nothing is ever cut off.
/// Errors as openForWriting; also 75 for an existing file with more than one
/// hard link that does not belong to the user the program runs as.
TextFile openForAppending(std::string_view name, Call call = {});
/// The text's bytes and CR LF into the buffer, which goes to the file when
/// full. Errors: 54 in reading mode, 52 for a file no longer open, 61 disk full,
/// 25 write fault (and the device faults).
void writeLine(TextFile file, std::string_view text, Call call = {});
/// Writes what is left (after the pending cut-off), flushes a written file to
/// the disk and closes; a file no longer open is passed over. Errors as
/// writeLine; the file is closed even then.
void closeFile(TextFile file, Call call = {});
/// closeFile for every file in the table; with none open it does nothing. On a
/// failure the rest are closed by the end of the program. Each written file is
/// flushed to the disk as it is closed, which stands in for the system's disk
/// reset; the current drive stays as it was.
void closeAllFiles(Call call = {});

/// The next data byte of a file in reading mode, or -1 at the end of the data (the
/// physical end or the first Ctrl-Z; once reached, always -1). For item input.
/// A file no longer open gives -1; a file in another mode fails with 54, a read
/// fault with 57.
int readByte(TextFile file, const Inner& at);
/// Puts the byte last read back; the next readByte returns it again (one byte).
void unreadByte(TextFile file);
/// Whether the handle's file is still in the table.
bool isOpen(TextFile file);
/// The full name the file was opened under, as in C:\KESTIN\KESTIN.CFG ("" when
/// no longer open).
std::string fullNameOf(TextFile file);
/// The full name and the host path of an open file, as its entry in the table
/// holds them (empty texts when it is not open): what a step on it concerns.
const std::string& openFullName(TextFile file);
const std::string& openHostPath(TextFile file);
/// The file a closed handle had open, kept in being by the descriptor the
/// handle read it through, now outside the open-file table: while it is held,
/// no other file can take its identity, as a file system gives an inode number
/// again once the file it was is gone for good. So deleteSameFile can tell it
/// from a file another program puts under its name meanwhile. Let go when
/// destroyed.
class HeldFile {
public:
    HeldFile() = default;
    ~HeldFile();
    HeldFile(HeldFile&& other) noexcept;
    HeldFile& operator=(HeldFile&& other) noexcept;
    HeldFile(const HeldFile&) = delete;
    HeldFile& operator=(const HeldFile&) = delete;

    /// Which file it is ({} for none).
    const HostFileId& id() const { return id_; }

private:
    friend HeldFile closeHolding(TextFile file, Call call);
    HostFileId id_;
    int fd_ = -1;
};

/// Closes a handle in reading mode as closeFile does, its descriptor kept as
/// the hold of the file it read (no second descriptor is needed). Errors: 52
/// for a file no longer open, 54 for one in another mode.
HeldFile closeHolding(TextFile file, Call call = {});

/// Creates or replaces the file `name` so that it holds exactly `lines`, each
/// followed by CR LF (no Ctrl-Z), and never leaves it cut short: the bytes go to
/// a hidden temporary file in the file's own directory, which is flushed to disk
/// and then renamed over the file. For saving settings (KESTIN.CFG).
/// Before anything is written the checks of openForWriting apply: the name open
/// in the table in any mode fails with 55, a read-only file (owner write bit
/// clear) with 75, a missing directory with 76, a refusal to write the existing
/// file with 75 (70 for a lock held by another program).
/// An existing file keeps its host name (a `kestin.cfg` is replaced, no upper-case
/// twin appears); a symbolic link is followed, so the file it points to is
/// replaced in its own directory; the permission bits are kept, and the owner and
/// group where the system lets them be kept.
/// Where the directory cannot take a temporary file (or the owner could not be
/// kept) but the file itself can be written, the file is written in place as
/// openForWriting, writeLine and closeFile would.
/// On a failure the temporary file is removed, the old file is left untouched and
/// the program ends with the error the write gave (61 disk full, 25 write fault,
/// 57, 67, 70 ...). Not put in the open-file table; returns after the file is
/// on disk and, once renamed, after its directory is: a failed flush of the
/// directory ends the program the same way (EINVAL or ENOTSUP, a file system
/// that cannot flush a directory, is no failure), though the new contents
/// already stand under the file's name.
void replaceFileContents(std::string_view name, const std::vector<std::string>& lines,
                         Call call = {});

/// Closes every file while the program ends: failures are passed over.
void closeAllFilesQuietly();
}  // namespace kestin
