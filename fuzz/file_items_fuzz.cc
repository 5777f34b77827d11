// Fuzz target for readFileItem through a real text file.
//
// The input's first byte chooses the length of a prefix item (1 to 512 bytes,
// "ppp,") written before the rest of the input, so the input's bytes reach the
// file reader with every 512-byte buffer boundary in another place. The items
// read from the file must be exactly those that the item rules give for the
// same bytes held in memory with no buffer at all. Only as many items are read
// as the data holds: a read past them would end the program, which the unit
// tests cover.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "sys/item_gather.h"
#include "sys/file_items.h"
#include "fuzz/fuzz_host.h"
#include "fuzz/memory_bytes.h"
#include "sys/text_file.h"

namespace {

using kestin::fuzz::FuzzHost;
using kestin::fuzz::MemoryBytes;

[[noreturn]] void violated(const char* what, std::size_t item) {
    std::fprintf(stderr, "invariant violated at item %zu: %s\n", item, what);
    std::abort();
}

/// Opens `name` in the current directory for reading, reads `count` items with
/// readFileItem and closes it. Reading past the data ends the program.
std::vector<std::string> readFileItems(std::string_view name, std::size_t count) {
    std::vector<std::string> items;
    kestin::TextFile file = kestin::openForReading(name);
    for (std::size_t i = 0; i < count; ++i) items.push_back(kestin::readFileItem(file));
    kestin::closeFile(file);
    return items;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    kestin::fuzz::HostOptions options;
    options.hasScreen = false;
    FuzzHost::instance().install(options);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view data(reinterpret_cast<const char*>(bytes + 1), size - 1);

    std::vector<std::string> want(1, std::string(bytes[0] * 37u % 512, 'p'));
    MemoryBytes memory(data);
    for (std::string item; kestin::gatherItem(memory, item) == kestin::GatherOutcome::Item;) want.push_back(item);

    {
        std::ofstream out(FuzzHost::instance().root() / "ITEMS.TXT", std::ios::binary | std::ios::trunc);
        out << want[0] << ',';
        out.write(data.data(), static_cast<std::streamsize>(data.size()));
    }
    std::vector<std::string> got = readFileItems("ITEMS.TXT", want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        if (got[i] != want[i]) violated(i == 0 ? "the prefix is not one item" : "the file gives another item", i);
    }
    return 0;
}
