#pragma once
// The case-blind lookup of names on the host, below the drive map and the
// directory search.
//
// A plain name in a host directory stands for the entry spelt exactly so,
// else for the first of its case variants in byte order. Finding a variant
// reads the directory through, so what was found is kept: while the
// directory's modification time stays the same, and, for the directory the
// search lists, once for the whole search.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/host_fs.h"

namespace kestin {

// What one case-variant scan of a host directory found, kept while the
// directory's modification time stays the same, so that a name looked up
// again and again (a directory of a path, a program's name) does not read the
// directory through each time.
struct VariantCache {
    std::int64_t modifiedNs = 0;
    std::unordered_map<std::string, std::string> found;   ///< upper-case name -> host name
};

/// What the lookup keeps for one run (a part of SysPart).
struct HostLookup {
    /// By host directory.
    std::unordered_map<std::string, VariantCache> variants;
    /// The host directory the search lists, while it lists it; else none.
    std::optional<std::string> searched;
    /// The search's listing of that directory, read whole as the search
    /// began (each name ended by a NUL), where a name is looked for without a
    /// listing of its own; null when there is none or it speaks no more for
    /// the directory (a variant found in it had gone).
    const std::string* listedNames = nullptr;
    /// The names looked up case-insensitively in that directory during the
    /// search: upper-case name -> the host name found, or none where no entry
    /// spells it.
    std::unordered_map<std::string, std::optional<std::string>> resolved;
};

/// What the lookup keeps for the current run; there must be a run.
HostLookup& currentHostLookup();

/// The host file system the services stand on (the installed platform's).
HostFs& hostFs();

/// ASCII upper case, as DOS names are compared.
std::string upperAscii(std::string_view text);
/// Whether `hostName` upper-cased is `upperName`.
bool isCaseVariant(std::string_view hostName, std::string_view upperName);
/// `directory` and `name` joined into one host path.
std::string joinHostPath(const std::string& directory, std::string_view name);

/// The link rule, for every file opened by name and for the directory search:
/// a symbolic link is followed only when it belongs to the user the program
/// runs as or to root. Anyone who may write a directory (the inbound's mailer)
/// can put a link there; one of theirs must never lead the program to another
/// file of the system. Judged on the link itself, as it is opened.
bool mayFollowLink(const HostFileInfo& link);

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

/// The host entry of `directory` spelt `name`: the exact spelling first, else
/// the first case variant in byte order. 0 with `hostName` and `info` (links
/// followed) set; ENOENT when there is none; else the host error of the lookup.
int lookUpHostEntry(const std::string& directory, std::string_view name, std::string& hostName,
                    HostFileInfo& info);

/// The search tells the lookup which host directory it lists from now on
/// (none: it lists none), and the names of its listing when it read them
/// whole (each ended by a NUL; they must last while it lists the directory).
/// While it lists one, a name is looked for there once for the whole search,
/// found or not, among those names when there are any: each deletion of a
/// file the search returned changes the directory, and the removal log beside
/// the TIC files is opened for every one of them. The open that follows
/// checks the entry.
void searchListsDirectory(const std::optional<std::string>& hostDirectory,
                          const std::string* listedNames = nullptr);

/// What the lookup of `upperName` in `hostDirectory` found while the search
/// lists that directory, without a look at the disk: true with `hostName` set
/// to the host name found, or to none when no entry spelt it; false when it
/// was not looked up during this search.
bool resolvedInSearch(const std::string& hostDirectory, const std::string& upperName,
                      std::optional<std::string>& hostName);
/// Drops what a lookup found for `upperName` in `hostDirectory` (the entry
/// has gone since), so that the next lookup lists the directory again (and
/// not the search's names, read before the entry went).
void forgetResolvedName(const std::string& hostDirectory, const std::string& upperName);

}  // namespace kestin
