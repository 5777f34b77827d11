// The figures that need the whole program: the real kestin in a pseudo-terminal
// (the end-to-end harness, read back through libvterm), against small baseline
// programs run in the same harness.
//
//   process_bench waits     system calls during a 10-second timed wait and a
//                           10-second wait for a key (the program run under strace)
//   process_bench lengths   timed waits of 1, 2, 5 and 15 seconds against the
//                           tick arithmetic (18.2 Hz: 1193182/65536)
//   process_bench echo      key to echo during the line input, against a raw-mode
//                           echo loop (median of 1,000 keys)
//   process_bench start     exec to the last byte of the banner's first frame
//                           (the logo), against a C++ program linked with the
//                           same libraries that writes one line, and a C one
//   process_bench memory    peak resident memory over a cycle of 1,000 TIC files,
//                           against that C++ program
//   process_bench all       all of them; with --smoke each runs once on a tiny input
//
// Every scene lives in a temporary directory, made at the start and removed at
// the end: a KESTIN.CFG, a TIC directory, drive C mapped onto it.

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vterm.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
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

using bench::fixed;
using bench::printRow;

bool smoke = false;

/// One tick of the PC clock the timed waits count in.
constexpr double kTickSeconds = 65536.0 / 1193182.0;

/// The ticks a timed wait of `seconds` counts down: 18 a second and one more for
/// every fifth of a second left over, rounded to the nearest.
long ticksOf(long seconds) { return 18 * seconds + seconds / 5 + (seconds % 5 >= 3 ? 1 : 0); }

/// strace, when it is installed and may trace here (a container can forbid it).
std::optional<std::string> usableStrace() {
    std::optional<std::string> strace = programOnPath("strace");
    if (!strace) return std::nullopt;
    const std::string probe = *strace + " -qq -o /dev/null true >/dev/null 2>&1";
    if (std::system(probe.c_str()) != 0) return std::nullopt;
    return strace;
}

// ---- What /proc says about a process ----

/// Whether the process sleeps (state S): it waits for input or for time.
bool sleeping(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(in, line);
    const std::size_t close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'S';
}

/// The peak resident memory of a process, in kB (VmHWM), or -1.
long peakResidentKb(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    }
    return -1;
}

/// The resident memory of a process by what it maps, in kB, largest first:
/// where a peak goes.
std::string residentByMapping(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps");
    std::vector<std::pair<long, std::string>> sizes;
    std::string name;
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::string first;
        fields >> first;
        if (first == "Rss:") {
            long kb = 0;
            fields >> kb;
            auto it = std::find_if(sizes.begin(), sizes.end(), [&](const auto& e) { return e.second == name; });
            if (it == sizes.end()) sizes.emplace_back(kb, name);
            else it->first += kb;
        } else if (first.find('-') != std::string::npos && first.find(':') == std::string::npos) {
            std::string perms, offset, device, inode;
            name.clear();
            fields >> perms >> offset >> device >> inode >> name;
            if (name.empty()) name = "[anonymous]";
            name = name.substr(name.rfind('/') + 1);
        }
    }
    std::sort(sizes.rbegin(), sizes.rend());
    std::string out;
    for (const auto& [kb, what] : sizes)
        if (kb > 0) out += (out.empty() ? "" : ", ") + what + " " + std::to_string(kb);
    return out;
}

