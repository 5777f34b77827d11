#pragma once
// Drive letters mapped onto host directories, the current drive and each drive's
// current directory, and the resolution of DOS names onto host paths.
//
// Each drive letter in use stands for a host directory (drive C for the host
// root unless KESTIN_DRIVES says otherwise). Each directory of a path is looked
// up on the host case-insensitively (sys/host_lookup.h); ".." never leaves a
// drive's host directory. The process's own working directory follows the
// current drive and directory.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host_fs.h"
#include "sys/service.h"

namespace kestin {

/// A drive letter of the map.
struct Drive {
    bool mapped = false;
    std::string root;                       ///< canonical host path of the drive
    std::vector<std::string> directory;     ///< host names of the current directory's components
};

/// The drive map of one run (a part of SysPart), built from KESTIN_DRIVES as
/// the run starts (setUpDriveMap).
struct DriveMap {
    DriveMap();
    ~DriveMap();
    DriveMap& operator=(DriveMap&&) noexcept;

    std::array<Drive, 26> drives;
    char current = 'C';
};

/// The drive map of the current run; there must be a run.
DriveMap& currentDriveMap();

/// An empty text does nothing; the first character names the drive (error 5 if
/// not a letter, 68 if not mapped).
void changeDrive(std::string_view drive, Call call = {});
/// The text unchanged; the empty path and every refusal but access denied: 76.
void changeDirectory(std::string_view path, Call call = {});

/// The current drive letter, 'A'..'Z'.
char currentDrive();
/// The current directory of a drive in DOS form, as in \FIDO\IN (root: \).
std::string currentDirectory(char drive);

/// The full DOS name: drive, colon, absolute directory, name; upper-cased,
/// "." and ".." resolved, 8.3 shaping; errors 68 and 64.
std::string resolvePath(std::string_view name, const Inner& at);

/// Builds the map from KESTIN_DRIVES and the working directory. On a bad entry
/// returns the message for standard error.
std::optional<std::string> setUpDriveMap();
/// The same from a given value of KESTIN_DRIVES ("" for the default map: drive
/// C at the host root). Entries `L=DIR` separated by ";" add or replace drives;
/// the current drive is the one whose directory holds the working directory
/// (the deepest), its current directory the rest of that path; else drive C at
/// its root. Every other drive starts at its root.
std::optional<std::string> setUpDriveMap(std::string_view drives);

// ---- For the file services (no actOnEvents of their own) ----

/// A name resolved for a file operation.
struct ResolvedName {
    std::string fullName;       ///< as resolvePath gives it
    char drive = 'C';
    /// The host path of the name's directory, found case-insensitively; empty
    /// when it could not be reached, and then `directoryError` holds the errno.
    std::string hostDirectory;
    int directoryError = 0;
    std::string name;           ///< the last component, shaped, as spelt by the caller
    std::string upperName;      ///< the same, upper-cased; "" when the name ends in \ .
    bool hasWildcard() const { return upperName.find_first_of("*?") != std::string::npos; }
};

/// resolvePath's work with the host side of it: fails with 68 and 64 only.
ResolvedName resolveName(std::string_view name, const Inner& at);

/// A DOS path as a command line names a program: drive optional, components of
/// any length, relative to the current directory unless absolute, found
/// case-insensitively. 0 with the host path and its info, else the host error.
int findHostPath(std::string_view dosPath, std::string& hostPath, HostFileInfo& info);

/// The host path of a drive's current directory.
std::string hostDirectoryOf(char drive);

}  // namespace kestin
