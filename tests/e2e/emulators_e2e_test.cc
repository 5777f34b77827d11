// The terminal after a batch file, in each terminal emulator an operator runs
// the program in: libvterm (as every other end-to-end test), tmux and GNU
// screen, each started here on a server or session of its own. The batch file
// leaves the emulator in modes of its own; the screen and the shell's prompt
// after the program are read back cell by cell. An emulator that is not
// installed is skipped.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/e2e/e2e_common.h"
#include "tests/e2e/pty_harness.h"
#include "tests/support/temp_dir.h"

namespace kestin::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// GNU screen's detached sessions are 24 rows high: every emulator gets that.
constexpr int kRows = 24;
constexpr int kColumns = 80;
constexpr std::string_view kShellPrompt = "PROMPT>";

/// Runs `argv` (found on PATH), with `env` ("NAME=VALUE") added; its standard
/// output, or nullopt when it could not run or failed.
std::optional<std::string> run(const std::vector<std::string>& argv, const std::vector<std::string>& env = {}) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return std::nullopt;
    pid_t pid = fork();
    if (pid < 0) return std::nullopt;
    if (pid == 0) {
        dup2(out[1], 1);
        int null = open("/dev/null", O_RDWR);
        if (null >= 0) {
            dup2(null, 0);
            dup2(null, 2);
        }
        for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    close(out[1]);
    std::string text;
    char buf[4096];
    for (;;) {
        ssize_t n = read(out[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buf, static_cast<std::size_t>(n));
    }
    close(out[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return text;
}

bool installed(const std::string& program) {
    return run({"sh", "-c", "command -v " + program}).has_value();
}

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> rows;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        line.erase(line.find_last_not_of(' ') + 1);
        rows.push_back(line);
    }
    rows.resize(kRows);
    return rows;
}

/// A terminal emulator with the shell script `script` running in it.
class Emulator {
public:
    virtual ~Emulator() = default;
    /// Bytes as if typed.
    virtual void send(std::string_view bytes) = 0;
    /// Rows 1 to kRows as text (index 0 is row 1), trailing blanks trimmed.
    virtual std::vector<std::string> rows() = 0;
    /// What the emulator says of its own modes that it is asked about here
    /// ("" where it says nothing).
    virtual std::string modes() { return ""; }
};

class Libvterm final : public Emulator {
public:
    explicit Libvterm(const fs::path& script) {
        PtyOptions o;
        o.program = "/bin/sh";
        o.args = {script.string()};
        o.term = "xterm-256color";
        o.rows = kRows;
        o.columns = kColumns;
        session_ = std::make_unique<PtySession>(o);
    }
    void send(std::string_view bytes) override { session_->send(bytes); }
    std::vector<std::string> rows() override {
        session_->pump();
        std::vector<std::string> rows;
        for (int r = 1; r <= kRows; ++r) rows.push_back(session_->rowText(r));
        return rows;
    }
    std::string modes() override {
        session_->pump();
        const EmulatorModes m = session_->emulatorModes();
        const auto [row, column] = session_->cursor();
        return "alternate " + std::to_string(m.altScreen) + " cursor " + std::to_string(row) + "," +
               std::to_string(column);
    }

private:
    std::unique_ptr<PtySession> session_;
};

/// tmux, on a server of its own (its socket in the test's directory), with no
/// configuration file.
class Tmux final : public Emulator {
public:
    Tmux(const fs::path& script, const fs::path& dir) : socket_((dir / "tmux.sock").string()) {
        started_ = tmux({"-f", "/dev/null", "new-session", "-d", "-x", std::to_string(kColumns), "-y",
                         std::to_string(kRows), "-s", "kestin", "sh " + script.string()})
                       .has_value();
    }
    ~Tmux() override { tmux({"kill-server"}); }
    bool started() const { return started_; }
    void send(std::string_view bytes) override {
        std::vector<std::string> args = {"send-keys", "-t", "kestin", "-H"};
        for (unsigned char c : bytes) {
            char hex[3];
            std::snprintf(hex, sizeof hex, "%02x", c);
            args.emplace_back(hex);
        }
        tmux(args);
    }
    std::vector<std::string> rows() override { return linesOf(tmux({"capture-pane", "-p", "-t", "kestin"}).value_or("")); }
    std::string modes() override {
        return tmux({"display-message", "-p", "-t", "kestin",
                     "alternate #{alternate_on} cursor #{e|+:#{cursor_y},1},#{e|+:#{cursor_x},1} region "
                     "#{scroll_region_upper}-#{scroll_region_lower}"})
            .value_or("?");
    }

private:
    std::optional<std::string> tmux(std::vector<std::string> args) {
        args.insert(args.begin(), {"tmux", "-u", "-S", socket_});
        return run(args, {"LC_ALL=C.UTF-8"});
    }
    std::string socket_;
    bool started_ = false;
};

/// GNU screen, in a session of its own named for the test, its sockets in the
/// test's directory, with the alternate screen on (its default is off, which
/// leaves nothing to put back).
class Screen final : public Emulator {
public:
    Screen(const fs::path& script, const fs::path& dir)
        : dir_(dir / "screens"), config_(dir / "screenrc"), copy_(dir / "hardcopy.txt"),
          name_("kestin-" + std::to_string(getpid())) {
        fs::create_directory(dir_);
        fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::replace);
        writeBytes(config_, "altscreen on\n");
        started_ = screen({"-c", config_.string(), "-U", "-d", "-m", "sh", script.string()}).has_value();
    }
    ~Screen() override { screen({"-X", "quit"}); }
    bool started() const { return started_; }
    void send(std::string_view bytes) override { screen({"-X", "stuff", std::string(bytes)}); }
    std::vector<std::string> rows() override {
        fs::remove(copy_);
        screen({"-X", "hardcopy", copy_.string()});
        // The session writes the copy when it gets to the command.
        for (int i = 0; i < 100 && !fs::exists(copy_); ++i) std::this_thread::sleep_for(20ms);
        std::this_thread::sleep_for(20ms);
        return linesOf(readBytes(copy_));
    }

private:
    std::optional<std::string> screen(std::vector<std::string> args) {
        if (args.front() != "-c") args.insert(args.begin(), {"-S", name_});
        else args.insert(args.begin() + 2, {"-S", name_});
        args.insert(args.begin(), "screen");
        return run(args, {"SCREENDIR=" + dir_.string(), "LC_ALL=C.UTF-8", "TERM=xterm-256color"});
    }
    fs::path dir_;
    fs::path config_;
    fs::path copy_;
    std::string name_;
    bool started_ = false;
};

