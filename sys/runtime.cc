#include "sys/runtime.h"

#include <string>

#include "console/console.h"
#include "platform/std_streams.h"
#include "sys/directory.h"
#include "sys/drive_map.h"
#include "sys/fatal.h"
#include "sys/text_file.h"

namespace kestin {

namespace {

Platform installed;

}  // namespace

void installRuntime(const Platform& platform) {
    installed = platform;
    resetProgramEnds();
    resetConsole();
    resetFileTable();
    resetDirectorySearch();
    setLineLabel(10);
    // A drive map that cannot be built is told on standard error before the
    // screen is touched, so the terminal is left just as the operator had it.
    if (auto message = setUpDriveMap()) {
        std::string line = "kestin: " + *message;
        if (line.empty() || line.back() != '\n') line += '\n';
        if (installed.streams != nullptr) installed.streams->writeError(line);
        throw ProgramEnd{255};
    }
}

const Platform& runtime() { return installed; }

}  // namespace kestin
