#include "sys/directory.h"

#include <array>
#include <cerrno>
#include <memory>
#include <optional>
#include <string>

#include "platform/host_fs.h"
#include "sys/drive_map.h"
#include "sys/file_table.h"
#include "sys/host_errors.h"
#include "sys/host_lookup.h"
#include "sys/text.h"

namespace kestin {

namespace {

// A pattern in the fixed form the search compares against: eight name places
// and three extension places, blank-padded, "?" matching anything there.
struct Template {
    std::array<char, 11> places{};
};

void fillPart(std::string_view part, char* places, std::size_t width) {
    std::size_t i = 0;
    for (const char c : part) {
        if (i == width) break;
        if (c == '*') {
            while (i < width) places[i++] = '?';
            break;
        }
        places[i++] = c;
    }
    while (i < width) places[i++] = ' ';
}

Template templateOf(std::string_view pattern) {
    Template t;
    const std::size_t dot = pattern.find('.');
    fillPart(pattern.substr(0, dot), t.places.data(), 8);
    fillPart(dot == std::string_view::npos ? std::string_view{} : pattern.substr(dot + 1), t.places.data() + 8, 3);
    return t;
}

bool matches(const Template& t, std::string_view upperName) {
    const std::size_t dot = upperName.find('.');
    const std::string_view base = upperName.substr(0, dot);
    const std::string_view extension = dot == std::string_view::npos ? std::string_view{} : upperName.substr(dot + 1);
    for (std::size_t i = 0; i < 8; ++i) {
        const char c = i < base.size() ? base[i] : ' ';
        if (t.places[i] != '?' && t.places[i] != c) return false;
    }
    for (std::size_t i = 0; i < 3; ++i) {
        const char c = i < extension.size() ? extension[i] : ' ';
        if (t.places[8 + i] != '?' && t.places[8 + i] != c) return false;
    }
    return true;
}

// Whether a host name could match, compared case-insensitively as it stands:
// the extension places first, where the names of a large directory differ.
bool mayMatch(const Template& t, std::string_view name) {
    const std::size_t size = name.size();
    if (size == 0 || size > 12) return false;
    std::size_t dot = 0;
    while (dot < size && name[dot] != '.') ++dot;
    if (dot > 8 || size - dot > 4) return false;
    const std::size_t extension = dot + 1;
    for (std::size_t i = 0; i < 3; ++i) {
        const char c = extension + i < size ? upperChar(name[extension + i]) : ' ';
        if (t.places[8 + i] != '?' && t.places[8 + i] != c) return false;
    }
    for (std::size_t i = 0; i < 8; ++i) {
        const char c = i < dot ? upperChar(name[i]) : ' ';
        if (t.places[i] != '?' && t.places[i] != c) return false;
    }
    return true;
}

bool isShortNameCharacter(unsigned char c) {
    if (c < 0x20 || c == 0x7F) return false;
    switch (c) {
        case ' ': case '"': case '*': case '+': case ',': case '/': case ':': case ';': case '<':
        case '=': case '>': case '?': case '[': case '\\': case ']': case '|':
            return false;
        default:
            return true;
    }
}

// Upper-cases a host name into `upper` when it is a visible short name.
bool visibleUpper(std::string_view hostName, std::string& upper) {
    if (hostName.empty() || hostName.size() > 12 || hostName.front() == '.') return false;
    std::size_t dot = std::string_view::npos;
    for (std::size_t i = 0; i < hostName.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(hostName[i]);
        if (c == '.') {
            if (dot != std::string_view::npos) return false;
            dot = i;
        } else if (!isShortNameCharacter(c)) {
            return false;
        }
    }
    const std::size_t baseLength = dot == std::string_view::npos ? hostName.size() : dot;
    if (baseLength < 1 || baseLength > 8) return false;
    if (dot != std::string_view::npos) {
        const std::size_t extensionLength = hostName.size() - dot - 1;
        if (extensionLength < 1 || extensionLength > 3) return false;
    }
    upper.assign(hostName);
    for (char& c : upper) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return true;
}

// Whether a listed entry is an ordinary file at this moment. The listing says
// what the directory held when it was read, so the open directory is asked
// again: an entry that is gone since (another program deleted it), or is now
// something else, is passed over. A symbolic link counts when the link rule
// lets it through and it leads to a regular file.
bool isOrdinaryFile(HostDirectory& listing, std::string_view name) {
    HostFileInfo info;
    if (listing.entryInfo(name, false, info) != 0) return false;
    if (info.type == HostFileType::Regular) return true;
    if (info.type != HostFileType::SymbolicLink || !mayFollowLink(info)) return false;
    return listing.entryInfo(name, true, info) == 0 && info.type == HostFileType::Regular;
}

}  // namespace

// A directory's listing, read whole when the search begins, and gone through
// for the visible matching files. Reading it at once costs no more than
// reading it as the search goes (the names are copied once), and the names
// serve the case-blind lookup of other names in the directory while the
// search lasts (the removal log beside the TIC files), which otherwise would
// list the directory again. Whether an entry is a file is still asked when
// the search reaches it.
class Listing {
public:
    Listing(std::string directory, std::unique_ptr<HostDirectory> listing, Template pattern)
        : directory_(std::move(directory)), listing_(std::move(listing)), pattern_(pattern) {
        HostDirectoryEntry entry;
        for (;;) {
            bool atEnd = false;
            if (const int rc = listing_->next(entry, atEnd); rc != 0) {
                // The names before the fault are gone through, then the fault
                // stops the search as it would have there.
                error_ = rc;
                break;
            }
            if (atEnd) break;
            names_.append(entry.name);
            names_.push_back('\0');
        }
    }

