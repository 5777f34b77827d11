#pragma once
// The directory search and deletion.

#include <string>
#include <string_view>

#include "sys/service.h"

namespace kestin {

/// The first ordinary file matching the pattern, upper case 8.3, or "" (no error).
std::string findFirstFile(std::string_view pattern, Call call = {});
/// The next match, or "" after which the search is inactive; error 5 when inactive.
std::string findNextFile(Call call = {});
/// Deletes every match; error 53 when nothing matches, 75 for a read-only file,
/// 55 for an open one.
void deleteFiles(std::string_view pattern, Call call = {});

/// Drops the search (installRuntime).
void resetDirectorySearch();

}  // namespace kestin