/// Pumps the session until the process sleeps; false after `limit`.
bool untilSleeping(PtySession& s, milliseconds limit = milliseconds(5000)) {
    const auto end = Clock::now() + limit;
    while (Clock::now() < end) {
        s.pump();
        if (sleeping(s.pid())) return true;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return false;
}

// ---- A node's tree for one run ----

struct SceneSettings {
    std::string delay = "3";
    std::string removeFlag = "N";
    int ticFiles = 0;
    int badFiles = 0;
};

class Scene {
public:
    explicit Scene(const SceneSettings& settings) {
        const std::string lines[] = {"BENCH OPERATOR", "", "C:", "C:", "C:\\TIC", "C:\\", settings.removeFlag, "",
                                     settings.delay, "EOF"};
        std::string config;
        for (const std::string& line : lines) config += line + "\r\n";
        writeBytes(dir_ / "KESTIN.CFG", config);
        fs::create_directory(dir_ / "TIC");
        const int badStep = settings.badFiles > 0 ? settings.ticFiles / settings.badFiles : 0;
        for (int i = 0; i < settings.ticFiles; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "T%07d.TIC", i);
            const bool bad = badStep > 0 && i % badStep == badStep / 2;
            writeBytes(dir_ / "TIC" / name, ticText(i, bad));
        }
    }

    PtyOptions options(std::vector<std::string> args, std::string program = {}) const {
        PtyOptions o;
        o.args = std::move(args);
        o.cwd = dir_.path().string();
        o.env = {"KESTIN_DRIVES=C=" + dir_.path().string()};
        o.program = program.empty() ? std::string(KESTIN_BENCH_PROGRAM) : std::move(program);
        return o;
    }

    fs::path path(std::string_view name) const { return dir_ / name; }

private:
    TempDir dir_;
};

// ---- System calls while waiting ----

struct TracedCall {
    double start = 0;
    std::string name;
    std::string args;
    double duration = 0;
};

/// The calls of a log written with strace -ttt -T.
std::vector<TracedCall> readTrace(const fs::path& log) {
    std::vector<TracedCall> calls;
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);) {
        const std::size_t space = line.find(' ');
        if (space == std::string::npos || line.compare(space + 1, 3, "---") == 0 ||
            line.compare(space + 1, 3, "+++") == 0)
            continue;
        const std::size_t paren = line.find('(', space);
        const std::size_t open = line.rfind('<');
        if (paren == std::string::npos) continue;
        TracedCall call;
        call.start = std::stod(line.substr(0, space));
        call.name = line.substr(space + 1, paren - space - 1);
        call.args = line.substr(paren + 1);
        if (open != std::string::npos && open > paren) call.duration = std::atof(line.c_str() + open + 1);
        calls.push_back(std::move(call));
    }
    return calls;
}

struct WaitCount {
    int calls = -1;
    std::string names;
};

/// The calls the wait after the frame showing `before` made, up to the frame
/// showing `after`: from the frame's write through the call that slept (with
/// the restoring of the signal mask and the reading of the key that woke it),
/// or, when nothing slept through most of the wait, every call in its span.
WaitCount countWait(const std::vector<TracedCall>& calls, std::string_view before, std::string_view after,
                    double waitSeconds) {
    WaitCount count;
    std::size_t frame = calls.size();
    for (std::size_t i = 0; i < calls.size() && frame == calls.size(); ++i) {
        if (calls[i].name == "write" && calls[i].args.find(before) != std::string::npos) frame = i;
    }
    if (frame == calls.size()) return count;
    const std::string tty = calls[frame].args.substr(0, calls[frame].args.find(','));
    std::size_t next = frame + 1;
    while (next < calls.size() && !(calls[next].name == "write" && calls[next].args.find(after) != std::string::npos))
        ++next;
    std::size_t slept = next;
    for (std::size_t i = frame + 1; i < next && slept == next; ++i) {
        if (calls[i].duration >= waitSeconds / 2) slept = i;
    }
    std::vector<std::string> names;
    if (slept < next) {
        for (std::size_t i = frame + 1; i <= slept; ++i) names.push_back(calls[i].name);
        // Then the waking up, and any further sleep before the wait's time is up.
        const double end = calls[frame].start + waitSeconds + kTickSeconds;
        for (std::size_t i = slept + 1; i < next; ++i) {
            // (The looks of the next screen's operations are polls with no time.)
            const bool sleep = calls[i].name == "ppoll" && calls[i].start < end;
            const bool wakeUp = calls[i].name == "rt_sigprocmask" ||
                                (calls[i].name == "read" && calls[i].args.rfind(tty + ",", 0) == 0);
            if (!sleep && !wakeUp) break;
            names.push_back(calls[i].name);
        }
    } else {
        for (std::size_t i = frame + 1; i < next && calls[i].start < calls[frame].start + waitSeconds; ++i)
            names.push_back(calls[i].name);
    }
    count.calls = static_cast<int>(names.size());
    for (const std::string& n : names) count.names += (count.names.empty() ? "" : ", ") + n;
    return count;
}

