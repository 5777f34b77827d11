#pragma once
// A temporary directory on the real file system for one test, removed when the
// test ends, also after a failed assertion (files made read-only included).

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace kestin {

class TempDir {
public:
    /// Creates a fresh directory under the system's temporary directory; its path
    /// has symbolic links resolved.
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::filesystem::path& relative) const { return path_ / relative; }

private:
    std::filesystem::path path_;
};

/// Removes a directory tree, giving back the owner's rights first so that
/// read-only files and closed directories do not keep it alive.
void removeTree(const std::filesystem::path& root);

/// Writes `bytes` as the whole contents of a file, making its directories.
void writeBytes(const std::filesystem::path& file, std::string_view bytes);
/// The whole contents of a file ("" when it cannot be read).
std::string readBytes(const std::filesystem::path& file);
/// Sets or clears the owner's write bit (the read-only attribute).
void setReadOnly(const std::filesystem::path& file, bool readOnly);
/// The names in a directory, sorted (hidden temporary files included).
std::vector<std::string> namesIn(const std::filesystem::path& directory);

}  // namespace kestin
