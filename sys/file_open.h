#pragma once
// The opening of files by name that the open-file table (sys/text_file.cc) and
// the replacement of a file's contents (sys/file_replace.cc) share. Not for
// callers outside sys/: they open files through sys/text_file.h.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/host_fs.h"
#include "sys/drive_map.h"
#include "sys/file_table.h"
#include "sys/service.h"

namespace kestin::files {

/// The permission bits of a new file, less the umask as for any new file.
inline constexpr std::uint32_t kOrdinaryPermissions = 0666;

/// A name resolved for opening and the host entry it stands for.
struct Target {
    ResolvedName name;
    std::string hostName;   ///< the entry's name in name.hostDirectory
    std::string hostPath;
    HostFileInfo info;      ///< as looked up (links followed); once opened, of the open file
    bool exists = false;
    bool bound = false;     ///< hostName is the entry the search bound the name to
    /// hostName is what the lookup during the active search found for the
    /// name, or the name as spelt where it found none
    bool resolved = false;
};

/// Resolves a name for opening, with the checks every open makes first, and
/// looks its entry up (case-insensitively). Can end the program.
Target locate(std::string_view name, const Inner& at);

/// Whether opening `hostPath` (the same file by identity when `info` is given)
/// in mode `wanted` conflicts with the open-file table: a name open for writing
/// or appending may not be opened again; a name open at all may not be opened
/// for writing or appending.
bool conflicts(FileMode wanted, const std::string& hostPath, const HostFileInfo* info);

/// Writes all of `data`; the host error, ENOSPC when the disk takes no more, or 0.
int writeAll(int fd, const char* data, std::size_t size);

/// Ends the program with the error number of a failed write.
[[noreturn]] void failWrite(const Inner& at, int hostError);

/// Opens the existing file of `target` for writing or appending, refused (error
/// 75, ending the program) when read-only, no plain file, or a hard-linked file
/// of another user appended to; a host error (a lock held elsewhere) is returned.
int openExistingForChange(Target& target, OpenAccess access, int& fd, const Inner& at);

/// Opens for writing or appending: the existing file, else a new one. Every
/// failure ends the program.
int openForChange(Target& target, OpenAccess access, int& fd, const Inner& at);

}  // namespace kestin::files