/// One run under strace: an empty TIC directory, so that the wait after the
/// header is followed at once by the end-of-run screen. For a key wait the pause
/// is 0 and a key comes after `waitSeconds`.
WaitCount traceWait(bool forKey, long waitSeconds, const std::string& strace) {
    SceneSettings settings;
    settings.delay = forKey ? "0" : std::to_string(waitSeconds);
    Scene scene(settings);
    const fs::path log = scene.path("trace.log");
    PtyOptions o = scene.options({"-o", log.string(), "-ttt", "-T", "-s", "256", KESTIN_BENCH_PROGRAM}, strace);
    PtySession s(o);
    if (!s.waitForText(4, "Tic Files Located", seconds(30))) return {};
    if (forKey) {
        untilSleeping(s);
        std::this_thread::sleep_for(seconds(waitSeconds));
        s.send("x");
    }
    if (s.waitForTextAnywhere("Thats All Today", seconds(waitSeconds + 30)) == 0) return {};
    untilSleeping(s);
    s.send(kF10);
    s.waitExit(seconds(10));
    return countWait(readTrace(log), "Tic Files Located", "Thats All Today", static_cast<double>(waitSeconds));
}

// ---- Timed-wait lengths ----

/// The length of the pause after the header, in ticks: from the header's
/// arrival to the end-of-run screen's.
std::optional<double> measureWait(PtySession& s, long waitSeconds) {
    if (!s.waitForText(4, "Tic Files Located", seconds(30))) return std::nullopt;
    const auto shown = Clock::now();
    if (s.waitForTextAnywhere("Thats All Today", seconds(waitSeconds + 30)) == 0) return std::nullopt;
    const double ticks = secondsSince(shown) / kTickSeconds;
    untilSleeping(s);
    s.send(kF10);
    s.waitExit(seconds(10));
    return ticks;
}

// ---- The figures ----

int runWaitsAndLengths(bool waits, bool lengths) {
    int status = 0;
    const std::optional<std::string> strace = usableStrace();
    const long waitSeconds = smoke ? 1 : 10;
    std::vector<long> lengthSeconds = smoke ? std::vector<long>{1} : std::vector<long>{1, 2, 5, 15};

    // All runs at once, each pumped by its own thread; every process is started
    // before any thread is.
    std::vector<std::unique_ptr<Scene>> scenes;
    std::vector<std::unique_ptr<PtySession>> sessions;
    std::vector<std::string> labels;
    if (lengths) {
        for (long n : lengthSeconds) {
            SceneSettings settings;
            settings.delay = std::to_string(n);
            scenes.push_back(std::make_unique<Scene>(settings));
            sessions.push_back(std::make_unique<PtySession>(scenes.back()->options({})));
            labels.push_back("timed-wait length for " + std::to_string(n) + " s, in ticks");
        }
        // The system lets a sleep end later, the longer it is, and later still
        // for a program that runs with a lower priority (nice).
        const std::optional<std::string> nice = programOnPath("nice");
        if (nice && !smoke) {
            const long n = lengthSeconds.back();
            SceneSettings settings;
            settings.delay = std::to_string(n);
            scenes.push_back(std::make_unique<Scene>(settings));
            sessions.push_back(
                std::make_unique<PtySession>(scenes.back()->options({"-n", "5", KESTIN_BENCH_PROGRAM}, *nice)));
            lengthSeconds.push_back(n);
            labels.push_back("timed-wait length for " + std::to_string(n) + " s, program run with nice 5, in ticks");
        }
    }
    std::vector<std::optional<double>> measured(sessions.size());
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < sessions.size(); ++i)
        threads.emplace_back([&, i] { measured[i] = measureWait(*sessions[i], lengthSeconds[i]); });
    WaitCount timed, key;
    if (waits && strace) {
        threads.emplace_back([&] { timed = traceWait(false, waitSeconds, *strace); });
        threads.emplace_back([&] { key = traceWait(true, waitSeconds, *strace); });
    }
    for (std::thread& t : threads) t.join();

    if (waits) {
        const std::string span = std::to_string(waitSeconds) + "-s ";
        if (!strace) {
            printRow({"system calls during a timed wait and a key wait", "strace missing or not allowed", "-", "-",
                      "<= 3", "n/a"});
        }
        for (const auto& [what, count] : {std::pair{"timed wait", timed}, std::pair{"wait for a key", key}}) {
            if (!strace) break;
            if (count.calls < 0) {
                std::fprintf(stderr, "process_bench: the %s could not be traced\n", what);
                status = 1;
                continue;
            }
            printRow({"system calls during a " + span + what + " (" + count.names + ")", std::to_string(count.calls),
                      "1 blocking call", std::to_string(count.calls), "<= 3",
                      bench::verdict(count.calls <= 3, smoke)});
        }
    }
    for (std::size_t i = 0; i < measured.size(); ++i) {
        const long ticks = ticksOf(lengthSeconds[i]);
        if (!measured[i]) {
            std::fprintf(stderr, "process_bench: the %ld-s wait could not be measured\n", lengthSeconds[i]);
            status = 1;
            continue;
        }
        const double off = *measured[i] - static_cast<double>(ticks);
        printRow({labels[i], fixed(*measured[i]), std::to_string(ticks) + " (tick arithmetic)",
                  fixed(*measured[i] / static_cast<double>(ticks), 4), "within 1 tick",
                  bench::verdict(off >= -1.0 && off <= 1.0, smoke)});
    }
    return status;
}

