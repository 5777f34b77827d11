// Memory that runs out ends the program with a report like every other
// failure: error 14, "Out of string space", where a text grows (an item read
// from a file, an answer being typed, a text being upper-cased), error 7, "Out
// of memory", anywhere else. Allocations fail on demand through the operator
// new of tests/support/failing_new.cc, and for real under a low address-space
// limit.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "console/item_input.h"
#include "sys/file_items.h"
#include "sys/fatal.h"
#include "sys/service.h"
#include "sys/text.h"
#include "sys/text_file.h"
#include "tests/support/console_host.h"
#include "tests/support/failing_new.h"

#if defined(__SANITIZE_ADDRESS__)
#define KESTIN_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KESTIN_ADDRESS_SANITIZER 1
#endif
#endif

namespace kestin {
namespace {

/// The report on standard output (no key prompt), no screen, and the answers
/// from standard input: nothing but the step under test allocates much.
TestHostOptions plainStreams() {
    TestHostOptions o;
    o.hasScreen = false;
    o.inputIsConsole = false;
    o.outputIsConsole = false;
    return o;
}

void writeFile(ConsoleHost& host, const std::string& name, std::string_view bytes) {
    std::ofstream(host.path(name), std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
}

/// The report line of `message`, at some step, under either line label.
bool isReportOf(std::string_view message, const std::string& output) {
    const std::regex line("\r\n" + std::string(message) +
                          " in line (10|50) of module KESTMAIN at address [0-9A-F]{4}:[0-9A-F]{4}\r\n");
    return std::regex_match(output, line);
}

const std::string kLongItem = std::string(20000, 'x') + "\r\n";

TEST(MemoryFailure, WhereATextGrowsIsOutOfStringSpace) {
    const struct {
        std::string_view name;
        std::size_t failFrom;  ///< the smallest allocation that fails
        std::function<void(ConsoleHost&)> step;
    } kCases[] = {
        {"an item read from a file", 8192,
         [](ConsoleHost& host) {
             writeFile(host, "LONG.TIC", kLongItem);
             const TextFile file = openForReading("LONG.TIC");
             FailingAllocations failing(8192);
             readFileItem(file);
         }},
        {"an answer being typed", 128,
         [](ConsoleHost& host) {
             host.streams().setInput(std::string(200, 'a') + "\r");
             FailingAllocations failing(128);
             promptItem();
         }},
        {"a text being upper-cased", 512,
         [](ConsoleHost&) {
             const std::string text(1000, 'a');
             FailingAllocations failing(512);
             upperCase(text);
         }},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        ConsoleHost host(plainStreams());
        TextFile log = openForAppending("KILLED.LOG");
        writeLine(log, "logged before");
        EXPECT_EQ(255, exitCodeOf([&] { c.step(host); }));
        EXPECT_TRUE(isReportOf("Out of string space", host.streams().output())) << host.streams().output();
        // Files closed with their lines, the terminal given back.
        EXPECT_FALSE(isOpen(log));
        std::ifstream in(host.path("KILLED.LOG"), std::ios::binary);
        EXPECT_EQ("logged before\r\n", std::string(std::istreambuf_iterator<char>(in), {}));
        EXPECT_GT(host.terminal().restores(), 0);
    }
}

// An allocation that nothing uses may be left out by the optimizer; one whose
// address is kept here is made.
char* volatile keptAllocation = nullptr;

TEST(MemoryFailure, ElsewhereIsOutOfMemoryAtTheLastServiceCall) {
    // The program's own work between two service calls: reported at the call
    // made last.
    {
        ConsoleHost host(plainStreams());
        FailurePoint last;
        EXPECT_EQ(255, exitCodeOf([&] {
            const Call call;
            last = call.point();
            FailingAllocations failing(1 << 20);
            std::vector<char> big(1 << 20);
            keptAllocation = big.data();
        }));
        EXPECT_EQ(fatalReportText({7, last}), host.streams().output());
        EXPECT_GT(host.terminal().restores(), 0);
    }
    // Inside a service that grows no text: the open-file table's entry.
    {
        ConsoleHost host(plainStreams());
        writeFile(host, "A.TIC", "Area X\r\n");
        EXPECT_EQ(255, exitCodeOf([] {
            FailingAllocations failing(512);
            openForReading("A.TIC");
        }));
        EXPECT_TRUE(isReportOf("Out of memory", host.streams().output())) << host.streams().output();
    }
}

// Memory gone for good: the report cannot be built either. The files are
// closed and the terminal given back all the same.
TEST(MemoryFailure, WithNoMemoryEvenForTheReportTheTerminalIsStillGivenBack) {
    ConsoleHost host(plainStreams());
    TextFile log = openForAppending("KILLED.LOG");
    writeLine(log, "logged before");
    writeFile(host, "LONG.TIC", kLongItem);
    const TextFile file = openForReading("LONG.TIC");
    int exitCode = -1;
    int failures = 0;
    {
        // Armed for the whole end, the unwinding to it included.
        FailingAllocations failing(32, true);
        exitCode = exitCodeOf([&] { readFileItem(file); });
        failures = failing.failures();
    }
    EXPECT_EQ(255, exitCode);
    // The item, then each of the two reports.
    EXPECT_GE(failures, 3);
    // No report, not even a part of one: each is written only once built.
    EXPECT_EQ("", host.streams().output());
    EXPECT_FALSE(isOpen(log));
    EXPECT_FALSE(isOpen(file));
    EXPECT_GT(host.terminal().restores(), 0);
    // The guard is gone with the end: the next end is its own.
    EXPECT_EQ(0, exitCodeOf([] { endProgram(); }));
}

#ifndef KESTIN_ADDRESS_SANITIZER
/// The process's address space now, in bytes.
std::size_t addressSpace() {
    std::ifstream in("/proc/self/statm");
    std::size_t pages = 0;
    in >> pages;
    return pages * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

/// In a child of the test: memory exhausted for real under an address-space
/// limit, then an item read. Writes the report to standard error and exits with
/// the program's exit code.
[[noreturn]] void readAnItemWithTheMemoryGone() {
    ConsoleHost host(plainStreams());
    writeFile(host, "LONG.TIC", kLongItem);
    const TextFile file = openForReading("LONG.TIC");
    std::vector<void*> hog;
    hog.reserve(1 << 16);
    const rlimit limit{addressSpace() + (32u << 20), RLIM_INFINITY};
    if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(3);
    // Smaller and smaller blocks until not even a few bytes can be had.
    for (std::size_t block = 1 << 20; block >= 16; block /= 16) {
        while (hog.size() < hog.capacity()) {
            void* p = std::malloc(block);
            if (p == nullptr) break;
            hog.push_back(p);
        }
    }
    // Held in a volatile, so that the optimizer cannot take the allocation
    // for one that succeeds and leave it out.
    void* volatile last = std::malloc(16);
    if (last != nullptr) _exit(4);
    const int code = exitCodeOf([&] { readFileItem(file); });
    for (void* p : hog) std::free(p);
    const std::string& report = host.streams().output();
    [[maybe_unused]] const ssize_t n = write(STDERR_FILENO, report.data(), report.size());
    _exit(code);
}
#endif

TEST(MemoryFailureDeathTest, ExhaustedForRealUnderAnAddressSpaceLimitIsReported) {
#ifdef KESTIN_ADDRESS_SANITIZER
    GTEST_SKIP() << "the address sanitizer reserves more address space than any limit allows, and aborts "
                    "where memory runs out instead of throwing std::bad_alloc";
#else
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(readAnItemWithTheMemoryGone(), testing::ExitedWithCode(255),
                "Out of string space in line 10 of module KESTMAIN");
#endif
}

}  // namespace
}  // namespace kestin