/// A program directory mapped as drive D with the batch file BATCH.SH, and
/// the shell script the emulator runs: the program with echo off (so that a
/// key that comes late never shows), its exit code written to EXIT, then the
/// shell's prompt where the program left the cursor.
class Node {
public:
    Node(std::string_view batch, bool ticFiles) {
        fs::create_directory(dir_.path() / "TIC");
        writeBytes(dir_.path() / "KESTIN.CFG", std::string("E2E OPERATOR\r\n\r\nD:\r\nD:\r\n") +
                                                   (ticFiles ? "D:\\TIC" : "D:\\NOTHERE") +
                                                   "\r\nD:\\\r\nN\r\nBATCH.SH\r\n1\r\nEOF\r\n");
        writeBytes(dir_.path() / "BATCH.SH", std::string(batch));
        writeBytes(dir_.path() / "TIC" / "GOOD.TIC",
                   "Area NODEDIFF\r\nOrigin 2:2411/300\r\nFrom 2:2411/300\r\nFile NODEDIFF.A45\r\n"
                   "Desc Nodelist difference for day 045\r\nLDesc Weekly difference\r\nSize 18764\r\n");
        const std::string d = dir_.path().string();
        if (kestinBinary().empty()) throw std::runtime_error("no program to run: KESTIN_BINARY is not set");
        writeBytes(script(), "cd '" + d + "' || exit 1\nstty -echo\nLC_ALL=C.UTF-8 KESTIN_DRIVES='D=" + d +
                                 "' sh -c 'echo $$ > PID; exec \"$0\"' '" + kestinBinary() +
                                 "'\necho $? > EXIT\nprintf '" + std::string(kShellPrompt) + "'\nexec sleep 120\n");
    }
    fs::path path() const { return dir_.path(); }
    fs::path script() const { return dir_.path() / "run.sh"; }
    pid_t pid() const { return static_cast<pid_t>(std::atol(readBytes(dir_.path() / "PID").c_str())); }
    std::optional<int> exitCode() const {
        std::string text = readBytes(dir_.path() / "EXIT");
        if (text.empty() || text.back() != '\n') return std::nullopt;
        return std::atoi(text.c_str());
    }

private:
    TempDir dir_;
};

bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(100ms);
    }
    return true;
}

bool shows(Emulator& e, int row, std::string_view text) {
    return e.rows()[static_cast<std::size_t>(row - 1)].find(text) != std::string::npos;
}

std::string screenText(const std::vector<std::string>& rows) {
    std::string text = "the screen:\n";
    for (const std::string& row : rows) text += "|" + row + "\n";
    return text;
}

bool showsAnywhere(Emulator& e, std::string_view text) {
    for (const std::string& row : e.rows()) {
        if (row.find(text) != std::string::npos) return true;
    }
    return false;
}

/// What a batch file leaves and the screen it leads to: `rows` (row 1 first)
/// as they must read once the shell's prompt shows, "*" ending a row that is
/// compared up to there.
struct AfterBatch {
    std::string_view what;
    std::string_view batch;
    bool ticFiles;    // the TIC file's screen, left by F10; else the report, left by a key
    bool terminated;  // ... or left by SIGTERM while the TIC file's screen shows
    int exitCode;
    std::vector<std::string> rows;  // from row `firstRow`
    int firstRow;
};

const AfterBatch kAfterBatches[] = {
    {"the alternate screen and a scrolling region left set",
     "printf '\\033[?1049h\\033[5;10rBATCH ON THE ALTERNATE SCREEN'\n",
     true,
     false,
     0,
     {std::string(27, ' ') + "Thanks for using Kestin!", std::string(kShellPrompt), "", "", "", "", "", "", "", "", "",
      "", "", "", "", "", "", "", "", "", "", "", "", ""},
     1},
    {"a full screen program's text, then lines on the normal screen",
     "printf '\\033[?1049h\\033[5;10rFULL SCREEN\\033[?1049l'\necho AFTER ONE\necho AFTER TWO\n",
     false,
     false,
     255,
     {std::string(30, ' ') + "FidoNet TIC file viewer", std::string(31, ' ') + std::string(kVersionLine), "AFTER ONE",
      "AFTER TWO", "", "Path not found in line 50 of module KESTMAIN at address *", "",
      "Press any key to return to system", std::string(kShellPrompt)},
     16},
    // The program ends by the signal itself, which the shell tells on a line
    // of its own before it goes on.
    {"the same, the program ended by SIGTERM",
     "printf '\\033[?1049h\\033[5;10rBATCH ON THE ALTERNATE SCREEN'\n",
     true,
     true,
     143,
     {"", "", "", std::string(23, ' ') + "Tic Files Located Today *", "", "", "CURRENT TIC FILE   -> # 1 GOOD.TIC",
      "Area NODEDIFF", "File NODEDIFF.A45", "Desc Nodelist difference for day 045", "LDesc Weekly difference", "", "",
      "", std::string(35, ' ') + "F10 exits", "Terminated", std::string(kShellPrompt), "", "", "", "", "", "", ""},
     1},
};

enum class Kind { Libvterm, Tmux, Screen };

std::string nameOf(Kind kind) {
    switch (kind) {
    case Kind::Libvterm: return "libvterm";
    case Kind::Tmux: return "tmux";
    case Kind::Screen: return "GnuScreen";
    }
    return "";
}

void PrintTo(Kind kind, std::ostream* out) { *out << nameOf(kind); }