/// Sends one byte and waits for the terminal to answer; the seconds it took.
std::optional<double> keyToEcho(PtySession& s, std::string_view key) {
    if (!untilSleeping(s)) return std::nullopt;
    const std::size_t before = s.output().size();
    const auto sent = Clock::now();
    s.send(key);
    if (!s.waitFor([&] { return s.output().size() > before; }, seconds(5))) return std::nullopt;
    return secondsSince(sent);
}

int runEcho() {
    Scene scene({});
    PtySession ours(scene.options({"C"}));
    PtySession raw(scene.options({}, KESTIN_BENCH_ECHO_BASELINE));
    // The first question's prompt, waiting for the name.
    if (!ours.waitForText(1, "Your Name", seconds(10)) || !untilSleeping(ours)) {
        std::fprintf(stderr, "process_bench: the first question did not come\n");
        return 1;
    }
    const int keys = smoke ? 5 : 1000;
    std::vector<double> ourTimes, rawTimes;
    for (int i = 0; i < keys; ++i) {
        // Typed and taken back again, so that the line never fills.
        std::optional<double> a = keyToEcho(ours, "a");
        std::optional<double> b = keyToEcho(raw, "a");
        if (!a || !b || !keyToEcho(ours, "\x7f") || !keyToEcho(raw, "\x7f")) {
            std::fprintf(stderr, "process_bench: no echo after %d keys\n", i);
            return 1;
        }
        ourTimes.push_back(*a);
        rawTimes.push_back(*b);
    }
    const double ratio = bench::median(ourTimes) / bench::median(rawTimes);
    printRow({"key to echo in the line input, median of " + std::to_string(keys) + " keys", "line editor",
              "raw echo loop", fixed(ratio), "<= 2.00", bench::verdict(ratio <= 2.0, smoke)});
    return 0;
}

/// From starting the program to its first bytes on the terminal, in seconds;
/// also its peak memory then, in kB.
std::optional<std::pair<double, long>> startToFirstBytes(const PtyOptions& options) {
    const auto start = Clock::now();
    PtySession s(options);
    if (!s.waitFor([&] { return !s.output().empty(); }, seconds(10))) return std::nullopt;
    const double took = secondsSince(start);
    untilSleeping(s);
    std::fprintf(stderr, "process_bench: %s resident, kB: %s\n", fs::path(options.program).filename().c_str(),
                 residentByMapping(s.pid()).c_str());
    return std::pair{took, peakResidentKb(s.pid())};
}

