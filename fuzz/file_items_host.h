#pragma once
// The services side of the file-item fuzz target. It is built with the
// project's own compiler (the services need a newer one than the fuzzing
// compiler has), so this header holds only standard types.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kestin::fuzzhost {

/// Installs a runtime without a screen or console streams, drive C at
/// `directory` (an existing directory, made the working directory).
void installFileHost(const std::string& directory);

/// Opens `name` in the current directory for reading, reads `count` items with
/// readFileItem and closes it. Reading past the data ends the program.
std::vector<std::string> readFileItems(std::string_view name, std::size_t count);

}  // namespace kestin::fuzzhost
