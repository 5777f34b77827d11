#pragma once
// Text files through 512-byte buffers, and the open-file table.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host_fs.h"
#include "sys/service.h"

namespace kestin {

enum class FileMode { Reading, Writing, Appending };

/// A handle on an entry of the open-file table. It stays a valid value after the
/// file is closed: closing it again does nothing.
struct TextFile {
    std::uint32_t id = 0;   ///< 0: no file
    friend bool operator==(TextFile, TextFile) = default;
};

TextFile openForReading(std::string_view name, Call call = {});
TextFile openForWriting(std::string_view name, Call call = {});
TextFile openForAppending(std::string_view name, Call call = {});
/// The text's bytes and CR LF; error 54 in reading mode.
void writeLine(TextFile file, std::string_view text, Call call = {});
/// Writes what is left (flushing a written file to disk) and closes; a file no
/// longer open is passed over.
void closeFile(TextFile file, Call call = {});
void closeAllFiles(Call call = {});
/// Closes all files; the current drive stays as it was.
void resetFiles(Call call = {});

/// The next data byte of a file in reading mode, or -1 at the end of the data (the
/// physical end or the first Ctrl-Z; once reached, always -1). For item input.
int readByte(TextFile file, const Inner& at);
/// Puts the byte last read back; the next readByte returns it again (one byte).
void unreadByte(TextFile file);
bool isOpen(TextFile file);
/// The full name the file was opened under, as in C:\KESTIN\KESTIN.CFG.
std::string fullNameOf(TextFile file);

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
/// on disk.
void replaceFileContents(std::string_view name, const std::vector<std::string>& lines,
                         Call call = {});

/// Closes every file while the program ends: failures are passed over.
void closeAllFilesQuietly();
/// Resets the open-file table (installRuntime): entries left by an earlier run
/// are dropped, their descriptors released without writing their buffers.
void resetFileTable();

/// For deletion: whether the host file (by path, or the same file by identity)
/// is open in the table in any mode.
bool isHostFileOpen(const std::string& hostPath, const HostFileInfo& info);

}  // namespace kestin
