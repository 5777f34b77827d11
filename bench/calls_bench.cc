// System calls per step of a viewing cycle, and the stalls a person could
// notice: the real kestin in a pseudo-terminal (the end-to-end harness).
//
//   calls_bench steps    system calls of each kind of step of an automatic cycle
//                        (a TIC file shown; a file filtered with nothing to log;
//                        a removal with its log line), counted by strace over
//                        whole runs and taken as the difference of a run of 15
//                        files and one of 5, against the calls a careful program
//                        makes for the same step
//   calls_bench stalls   the exit of the help screen and the first screen after
//                        a batch file, on a terminal that answers questions and
//                        on one that answers none, against the start to the
//                        first frame (medians)
//   calls_bench all      both; --smoke runs each once on a tiny input
//   --program PATH       measures another build of the program
//   --syslog-probe N     sends N lines to the system log as the program does
//                        (what the count of syslog(3)'s calls runs under strace)
//
// Every scene lives in a temporary directory, removed at the end.

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench/bench_process.h"
#include "bench/bench_report.h"
#include "tests/e2e/pty_harness.h"
#include "tests/support/temp_dir.h"

namespace kestin {
namespace {

namespace fs = std::filesystem;
using e2e::PtyOptions;
using e2e::PtySession;
using std::chrono::milliseconds;
using std::chrono::seconds;
using bench::Clock;
using bench::kF10;
using bench::programOnPath;
using bench::secondsSince;
using bench::ticText;

bool smoke = false;
std::string program = KESTIN_BENCH_PROGRAM;


/// A node: KESTIN.CFG (drive C mapped onto the directory), a TIC directory with
/// `files` TIC files, all bad or all good, and an empty KILLED.LOG.
class Scene {
public:
    Scene(int files, bool bad, std::string_view removeFlag, std::string_view batch = "",
          std::string_view delay = "1") {
        const std::string lines[] = {"BENCH OPERATOR", "",          "C:", "C:", "C:\\TIC", "C:\\", std::string(removeFlag),
                                     std::string(batch), std::string(delay), "EOF"};
        std::string config;
        for (const std::string& line : lines) config += line + "\r\n";
        writeBytes(dir_ / "KESTIN.CFG", config);
        fs::create_directory(dir_ / "TIC");
        writeBytes(dir_ / "TIC" / "KILLED.LOG", "");
        for (int i = 0; i < files; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "T%07d.TIC", i);
            writeBytes(dir_ / "TIC" / name, ticText(i, bad));
        }
    }

    PtyOptions options(std::vector<std::string> args, std::string run = {}) const {
        PtyOptions o;
        o.args = std::move(args);
        o.cwd = dir_.path().string();
        o.env = {"KESTIN_DRIVES=C=" + dir_.path().string()};
        o.program = run.empty() ? program : std::move(run);
        return o;
    }
    fs::path path(std::string_view name) const { return dir_ / name; }

private:
    TempDir dir_;
};

// ---- System calls per step ----

/// The calls of one whole run by name, from strace -c's summary.
using CallCounts = std::map<std::string, long>;

CallCounts readSummary(const fs::path& log) {
    CallCounts counts;
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::vector<std::string> f;
        for (std::string w; fields >> w;) f.push_back(w);
        // % time, seconds, usecs/call, calls, [errors,] name
        if (f.size() < 5 || f[0].find_first_not_of("0123456789.") != std::string::npos) continue;
        counts[f.back()] = std::atol(f[3].c_str());
    }
    return counts;
}

/// One automatic cycle under strace, ended by F10 at the end-of-run screen.
std::optional<CallCounts> traceCycle(int files, bool bad, std::string_view removeFlag, const std::string& strace) {
    Scene scene(files, bad, removeFlag);
    const fs::path log = scene.path("summary.log");
    PtySession s(scene.options({"-c", "-o", log.string(), program}, strace));
    const auto limit = seconds(30 + files * 4);
    if (s.waitForTextAnywhere("Thats All Today", limit) == 0) return std::nullopt;
    s.send(kF10);
    if (!s.waitExit(seconds(10))) return std::nullopt;
    return readSummary(log);
}

struct Step {
    std::string name;
    /// The calls a careful program makes for the step, by name.
    std::vector<std::string> minimum;
};

/// Sends `lines` lines to the system log through syslog(3), opened as the
/// program opens it (with the process id): what --syslog-probe runs.
int sendSystemLogLines(int lines) {
    openlog("calls_bench", LOG_PID, LOG_USER);
    for (int i = 0; i < lines; ++i) syslog(LOG_DEBUG, "%s", "calls_bench: the calls of one line, counted");
    closelog();
    return 0;
}

