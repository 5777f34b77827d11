#pragma once
// Drive letters mapped onto host directories, the current drive and each drive's
// current directory, and the resolution of DOS names onto host paths.

#include <optional>
#include <string>
#include <string_view>

#include "sys/service.h"

namespace kestin {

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

}  // namespace kestin
