#pragma once
// The bad-description filter and the removal log KILLED.LOG.

#include <string>

#include "platform/host_fs.h"
#include "sys/text_file.h"

namespace kestin {

inline constexpr const char* kRemovalLogName = "KILLED.LOG";

/// Tests items 5 and 6 of the TIC file `name` for the three box-drawing
/// patterns, logs and reports each hit, and deletes the file once if any matched:
/// the file `judged`, the one the items were read from (fileIdOf), and no other
/// that took its name meanwhile (error 53 then, as for a file gone). Closes
/// `settingsFile` first, the settings file still open after loading (one
/// closed already is passed over). Leaves the colour at 14 on 0.
void filterBadDescription(TextFile settingsFile, const std::string& name, const HostFileId& judged,
                          const std::string& item5, const std::string& item6);

}  // namespace kestin