/// The calls syslog(3) makes for one line on this machine, by name (they
/// depend on whether a log daemon listens): the difference of three lines and
/// one, halved, each sent by this program under strace -c.
std::optional<std::vector<std::string>> systemLogLineCalls(const std::string& strace) {
    char self[4096];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) return std::nullopt;
    self[length] = 0;
    const TempDir dir;
    CallCounts counts[2];
    const int lines[2] = {1, 3};
    for (int i = 0; i < 2; ++i) {
        const fs::path log = dir / ("probe" + std::to_string(i) + ".log");
        const std::string command = strace + " -c -o '" + log.string() + "' '" + self + "' --syslog-probe " +
                                    std::to_string(lines[i]) + " >/dev/null 2>&1";
        if (std::system(command.c_str()) != 0) return std::nullopt;
        counts[i] = readSummary(log);
    }
    std::vector<std::string> calls;
    for (const auto& [name, n] : counts[1]) {
        if (name == "total") continue;
        const auto it = counts[0].find(name);
        const long each = (n - (it == counts[0].end() ? 0 : it->second)) / 2;
        for (long k = 0; k < each; ++k) calls.push_back(name + " (the system log's line)");
    }
    return calls;
}

long totalOf(const CallCounts& c) {
    long total = 0;
    for (const auto& [name, n] : c) {
        if (name != "total") total += n;
    }
    return total;
}

/// "name n, ..." of the calls that differ between two runs, per file.
std::string differenceText(const CallCounts& more, const CallCounts& fewer, int files) {
    std::string text;
    for (const auto& [name, n] : more) {
        if (name == "total") continue;
        const auto it = fewer.find(name);
        const long d = n - (it == fewer.end() ? 0 : it->second);
        if (d == 0) continue;
        text += (text.empty() ? "" : ", ") + name + " " + bench::fixed(static_cast<double>(d) / files, 1);
    }
    return text;
}

int runSteps() {
    std::optional<std::string> strace = programOnPath("strace");
    // A container may forbid tracing.
    if (strace && std::system((*strace + " -qq -o /dev/null true >/dev/null 2>&1").c_str()) != 0) strace.reset();
    if (!strace) {
        bench::printRow({"system calls per step", "strace missing or not allowed", "-", "-", "<= 2.00", "n/a"});
        return 0;
    }
    const int few = smoke ? 1 : 5;
    const int many = smoke ? 2 : 15;
    struct Run {
        bool bad;
        std::string_view removeFlag;
        int files;
        std::optional<CallCounts> counts;
    };
    std::vector<Run> runs = {{false, "N", few, {}}, {false, "N", many, {}}, {false, "Y", few, {}},
                             {false, "Y", many, {}}, {true, "Y", few, {}},  {true, "Y", many, {}}};
    std::vector<std::thread> threads;
    for (Run& r : runs) threads.emplace_back([&r, &strace] { r.counts = traceCycle(r.files, r.bad, r.removeFlag, *strace); });
    for (std::thread& t : threads) t.join();
    for (const Run& r : runs) {
        if (!r.counts) {
            std::fprintf(stderr, "calls_bench: a cycle could not be traced\n");
            return 1;
        }
    }
    const int files = many - few;
    auto perFile = [&](const Run& more, const Run& fewer) {
        return static_cast<double>(totalOf(*more.counts) - totalOf(*fewer.counts)) / files;
    };
    const double shown = perFile(runs[1], runs[0]);
    const double filteredAll = perFile(runs[3], runs[2]);
    const double removedAll = perFile(runs[5], runs[4]);
    const std::optional<std::vector<std::string>> systemLogLine = systemLogLineCalls(*strace);
    if (!systemLogLine) {
        std::fprintf(stderr, "calls_bench: the system log's calls could not be counted\n");
        return 1;
    }
    // The careful program closes a good file at once, and keeps a bad one
    // open (its lock let go) until it is deleted, so that no other file can
    // take its inode meanwhile; the log's length is taken under its lock.
    Step steps[] = {
        {"a TIC file shown (removal off)",
         {"newfstatat (the search's look)", "openat", "flock", "fstat", "read", "close", "write (the frame)",
          "ppoll (the pause)"}},
        {"a TIC file filtered, nothing to log (the log's open)",
         {"newfstatat (no-follow look)", "openat", "flock", "fstat (under the lock)", "close"}},
        {"a removal with its log line",
         {"flock (the kept file's lock let go)", "pread (the log's tail)", "pwrite", "fsync", "write (the message)",
          "ppoll (its pause)", "newfstatat (the deletion's look, device and inode)", "unlinkat"}},
    };
    steps[2].minimum.insert(steps[2].minimum.end(), systemLogLine->begin(), systemLogLine->end());
    const double ours[] = {shown, filteredAll - shown, removedAll - filteredAll};
    const std::string detail[] = {differenceText(*runs[1].counts, *runs[0].counts, files),
                                  differenceText(*runs[3].counts, *runs[2].counts, files),
                                  differenceText(*runs[5].counts, *runs[4].counts, files)};
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        const double minimum = static_cast<double>(steps[i].minimum.size());
        std::fprintf(stderr, "calls_bench: %s, per file: %s\n", steps[i].name.c_str(), detail[i].c_str());
        std::string careful;
        for (const std::string& call : steps[i].minimum) careful += (careful.empty() ? "" : ", ") + call;
        std::fprintf(stderr, "calls_bench: %s, the careful program: %s\n", steps[i].name.c_str(), careful.c_str());
        bench::printRow({"system calls for " + steps[i].name + ", per file (strace, " + std::to_string(files) +
                             " files)",
                         bench::fixed(ours[i], 1), bench::fixed(minimum, 0) + " (careful program)",
                         bench::fixed(ours[i] / minimum), "<= 2.00", bench::verdict(ours[i] / minimum <= 2.0, smoke)});
    }
    return 0;
}