    const std::string& directory() const { return directory_; }
    HostDirectory& listing() { return *listing_; }
    std::string_view hostName() const { return hostName_; }
    const std::string& upperName() const { return upper_; }
    /// Every name of the directory as listed, each ended by a NUL; null when
    /// a fault cut the listing short.
    const std::string* wholeNames() const { return error_ == 0 ? &names_ : nullptr; }

    /// Moves to the next match: true when there is one; false at the end, or
    /// with `error` set to the host error that stopped the listing.
    bool next(int& error) {
        while (at_ < names_.size()) {
            const std::string_view name(names_.data() + at_);
            at_ += name.size() + 1;
            // Most entries of an inbound directory fail the pattern: that is
            // found out first, without copying the name.
            if (!mayMatch(pattern_, name) || !visibleUpper(name, upper_) || !matches(pattern_, upper_)) continue;
            if (!isOrdinaryFile(*listing_, name)) continue;
            hostName_ = name;
            return true;
        }
        error = error_;
        return false;
    }

private:
    std::string directory_;
    std::unique_ptr<HostDirectory> listing_;
    Template pattern_;
    std::string names_;
    std::size_t at_ = 0;
    int error_ = 0;
    std::string_view hostName_;
    std::string upper_;
};

DirectorySearch::DirectorySearch() = default;
DirectorySearch::~DirectorySearch() = default;

namespace {

DirectorySearch& search() { return currentSearch(); }

// The host name the search bound `upperName` in `directory` to, or null.
const std::string* boundName(const std::string& directory, const std::string& upperName) {
    const auto& bindings = search().bindings;
    const auto names = bindings.find(directory);
    if (names == bindings.end()) return nullptr;
    const auto bound = names->second.find(upperName);
    return bound == names->second.end() ? nullptr : &bound->second;
}

// The search lists no directory any more.
void endListing() {
    searchListsDirectory(std::nullopt);
    search().listing.reset();
}

// A listing for a name: null when the directory is missing or may not be read;
// a fault of the drive ends the program.
std::unique_ptr<Listing> openListing(const ResolvedName& name, std::string_view pattern, const Inner& at) {
    if (name.directoryError != 0) {
        if (isDeviceFault(name.directoryError)) at.fail(errorNumberFor(HostStep::ReachDirectory, name.directoryError));
        return nullptr;
    }
    std::unique_ptr<HostDirectory> directory;
    if (const int rc = hostFs().openDirectory(name.hostDirectory, directory); rc != 0) {
        if (const ErrorNumber number = errorNumberFor(HostStep::SearchDirectory, rc); number != ErrorNumber::None) {
            at.fail(number);
        }
        return nullptr;
    }
    return std::make_unique<Listing>(name.hostDirectory, std::move(directory), templateOf(pattern));
}

std::string step(const Inner& at) {
    DirectorySearch& s = search();
    int error = 0;
    if (s.listing->next(error)) {
        s.bindings[s.listing->directory()].insert_or_assign(s.listing->upperName(),
                                                            std::string(s.listing->hostName()));
        return s.listing->upperName();
    }
    endListing();
    if (error != 0) {
        if (const ErrorNumber number = errorNumberFor(HostStep::SearchDirectory, error); number != ErrorNumber::None) {
            at.fail(number);
        }
    }
    return std::string();
}

void refuseToDelete(const std::string& hostPath, const HostFileInfo& info, const Inner& at) {
    if (isHostFileOpen(hostPath, info)) at.fail(ErrorNumber::FileAlreadyOpen);
    if (!info.ownerWritable()) at.fail(ErrorNumber::PathFileAccessError);
}

void deleteOne(const std::string& hostPath, const HostFileInfo& info, const Inner& at) {
    refuseToDelete(hostPath, info, at);
    if (const int rc = hostFs().remove(hostPath); rc != 0) at.fail(errorNumberFor(HostStep::DeleteFile, rc));
}

// A plain name is one file, never a pattern over its case variants: the entry
// the search bound it to, else the exact spelling, else the first case
// variant. The entry is looked at and removed in one open directory (the
// search's, when it lists that directory), so the look describes the entry
// removed whatever happens to the directory's path; with `same`, only while
// it is still that file.
void deleteNamedFile(const ResolvedName& name, const HostFileId* same, const Inner& at) {
    auto gone = [&](int rc) {
        if (isDeviceFault(rc)) at.fail(errorNumberFor(HostStep::DeleteFile, rc));
        at.fail(ErrorNumber::FileNotFound);
    };
    std::string hostName;
    if (!boundHostName(name.hostDirectory, name.upperName, hostName)) {
        HostFileInfo found;
        if (const int rc = findHostEntry(name.hostDirectory, name.name, name.upperName, hostName, found); rc != 0)
            gone(rc);
    }
    const std::string hostPath = joinHostPath(name.hostDirectory, hostName);
    const Concerning file("deleting", name.fullName, hostPath);
    std::unique_ptr<HostDirectory> opened;
    HostDirectory* directory = searchedDirectory(name.hostDirectory);
    if (directory == nullptr) {
        if (const int rc = hostFs().openDirectory(name.hostDirectory, opened); rc != 0) gone(rc);
        directory = opened.get();
    }
    // A link the search would pass over is no file to delete either. For a
    // plain file one look says all.
    HostFileInfo entry;
    if (const int rc = directory->entryInfo(hostName, false, entry); rc != 0) gone(rc);
    HostFileInfo info = entry;
    if (entry.type == HostFileType::SymbolicLink) {
        if (!mayFollowLink(entry)) at.fail(ErrorNumber::FileNotFound);
        if (const int rc = directory->entryInfo(hostName, true, info); rc != 0) gone(rc);
    }
    if (!isSearchVisible(hostName) || info.type != HostFileType::Regular) at.fail(ErrorNumber::FileNotFound);
    if (same != nullptr && info.id() != *same) at.fail(ErrorNumber::FileNotFound);
    refuseToDelete(hostPath, info, at);
    if (const int rc = directory->removeEntry(hostName); rc != 0) at.fail(errorNumberFor(HostStep::DeleteFile, rc));
}

// The checks of a deletion's name: one that cannot name a file finds none.
ResolvedName nameToDelete(std::string_view pattern, const Inner& at) {
    ResolvedName name = resolveName(pattern, at);
    static const std::string unknown;
    const Concerning concerning("deleting", name.fullName, unknown);
    if (name.upperName.empty()) at.fail(ErrorNumber::FileNotFound);
    if (name.directoryError != 0) {
        if (isDeviceFault(name.directoryError)) at.fail(errorNumberFor(HostStep::ReachDirectory, name.directoryError));
        at.fail(ErrorNumber::FileNotFound);
    }
    return name;
}

}  // namespace

bool isSearchVisible(std::string_view hostName) {
    std::string upper;
    return visibleUpper(hostName, upper);
}

bool matchesPattern(std::string_view upperName, std::string_view upperPattern) {
    return matches(templateOf(upperPattern), upperName);
}

std::string findFirstFile(std::string_view pattern, Call call) {
    const Inner at{call.site()};
    const ResolvedName name = resolveName(pattern, at);
    const Concerning concerning("searching", name.fullName, name.hostDirectory);
    DirectorySearch& s = search();
    endListing();
    s.bindings.clear();
    s.listing = openListing(name, name.upperName.empty() ? std::string_view("*.*") : name.upperName, at);
    if (s.listing == nullptr) return std::string();
    searchListsDirectory(s.listing->directory(), s.listing->wholeNames());
    return step(at);
}

std::string findNextFile(Call call) {
    const Inner at{call.site()};
    if (search().listing == nullptr) at.fail(ErrorNumber::IllegalFunctionCall);
    return step(at);
}

void deleteFiles(std::string_view pattern, Call call) {
    const Inner at{call.site()};
    const ResolvedName name = nameToDelete(pattern, at);
    static const std::string unknown;
    const Concerning concerning("deleting", name.fullName, unknown);
    if (!name.hasWildcard()) {
        deleteNamedFile(name, nullptr, at);
        return;
    }
    std::unique_ptr<Listing> listing = openListing(name, name.upperName, at);
    if (listing == nullptr) at.fail(ErrorNumber::FileNotFound);
    bool deleted = false;
    int error = 0;
    while (listing->next(error)) {
        const std::string hostPath = joinHostPath(listing->directory(), listing->hostName());
        HostFileInfo info;
        if (const int rc = hostFs().pathInfo(hostPath, true, info); rc != 0) {
            // Gone since it was listed.
            if (isDeviceFault(rc)) at.fail(errorNumberFor(HostStep::DeleteFile, rc));
            at.fail(ErrorNumber::FileNotFound);
        }
        deleteOne(hostPath, info, at);
        deleted = true;
    }
    if (error != 0 && isDeviceFault(error)) at.fail(errorNumberFor(HostStep::SearchDirectory, error));
    if (!deleted) at.fail(ErrorNumber::FileNotFound);
}

void deleteSameFile(std::string_view name, const HostFileId& file, Call call) {
    const Inner at{call.site()};
    const ResolvedName resolved = nameToDelete(name, at);
    static const std::string unknown;
    const Concerning concerning("deleting", resolved.fullName, unknown);
    if (resolved.hasWildcard()) at.fail(ErrorNumber::BadFileName);
    deleteNamedFile(resolved, &file, at);
}

std::string hostPathOfName(std::string_view name) {
    const std::string directory = hostDirectoryOf(currentDrive());
    std::string hostName;
    if (!boundHostName(directory, upperAscii(name), hostName)) hostName = name;
    return joinHostPath(directory, hostName);
}

int findHostEntry(const std::string& hostDirectory, const std::string& name, const std::string& upperName,
                  std::string& hostName, HostFileInfo& info) {
    if (const std::string* bound = boundName(hostDirectory, upperName)) {
        hostName = *bound;
        return hostFs().pathInfo(joinHostPath(hostDirectory, hostName), true, info);
    }
    return lookUpHostEntry(hostDirectory, name, hostName, info);
}

bool boundHostName(const std::string& hostDirectory, const std::string& upperName, std::string& hostName) {
    const std::string* bound = boundName(hostDirectory, upperName);
    if (bound == nullptr) return false;
    hostName = *bound;
    return true;
}

HostDirectory* searchedDirectory(const std::string& hostDirectory) {
    Listing* listing = search().listing.get();
    if (listing == nullptr || listing->directory() != hostDirectory) return nullptr;
    return &listing->listing();
}

}  // namespace kestin
