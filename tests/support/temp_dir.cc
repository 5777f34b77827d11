/*
 * Makes a directory for a test, removes it afterwards, and offers helpers to fill and inspect it.
 * Creating the directory or opening a file for writing throws on failure, while removal ignores
 * file system errors, since it runs in a destructor.
 */
#include "tests/support/temp_dir.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace kestin {

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kestin-files-XXXXXX").string();
    // mkdtemp() replaces the X's in place, so `pattern` holds the real name afterwards.
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot create a temporary directory");
    path_ = std::filesystem::canonical(pattern);
}

TempDir::~TempDir() { removeTree(path_); }

void removeTree(const std::filesystem::path& root) {
    namespace fs = std::filesystem;
    std::error_code ignored;
    fs::permissions(root, fs::perms::owner_all, fs::perm_options::add, ignored);
    for (auto it = fs::recursive_directory_iterator(root, ignored); it != fs::recursive_directory_iterator();
         it.increment(ignored)) {
        // permissions() follows links and could change a file outside the tree. remove_all()
        // deletes the link itself.
        if (it->is_symlink(ignored)) continue;
        // Must come before the increment, which is when the iterator opens a directory to descend
        // into it.
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
    fs::remove_all(root, ignored);
}

void writeBytes(const std::filesystem::path& file, std::string_view bytes) {
    std::error_code ignored;
    // A failure here shows up as the file not opening below.
    std::filesystem::create_directories(file.parent_path(), ignored);
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("cannot write " + file.string());
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string readBytes(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void setReadOnly(const std::filesystem::path& file, bool readOnly) {
    // Other bits stay as they are: 0644 becomes 0444 and back.
    std::filesystem::permissions(file, std::filesystem::perms::owner_write,
                                 readOnly ? std::filesystem::perm_options::remove : std::filesystem::perm_options::add);
}

std::vector<std::string> namesIn(const std::filesystem::path& directory) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(directory)) {
        names.push_back(entry.path().filename().string());
    }
    // Directory order is unspecified, so sorting makes results comparable.
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace kestin