// ---- Stalls ----

/// The program on a bare pseudo-terminal that this process reads with no
/// delay of its own; as a terminal that answers, it replies to the device
/// attributes and cursor questions the moment they arrive.
class RawRun {
public:
    RawRun(const Scene& scene, std::vector<std::string> args, bool answers) : answers_(answers) {
        winsize size{};
        size.ws_row = 25;
        size.ws_col = 80;
        std::vector<std::string> argv = {program};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<char*> pointers;
        for (std::string& a : argv) pointers.push_back(a.data());
        pointers.push_back(nullptr);
        const PtyOptions o = scene.options({});
        started_ = Clock::now();
        pid_ = forkpty(&master_, nullptr, nullptr, &size);
        if (pid_ == 0) {
            // Only plain system calls and the environment between fork and exec.
            setenv("LC_ALL", "C.UTF-8", 1);
            setenv("TERM", "xterm-256color", 1);
            for (const std::string& e : o.env) putenv(const_cast<char*>(e.c_str()));
            if (chdir(o.cwd.c_str()) != 0) _exit(126);
            execv(pointers[0], pointers.data());
            _exit(127);
        }
    }
    ~RawRun() {
        if (pid_ > 0 && !reaped_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (master_ >= 0) close(master_);
    }
    RawRun(const RawRun&) = delete;
    RawRun& operator=(const RawRun&) = delete;

    /// Reads until `text` has come after `from` (or the terminal is gone):
    /// the seconds since the start, or nullopt.
    std::optional<double> until(std::string_view text, std::size_t from = 0, double limit = 20) {
        while (out_.find(text, from) == std::string::npos) {
            if (!readOnce(limit)) return std::nullopt;
        }
        return secondsSince(started_);
    }
    /// Reads until the program has ended: the seconds since the start.
    std::optional<double> untilExit(double limit = 20) {
        while (!gone_) {
            if (!readOnce(limit)) break;
        }
        if (waitpid(pid_, nullptr, 0) != pid_) return std::nullopt;
        reaped_ = true;
        return secondsSince(started_);
    }
    /// Reads what comes within `span` seconds.
    void pumpFor(double span) {
        const auto end = Clock::now() + std::chrono::duration<double>(span);
        while (!gone_) {
            const double left = std::chrono::duration<double>(end - Clock::now()).count();
            if (left <= 0) return;
            pollfd pfd{master_, POLLIN, 0};
            if (poll(&pfd, 1, static_cast<int>(left * 1000) + 1) <= 0) return;
            readOnce(1e9);
        }
    }
    /// When the byte at `offset` arrived, in seconds since the start.
    double arrivalOf(std::size_t offset) const {
        for (const auto& [end, at] : arrivals_) {
            if (end > offset) return at;
        }
        return secondsSince(started_);
    }
    void send(std::string_view bytes) { [[maybe_unused]] ssize_t n = ::write(master_, bytes.data(), bytes.size()); }
    const std::string& output() const { return out_; }

private:
    bool readOnce(double limit) {
        const double left = limit - secondsSince(started_);
        if (left <= 0 || gone_) return false;
        pollfd pfd{master_, POLLIN, 0};
        if (poll(&pfd, 1, static_cast<int>(left * 1000) + 1) <= 0) return false;
        char buf[4096];
        const ssize_t n = ::read(master_, buf, sizeof buf);
        if (n <= 0) {
            gone_ = true;
            return true;
        }
        const std::size_t before = out_.size() > 8 ? out_.size() - 8 : 0;
        out_.append(buf, static_cast<std::size_t>(n));
        arrivals_.emplace_back(out_.size(), secondsSince(started_));
        if (answers_) {
            for (std::size_t at = out_.find("\x1b[", before); at != std::string::npos; at = out_.find("\x1b[", at + 1)) {
                if (at < answered_) continue;
                if (out_.compare(at, 3, "\x1b[c") == 0) {
                    send("\x1b[?62;22c");
                    answered_ = at + 3;
                } else if (out_.compare(at, 4, "\x1b[6n") == 0) {
                    send("\x1b[1;1R");
                    answered_ = at + 4;
                }
            }
        }
        return true;
    }

    bool answers_;
    Clock::time_point started_;
    pid_t pid_ = -1;
    int master_ = -1;
    std::string out_;
    std::size_t answered_ = 0;
    std::vector<std::pair<std::size_t, double>> arrivals_;
    bool gone_ = false;
    bool reaped_ = false;
};

/// The banner's first frame: its logo's first box corner.
constexpr std::string_view kLogoCorner = "\u250c";

/// From the start to the banner's first frame.
std::optional<double> startToFirstFrame(const Scene& scene) {
    RawRun run(scene, {}, true);
    return run.until(kLogoCorner);
}

/// From the start to the exit of the help screen.
std::optional<double> helpExit(const Scene& scene, bool answers) {
    RawRun run(scene, {"?"}, answers);
    return run.untilExit();
}

/// From the batch file's last output to the next screen (the TIC file's).
std::optional<double> screenAfterCommand(const Scene& scene, bool answers) {
    RawRun run(scene, {}, answers);
    // Keys end the banner's waits.
    const auto limit = Clock::now() + seconds(20);
    while (run.output().find("BATCH-END") == std::string::npos && Clock::now() < limit) {
        run.send("x");
        run.pumpFor(0.02);
    }
    const std::size_t marker = run.output().find("BATCH-END");
    if (marker == std::string::npos || !run.until("CURRENT TIC FILE", marker)) return std::nullopt;
    const double took = run.arrivalOf(run.output().find("CURRENT TIC FILE", marker)) - run.arrivalOf(marker);
    run.send(kF10);
    run.untilExit();
    return took;
}

int runStalls() {
    Scene scene(1, false, "N", "BATCH.SH", "0");
    writeBytes(scene.path("BATCH.SH"), "printf 'BATCH-END'\n");
    const int runs = smoke ? 1 : 15;
    std::vector<double> start, helpAnswering, helpSilent, afterAnswering, afterSilent;
    for (int i = 0; i < runs; ++i) {
        // Taken in turns, so that the machine's moods fall on all alike.
        auto a = startToFirstFrame(scene);
        auto b = helpExit(scene, true);
        auto c = helpExit(scene, false);
        auto d = screenAfterCommand(scene, true);
        auto e = screenAfterCommand(scene, false);
        if (!a || !b || !c || !d || !e) {
            std::fprintf(stderr, "calls_bench: a run did not come to its end\n");
            return 1;
        }
        start.push_back(*a);
        helpAnswering.push_back(*b);
        helpSilent.push_back(*c);
        afterAnswering.push_back(*d);
        afterSilent.push_back(*e);
    }
    const double base = bench::median(start);
    const struct {
        const char* figure;
        const std::vector<double>& times;
    } figures[] = {
        {"exit of the help screen, terminal that answers", helpAnswering},
        {"exit of the help screen, terminal that answers no question", helpSilent},
        {"first screen after a batch file, terminal that answers", afterAnswering},
        {"first screen after a batch file, terminal that answers no question", afterSilent},
    };
    for (const auto& f : figures) {
        const double ratio = bench::median(f.times) / base;
        bench::printRow({std::string(f.figure) + ", median of " + std::to_string(runs), "kestin",
                         "start to first frame", bench::fixed(ratio), "<= 2.00", bench::verdict(ratio <= 2.0, smoke)});
    }
    return 0;
}

}  // namespace
}  // namespace kestin

int main(int argc, char** argv) {
    using namespace kestin;
    std::vector<std::string> figures;
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        if (a == "--syslog-probe" && i + 1 < argc) {
            return sendSystemLogLines(std::atoi(argv[i + 1]));
        } else if (a == "--smoke") {
            smoke = true;
        } else if (a == "--program" && i + 1 < argc) {
            program = argv[++i];
        } else {
            figures.emplace_back(a);
        }
    }
    if (figures.empty() || (figures.size() == 1 && figures[0] == "all")) figures = {"steps", "stalls"};
    auto asked = [&](std::string_view f) { return std::find(figures.begin(), figures.end(), f) != figures.end(); };
    int status = 0;
    if (asked("steps")) status |= runSteps();
    if (asked("stalls")) status |= runStalls();
    return status;
}
