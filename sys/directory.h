#pragma once
// The directory search and deletion.
//
// A host entry is visible to the search and to deletion only when it is a
// regular file (a symbolic link to one counts when the link rule of
// mayFollowLink lets it through), its name does not begin with a dot (the
// hidden attribute) and its name, upper-cased, is a valid short name. Whether
// it is a file is settled at the moment the search returns it, in the open
// directory: an entry another program deleted since the listing was read is
// never returned. Names are reported upper-cased, in the order the file system
// lists them.

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/host_fs.h"
#include "sys/service.h"

namespace kestin {

/// The first ordinary file matching the pattern, upper case 8.3, or "" (no error).
/// An empty name part searches "*.*". Drops any earlier search. Fails with 68 or
/// 64 from the name, and for a fault of the drive (57, 68, 71, 72); a directory
/// that is missing or may not be read yields "". Each name reported is bound to
/// the host file it came from until the next search starts.
std::string findFirstFile(std::string_view pattern, Call call = {});
/// The next match, or "" after which the search is inactive; error 5 when inactive.
/// Files opened, closed or deleted between two steps do not disturb the search.
std::string findNextFile(Call call = {});
/// Deletes every match; error 53 when nothing matches, 75 for a read-only file,
/// 55 for an open one. Files deleted before a failure stay deleted. A plain name
/// deletes exactly one file: the one the search bound it to, else the exact
/// spelling, else the first case variant. Keeps its own listing apart from the
/// search of findFirstFile.
void deleteFiles(std::string_view pattern, Call call = {});
/// deleteFiles for a plain name, which deletes its entry only while it is
/// still the file `file` (fileIdOf a handle that read it): looked at in the
/// open directory just before the entry is removed there. Another file under
/// the name, or none, is left as it is and fails with 53, as a file already
/// gone does. What changes between that look and the removal is beyond the
/// program: the host removes an entry by its name only.
void deleteSameFile(std::string_view name, const HostFileId& file, Call call = {});

/// The host path a bare name in the current directory stands for, to name it
/// in a message: the file the search bound it to (still after its deletion),
/// else the name as spelt. No look at the disk; never fails.
std::string hostPathOfName(std::string_view name);

class Listing;

/// The directory search of one run (a part of SysPart); a new run has none.
struct DirectorySearch {
    DirectorySearch();
    ~DirectorySearch();
    DirectorySearch(const DirectorySearch&) = delete;
    DirectorySearch& operator=(const DirectorySearch&) = delete;

    std::unique_ptr<Listing> listing;   ///< null: inactive
    /// The names the search reported, by host directory: upper-case name ->
    /// host name. They last until the next search starts.
    std::unordered_map<std::string, std::unordered_map<std::string, std::string>> bindings;
};

/// The search of the current run; there must be a run.
DirectorySearch& currentSearch();

/// The directory the active search lists, while it lists the host directory
/// `hostDirectory`; else null. A name the search returned is opened in the very
/// directory it was found in, without opening the directory again.
HostDirectory* searchedDirectory(const std::string& hostDirectory);

/// The host entry that a plain name in a host directory names: the entry the
/// search bound `upperName` to, else `name` spelt exactly, else the first case
/// variant in byte order. 0 with `hostName` and `info` (links followed) set;
/// ENOENT when there is none; else the host error of the lookup.
int findHostEntry(const std::string& hostDirectory, const std::string& name,
                  const std::string& upperName, std::string& hostName, HostFileInfo& info);

/// The host name the search bound `upperName` in `hostDirectory` to, without
/// a look at the disk; false when the search bound no such name.
bool boundHostName(const std::string& hostDirectory, const std::string& upperName, std::string& hostName);

/// Whether a host entry's name can be reported by the search: no leading dot,
/// and upper-cased a valid short name (1 to 8 characters, optionally a dot and 1
/// to 3 more, none of them a control character, blank or one of
/// " * + , / : ; < = > ? [ \ ] |).
bool isSearchVisible(std::string_view hostName);

/// Whether an upper-case short name matches a pattern the way the system's
/// search matches: "*" fills the rest of the name or extension part, "?" stands
/// for any character or none at the end of a part.
bool matchesPattern(std::string_view upperName, std::string_view upperPattern);

}  // namespace kestin
