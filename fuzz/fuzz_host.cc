#include "fuzz/fuzz_host.h"

#include <cstdio>
#include <cstdlib>

#include "platform/signals.h"
#include "sys/fatal.h"

namespace kestin::fuzz {

namespace {

std::filesystem::path makeTempDirectory() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kestin-fuzz-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        std::perror("mkdtemp");
        std::exit(1);
    }
    // The drive map compares resolved paths.
    return std::filesystem::canonical(pattern);
}

std::filesystem::path* directoryToRemove = nullptr;

void removeDirectory() {
    std::error_code ignored;
    if (directoryToRemove != nullptr) std::filesystem::remove_all(*directoryToRemove, ignored);
}

}  // namespace

std::optional<std::uint8_t> CapturedStreams::readInputByte() {
    if (inputAt_ >= input_.size()) return std::nullopt;
    return static_cast<std::uint8_t>(input_[inputAt_++]);
}

FuzzHost::FuzzHost() : root_(makeTempDirectory()), fs_(makePosixFs()), processes_(makePosixProcesses()) {
    directoryToRemove = &root_;
    std::atexit(removeDirectory);
}

FuzzHost& FuzzHost::instance() {
    static FuzzHost host;
    return host;
}

void FuzzHost::install(const HostOptions& options) {
    while (takeTerminationSignal() != 0) {
    }
    takeInterruptSignal();
    // The run of the last input goes before the platform it stands on, and the
    // terminal refers to the clock: the old terminal goes first.
    run_.reset();
    terminal_.reset();
    clock_ = std::make_unique<ManualClock>();
    terminal_ = std::make_unique<MemoryTerminal>(*clock_, options.hasScreen);
    terminal_->setSize(options.size);
    terminal_->setAsciiOnly(options.asciiOnly);
    streams_ = std::make_unique<CapturedStreams>(options.inputIsConsole, options.outputIsConsole);
    std::filesystem::current_path(root_);
    Platform platform;
    platform.terminal = terminal_.get();
    platform.clock = clock_.get();
    platform.streams = streams_.get();
    platform.fs = fs_.get();
    platform.processes = processes_.get();
    platform.arguments = options.arguments;
    platform.driveSpec = "C=" + root_.string();
    run_.emplace(platform);
}

std::optional<int> runUntilEnd(const std::function<void()>& body) {
    // The harness is test code: like runToEnd() of the in-process tests it
    // catches ProgramEnd, which is how every end of the program unwinds, and
    // takes it as one of the run's normal outcomes.
    try {
        body();
    } catch (const ProgramEnd& end) {
        return end.exitCode;
    }
    return std::nullopt;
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
