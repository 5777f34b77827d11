// One viewing cycle over a large inbound directory, against a plain C++ loop
// doing the same system work.
//
// The directory holds 100,000 entries, 1,000 of them TIC files (a quarter with
// lower-case names) and 100 of those with a bad description; removal is on. Ours
// is the whole viewing loop (viewTicFiles) in-process, on the manual clock and
// the in-memory terminal, so its pauses cost nothing. The plain loop readdirs the
// same directory, checks that an entry is a regular file, and for each `*.tic`
// in any case opens it, reads 512 bytes and closes it; for each bad one it
// appends one line to a log file and unlinks it. Between runs the removed files
// are made again and the log is removed, outside the timing; the page cache is
// warmed by an untimed run of each first.
//
//   cycle_bench                       the table rows: wall time by Google
//                                     Benchmark (interleaved repetitions, the
//                                     fastest of each compared), instructions by
//                                     callgrind and system calls by strace, both
//                                     run on this program
//   cycle_bench --smoke               the same on 2,000 entries, once
//   cycle_bench --wall                wall time only (no callgrind)
//   ... --benchmark_repetitions=15    Google Benchmark's flags are passed on
//   cycle_bench --run ours|ours-without-screen|careful|plain DIR
//                                     one warm and one measured run on DIR (what
//                                     callgrind and strace are pointed at)
//
// The directory is made afresh in a temporary directory at every start and
// removed at the end. The plain loop touches the host directly on purpose: it is
// what the program is measured against.

#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/config.h"
#include "app/run_control.h"
#include "app/tic_viewer.h"
#include "bench/bench_report.h"
#include "bench/tight_encoder.h"
#include "console/console.h"
#include "console/render.h"
#include "tests/support/forwarding_terminal.h"
#include "sys/fatal.h"
#include "tests/support/test_host.h"

extern char** environ;

namespace kestin {
namespace {

namespace fs = std::filesystem;

struct Sizes {
    int entries = 100000;
    int ticFiles = 1000;
    int badFiles = 100;
};

constexpr const char* kLogName = "KILLED.LOG";

std::string ticName(int i, int ticNumber) {
    char name[32];
    // A quarter of the TIC files carry lower-case names: the search finds any case.
    std::snprintf(name, sizeof name, ticNumber % 4 == 3 ? "t%07d.tic" : "T%07d.TIC", i);
    return name;
}

std::string ticContents(int number, bool bad) {
    std::string text = "Area NODEDIFF\r\nOrigin 2:5020/1\r\nFrom 2:5020/1\r\nFile NODEDIFF." +
                       std::to_string(number % 1000) + "\r\n";
    // The fifth item is the description; a single top-left corner marks a bad one.
    text += bad ? "Desc \xDA\xC4\xC4 Weekly nodelist difference\r\n" : "Desc Weekly nodelist difference\r\n";
    text += "LDesc The weekly difference to the zone 2 nodelist\r\n";
    while (text.size() < 700) text += "Path 2:5020/1 1700000000 Mon Jan 01 00:00:00 2024 UTC\r\n";
    return text;
}

void writeFile(const std::string& path, const std::string& bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
        std::perror(path.c_str());
        std::exit(1);
    }
    ::close(fd);
}

/// The inbound directory: TIC files spread evenly among the archives they announce.
class Inbound {
public:
    Inbound(std::string directory, Sizes sizes) : directory_(std::move(directory)), sizes_(sizes) {
        const int step = sizes_.entries / sizes_.ticFiles;
        const int badStep = sizes_.ticFiles / sizes_.badFiles;
        int ticNumber = 0;
        for (int i = 0; i < sizes_.entries; ++i) {
            if (i % step == 0 && ticNumber < sizes_.ticFiles) {
                const std::string name = ticName(i, ticNumber);
                const bool bad = ticNumber % badStep == badStep / 2;
                const std::string contents = ticContents(i, bad);
                if (bad) bad_.push_back({name, contents});
                writeFile(path(name), contents);
                ++ticNumber;
            } else {
                char name[32];
                std::snprintf(name, sizeof name, "F%07d.ZIP", i);
                writeFile(path(name), {});
            }
        }
    }

    /// Back as made: the removed TIC files again, and the log as it stood
    /// before (`logPresent`: the lines of an earlier run; else no log at all).
    void restore(bool logPresent = false) const {
        for (const auto& [name, contents] : bad_) writeFile(path(name), contents);
        restoreLog(directory_, logPresent, bad_.size());
    }

