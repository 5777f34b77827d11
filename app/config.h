#pragma once
// The settings file KESTIN.CFG and its record.

#include <cstdint>
#include <string>

#include "app/viewer_config.h"
#include "sys/text_file.h"

namespace kestin {

inline constexpr const char* kConfigFileName = "KESTIN.CFG";

/// Reads nine items of KESTIN.CFG in the current directory and leaves the file
/// open for reading (the next close of all files closes it); the run keeps its
/// handle (AppPart::settingsFile, closed or not). Can end the program.
ViewerConfig loadConfig();
/// Replaces KESTIN.CFG in the current directory with ten CR LF lines. Can end the program.
void saveConfig(const ViewerConfig& config);
/// The pause in whole seconds: "" or " " is 15. Error 6 outside 32 bits.
std::int32_t delaySeconds(const std::string& delay);

}  // namespace kestin
