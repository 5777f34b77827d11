// Fuzz target for readFileItem through a real text file.
//
// The input's first byte chooses the length of a prefix item (1 to 512 bytes,
// "ppp,") written before the rest of the input, so the input's bytes reach the
// file reader with every 512-byte buffer boundary in another place. The items
// read from the file must be exactly those that the item rules give for the
// same bytes held in memory with no buffer at all. Only as many items are read
// as the data holds: a read past them would end the program, which is tested
// elsewhere.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

#include "console/item_gather.h"
#include "console/item_input.h"
#include "platform/clock.h"
#include "platform/host_fs.h"
#include "platform/process.h"
#include "platform/std_streams.h"
#include "platform/terminal.h"
#include "sys/runtime.h"
#include "sys/text_file.h"

namespace {

[[noreturn]] void violated(const char* what, std::size_t item) {
    std::fprintf(stderr, "invariant violated at item %zu: %s\n", item, what);
    std::abort();
}

/// Standard streams that are not the console and hold nothing.
class NoStreams : public kestin::StdStreams {
public:
    bool inputIsConsole() const override { return false; }
    bool outputIsConsole() const override { return false; }
    void writeOutput(std::string_view) override {}
    std::optional<std::uint8_t> readInputByte() override { return std::nullopt; }
};

/// The same bytes in memory, ending at the first Ctrl-Z, with one byte of put-back.
class MemoryBytes : public kestin::ItemByteSource {
public:
    explicit MemoryBytes(std::string_view data) : data_(data.substr(0, data.find('\x1A'))) {}
    int next() override { return at_ < data_.size() ? static_cast<unsigned char>(data_[at_++]) : -1; }
    void putBack() override { --at_; }

private:
    std::string_view data_;
    std::size_t at_ = 0;
};

struct Host {
    std::filesystem::path directory;
    std::unique_ptr<kestin::Terminal> terminal = kestin::makeHeadlessTerminal();
    std::unique_ptr<kestin::Clock> clock = kestin::makeSystemClock();
    NoStreams streams;
    std::unique_ptr<kestin::HostFs> fs = kestin::makePosixFs();
    std::unique_ptr<kestin::Processes> processes = kestin::makePosixProcesses();
};

Host* host = nullptr;

void removeDirectory() {
    std::error_code ignored;
    if (host != nullptr) std::filesystem::remove_all(host->directory, ignored);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    host = new Host;
    std::string pattern = (std::filesystem::temp_directory_path() / "kestin-fuzz-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        std::perror("mkdtemp");
        std::exit(1);
    }
    host->directory = std::filesystem::canonical(pattern);
    std::atexit(removeDirectory);
    std::filesystem::current_path(host->directory);
    kestin::Platform platform;
    platform.terminal = host->terminal.get();
    platform.clock = host->clock.get();
    platform.streams = &host->streams;
    platform.fs = host->fs.get();
    platform.processes = host->processes.get();
    platform.driveSpec = "C=" + host->directory.string();
    kestin::installRuntime(platform);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view data(reinterpret_cast<const char*>(bytes + 1), size - 1);

    std::vector<std::string> want;
    MemoryBytes memory(data);
    for (std::string item; kestin::gatherItem(memory, item) == kestin::GatherOutcome::Item;) want.push_back(item);

    const std::size_t prefix = 1 + (bytes[0] * 37u) % 512;
    const std::string prefixItem(prefix - 1, 'p');
    {
        std::ofstream out(host->directory / "ITEMS.TXT", std::ios::binary | std::ios::trunc);
        out << prefixItem << ',';
        out.write(data.data(), static_cast<std::streamsize>(data.size()));
    }
    kestin::TextFile file = kestin::openForReading("ITEMS.TXT");
    if (kestin::readFileItem(file) != prefixItem) violated("the prefix is not one item", 0);
    for (std::size_t i = 0; i < want.size(); ++i) {
        if (kestin::readFileItem(file) != want[i]) violated("the file gives another item than the bytes in memory", i + 1);
    }
    kestin::closeFile(file);
    return 0;
}