    static void restoreLog(const std::string& directory, bool present, std::size_t lines) {
        const std::string log = directory + "/" + kLogName;
        if (!present) {
            ::unlink(log.c_str());
            return;
        }
        std::string text;
        for (std::size_t i = 0; i < lines; ++i) text += "T" + std::to_string(1000000 + i) + ".TIC Was Removed\r\n";
        writeFile(log, text);
    }

    /// Whether the last run removed exactly the bad files and logged each once.
    bool removedTheBadOnes() const {
        for (const auto& [name, contents] : bad_)
            if (::access(path(name).c_str(), F_OK) == 0) return false;
        std::ifstream log(path(kLogName), std::ios::binary);
        int lines = 0;
        for (std::string line; std::getline(log, line);) ++lines;
        return lines == static_cast<int>(bad_.size());
    }

    const std::string& directory() const { return directory_; }
    std::string path(std::string_view name) const { return directory_ + "/" + std::string(name); }

private:
    std::string directory_;
    Sizes sizes_;
    std::vector<std::pair<std::string, std::string>> bad_;
};

// ---- Ours: the viewing loop ----

std::unique_ptr<TestHost> host;

void installHost(const std::string& directory, bool hasScreen = true) {
    TestHostOptions options;
    options.install = false;
    options.hasScreen = hasScreen;
    host = std::make_unique<TestHost>(options);
    host->platform().driveSpec = "C=" + host->root().string() + ";T=" + directory;
    host->install();
}

ViewerConfig cycleConfig() {
    ViewerConfig config;
    config.ticDrive = "T:";
    config.ticPath = "T:\\";
    config.programDrive = "C:";
    config.programPath = "C:\\";
    config.removeFlag = "Y";
    config.delay = "3";
    return config;
}

/// One cycle: the exit code of the program (0 when the cycle ran to its end).
int viewingCycle() {
    host->install();
    static const ViewerConfig config = cycleConfig();
    return runToEnd([] {
        viewTicFiles(config, RunMode::Automatic);
        endProgram();
    });
}

// ---- The plain loop: the same system work, straight on the host ----

bool endsWithTic(const char* name) {
    const std::size_t length = std::strlen(name);
    return length > 4 && strcasecmp(name + length - 4, ".tic") == 0;
}

bool badDescription(const char* bytes, std::size_t size) {
    static constexpr std::string_view kBad = "\r\nDesc \xDA";
    return std::string_view(bytes, size).find(kBad) != std::string_view::npos;
}

/// The number of TIC files read, or -1.
int plainLoop(const std::string& directory) {
    DIR* dir = opendir(directory.c_str());
    if (dir == nullptr) return -1;
    const int dirFd = dirfd(dir);
    char buffer[512];
    int read = 0;
    while (const dirent* entry = readdir(dir)) {
        if (entry->d_type != DT_REG || !endsWithTic(entry->d_name)) continue;
        const int fd = ::openat(dirFd, entry->d_name, O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        ::close(fd);
        ++read;
        if (got <= 0 || !badDescription(buffer, static_cast<std::size_t>(got))) continue;
        const int log = ::openat(dirFd, kLogName, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
        if (log >= 0) {
            std::string line = std::string(entry->d_name) + " Was Removed\r\n";
            if (::write(log, line.data(), line.size()) < 0) std::perror(kLogName);
            ::close(log);
        }
        ::unlinkat(dirFd, entry->d_name, 0);
    }
    closedir(dir);
    return read;
}

// ---- The careful loop: the same system work, the same frames drawn ----

/// Every frame the viewing loop presents, as the console meant it to show.
class FrameRecorder : public ForwardingTerminal {
public:
    using ForwardingTerminal::ForwardingTerminal;
    void flush() override {
        inner().flush();
        const Screen& screen = consoleScreen();
        if (frames.empty() || !(frames.back() == screen)) frames.push_back(screen);
    }
    std::vector<Screen> frames;
};

/// The frames of one viewing cycle (of the host installed on `directory`) and the glyphs they are drawn with.
struct CycleFrames {
    std::vector<Screen> frames;
    GlyphTable glyphs{};
};
CycleFrames cycleFrames;

/// What the careful loop draws into: a terminal in memory, as the viewing loop's.
std::string drawn;

/// The plain loop's work, plus what a careful program showing the files does:
/// it draws the cycle's frames as it goes (each a diff by the tight encoder
/// from the one before, written to memory as the viewing loop's terminal is)
/// and makes each logged removal durable (fsync of the log) before it deletes
/// the file. The number of TIC files read, or -1.
int carefulLoop(const std::string& directory, int ticFiles) {
    DIR* dir = opendir(directory.c_str());
    if (dir == nullptr) return -1;
    const int dirFd = dirfd(dir);
    const std::vector<Screen>& frames = cycleFrames.frames;
    bench::TightState terminal;
    std::size_t next = 0;
    auto drawUpTo = [&](std::size_t count) {
        for (; next < count && next < frames.size(); ++next) {
            drawn.clear();
            drawn += bench::encodeDiff(terminal, frames[next], cycleFrames.glyphs);
        }
    };
    char buffer[512];
    int read = 0;
    while (const dirent* entry = readdir(dir)) {
        if (entry->d_type != DT_REG || !endsWithTic(entry->d_name)) continue;
        const int fd = ::openat(dirFd, entry->d_name, O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        ::close(fd);
        ++read;
        drawUpTo(frames.size() * static_cast<std::size_t>(read) / static_cast<std::size_t>(std::max(ticFiles, 1)));
        if (got <= 0 || !badDescription(buffer, static_cast<std::size_t>(got))) continue;
        const int log = ::openat(dirFd, kLogName, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
        if (log >= 0) {
            std::string line = std::string(entry->d_name) + " Was Removed\r\n";
            if (::write(log, line.data(), line.size()) < 0 || ::fsync(log) != 0) std::perror(kLogName);
            ::close(log);
        }
        ::unlinkat(dirFd, entry->d_name, 0);
    }
    drawUpTo(frames.size());
    closedir(dir);
    return read;
}

// The functions callgrind counts (--toggle-collect): one measured run each.
__attribute__((noinline)) int measuredViewingCycle() { return viewingCycle(); }
__attribute__((noinline)) int measuredPlainLoop(const std::string& directory) { return plainLoop(directory); }
__attribute__((noinline)) int measuredCarefulLoop(const std::string& directory, int ticFiles) {
    return carefulLoop(directory, ticFiles);
}

// ---- Google Benchmark ----

const Inbound* inbound = nullptr;

int ticFilesMade = 0;

// The argument: 1 when KILLED.LOG is there before the cycle, 0 when it is not.
void BM_ViewingCycle(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        inbound->restore(state.range(0) != 0);
        state.ResumeTiming();
        if (viewingCycle() != 0) state.SkipWithError("the cycle failed");
    }
}

void BM_CarefulLoop(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        inbound->restore(state.range(0) != 0);
        state.ResumeTiming();
        if (carefulLoop(inbound->directory(), ticFilesMade) < 0) state.SkipWithError("the loop failed");
    }
}

void BM_PlainLoop(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        inbound->restore(state.range(0) != 0);
        state.ResumeTiming();
        if (plainLoop(inbound->directory()) < 0) state.SkipWithError("the loop failed");
    }
}

/// Keeps the median and the fastest real time of every benchmark (of a single
/// run, that run's), and prints as usual.
class TimesReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            const std::string name = run.run_name.function_name + "/" + run.run_name.args;
            if (run.run_type == Run::RT_Iteration && run.repetitions <= 1 && run.iterations > 0) {
                medians[name] = fastest[name] = run.GetAdjustedRealTime();
            } else if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
                medians[name] = run.GetAdjustedRealTime();
            } else if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "min") {
                fastest[name] = run.GetAdjustedRealTime();
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> medians;
    std::map<std::string, double> fastest;
};