/// A fresh pseudo-terminal whose screen is a libvterm screen read here and
/// nowhere else, with one program started in it. When `answers`, what the
/// emulator answers (the device attributes, the cursor position) goes back to
/// the program as from a real terminal; else the program's questions go
/// unanswered.
class LeanTerminal {
public:
    LeanTerminal(const PtyOptions& options, bool answers) : answers_{-1, answers} {
        winsize size{};
        size.ws_row = 25;
        size.ws_col = 80;
        std::vector<std::string> args = {options.program};
        args.insert(args.end(), options.args.begin(), options.args.end());
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        vt_ = vterm_new(size.ws_row, size.ws_col);
        vterm_set_utf8(vt_, 1);
        screen_ = vterm_obtain_screen(vt_);
        vterm_screen_reset(screen_, 1);
        started_ = Clock::now();
        pid_ = forkpty(&master_, nullptr, nullptr, &size);
        if (pid_ == 0) {
            // Only plain system calls and the environment between fork and exec.
            setenv("LC_ALL", "C.UTF-8", 1);
            setenv("TERM", options.term.c_str(), 1);
            for (const std::string& e : options.env) putenv(const_cast<char*>(e.c_str()));
            if (chdir(options.cwd.c_str()) != 0) _exit(126);
            execv(argv[0], argv.data());
            _exit(127);
        }
        answers_.master = master_;
        vterm_output_set_callback(
            vt_,
            [](const char* bytes, std::size_t length, void* user) {
                auto* to = static_cast<Answers*>(user);
                if (to->on && ::write(to->master, bytes, length) < 0) to->on = false;
            },
            &answers_);
    }
    ~LeanTerminal() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (master_ >= 0) close(master_);
        vterm_free(vt_);
    }
    LeanTerminal(const LeanTerminal&) = delete;
    LeanTerminal& operator=(const LeanTerminal&) = delete;

    bool started() const { return pid_ > 0; }
    Clock::time_point startedAt() const { return started_; }

    /// Reads until `condition` holds after a read; the moment it held, or
    /// nullopt when the program fell silent for 10 s or ended first.
    std::optional<Clock::time_point> until(const std::function<bool()>& condition) {
        for (;;) {
            if (condition()) return Clock::now();
            pollfd pfd{master_, POLLIN, 0};
            if (poll(&pfd, 1, 10000) != 1) return std::nullopt;
            char buffer[4096];
            const ssize_t n = ::read(master_, buffer, sizeof buffer);
            if (n <= 0) return std::nullopt;
            output_.append(buffer, static_cast<std::size_t>(n));
            vterm_input_write(vt_, buffer, static_cast<std::size_t>(n));
        }
    }

    const std::string& output() const { return output_; }

    /// The logo's panel: rows 9 to 13, columns 15 to 65, on light grey; its
    /// last cell is the last the banner's first frame draws.
    bool logoShown() const {
        VTermScreenCell cell{};
        vterm_screen_get_cell(screen_, VTermPos{12, 64}, &cell);
        return VTERM_COLOR_IS_INDEXED(&cell.bg) && !VTERM_COLOR_IS_DEFAULT_BG(&cell.bg) && cell.bg.indexed.idx == 7;
    }

private:
    struct Answers {
        int master;
        bool on;
    };
    Answers answers_;
    VTerm* vt_ = nullptr;
    VTermScreen* screen_ = nullptr;
    int master_ = -1;
    pid_t pid_ = -1;
    Clock::time_point started_;
    std::string output_;
};

/// What ends a start: the banner's first frame (the logo) fully shown, or the
/// one line a baseline program writes.
enum class Shown { Banner, Line };

/// From starting the program to the last byte of what it shows first, in seconds.
std::optional<double> startUntilShown(const PtyOptions& options, Shown what, bool answers) {
    LeanTerminal t(options, answers);
    if (!t.started()) return std::nullopt;
    std::optional<Clock::time_point> at = t.until([&] {
        return what == Shown::Banner ? t.logoShown() : t.output().find('\n') != std::string::npos;
    });
    if (!at) return std::nullopt;
    return std::chrono::duration<double>(*at - t.startedAt()).count();
}

