// The endurance run: the real program in automatic mode in a pseudo-terminal,
// pause 1, removal on, over a TIC directory of 50 files, for a number of
// minutes, while new TIC files arrive the way a tosser delivers them (written
// under a dot name, then renamed into place). Nothing here ever deletes a TIC
// file: a deletion racing the viewer would end it with "File not found".
//
// At every end-of-run screen the driver notes the program's open descriptors
// and resident memory; at the end it presses F10 and checks:
//   - the program never ended by itself (no crash, no failure report);
//   - the descriptors at the last end-of-run screen equal those at the first
//     end-of-run screen after the first minute;
//   - resident memory grew by at most 64 KiB between those two screens;
//   - only TIC files with a bad description were deleted, and each deletion
//     has its line in KILLED.LOG;
//   - F10 leads to the exit screen and exit code 0.
//
//   kestin_endurance PROGRAM [MINUTES]
//
// Prints the figures and exits with 0 when every check held, 1 otherwise.

#include <sys/types.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "tests/e2e/pty_harness.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kStartFiles = 50;
constexpr int kStartBadEvery = 5;        // every fifth file of the start has a bad description
constexpr auto kArrivalEvery = 5s;       // the tosser's pace
constexpr int kArrivalBadEvery = 4;      // every fourth new file is bad
constexpr long kRssSlackKiB = 64;
constexpr std::string_view kF10 = "\x1b[21~";   // F10 as xterm sends it

void writeFile(const fs::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("cannot write " + path.string());
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

/// A TIC file as a tosser leaves it; a bad one's description starts with the
/// single top-left corner, which gives exactly one hit and one log line.
std::string ticText(int number, bool bad) {
    char file[32];
    std::snprintf(file, sizeof file, "FILE%04d.ZIP", number);
    std::string desc = bad ? "Desc \xDA\xC4\xC4\xC4\xBF boxed advert" : "Desc Nodelist difference";
    return "Area NODEDIFF\r\nOrigin 2:2411/300\r\nFrom 2:2411/300\r\nFile " + std::string(file) + "\r\n" + desc +
           "\r\nLDesc Weekly difference\r\nSize 18764\r\nCrc 7C03A19E\r\nPath 2:2411/300\r\nSeenby 2:2411/300\r\n";
}

std::optional<long> openDescriptors(pid_t pid) {
    std::error_code error;
    long count = 0;
    for (fs::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", error), end; !error && it != end;
         it.increment(error)) {
        ++count;
    }
    if (error) return std::nullopt;
    return count;
}

std::optional<long> residentKiB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    }
    return std::nullopt;
}

struct Sample {
    double minute = 0;
    long descriptors = 0;
    long rssKiB = 0;
};

/// The run's TIC directory and what the driver put in it.
class Inbound {
public:
    explicit Inbound(fs::path dir) : dir_(std::move(dir)) {}

    void deliver(bool bad, bool throughDotName) {
        ++count_;
        char name[32];
        std::snprintf(name, sizeof name, "T%07d.TIC", count_ % 10000000);
        const std::string text = ticText(count_, bad);
        if (throughDotName) {
            const fs::path partial = dir_ / ("." + std::string(name) + ".part");
            writeFile(partial, text);
            fs::rename(partial, dir_ / name);
        } else {
            writeFile(dir_ / name, text);
        }
        (bad ? bad_ : good_).insert(name);
    }

    const std::set<std::string>& good() const { return good_; }
    const std::set<std::string>& bad() const { return bad_; }
    int delivered() const { return count_; }

private:
    fs::path dir_;
    int count_ = 0;
    std::set<std::string> good_;
    std::set<std::string> bad_;
};