// ---- Counting under valgrind and strace ----

/// Runs a program to its end; whether it ended with exit code 0.
bool runToCompletion(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string scratchFile(const std::string& what) {
    return (fs::temp_directory_path() / ("kestin-" + what + "-" + std::to_string(getpid()))).string();
}

// The measured run of --run is marked in the trace by two look-ups of these names.
constexpr const char* kBeginMark = "kestin-bench-measured-run-begins";
constexpr const char* kEndMark = "kestin-bench-measured-run-ends";

/// The system calls of the measured run of `--run which` under strace, by name
/// (the key "" holding the total), or nullopt.
std::optional<std::map<std::string, long>> systemCalls(const std::string& self, const std::string& which,
                                                        const std::string& directory) {
    const std::string log = scratchFile("strace-" + which);
    std::optional<std::map<std::string, long>> counts;
    if (runToCompletion({"strace", "-f", "-qq", "-o", log, self, "--run", which, directory})) {
        std::ifstream in(log);
        bool inside = false;
        std::map<std::string, long> byName;
        for (std::string line; std::getline(in, line);) {
            if (line.find(kBeginMark) != std::string::npos) {
                inside = true;
            } else if (line.find(kEndMark) != std::string::npos) {
                counts = byName;
                break;
            } else if (inside) {
                // "PID name(args) = result"
                const std::size_t space = line.find(' ');
                const std::size_t paren = line.find('(');
                if (space == std::string::npos || paren == std::string::npos || paren < space) continue;
                ++byName[line.substr(space + 1, paren - space - 1)];
                ++byName[""];
            }
        }
    }
    fs::remove(log);
    return counts;
}


/// The instructions of `function` in `--run which` under callgrind, or nullopt.
std::optional<long long> callgrindInstructions(const std::string& self, const std::string& which,
                                               const std::string& function, const std::string& directory) {
    const std::string out = scratchFile("callgrind-" + which);
    std::optional<long long> total;
    if (runToCompletion({"valgrind", "--tool=callgrind", "--quiet", "--callgrind-out-file=" + out,
                    "--toggle-collect=*" + function + "*", self, "--run", which, directory})) {
        std::ifstream in(out);
        for (std::string line; std::getline(in, line);) {
            if (line.rfind("summary:", 0) == 0 || line.rfind("totals:", 0) == 0) {
                total = std::stoll(line.substr(line.find(':') + 1));
                break;
            }
        }
    }
    fs::remove(out);
    return total;
}

bool haveProgram(const char* name) {
    const char* path = std::getenv("PATH");
    if (path == nullptr) return false;
    std::string_view rest = path;
    while (!rest.empty()) {
        const std::size_t colon = rest.find(':');
        const std::string dir(rest.substr(0, colon));
        if (::access((dir + "/" + name).c_str(), X_OK) == 0) return true;
        rest = colon == std::string_view::npos ? std::string_view{} : rest.substr(colon + 1);
    }
    return false;
}

std::string grouped(long long n) {
    std::string digits = std::to_string(n), out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

std::string makeTempDirectory() {
    std::string pattern = (fs::temp_directory_path() / "kestin-cycle-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        std::perror("mkdtemp");
        std::exit(1);
    }
    return fs::canonical(pattern).string();
}

/// Records the frames of one viewing cycle over `directory` (then put back).
void recordCycleFrames(const std::function<void()>& restore) {
    FrameRecorder recorder(host->terminal());
    host->platform().terminal = &recorder;
    viewingCycle();
    host->platform().terminal = &host->terminal();
    host->install();
    cycleFrames.frames = std::move(recorder.frames);
    cycleFrames.glyphs = glyphsFor(host->terminal());
    restore();
}

/// --run WHICH DIR: a warm run and a measured one, each on the directory as
/// made. WHICH: ours, ours-log (KILLED.LOG there before), ours-without-screen,
/// careful, careful-log, plain.
int runOnce(const std::string& which, const std::string& directory) {
    // The bad files' contents, read before the first run removes them, so that
    // the directory can be put back without making 100,000 files again.
    std::map<std::string, std::string> bad;
    int ticFiles = 0;
    for (const auto& entry : fs::directory_iterator(directory)) {
        if (!endsWithTic(entry.path().filename().c_str())) continue;
        ++ticFiles;
        std::ifstream in(entry.path(), std::ios::binary);
        std::string contents((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (badDescription(contents.data(), contents.size())) bad[entry.path().filename().string()] = contents;
    }
    const bool logPresent = which.ends_with("-log");
    auto restore = [&] {
        for (const auto& [name, contents] : bad) writeFile(directory + "/" + name, contents);
        Inbound::restoreLog(directory, logPresent, bad.size());
    };
    restore();
    int status = 0;
    if (which.starts_with("ours")) {
        installHost(directory, which != "ours-without-screen");
        status |= viewingCycle();
        restore();
        ::access(kBeginMark, F_OK);
        status |= measuredViewingCycle();
        ::access(kEndMark, F_OK);
        host.reset();
    } else if (which.starts_with("careful")) {
        installHost(directory);
        recordCycleFrames(restore);
        host.reset();
        status |= carefulLoop(directory, ticFiles) < 0 ? 1 : 0;
        restore();
        ::access(kBeginMark, F_OK);
        status |= measuredCarefulLoop(directory, ticFiles) < 0 ? 1 : 0;
        ::access(kEndMark, F_OK);
    } else {
        status |= plainLoop(directory) < 0 ? 1 : 0;
        restore();
        ::access(kBeginMark, F_OK);
        status |= measuredPlainLoop(directory) < 0 ? 1 : 0;
        ::access(kEndMark, F_OK);
    }
    Inbound::restoreLog(directory, false, 0);
    for (const auto& [name, contents] : bad) writeFile(directory + "/" + name, contents);
    return status == 0 ? 0 : 1;
}

}  // namespace
}  // namespace kestin

int main(int argc, char** argv) {
    using namespace kestin;
    std::vector<std::string> args(argv + 1, argv + argc);
    Sizes sizes;
    if (args.size() == 3 && args[0] == "--run") return runOnce(args[1], args[2]);
    const bool smoke = std::find(args.begin(), args.end(), "--smoke") != args.end();
    const bool wallOnly = std::find(args.begin(), args.end(), "--wall") != args.end();
    if (smoke) sizes = Sizes{2000, 20, 2};

    const std::string directory = makeTempDirectory();
    Inbound made(directory, sizes);
    inbound = &made;
    installHost(directory);

    // The page cache warmed, the frames recorded, and every run checked: each
    // removes exactly the bad files.
    ticFilesMade = sizes.ticFiles;
    bool sound = viewingCycle() == 0 && made.removedTheBadOnes();
    made.restore();
    recordCycleFrames([&] { made.restore(); });
    sound = sound && plainLoop(directory) == sizes.ticFiles && made.removedTheBadOnes();
    made.restore();
    sound = sound && carefulLoop(directory, sizes.ticFiles) == sizes.ticFiles && made.removedTheBadOnes();
    made.restore();
    if (!sound) {
        std::fprintf(stderr, "cycle_bench: a run did not remove exactly the bad files\n");
        fs::remove_all(directory);
        return 1;
    }
    std::fprintf(stderr, "cycle_bench: %zu frames in a cycle\n", cycleFrames.frames.size());

    const std::string label = smoke ? "viewing cycle, 2,000 entries (20 TIC, 2 bad)"
                                    : "viewing cycle, 100,000 entries (1,000 TIC, 100 bad)";
    // The fastest repetition is the one the machine's other work disturbed least.
    auto fastest = [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); };
    using Bench = void (*)(benchmark::State&);
    const std::pair<const char*, Bench> benches[] = {
        {"BM_ViewingCycle", BM_ViewingCycle}, {"BM_CarefulLoop", BM_CarefulLoop}, {"BM_PlainLoop", BM_PlainLoop}};
    for (const auto& [name, function] : benches) {
        benchmark::RegisterBenchmark(name, function)
            ->Arg(0)
            ->Arg(1)
            ->Unit(benchmark::kMillisecond)
            ->ComputeStatistics("min", fastest);
    }
    std::vector<std::string> gbArgs = {argv[0]};
    if (smoke) {
        gbArgs.push_back("--benchmark_min_time=0");
    } else {
        gbArgs.push_back("--benchmark_repetitions=9");
        gbArgs.push_back("--benchmark_enable_random_interleaving=true");
        gbArgs.push_back("--benchmark_report_aggregates_only=true");
        gbArgs.push_back("--benchmark_min_time=1");
    }
    gbArgs.push_back("--benchmark_color=false");
    // Google Benchmark's own flags given on the command line come last and win.
    for (const std::string& a : args)
        if (a.rfind("--benchmark_", 0) == 0) gbArgs.push_back(a);
    std::vector<char*> gbArgv;
    for (std::string& a : gbArgs) gbArgv.push_back(a.data());
    int gbArgc = static_cast<int>(gbArgv.size());
    benchmark::Initialize(&gbArgc, gbArgv.data());
    TimesReporter reporter;
    // The usual report goes to standard error; standard output carries the rows.
    reporter.SetOutputStream(&std::cerr);
    reporter.SetErrorStream(&std::cerr);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    host.reset();

    using bench::fixed;
    int status = 0;
    const char* logStates[2] = {"KILLED.LOG absent", "KILLED.LOG present"};
    for (int log = 0; log < 2; ++log) {
        const std::string arg = "/" + std::to_string(log);
        const std::string ours = "BM_ViewingCycle" + arg, careful = "BM_CarefulLoop" + arg, plain = "BM_PlainLoop" + arg;
        if (reporter.fastest.count(ours) == 0 || reporter.fastest.count(careful) == 0 || reporter.fastest.count(plain) == 0) {
            status = 1;
            continue;
        }
        const double ratio = reporter.medians[ours] / reporter.medians[careful];
        bench::printRow({label + ", " + logStates[log] + ", wall time (medians; fastest " +
                             fixed(reporter.fastest[ours] / reporter.fastest[careful]) + ")",
                         "viewing loop", "careful loop (draws, fsync)", fixed(ratio), "<= 1.20",
                         bench::verdict(ratio <= 1.2, smoke)});
        bench::printRow({label + ", " + logStates[log] + ", wall time (medians)", "viewing loop",
                         "plain loop (no drawing, no fsync)", fixed(reporter.medians[ours] / reporter.medians[plain]), "-",
                         "n/a"});
    }

    const std::string self = fs::canonical("/proc/self/exe").string();
    if (wallOnly) {
        // Asked for the wall time alone.
    } else if (haveProgram("valgrind")) {
        std::map<std::string, std::optional<long long>> counts;
        for (const char* which : {"ours", "ours-log", "careful", "careful-log", "plain", "ours-without-screen"}) {
            const std::string w = which;
            const std::string function = w.starts_with("ours") ? "measuredViewingCycle"
                                         : w.starts_with("careful") ? "measuredCarefulLoop"
                                                                    : "measuredPlainLoop";
            counts[w] = callgrindInstructions(self, w, function, directory);
        }
        bool all = true;
        for (const auto& [which, count] : counts) all = all && count && *count > 0;
        if (all) {
            for (int log = 0; log < 2; ++log) {
                const long long ours = *counts[log == 0 ? "ours" : "ours-log"];
                const long long careful = *counts[log == 0 ? "careful" : "careful-log"];
                const double ratio = static_cast<double>(ours) / static_cast<double>(careful);
                bench::printRow({label + ", " + logStates[log] + ", instructions (callgrind)", grouped(ours),
                                 grouped(careful) + " (careful loop)", fixed(ratio), "<= 2.00",
                                 bench::verdict(ratio <= 2.0, smoke)});
            }
            const long long plain = *counts["plain"];
            bench::printRow({label + ", instructions, against the plain loop", grouped(*counts["ours"]),
                             grouped(plain) + " (plain loop)",
                             fixed(static_cast<double>(*counts["ours"]) / static_cast<double>(plain)), "-", "n/a"});
            bench::printRow({label + ", instructions, on a terminal without a screen (nothing rendered)",
                             grouped(*counts["ours-without-screen"]), grouped(plain) + " (plain loop)",
                             fixed(static_cast<double>(*counts["ours-without-screen"]) / static_cast<double>(plain)),
                             "-", "n/a"});
        } else {
            std::fprintf(stderr, "cycle_bench: callgrind gave no count\n");
            status = 1;
        }
    } else {
        bench::printRow({label + ", instructions (callgrind)", "valgrind not installed", "-", "-", "<= 2.00", "n/a"});
    }
    if (wallOnly) {
        // Asked for the wall time alone.
    } else if (haveProgram("strace") && std::system("strace -qq -o /dev/null true >/dev/null 2>&1") == 0) {
        std::optional<std::map<std::string, long>> ours = systemCalls(self, "ours", directory);
        std::optional<std::map<std::string, long>> careful = systemCalls(self, "careful", directory);
        if (ours && careful && (*careful)[""] > 0) {
            for (const auto& [name, count] : *ours) {
                if (!name.empty())
                    std::fprintf(stderr, "cycle_bench: %-16s ours %7ld  careful %7ld\n", name.c_str(), count,
                                 careful->count(name) ? careful->at(name) : 0L);
            }
            const double ratio = static_cast<double>((*ours)[""]) / static_cast<double>((*careful)[""]);
            bench::printRow({label + ", KILLED.LOG absent, system calls (strace)", grouped((*ours)[""]),
                             grouped((*careful)[""]) + " (careful loop)", fixed(ratio), "-", "n/a"});
        } else {
            std::fprintf(stderr, "cycle_bench: strace gave no count\n");
            status = 1;
        }
    } else {
        bench::printRow({label + ", system calls (strace)", "strace missing or not allowed", "-", "-", "-", "n/a"});
    }
    fs::remove_all(directory);
    return status;
}