/// The system calls a program makes from its start up to and including its
/// first write (the banner's first frame, the baseline's line), by name (the
/// key "" holding the total), strace -f following every thread; nullopt when
/// it could not be traced.
std::optional<std::map<std::string, long>> callsBeforeFirstWrite(const Scene& scene, const std::string& program,
                                                                 Shown what, const std::string& strace) {
    const fs::path log = scene.path("start-trace-" + fs::path(program).filename().string() + ".log");
    PtyOptions o = scene.options({"-f", "-qq", "-o", log.string(), program}, strace);
    {
        LeanTerminal t(o, true);
        if (!t.started()) return std::nullopt;
        if (!t.until([&] { return what == Shown::Banner ? t.logoShown() : t.output().find('\n') != std::string::npos; }))
            return std::nullopt;
    }
    std::ifstream in(log);
    std::map<std::string, long> calls;
    bool wrote = false;
    for (std::string line; !wrote && std::getline(in, line);) {
        // "PID name(args) = result"; a call strace saw resumed counts once.
        const std::size_t space = line.find(' ');
        const std::size_t paren = line.find('(');
        if (space == std::string::npos || paren == std::string::npos || paren < space) continue;
        if (line.find("resumed>") != std::string::npos) continue;
        std::string name = line.substr(space + 1, paren - space - 1);
        while (!name.empty() && name.front() == ' ') name.erase(0, 1);
        ++calls[name];
        ++calls[""];
        wrote = name == "write" || name == "writev";
    }
    fs::remove(log);
    if (!wrote) return std::nullopt;
    return calls;
}

int runStart() {
    Scene scene({});
    const int runs = smoke ? 2 : 200;
    const PtyOptions kestin = scene.options({});
    const PtyOptions cxx = scene.options({}, KESTIN_BENCH_LINE_BASELINE);
    const PtyOptions c = scene.options({}, KESTIN_BENCH_C_LINE_BASELINE);
    struct Series {
        const PtyOptions* options;
        Shown what;
        bool answers;
        std::vector<double> seconds;
    };
    std::vector<Series> series = {{&kestin, Shown::Banner, true, {}}, {&cxx, Shown::Line, true, {}},
                                  {&c, Shown::Line, true, {}}, {&kestin, Shown::Banner, false, {}},
                                  {&cxx, Shown::Line, false, {}}};
    for (int i = 0; i < runs; ++i) {
        // Taken in turns, so that the machine's moods fall on all alike.
        for (Series& one : series) {
            std::optional<double> took = startUntilShown(*one.options, one.what, one.answers);
            if (!took) {
                std::fprintf(stderr, "process_bench: a start showed nothing\n");
                return 1;
            }
            one.seconds.push_back(*took);
        }
    }
    auto ratio = [&](std::size_t a, std::size_t b) {
        return bench::median(series[a].seconds) / bench::median(series[b].seconds);
    };
    for (const Series& one : series)
        std::fprintf(stderr, "process_bench: %s %s: median %.0f us\n", one.options->program.c_str(),
                     one.answers ? "answering" : "silent", bench::median(one.seconds) * 1e6);
    const std::string starts = ", median of " + std::to_string(runs) + " starts";
    printRow({"start to banner (last byte of the logo's frame)" + starts, "kestin",
              "C++ program, same libraries, one line", fixed(ratio(0, 1)), "<= 1.25",
              bench::verdict(ratio(0, 1) <= 1.25, smoke)});
    printRow({"start to banner" + starts, "kestin", "C program, one line", fixed(ratio(0, 2)), "-", "n/a"});
    printRow({"start to banner on a terminal that answers no question" + starts, "kestin",
              "C++ program, same libraries, one line", fixed(ratio(3, 4)), "<= 1.25",
              bench::verdict(ratio(3, 4) <= 1.25, smoke)});
    printRow({"C++ program, same libraries, one line" + starts, "C++ program", "C program, one line",
              fixed(ratio(1, 2)), "-", "n/a"});
    if (const std::optional<std::string> strace = usableStrace()) {
        const auto ours = callsBeforeFirstWrite(scene, KESTIN_BENCH_PROGRAM, Shown::Banner, *strace);
        const auto cxxCalls = callsBeforeFirstWrite(scene, KESTIN_BENCH_LINE_BASELINE, Shown::Line, *strace);
        const auto cCalls = callsBeforeFirstWrite(scene, KESTIN_BENCH_C_LINE_BASELINE, Shown::Line, *strace);
        if (!ours || !cxxCalls || !cCalls) {
            std::fprintf(stderr, "process_bench: the start could not be traced\n");
            return 1;
        }
        std::map<std::string, long> names = *ours;
        names.insert(cxxCalls->begin(), cxxCalls->end());
        for (const auto& [name, count] : names) {
            if (name.empty()) continue;
            auto of = [&](const std::map<std::string, long>& calls) {
                const auto it = calls.find(name);
                return it == calls.end() ? 0L : it->second;
            };
            std::fprintf(stderr, "process_bench: before the first frame: %-16s kestin %3ld  C++ program %3ld\n",
                         name.c_str(), of(*ours), of(*cxxCalls));
        }
        const long total = ours->at("");
        printRow({"system calls from the start to the first frame's write (strace -f)", std::to_string(total),
                  std::to_string(cxxCalls->at("")) + " (C++ program, same libraries, to its line)",
                  fixed(static_cast<double>(total) / static_cast<double>(cxxCalls->at(""))), "-", "n/a"});
        printRow({"system calls from the start to the first write, the C program", std::to_string(cCalls->at("")),
                  "-", "-", "-", "n/a"});
    } else {
        printRow({"system calls from the start to the first frame's write", "strace missing or not allowed", "-", "-",
                  "-", "n/a"});
    }
    return 0;
}