int run(const std::string& program, double minutes) {
    std::string pattern = (fs::temp_directory_path() / "kestin-endurance-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot create a temporary directory");
    const fs::path root = fs::canonical(pattern);
    const fs::path tic = root / "TIC";
    fs::create_directory(tic);
    writeFile(root / "KESTIN.CFG", "ENDURANCE\r\n\r\nD:\r\nD:\r\nD:\\TIC\r\nD:\\\r\nY\r\n\r\n1\r\nEOF\r\n");
    Inbound inbound(tic);
    for (int i = 1; i <= kStartFiles; ++i) inbound.deliver(i % kStartBadEvery == 0, false);

    kestin::e2e::PtyOptions options;
    options.program = program;
    options.cwd = root.string();
    options.env = {"KESTIN_DRIVES=D=" + root.string()};
    kestin::e2e::PtySession session(options);
    const pid_t pid = session.pid();

    const auto start = Clock::now();
    const auto deadline = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(minutes * 60));
    auto nextArrival = start + kArrivalEvery;
    auto minuteOf = [&](Clock::time_point t) { return std::chrono::duration<double>(t - start).count() / 60.0; };

    std::vector<Sample> samples;
    long fewestDescriptors = -1, mostDescriptors = -1;
    bool endScreenShown = false;
    int arrivals = 0;
    std::optional<int> endedEarly;
    while (Clock::now() < deadline) {
        if (auto code = session.waitExit(200ms)) {
            endedEarly = code;
            break;
        }
        const auto now = Clock::now();
        if (now >= nextArrival) {
            ++arrivals;
            inbound.deliver(arrivals % kArrivalBadEvery == 0, true);
            nextArrival += kArrivalEvery;
        }
        if (auto fds = openDescriptors(pid)) {
            if (fewestDescriptors < 0 || *fds < fewestDescriptors) fewestDescriptors = *fds;
            if (*fds > mostDescriptors) mostDescriptors = *fds;
        }
        // The end-of-run screen: the search is over and every file closed, the
        // same moment in every cycle.
        const bool atEnd = session.rowText(1).find("Thats All Today") != std::string::npos;
        if (atEnd && !endScreenShown) {
            const auto fds = openDescriptors(pid);
            const auto rss = residentKiB(pid);
            if (fds && rss) {
                samples.push_back({minuteOf(now), *fds, *rss});
                std::printf("cycle %zu ended at minute %.1f: %ld descriptors, %ld KiB resident\n", samples.size(),
                            samples.back().minute, *fds, *rss);
                std::fflush(stdout);
            }
        }
        endScreenShown = atEnd;
    }

    bool ok = true;
    std::optional<int> exitCode = endedEarly;
    bool exitScreen = false;
    if (endedEarly) {
        ok = false;
        std::printf("FAIL: the program ended by itself with exit code %d at minute %.1f\n", *endedEarly,
                    minuteOf(Clock::now()));
        for (int row = 1; row <= 25; ++row) std::printf("  %02d|%s\n", row, session.rowText(row).c_str());
    } else {
        // F10 may come during a banner's first second, which does not take it:
        // press it again until the exit screen is up.
        const auto giveUp = Clock::now() + 30s;
        while (!exitCode && Clock::now() < giveUp) {
            session.send(kF10);
            exitCode = session.waitExit(1s);
        }
        exitScreen = session.rowText(1).find("Thanks for using Kestin!") != std::string::npos;
    }

    // The first end-of-run screen after the first minute, and the last one.
    const Sample* first = nullptr;
    for (const Sample& s : samples) {
        if (s.minute >= 1.0) {
            first = &s;
            break;
        }
    }
    const Sample* last = samples.empty() ? nullptr : &samples.back();

    const std::string log = readFile(tic / "KILLED.LOG");
    std::multiset<std::string> logged;
    for (std::size_t at = 0; at < log.size();) {
        std::size_t end = log.find("\r\n", at);
        if (end == std::string::npos) end = log.size();
        logged.insert(log.substr(at, end - at));
        at = end + 2;
    }
    int goodDeleted = 0, badDeleted = 0, badDeletedWithoutLine = 0, loggedNotDeleted = 0, strayLines = 0;
    for (const std::string& name : inbound.good()) {
        if (!fs::exists(tic / name)) ++goodDeleted;
    }
    for (const std::string& name : inbound.bad()) {
        const std::size_t lines = logged.count(name + " Was Removed");
        if (fs::exists(tic / name)) {
            // F10 during the message's wait: logged, not deleted.
            if (lines != 0) ++loggedNotDeleted;
            continue;
        }
        ++badDeleted;
        if (lines != 1) ++badDeletedWithoutLine;
    }
    for (const std::string& line : logged) {
        const std::string_view text(line);
        const std::string name(text.substr(0, text.find(' ')));
        if (!inbound.bad().contains(name) || line != name + " Was Removed") ++strayLines;
    }

    std::printf("\nminutes run: %.1f; TIC files delivered: %d (%zu bad), %d of them during the run\n", minutes,
                inbound.delivered(), inbound.bad().size(), arrivals);
    std::printf("cycles ended: %zu\n", samples.size());
    std::printf("descriptors seen at any moment: %ld to %ld\n", fewestDescriptors, mostDescriptors);
    if (first != nullptr && last != nullptr && last != first) {
        std::printf("descriptors at the end of a cycle: %ld after the first minute (minute %.1f), %ld at the end "
                    "(minute %.1f)\n",
                    first->descriptors, first->minute, last->descriptors, last->minute);
        std::printf("resident memory: %ld KiB after the first minute, %ld KiB at the end: grown by %ld KiB\n",
                    first->rssKiB, last->rssKiB, last->rssKiB - first->rssKiB);
        if (last->descriptors != first->descriptors) {
            ok = false;
            std::printf("FAIL: the open descriptors changed\n");
        }
        if (last->rssKiB - first->rssKiB > kRssSlackKiB) {
            ok = false;
            std::printf("FAIL: resident memory grew by more than %ld KiB\n", kRssSlackKiB);
        }
    } else {
        ok = false;
        std::printf("FAIL: fewer than two cycles ended after the first minute: nothing to compare\n");
    }
    std::printf("deleted: %d bad TIC files, %d good ones; KILLED.LOG lines: %zu; deletions without their line: %d; "
                "lines of other files: %d; logged and left by the exit key: %d\n",
                badDeleted, goodDeleted, logged.size(), badDeletedWithoutLine, strayLines, loggedNotDeleted);
    if (goodDeleted != 0 || badDeletedWithoutLine != 0 || strayLines != 0 || loggedNotDeleted > 1 ||
        logged.size() != static_cast<std::size_t>(badDeleted + loggedNotDeleted)) {
        ok = false;
        std::printf("FAIL: the deletions and the log do not agree\n");
    }
    if (!endedEarly) {
        std::printf("after F10: exit screen %s, exit code %s\n", exitScreen ? "shown" : "NOT shown",
                    exitCode ? std::to_string(*exitCode).c_str() : "none (still running)");
        if (!exitScreen || exitCode != 0) ok = false;
    }
    std::printf("%s\n", ok ? "PASS" : "FAIL");

    std::error_code ignored;
    fs::remove_all(root, ignored);
    return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: %s PROGRAM [MINUTES]\n", argv[0]);
        return 2;
    }
    const double minutes = argc == 3 ? std::strtod(argv[2], nullptr) : 10.0;
    if (!(minutes > 0)) {
        std::fprintf(stderr, "MINUTES must be a positive number\n");
        return 2;
    }
    try {
        return run(argv[1], minutes);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "endurance: %s\n", e.what());
        return 2;
    }
}
