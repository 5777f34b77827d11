/*
 * Keeps one host per process, replaced at each install while the temporary directory stays, and
 * picks the error message out of a program's output text.
 */
#include "fuzz/fuzz_host.h"

#include <cstdio>
#include <cstdlib>

namespace kestin::fuzz {

FuzzHost& FuzzHost::instance() {
    static FuzzHost host;
    return host;
}

void FuzzHost::install(const HostOptions& options) {
    // The old host goes first: it gives the working directory back to what it
    // found, and its terminal refers to its clock.
    host_.reset();
    TestHostOptions test;
    test.arguments = options.arguments;
    test.inputIsConsole = options.inputIsConsole;
    test.outputIsConsole = options.outputIsConsole;
    test.hasScreen = options.hasScreen;
    test.size = options.size;
    test.asciiOnly = options.asciiOnly;
    test.root = directory_.path();
    host_.emplace(std::move(test));
}

std::string reportedError(std::string_view text) {
    constexpr std::string_view kHead = "\r\n";
    constexpr std::string_view kTail = " in line ";
    std::size_t at = text.find(kHead);
    while (at != std::string_view::npos) {
        std::size_t start = at + kHead.size();
        std::size_t end = text.find(kTail, start);
        if (end != std::string_view::npos && text.find("\r\n", start) > end) return std::string(text.substr(start, end - start));
        at = text.find(kHead, start);
    }
    return {};
}

void violated(const char* what) {
    std::fprintf(stderr, "invariant violated: %s\n", what);
    std::abort();
}

}  // namespace kestin::fuzz
