/*
 * Builds a platform from a headless terminal, the system clock, empty streams and the POSIX file
 * system, then reads items from a text file through it. installFileHost has to run before
 * readFileItems, which opens its file through the installed runtime and by a name in the directory
 * set there.
 */
#include "fuzz/file_items_host.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

#include "console/item_input.h"
#include "platform/clock.h"
#include "platform/host_fs.h"
#include "platform/process.h"
#include "platform/std_streams.h"
#include "platform/terminal.h"
#include "sys/runtime.h"
#include "sys/text_file.h"

namespace kestin::fuzzhost {

namespace {

/// Standard streams that are not the console and hold nothing.
class NoStreams : public StdStreams {
public:
    bool inputIsConsole() const override { return false; }
    bool outputIsConsole() const override { return false; }
    void writeOutput(std::string_view) override {}
    std::optional<std::uint8_t> readInputByte() override { return std::nullopt; }
};

struct Host {
    std::unique_ptr<Terminal> terminal = makeHeadlessTerminal();
    std::unique_ptr<Clock> clock = makeSystemClock();
    NoStreams streams;
    std::unique_ptr<HostFs> fs = makePosixFs();
    std::unique_ptr<Processes> processes = makePosixProcesses();
};

}  // namespace

void installFileHost(const std::string& directory) {
    // Built once, at the first call, and kept until the process ends, because the platform takes
    // plain pointers to these services; a later call reuses them with another directory.
    static Host host;
    std::filesystem::current_path(directory);
    Platform platform;
    platform.terminal = host.terminal.get();
    platform.clock = host.clock.get();
    platform.streams = &host.streams;
    platform.fs = host.fs.get();
    platform.processes = host.processes.get();
    platform.driveSpec = "C=" + directory;
    installRuntime(platform);
}

std::vector<std::string> readFileItems(std::string_view name, std::size_t count) {
    std::vector<std::string> items;
    TextFile file = openForReading(name);
    // The items keep their order in the file; a count of 0 gives an empty list.
    for (std::size_t i = 0; i < count; ++i) items.push_back(readFileItem(file));
    closeFile(file);
    return items;
}

}  // namespace kestin::fuzzhost
