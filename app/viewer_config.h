#pragma once
// The record of the settings KESTIN.CFG holds (loaded and saved in app/config.h).

#include <string>

namespace kestin {

/// The nine settings in file order.
struct ViewerConfig {
    std::string userName;
    std::string reserved;
    std::string ticDrive;
    std::string programDrive;
    std::string ticPath;
    std::string programPath;
    std::string removeFlag;
    std::string batchFile;
    std::string delay;
    friend bool operator==(const ViewerConfig&, const ViewerConfig&) = default;
};

}  // namespace kestin