int runMemory() {
    SceneSettings settings;
    settings.ticFiles = smoke ? 10 : 1000;
    settings.badFiles = smoke ? 1 : 100;
    settings.removeFlag = "Y";
    settings.delay = "0";  // every pause waits for a key: the cycle goes as fast as keys come
    Scene scene(settings);
    PtySession s(scene.options({}));
    // The banner's two timed waits end at a key as well.
    const auto limit = Clock::now() + seconds(smoke ? 60 : 600);
    while (s.findRow("Thats All Today") == 0) {
        if (Clock::now() > limit) {
            std::fprintf(stderr, "process_bench: the cycle did not end (%s)\n", s.rowText(7).c_str());
            return 1;
        }
        untilSleeping(s);
        const std::size_t before = s.output().size();
        s.send(" ");
        // A key that came before the wait began does not end it: then another.
        s.waitFor([&] { return s.output().size() > before; }, milliseconds(200));
    }
    untilSleeping(s);
    const long ours = peakResidentKb(s.pid());
    std::fprintf(stderr, "process_bench: kestin resident after the cycle, kB: %s\n", residentByMapping(s.pid()).c_str());
    s.send(kF10);
    s.waitExit(seconds(10));
    auto baseline = startToFirstBytes(scene.options({}, KESTIN_BENCH_LINE_BASELINE));
    if (ours <= 0 || !baseline || baseline->second <= 0) {
        std::fprintf(stderr, "process_bench: no memory figure\n");
        return 1;
    }
    const double ratio = static_cast<double>(ours) / static_cast<double>(baseline->second);
    printRow({"peak resident memory over a cycle of " + std::to_string(settings.ticFiles) + " TIC files, kB",
              std::to_string(ours), std::to_string(baseline->second), fixed(ratio), "<= 1.60",
              bench::verdict(ratio <= 1.6, smoke)});
    return 0;
}

}  // namespace
}  // namespace kestin

int main(int argc, char** argv) {
    using namespace kestin;
    std::vector<std::string> figures;
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        if (a == "--smoke") {
            smoke = true;
        } else {
            figures.emplace_back(a);
        }
    }
    if (figures.empty() || (figures.size() == 1 && figures[0] == "all"))
        figures = {"waits", "lengths", "echo", "start", "memory"};
    auto asked = [&](std::string_view f) { return std::find(figures.begin(), figures.end(), f) != figures.end(); };
    int status = 0;
    if (asked("waits") || asked("lengths")) status |= runWaitsAndLengths(asked("waits"), asked("lengths"));
    if (asked("echo")) status |= runEcho();
    if (asked("start")) status |= runStart();
    if (asked("memory")) status |= runMemory();
    return status;
}
