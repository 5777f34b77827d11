#pragma once
// Drive letters mapped onto host directories, the current drive and each drive's
// current directory, and the resolution of DOS names onto host paths.
//
// Each drive letter in use stands for a host directory (drive C for the host
// root unless KESTIN_DRIVES says otherwise). Names are looked up on the host
// case-insensitively: the exact spelling first, else the first case variant in
// byte order; ".." never leaves a drive's host directory. The process's own
// working directory follows the current drive and directory.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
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

// What one case-variant scan of a host directory found, kept while the
// directory's modification time stays the same, so that a name looked up
// again and again (a directory of a path, a program's name) does not read the
// directory through each time.
struct VariantCache {
    std::int64_t modifiedNs = 0;
    std::unordered_map<std::string, std::string> found;   ///< upper-case name -> host name
};

/// The drive map of one run (a part of SysRun), built from KESTIN_DRIVES as
/// the run starts (setUpDriveMap).
struct DriveMap {
    DriveMap();
    ~DriveMap();
    DriveMap& operator=(DriveMap&&) noexcept;

    std::array<Drive, 26> drives;
    char current = 'C';
    std::unordered_map<std::string, VariantCache> variants;
    /// The names a search reported, by host directory: upper-case name -> host name.
    std::unordered_map<std::string, std::unordered_map<std::string, std::string>> bindings;
    /// The names looked up case-insensitively in the directory the search
    /// lists, while it lists it, by host directory: upper-case name -> the
    /// host name found, or none where no entry spells it.
    std::unordered_map<std::string, std::unordered_map<std::string, std::optional<std::string>>> resolved;
};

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

// ---- For the file services (no checkEvents of their own) ----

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

/// The host entry that a plain name in a host directory names: the entry the
/// search bound `upperName` to, else `name` spelt exactly, else the first case
/// variant in byte order. 0 with `hostName` and `info` (links followed) set;
/// ENOENT when there is none; else the host error of the lookup.
int findHostEntry(const std::string& hostDirectory, const std::string& name,
                  const std::string& upperName, std::string& hostName, HostFileInfo& info);

/// The host name the search bound `upperName` in `hostDirectory` to, without
/// a look at the disk; false when the search bound no such name.
bool boundHostName(const std::string& hostDirectory, const std::string& upperName, std::string& hostName);

/// A DOS path as a command line names a program: drive optional, components of
/// any length, relative to the current directory unless absolute, found
/// case-insensitively. 0 with the host path and its info, else the host error.
int findHostPath(std::string_view dosPath, std::string& hostPath, HostFileInfo& info);

/// The search binds a name it reports to the host entry it came from, so that
/// opening or deleting the name reaches exactly that file. The bindings last
/// until the next search starts.
void bindSearchName(const std::string& hostDirectory, const std::string& upperName,
                    std::string_view hostName);
void clearSearchBindings();

/// What the lookup of `upperName` in `hostDirectory` found while the active
/// search lists that directory, without a look at the disk: true with
/// `hostName` set to the host name found, or to none when no entry spelt it;
/// false when it was not looked up during this search. A name is looked up
/// there once for the whole search: the open that uses the name checks it.
bool resolvedInSearch(const std::string& hostDirectory, const std::string& upperName,
                      std::optional<std::string>& hostName);
/// Drops what a lookup found for `upperName` in `hostDirectory` (the entry
/// has gone since), so that the next lookup lists the directory again.
void forgetResolvedName(const std::string& hostDirectory, const std::string& upperName);

/// The host path of a drive's current directory.
std::string hostDirectoryOf(char drive);
/// `directory` and `name` joined into one host path.
std::string joinHostPath(const std::string& directory, std::string_view name);

/// The host file system the services stand on (the installed platform's).
HostFs& hostFs();

/// ASCII upper case, as DOS names are compared.
std::string upperAscii(std::string_view text);
/// Whether `hostName` upper-cased is `upperName`.
bool isCaseVariant(std::string_view hostName, std::string_view upperName);

/// The case variant a name stands for among host names offered one by one:
/// the first in byte order of those that spell `upperName` in some case.
class CaseVariantHunt {
public:
    explicit CaseVariantHunt(std::string_view upperName) : upperName_(upperName) {}
    void offer(std::string_view hostName) {
        if (!isCaseVariant(hostName, upperName_)) return;
        if (!found_ || hostName < hostName_) hostName_.assign(hostName);
        found_ = true;
    }
    bool found() const { return found_; }
    const std::string& hostName() const { return hostName_; }

private:
    std::string_view upperName_;
    std::string hostName_;
    bool found_ = false;
};

}  // namespace kestin