std::unique_ptr<Emulator> start(Kind kind, const Node& node) {
    switch (kind) {
    case Kind::Libvterm: return std::make_unique<Libvterm>(node.script());
    case Kind::Tmux: {
        auto t = std::make_unique<Tmux>(node.script(), node.path());
        if (!t->started()) return nullptr;
        return t;
    }
    case Kind::Screen: {
        auto s = std::make_unique<Screen>(node.script(), node.path());
        if (!s->started()) return nullptr;
        return s;
    }
    }
    return nullptr;
}

class AfterABatchFile : public ::testing::TestWithParam<Kind> {};

TEST_P(AfterABatchFile, TheScreenAndTheShellPromptStandWhereTheyBelong) {
    const Kind kind = GetParam();
    if (kind == Kind::Tmux && !installed("tmux")) GTEST_SKIP() << "tmux is not installed";
    if (kind == Kind::Screen && !installed("screen")) GTEST_SKIP() << "GNU screen is not installed";
    for (const AfterBatch& a : kAfterBatches) {
        SCOPED_TRACE(a.what);
        Node node(a.batch, a.ticFiles);
        std::unique_ptr<Emulator> e = start(kind, node);
        ASSERT_NE(nullptr, e) << "the emulator did not start";
        if (a.ticFiles) {
            ASSERT_TRUE(waitUntil([&] { return shows(*e, 15, "F10 exits"); }, 30s)) << screenText(e->rows());
            EXPECT_EQ("CURRENT TIC FILE   -> # 1 GOOD.TIC", e->rows()[6]);
            if (a.terminated) {
                ASSERT_GT(node.pid(), 0);
                kill(node.pid(), SIGTERM);
            } else {
                e->send("\x1b[21~");  // F10
            }
        } else {
            ASSERT_TRUE(waitUntil([&] { return showsAnywhere(*e, "Press any key"); }, 30s)) << screenText(e->rows());
            // A key that comes too early is thrown away: one every so often.
            waitUntil(
                [&] {
                    if (node.exitCode()) return true;
                    e->send("k");
                    return false;
                },
                15s);
        }
        ASSERT_TRUE(waitUntil([&] { return node.exitCode().has_value(); }, 15s));
        EXPECT_EQ(std::optional<int>(a.exitCode), node.exitCode());
        int promptRow = 0;
        for (std::size_t i = 0; i < a.rows.size(); ++i) {
            if (a.rows[i] == kShellPrompt) promptRow = a.firstRow + static_cast<int>(i);
        }
        ASSERT_NE(0, promptRow);
        EXPECT_TRUE(waitUntil([&] { return shows(*e, promptRow, kShellPrompt); }, 5s));
        const std::vector<std::string> rows = e->rows();
        for (std::size_t i = 0; i < a.rows.size(); ++i) {
            const std::string& want = a.rows[i];
            const std::string& got = rows[static_cast<std::size_t>(a.firstRow - 1) + i];
            if (want.ends_with('*')) {
                EXPECT_TRUE(got.starts_with(want.substr(0, want.size() - 1))) << "row " << a.firstRow + i << ": " << got;
            } else {
                EXPECT_EQ(want, got) << "row " << a.firstRow + i;
            }
        }
        // The normal screen, the cursor after the prompt, the whole screen the
        // scrolling region (where the emulator says).
        const std::string modes = e->modes();
        if (!modes.empty()) {
            EXPECT_NE(std::string::npos, modes.find("alternate 0")) << modes;
            const std::string cursor =
                "cursor " + std::to_string(promptRow) + "," + std::to_string(kShellPrompt.size() + 1);
            EXPECT_NE(std::string::npos, modes.find(cursor)) << modes;
        }
        if (kind == Kind::Tmux) {
            EXPECT_NE(std::string::npos, modes.find("region 0-" + std::to_string(kRows - 1))) << modes;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Emulators, AfterABatchFile, ::testing::Values(Kind::Libvterm, Kind::Tmux, Kind::Screen),
                         [](const ::testing::TestParamInfo<Kind>& info) { return nameOf(info.param); });

}  // namespace
}  // namespace kestin::e2e
