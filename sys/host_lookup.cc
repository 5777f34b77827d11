#include "sys/host_lookup.h"

#include <cerrno>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "sys/platform.h"
#include "sys/text.h"

namespace kestin {

namespace {

HostLookup& state() { return currentHostLookup(); }

bool isSearched(const std::string& directory) {
    const std::optional<std::string>& searched = state().searched;
    return searched && *searched == directory;
}

// The first case variant of `upperName` in byte order among the entries of a
// host directory, by one pass over its listing. ENOENT when there is none or
// the directory may not be listed.
int scanForVariant(const std::string& directory, const std::string& upperName, std::string& hostName) {
    std::unique_ptr<HostDirectory> listing;
    if (const int rc = hostFs().openDirectory(directory, listing); rc != 0) {
        return rc == EACCES || rc == EPERM ? ENOENT : rc;
    }
    HostDirectoryEntry entry;
    CaseVariantHunt hunt(upperName);
    for (;;) {
        bool atEnd = false;
        if (const int rc = listing->next(entry, atEnd); rc != 0) return rc;
        if (atEnd) break;
        hunt.offer(entry.name);
    }
    if (!hunt.found()) return ENOENT;
    hostName = hunt.hostName();
    return 0;
}

// The first case variant of `upperName` in byte order among names each ended
// by a NUL. ENOENT when there is none.
int huntAmong(const std::string& names, const std::string& upperName, std::string& hostName) {
    CaseVariantHunt hunt(upperName);
    for (std::size_t at = 0; at < names.size();) {
        const std::string_view name(names.data() + at);
        hunt.offer(name);
        at += name.size() + 1;
    }
    if (!hunt.found()) return ENOENT;
    hostName = hunt.hostName();
    return 0;
}

// The variant during the search, in the directory it lists: looked for once,
// among the names of the search's own listing where it has them.
int findVariantInSearch(const std::string& directory, const std::string& upperName, std::string& hostName) {
    auto& names = state().resolved;
    if (auto it = names.find(upperName); it != names.end()) {
        if (!it->second) return ENOENT;
        hostName = *it->second;
        return 0;
    }
    const std::string* listed = state().listedNames;
    const int rc = listed != nullptr ? huntAmong(*listed, upperName, hostName)
                                     : scanForVariant(directory, upperName, hostName);
    if (rc == 0) names.emplace(upperName, hostName);
    if (rc == ENOENT) names.emplace(upperName, std::nullopt);
    return rc;
}

int findVariant(const std::string& directory, const std::string& upperName, std::string& hostName) {
    if (isSearched(directory)) return findVariantInSearch(directory, upperName, hostName);
    HostFileInfo dirInfo;
    if (const int rc = hostFs().pathInfo(directory, true, dirInfo); rc != 0) return rc;
    auto& caches = state().variants;
    if (caches.size() > 64) caches.clear();
    VariantCache& cache = caches[directory];
    if (cache.modifiedNs != dirInfo.modifiedNs) {
        cache.found.clear();
        cache.modifiedNs = dirInfo.modifiedNs;
    }
    if (auto it = cache.found.find(upperName); it != cache.found.end()) {
        hostName = it->second;
        return 0;
    }
    // Only what was found is kept: a name that turned up meanwhile in the same
    // tick of the directory's clock must still be found next time.
    const int rc = scanForVariant(directory, upperName, hostName);
    if (rc == 0) {
        if (cache.found.size() > 1024) cache.found.clear();
        cache.found.emplace(upperName, hostName);
    }
    return rc;
}

}  // namespace

HostFs& hostFs() { return *platform().fs; }

std::string upperAscii(std::string_view text) {
    std::string upper(text);
    for (char& c : upper) c = upperChar(c);
    return upper;
}

bool isCaseVariant(std::string_view hostName, std::string_view upperName) {
    if (hostName.size() != upperName.size()) return false;
    for (std::size_t i = 0; i < hostName.size(); ++i) {
        if (upperChar(hostName[i]) != upperName[i]) return false;
    }
    return true;
}

std::string joinHostPath(const std::string& directory, std::string_view name) {
    std::string path = directory;
    if (path.empty() || path.back() != '/') path += '/';
    path += name;
    return path;
}

bool mayFollowLink(const HostFileInfo& link) { return link.owner == 0 || link.owner == hostFs().userId(); }

int lookUpHostEntry(const std::string& directory, std::string_view name, std::string& hostName,
                    HostFileInfo& info) {
    const std::string exact(name);
    int rc = hostFs().pathInfo(joinHostPath(directory, exact), true, info);
    if (rc == 0) {
        hostName = exact;
        return 0;
    }
    if (rc != ENOENT) return rc;
    const std::string upper = upperAscii(name);
    std::string variant;
    rc = findVariant(directory, upper, variant);
    if (rc != 0) return rc;
    if (variant == exact) return ENOENT;
    rc = hostFs().pathInfo(joinHostPath(directory, variant), true, info);
    if (rc == ENOENT) {
        // The variant went away since the scan: scan again once.
        forgetResolvedName(directory, upper);
        rc = findVariant(directory, upper, variant);
        if (rc != 0) return rc;
        rc = hostFs().pathInfo(joinHostPath(directory, variant), true, info);
    }
    if (rc != 0) return rc;
    hostName = variant;
    return 0;
}

void searchListsDirectory(const std::optional<std::string>& hostDirectory, const std::string* listedNames) {
    state().searched = hostDirectory;
    state().listedNames = hostDirectory ? listedNames : nullptr;
    state().resolved.clear();
}

bool resolvedInSearch(const std::string& hostDirectory, const std::string& upperName,
                      std::optional<std::string>& hostName) {
    if (!isSearched(hostDirectory)) return false;
    const auto& names = state().resolved;
    const auto found = names.find(upperName);
    if (found == names.end()) return false;
    hostName = found->second;
    return true;
}

void forgetResolvedName(const std::string& hostDirectory, const std::string& upperName) {
    state().variants.erase(hostDirectory);
    if (isSearched(hostDirectory)) {
        state().resolved.erase(upperName);
        state().listedNames = nullptr;
    }
}

}  // namespace kestin
