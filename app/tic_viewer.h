#pragma once
// The TIC viewing loop: one screen per TIC file of the TIC directory.

#include <string>

#include "app/config.h"

namespace kestin {

enum class StartMode { Automatic, Manual, ConfigurationUtility, Help };

/// The first six items of a TIC file.
struct TicItems {
    std::string item1, item2, item3, item4, item5, item6;
};

inline constexpr int kMaxFilesPerCycle = 1000;

/// One run cycle over the TIC directory, ending with the final pause. Leaves the
/// TIC directory current. Can end the program.
void viewTicFiles(const ViewerConfig& config, StartMode mode);

}  // namespace kestin
