// Fuzz target for loadConfig over a real KESTIN.CFG.
//
// The input is the file. loadConfig must either give nine settings, the very
// items that the item rules read from the same bytes held in memory (no file,
// no buffer), with the file left open for the removal filter, or end the
// program cleanly where those rules run out: error 62 ("Input past end of
// file") when the data ends before the ninth item, error 14 ("Out of string
// space") for an item longer than 32,767 characters. The pause setting then
// gives a number of seconds or ends with error 6, never anything else.
// Settings that a line of their own holds unchanged (no comma, quote, line
// end, NUL or Ctrl-Z, no blank at either end) are saved with saveConfig and
// loaded again: they come back upper-cased, the pause as it was, the second
// line empty.

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/config.h"
#include "app/program.h"
#include "sys/item_gather.h"
#include "fuzz/memory_bytes.h"
#include "fuzz/fuzz_host.h"
#include "sys/text.h"
#include "sys/text_file.h"

namespace {

using kestin::ViewerConfig;
using kestin::fuzz::check;
using kestin::fuzz::FuzzHost;
using kestin::fuzz::MemoryBytes;
using kestin::fuzz::exitCodeIfEnded;

std::vector<std::string*> fields(ViewerConfig& c) {
    return {&c.userName, &c.reserved, &c.ticDrive, &c.programDrive, &c.ticPath,
            &c.programPath, &c.removeFlag, &c.batchFile, &c.delay};
}

/// Whether a line holding `item` alone reads back as `item`.
bool keptByItsLine(const std::string& item) {
    if (item.find_first_of(std::string_view(",\"\r\n\0\x1A", 6)) != std::string::npos) return false;
    auto blank = [](char c) { return c == ' ' || c == '\t'; };
    return item.empty() || (!blank(item.front()) && !blank(item.back()));
}

void writeConfigFile(std::string_view data) {
    std::ofstream out(FuzzHost::instance().root() / kestin::kConfigFileName, std::ios::binary | std::ios::trunc);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

/// The report an end of the program left on standard output.
std::string reported() { return kestin::fuzz::reportedError(FuzzHost::instance().streams().output()); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    const std::string_view data(reinterpret_cast<const char*>(bytes), size);
    FuzzHost& host = FuzzHost::instance();
    host.install({.hasScreen = false});
    writeConfigFile(data);

    // The nine items by the item rules alone.
    ViewerConfig want;
    std::string wantError;
    MemoryBytes memory(data);
    for (std::string* field : fields(want)) {
        const kestin::GatherOutcome outcome = kestin::gatherItem(memory, *field);
        if (outcome == kestin::GatherOutcome::EndOfData) wantError = "Input past end of file";
        if (outcome == kestin::GatherOutcome::TooLong) wantError = "Out of string space";
        if (!wantError.empty()) break;
    }

    ViewerConfig got;
    std::optional<int> end = exitCodeIfEnded([&] { got = kestin::loadConfig(); });
    if (end) {
        check(*end == 255, "loadConfig ended the program otherwise than by a failure");
        check(!wantError.empty(), "loadConfig failed on a file that holds nine items");
        check(reported() == wantError, "loadConfig failed with another error than the items call for");
        return 0;
    }
    check(wantError.empty(), "loadConfig read nine items where the data runs out or an item is too long");
    check(got == want, "loadConfig gives other settings than the item rules");
    check(kestin::isOpen(kestin::appPart().settingsFile), "loadConfig does not leave the file open");

    host.streams().clearOutput();
    std::int32_t seconds = 0;
    end = exitCodeIfEnded([&] { seconds = kestin::delaySeconds(got.delay); });
    if (end) {
        check(*end == 255 && reported() == "Overflow", "the pause setting ended the program otherwise than by error 6");
    } else if (got.delay.empty() || got.delay == " ") {
        check(seconds == 15, "an empty pause setting is not 15 seconds");
    }

    for (std::string* field : fields(got))
        if (!keptByItsLine(*field)) return 0;
    ViewerConfig again;
    end = exitCodeIfEnded([&] {
        kestin::closeAllFiles();
        kestin::saveConfig(got);
        again = kestin::loadConfig();
        kestin::closeAllFiles();
    });
    check(!end, "saving and loading settings that their lines hold ended the program");
    ViewerConfig saved = got;
    for (std::string* field : fields(saved))
        if (field != &saved.delay) *field = kestin::upperCase(*field);
    saved.reserved.clear();
    check(again == saved, "saved settings load back otherwise than upper-cased");
    return 0;
}
