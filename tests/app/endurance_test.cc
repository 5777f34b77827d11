// Automatic mode runs for ever: ten thousand run cycles over twenty TIC files
// must leave the number of open file descriptors and the heap where they were.

#include <gtest/gtest.h>

#include <malloc.h>

#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

#include "app/bad_description.h"
#include "app/config.h"
#include "app/tic_viewer.h"
#include "sys/drive_map.h"
#include "sys/text_file.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_host.h"
#include "tests/support/tic_files.h"

#if defined(__SANITIZE_ADDRESS__)
#define KESTIN_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KESTIN_TEST_ASAN 1
#endif
#endif
#ifdef KESTIN_TEST_ASAN
// The address sanitizer's run-time keeps the heap itself; its count of the bytes
// in use (the header that declares it ships with some compilers only).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace kestin {
namespace {

namespace fs = std::filesystem;

constexpr int kCycles = 10000;
constexpr int kWarmUpCycles = 20;
constexpr int kGoodFiles = 18;
constexpr int kBadFiles = 2;
// Allocator bookkeeping may move by a few pages; a leak of even one small
// block per cycle would pass this by far.
constexpr std::size_t kHeapSlack = 64 * 1024;

std::size_t openDescriptors() {
    std::size_t count = 0;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        (void)entry;
        ++count;
    }
    return count;
}

std::size_t heapInUse() {
#ifdef KESTIN_TEST_ASAN
    return __sanitizer_get_current_allocated_bytes();
#else
    // Blocks in the heap proper, and the large ones the allocator maps apart.
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
#endif
}

/// A TIC file named for its area, with the description `desc`.
std::string ticOf(std::string_view area, std::string_view desc) {
    return ticText({.area = std::string(area), .file = "FILE.ZIP", .desc = std::string(desc),
                    .ldesc = "Long description", .more = {"Size 1234", "Crc 0123ABCD"}});
}

TEST(Endurance, TenThousandCyclesLeaveDescriptorsAndHeapAsTheyWere) {
    // Without a screen: the console keeps its screen model but sends nothing to
    // a terminal, so neither the memory terminal's record of every byte drawn
    // nor the renderer's time (which would make a sanitizer run last many
    // minutes) enters the figures. The renderer is checked on its own.
    TestHostOptions options;
    options.hasScreen = false;
    TestHost host(options);

    const fs::path tic = host.path("TIC");
    fs::create_directory(tic);
    writeBytes(host.path(kConfigFileName),
               "SYSOP\r\n\r\nC:\r\nC:\r\nC:\\TIC\r\nC:\\\r\nY\r\n\r\n1\r\nEOF\r\n");
    for (int i = 0; i < kGoodFiles; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "GOOD%04d.TIC", i);
        writeBytes(tic / name, ticOf(name, "A good description"));
    }
    auto recreateBadFiles = [&] {
        for (int i = 0; i < kBadFiles; ++i) {
            char name[16];
            std::snprintf(name, sizeof name, "BAD%05d.TIC", i);
            writeBytes(tic / name, ticOf(name, "\xDA\xC4\xC4\xC4\xBF boxed"));
        }
    };

    // One run cycle as run control makes it: close everything, load the
    // settings (the file stays open), view, and go back to the program
    // directory for the next load. The system log's twin keeps its lines in
    // the test's heap: each cycle's are counted and forgotten.
    std::size_t removalLines = 0;
    auto cycle = [&] {
        closeAllFiles();
        const ViewerConfig config = loadConfig();
        viewTicFiles(config, StartMode::Automatic);
        changeDrive(config.programDrive);
        changeDirectory(config.programPath);
        recreateBadFiles();
        for (const MemorySystemLog::Line& line : host.systemLog().lines()) {
            if (line.text.rfind("removed BAD", 0) == 0) ++removalLines;
        }
        host.systemLog().clear();
    };

    recreateBadFiles();
    for (int i = 0; i < kWarmUpCycles; ++i) cycle();
    const std::size_t descriptorsBefore = openDescriptors();
    const std::size_t heapBefore = heapInUse();

    for (int i = kWarmUpCycles; i < kCycles; ++i) cycle();
    const std::size_t descriptorsAfter = openDescriptors();
    const std::size_t heapAfter = heapInUse();

    // Every cycle filtered and removed both bad files.
    const auto logSize = fs::file_size(tic / kRemovalLogName);
    EXPECT_EQ(static_cast<std::uintmax_t>(kCycles) * kBadFiles * std::string("BAD00000.TIC Was Removed\r\n").size(),
              logSize);

    // And the system log had a line for each removal.
    EXPECT_EQ(static_cast<std::size_t>(kCycles) * kBadFiles, removalLines);

    const long long heapGrowth = static_cast<long long>(heapAfter) - static_cast<long long>(heapBefore);
    std::printf("endurance: %d cycles, %d TIC files each (%d removed per cycle): open descriptors %zu -> %zu, "
                "heap in use %zu -> %zu bytes (%+lld)\n",
                kCycles, kGoodFiles + kBadFiles, kBadFiles, descriptorsBefore, descriptorsAfter, heapBefore,
                heapAfter, heapGrowth);
    RecordProperty("descriptors_before", static_cast<int>(descriptorsBefore));
    RecordProperty("descriptors_after", static_cast<int>(descriptorsAfter));
    RecordProperty("heap_growth_bytes", std::to_string(heapGrowth));

    EXPECT_EQ(descriptorsBefore, descriptorsAfter);
    EXPECT_LE(heapGrowth, static_cast<long long>(kHeapSlack));
}

}  // namespace
}  // namespace kestin
