// One viewing cycle over a large inbound directory, against the careful
// program: a plain C++ program doing the same work by the same rules.
//
// The directory holds 100,000 entries, 1,000 of them TIC files (a quarter with
// lower-case names) and 100 of those with a bad description; removal is on. Ours
// is the whole viewing loop (viewTicFiles) in-process, on the manual clock and
// the in-memory terminal, so its pauses cost nothing. The careful program makes
// the system calls of the per-step table (README of this folder): it readdirs
// the directory; for each `*.tic` in any case it looks at the entry without
// following a link, opens it without following one, checks for another
// program's lock, looks at what it opened and reads it, and closes a good one
// at once; a bad one stays open (its inode cannot be given to another file)
// with its lock let go. It opens the removal log for every TIC file the same
// way, its length taken under the lock (the log's name resolved once per
// cycle: as spelt, else its first case variant by one listing of the
// directory, else made as spelt and locked at once), and for each bad file
// reads the log's tail for a Ctrl-Z, writes the line, flushes it to the disk,
// closes it, looks at the TIC file's entry and unlinks it only while it is
// still the file read (device and inode), keeps the system log's line (in
// memory, as the viewing loop's is here) and closes the file. It draws the
// cycle's frames as it goes with a lean diff
// renderer into memory, as the viewing loop's terminal is. The plain loop
// (readdir, open, read, close, an append and an unlink for a bad file: no
// drawing, no look, no lock, no fsync) is a second reference.
//
// The log stands before the cycle in one of three ways: absent, `KILLED.LOG`,
// or a lower-case `killed.log`. After every timed run each bad file must be
// gone and logged once (else the benchmark fails), and the directory is put
// back as made, outside the timing; the page cache is warmed by an untimed run
// of each first.
//
//   cycle_bench                       the table rows: wall time by Google
//                                     Benchmark (interleaved repetitions,
//                                     medians), instructions by callgrind and
//                                     system calls by strace, both run on this
//                                     program
//   cycle_bench --smoke               the same on 2,000 entries, once
//   cycle_bench --wall                wall time only (no callgrind, no strace)
//   ... --benchmark_repetitions=15    Google Benchmark's flags are passed on
//   cycle_bench --run WHICH DIR       one warm and one measured run on DIR
//                                     (what callgrind and strace are pointed
//                                     at): ours, careful or plain, with -log
//                                     (KILLED.LOG there before) or -lower
//                                     (killed.log), or ours-without-screen
//
// The directory is made afresh in a temporary directory at every start and
// removed at the end. The careful program and the plain loop touch the host
// directly on purpose: they are what the program is measured against.

#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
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
#include "bench/screen_check.h"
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

/// How the removal log stands before a cycle.
enum class Log { Absent, Upper, Lower };
constexpr Log kLogStates[] = {Log::Absent, Log::Upper, Log::Lower};

/// The log's host name in a state where it is there.
const char* logFileName(Log log) { return log == Log::Lower ? "killed.log" : kLogName; }

const char* logLabel(Log log) {
    switch (log) {
        case Log::Absent: return "KILLED.LOG absent";
        case Log::Upper: return "KILLED.LOG present";
        case Log::Lower: return "killed.log present (lower case)";
    }
    return "";
}

/// The suffix of --run's WHICH for a log state.
const char* logSuffix(Log log) {
    switch (log) {
        case Log::Absent: return "";
        case Log::Upper: return "-log";
        case Log::Lower: return "-lower";
    }
    return "";
}

Log logOfRun(const std::string& which) {
    if (which.ends_with("-log")) return Log::Upper;
    if (which.ends_with("-lower")) return Log::Lower;
    return Log::Absent;
}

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
    /// before (with the lines of an earlier run, or no log at all).
    void restore(Log log) const {
        for (const auto& [name, contents] : bad_) writeFile(path(name), contents);
        restoreLog(directory_, log, bad_.size());
    }

    static void restoreLog(const std::string& directory, Log log, std::size_t lines) {
        for (const char* name : {kLogName, "killed.log"}) ::unlink((directory + "/" + name).c_str());
        if (log == Log::Absent) return;
        std::string text;
        for (std::size_t i = 0; i < lines; ++i) text += "T" + std::to_string(1000000 + i) + ".TIC Was Removed\r\n";
        writeFile(directory + "/" + logFileName(log), text);
    }

    /// Whether the run from `log` removed exactly the bad files and logged each once.
    bool removedTheBadOnes(Log log) const { return removedAll(directory_, bad_, log); }

    /// The same for any directory and its bad files: each gone, the log of
    /// the spelling it had (KILLED.LOG when there was none) one line longer
    /// for each, and no second log beside it.
    template <typename BadFiles>
    static bool removedAll(const std::string& directory, const BadFiles& bad, Log log) {
        for (const auto& [name, contents] : bad)
            if (::access((directory + "/" + name).c_str(), F_OK) == 0) return false;
        if (log == Log::Lower && ::access((directory + "/" + kLogName).c_str(), F_OK) == 0) return false;
        std::ifstream in(directory + "/" + logFileName(log), std::ios::binary);
        std::size_t lines = 0;
        for (std::string line; std::getline(in, line);) ++lines;
        return lines == (log == Log::Absent ? 1 : 2) * bad.size();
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
    return exitCodeOf([] {
        viewTicFiles(config, StartMode::Automatic);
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

// ---- The careful program: the same work by the same rules, the same frames drawn ----

/// Every frame the viewing loop presents, as the console meant it to show,
/// and the bytes the program's renderer sent for them.
class FrameRecorder : public ForwardingTerminal {
public:
    using ForwardingTerminal::ForwardingTerminal;
    void write(std::string_view bytes) override {
        written += bytes.size();
        inner().write(bytes);
    }
    void flush() override {
        inner().flush();
        const Screen& screen = consoleScreen();
        if (frames.empty() || !(frames.back() == screen)) frames.push_back(screen);
    }
    std::vector<Screen> frames;
    std::size_t written = 0;
};

/// The frames of one viewing cycle (of the host installed on `directory`) and the glyphs they are drawn with.
struct CycleFrames {
    std::vector<Screen> frames;
    GlyphTable glyphs{};
    std::size_t oursBytes = 0;   ///< what the program's renderer sent for them
};
CycleFrames cycleFrames;

/// A lean diff renderer, as a careful program would write one. A row the
/// frame has as the last frame had it is passed over (one comparison of its
/// bytes), but where the cursor comes or goes; in a row that changed, a cell
/// is written where it does not show what it should (a blank is seen by its
/// background alone, but under the cursor), the cursor moved to it by the
/// shorter of CUP and a move along the row or down, or by writing through a
/// gap of up to four cells in the pen's colours; the colours are set only where
/// they change, and a blank end of the row is erased (EL) where more than three
/// of its cells differ. The cursor is placed at the end. The first frame clears
/// the screen in the background most blanks have.
class LeanRenderer {
public:
    explicit LeanRenderer(const GlyphTable& glyphs) : glyphs_(glyphs) {}

    void frame(const Screen& want, std::string& out) {
        if (!started_) {
            started_ = true;
            const int pen = bench::penWithBackground(-1, bench::commonBackground(want)) & 0x7F;
            out += bench::tightSgr(-1, pen);
            out += "\x1b[H\x1b[J";
            pen_ = pen;
            for (auto& line : shown_.cells) line.fill(Cell{' ', static_cast<std::uint8_t>(pen)});
            last_ = shown_;
            row_ = column_ = 1;
        }
        const int oldCursorRow = last_.cursorVisible ? last_.cursorRow : 0;
        const int newCursorRow = want.cursorVisible ? want.cursorRow : 0;
        for (int r = 1; r <= kRows; ++r) {
            const std::size_t index = static_cast<std::size_t>(r - 1);
            if (r != oldCursorRow && r != newCursorRow &&
                std::memcmp(want.cells[index].data(), last_.cells[index].data(), sizeof want.cells[index]) == 0)
                continue;
            drawRow(want, r, out);
        }
        moveTo(out, want.cursorRow, want.cursorColumn);
        if (want.cursorShape != shown_.cursorShape) out += want.cursorShape == CursorShape::Block ? "\x1b[1 q" : "\x1b[0 q";
        if (want.cursorVisible != shown_.cursorVisible) out += want.cursorVisible ? "\x1b[?25h" : "\x1b[?25l";
        shown_.cursorRow = want.cursorRow;
        shown_.cursorColumn = want.cursorColumn;
        shown_.cursorShape = want.cursorShape;
        shown_.cursorVisible = want.cursorVisible;
        last_ = want;
    }

private:
    bool underCursor(const Screen& want, int r, int c) const {
        return want.cursorVisible && want.cursorRow == r && want.cursorColumn == c;
    }
    bool shows(const Screen& want, int r, int c) const {
        const Cell& a = shown_.at(r, c);
        const Cell& b = want.at(r, c);
        if (a == b) return true;
        return bench::isBlank(a.glyph) && bench::isBlank(b.glyph) && !underCursor(want, r, c) &&
               bench::backgroundOf(a.attr) == bench::backgroundOf(b.attr);
    }

    void drawRow(const Screen& want, int r, std::string& out) {
        // Where the row's blank end, in one background, begins.
        int tail = kColumns + 1;
        const int tailBackground = bench::backgroundOf(want.at(r, kColumns).attr);
        while (tail > 1 && bench::isBlank(want.at(r, tail - 1).glyph) && !underCursor(want, r, tail - 1) &&
               bench::backgroundOf(want.at(r, tail - 1).attr) == tailBackground)
            --tail;
        int differingInTail = 0;
        for (int c = tail; c <= kColumns; ++c) differingInTail += shows(want, r, c) ? 0 : 1;
        const int end = differingInTail > 3 ? tail - 1 : kColumns;
        for (int c = 1; c <= end; ++c) {
            if (shows(want, r, c)) continue;
            // Through a short gap of cells in the pen's colours, else a move.
            bool through = row_ == r && !pending_ && column_ < c && c - column_ <= 4;
            for (int k = column_; through && k < c; ++k) through = shown_.at(r, k).attr == pen_;
            if (through) {
                for (int k = column_; k < c; ++k) put(r, k, shown_.at(r, k), out);
            } else {
                moveTo(out, r, c);
            }
            put(r, c, want.at(r, c), out);
        }
        if (end < kColumns) {
            moveTo(out, r, tail);
            if (pen_ < 0 || bench::backgroundOf(pen_) != tailBackground) {
                const int pen = (pen_ < 0 ? 0x07 : pen_ & 0x0F) | (tailBackground << 4);
                out += bench::tightSgr(pen_, pen);
                pen_ = pen;
            }
            out += "\x1b[K";
            for (int c = tail; c <= kColumns; ++c) shown_.at(r, c) = Cell{' ', static_cast<std::uint8_t>(pen_)};
        }
    }

    void put(int r, int c, const Cell& cell, std::string& out) {
        if (cell.attr != pen_) {
            out += bench::tightSgr(pen_, cell.attr);
            pen_ = cell.attr;
        }
        if (bench::isBlank(cell.glyph)) {
            out += ' ';
        } else {
            out += glyphs_[cell.glyph];
        }
        shown_.at(r, c) = Cell{bench::isBlank(cell.glyph) ? std::uint8_t{' '} : cell.glyph, cell.attr};
        row_ = r;
        pending_ = c == kColumns;
        column_ = pending_ ? c : c + 1;
    }

    static void appendNumber(std::string& out, int n) {
        if (n >= 10) appendNumber(out, n / 10);
        out += static_cast<char>('0' + n % 10);
    }
    static int digits(int n) { return n >= 100 ? 3 : n >= 10 ? 2 : 1; }
    /// ESC [ n final, the 1 left out.
    static void appendCsi(std::string& out, int n, char final) {
        out += "\x1b[";
        if (n != 1) appendNumber(out, n);
        out += final;
    }
    static int csiLength(int n) { return n == 1 ? 3 : 3 + digits(n); }

    // The shortest of CUP, a move along the row (CUF, CUB), and CR LF down.
    void moveTo(std::string& out, int r, int c) {
        if (r == row_ && c == column_ && !pending_) return;
        const int cup = 3 + digits(r) + (c == 1 ? 0 : 1 + digits(c));
        const int fromStart = 1 + (c == 1 ? 0 : csiLength(c - 1));
        if (r == row_ && !pending_ && c != column_) {
            const int along = c > column_ ? csiLength(c - column_) : csiLength(column_ - c);
            if (along <= cup && along <= fromStart) {
                appendCsi(out, c > column_ ? c - column_ : column_ - c, c > column_ ? 'C' : 'D');
                column_ = c;
                return;
            }
        }
        if (r > row_ && (r - row_) + fromStart < cup) {
            out += '\r';
            out.append(static_cast<std::size_t>(r - row_), '\n');
            if (c != 1) appendCsi(out, c - 1, 'C');
        } else if (r == row_ && fromStart < cup) {
            out += '\r';
            if (c != 1) appendCsi(out, c - 1, 'C');
        } else {
            out += "\x1b[";
            appendNumber(out, r);
            if (c != 1) {
                out += ';';
                appendNumber(out, c);
            }
            out += 'H';
        }
        row_ = r;
        column_ = c;
        pending_ = false;
    }

    const GlyphTable& glyphs_;
    Screen shown_;   ///< what the terminal shows
    Screen last_;    ///< the frame drawn last
    int pen_ = -1;
    int row_ = 1, column_ = 1;
    bool pending_ = false;   ///< the last write was to the last column
    bool started_ = false;
};

/// What the careful program draws into: a terminal in memory, as the viewing loop's.
std::string drawn;

/// The lean renderer's bytes for every frame of the cycle, each on its own.
std::vector<std::string> leanFrames() {
    LeanRenderer renderer(cycleFrames.glyphs);
    std::vector<std::string> bytes;
    for (const Screen& frame : cycleFrames.frames) {
        bytes.emplace_back();
        renderer.frame(frame, bytes.back());
    }
    return bytes;
}

/// Reads the last bytes of the open log for a Ctrl-Z: where new text goes.
off_t appendPosition(int log, off_t length) {
    char tail[128];
    const off_t start = length > 128 ? length - 128 : 0;
    const ssize_t got = length == 0 ? 0 : ::pread(log, tail, static_cast<std::size_t>(length - start), start);
    for (ssize_t i = 0; i < got; ++i)
        if (tail[i] == 0x1A) return start + i;
    return length;
}

/// Opens the entry `name` of the open directory for `flags` as the link rule
/// wants: a look at the entry first, a plain file opened without following
/// a link put in its place since, checked for another program's lock (`lock`,
/// LOCK_SH or LOCK_EX, taken without waiting), and what was opened looked at
/// under that lock, so that its length is the one no writer that locks can
/// change. -1 with errno ENOENT when the entry is not there, EWOULDBLOCK when
/// another program holds a lock.
int openPlainEntry(int dirFd, const char* name, int flags, int lock, struct stat& st) {
    if (::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return -1;
    if (!S_ISREG(st.st_mode)) {
        errno = EPERM;
        return -1;
    }
    const int fd = ::openat(dirFd, name, flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return -1;
    if (::flock(fd, lock | LOCK_NB) != 0) {
        ::close(fd);
        errno = EWOULDBLOCK;
        return -1;
    }
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        errno = EPERM;
        return -1;
    }
    return fd;
}

/// The log opened for appending, locked: the entry as it stands, else a new
/// one made as spelt and locked at once; one another program made between the
/// look and the creation is opened as it stands. -1 when it cannot be.
int openLog(int dirFd, const char* name, struct stat& st) {
    for (int attempt = 0; attempt < 4; ++attempt) {
        const int log = openPlainEntry(dirFd, name, O_RDWR, LOCK_EX, st);
        if (log >= 0 || errno != ENOENT) return log;
        const int made = ::openat(dirFd, name, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (made < 0) {
            if (errno == EEXIST) continue;
            return -1;
        }
        if (::flock(made, LOCK_EX | LOCK_NB) != 0 || ::fstat(made, &st) != 0) {
            ::close(made);
            return -1;
        }
        return made;
    }
    return -1;
}

/// The log's host name: as spelt when it is there, else the first case
/// variant in byte order among the names the cycle listed (each ended by a
/// NUL), else as spelt (to be made).
std::string resolveLogName(int dirFd, const std::string& names) {
    struct stat st {};
    if (::fstatat(dirFd, kLogName, &st, AT_SYMLINK_NOFOLLOW) == 0) return kLogName;
    std::string found;
    for (std::size_t at = 0; at < names.size();) {
        const char* name = names.data() + at;
        if (strcasecmp(name, kLogName) == 0 && (found.empty() || found > name)) found = name;
        at += std::strlen(name) + 1;
    }
    return found.empty() ? kLogName : found;
}

/// The careful program's lines for the system log.
std::vector<std::string> systemLog;

/// What a careful program showing the files does, by the rules the program
/// keeps (the per-step table), drawing the cycle's frames as it goes. The
/// number of TIC files read, or -1.
int carefulLoop(const std::string& directory, int ticFiles) {
    DIR* dir = opendir(directory.c_str());
    if (dir == nullptr) return -1;
    const int dirFd = dirfd(dir);
    const std::vector<Screen>& frames = cycleFrames.frames;
    LeanRenderer renderer(cycleFrames.glyphs);
    std::size_t next = 0;
    auto drawUpTo = [&](std::size_t count) {
        for (; next < count && next < frames.size(); ++next) {
            drawn.clear();
            renderer.frame(frames[next], drawn);
        }
    };
    std::optional<std::string> logName;
    systemLog.clear();
    // The directory listed once, whole: the names serve the log's lookup too.
    std::string names;
    while (const dirent* entry = readdir(dir)) {
        names.append(entry->d_name);
        names.push_back('\0');
    }
    char buffer[4096];
    int read = 0;
    for (std::size_t at = 0; at < names.size();) {
        const char* name = names.data() + at;
        at += std::strlen(name) + 1;
        if (!endsWithTic(name)) continue;
        struct stat judged {};
        const int fd = openPlainEntry(dirFd, name, O_RDONLY, LOCK_SH, judged);
        if (fd < 0) continue;
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        ++read;
        const bool bad = got > 0 && badDescription(buffer, static_cast<std::size_t>(got));
        // A file to be deleted stays open until it is, so that no other file
        // can take its inode meanwhile; its lock goes, as no other program
        // must wait for it. A good one is closed at once.
        if (bad) {
            ::flock(fd, LOCK_UN);
        } else {
            ::close(fd);
        }
        drawUpTo(frames.size() * static_cast<std::size_t>(read) / static_cast<std::size_t>(std::max(ticFiles, 1)));
        // The log, opened for every file filtered.
        if (!logName) logName = resolveLogName(dirFd, names);
        struct stat st {};
        const int log = openLog(dirFd, logName->c_str(), st);
        if (log < 0) std::perror(kLogName);
        if (log >= 0) {
            if (bad) {
                const std::string line = std::string(name) + " Was Removed\r\n";
                const off_t at = appendPosition(log, st.st_size);
                if (::pwrite(log, line.data(), line.size(), at) != static_cast<ssize_t>(line.size()) || ::fsync(log) != 0)
                    std::perror(kLogName);
            }
            ::close(log);
        }
        if (!bad) continue;
        // The deletion's look: still the very file judged, a plain file, no
        // link or new file put there since.
        if (::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
            st.st_dev == judged.st_dev && st.st_ino == judged.st_ino) {
            ::unlinkat(dirFd, name, 0);
            // The removal's line for the system log, kept in memory as the
            // viewing loop's is here.
            std::string upper = name;
            for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            systemLog.push_back("removed " + upper + ": description begins with 0xDA (item 5); " + directory + "/" +
                                name);
        }
        ::close(fd);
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

// The argument: the log state before the cycle (kLogStates). After each
// timed run, outside the timing: the run must have removed and logged every
// bad file, and the directory is put back as made.
template <typename Run>
void timedRuns(benchmark::State& state, Run run) {
    const Log log = kLogStates[state.range(0)];
    inbound->restore(log);
    for (auto _ : state) {
        const bool ran = run();
        state.PauseTiming();
        const bool removed = inbound->removedTheBadOnes(log);
        inbound->restore(log);
        state.ResumeTiming();
        if (!ran || !removed) {
            state.SkipWithError(ran ? "the run did not remove exactly the bad files" : "the run failed");
            break;
        }
    }
}

void BM_ViewingCycle(benchmark::State& state) {
    timedRuns(state, [] { return viewingCycle() == 0; });
}

void BM_CarefulLoop(benchmark::State& state) {
    timedRuns(state, [] { return carefulLoop(inbound->directory(), ticFilesMade) == ticFilesMade; });
}

void BM_PlainLoop(benchmark::State& state) {
    timedRuns(state, [] { return plainLoop(inbound->directory()) == ticFilesMade; });
}

/// Keeps the median and the fastest real time of every benchmark (of a single
/// run, that run's), and prints as usual.
class TimesReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.error_occurred) continue;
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
    cycleFrames.oursBytes = recorder.written;
    restore();
}

/// --run WHICH DIR: a warm run and a measured one, each on the directory as
/// made; each must remove every bad file and log it once. WHICH: see the top.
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
    if (bad.empty()) {
        std::fprintf(stderr, "cycle_bench: no bad TIC file in %s\n", directory.c_str());
        return 1;
    }
    const Log log = logOfRun(which);
    auto restore = [&] {
        for (const auto& [name, contents] : bad) writeFile(directory + "/" + name, contents);
        Inbound::restoreLog(directory, log, bad.size());
    };
    auto removed = [&] { return Inbound::removedAll(directory, bad, log); };
    restore();
    bool sound = true;
    if (which.starts_with("ours")) {
        installHost(directory, which != "ours-without-screen");
        sound = viewingCycle() == 0 && removed();
        restore();
        ::access(kBeginMark, F_OK);
        sound = measuredViewingCycle() == 0 && sound;
        ::access(kEndMark, F_OK);
        sound = sound && removed();
        host.reset();
    } else if (which.starts_with("careful")) {
        installHost(directory);
        recordCycleFrames(restore);
        host.reset();
        sound = carefulLoop(directory, ticFiles) == ticFiles && removed();
        restore();
        ::access(kBeginMark, F_OK);
        sound = measuredCarefulLoop(directory, ticFiles) == ticFiles && sound;
        ::access(kEndMark, F_OK);
        sound = sound && removed();
    } else {
        sound = plainLoop(directory) == ticFiles && removed();
        restore();
        ::access(kBeginMark, F_OK);
        sound = measuredPlainLoop(directory) == ticFiles && sound;
        ::access(kEndMark, F_OK);
        sound = sound && removed();
    }
    Inbound::restoreLog(directory, Log::Absent, 0);
    for (const auto& [name, contents] : bad) writeFile(directory + "/" + name, contents);
    if (!sound) std::fprintf(stderr, "cycle_bench: --run %s did not remove exactly the bad files\n", which.c_str());
    return sound ? 0 : 1;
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
    // removes exactly the bad files, whatever the log's state.
    ticFilesMade = sizes.ticFiles;
    bool sound = true;
    for (const Log log : kLogStates) {
        made.restore(log);
        sound = sound && viewingCycle() == 0 && made.removedTheBadOnes(log);
        made.restore(log);
        sound = sound && carefulLoop(directory, sizes.ticFiles) == sizes.ticFiles && made.removedTheBadOnes(log);
    }
    made.restore(Log::Absent);
    recordCycleFrames([&] { made.restore(Log::Absent); });
    for (const Log log : {Log::Absent, Log::Upper}) {
        made.restore(log);
        sound = sound && plainLoop(directory) == sizes.ticFiles && made.removedTheBadOnes(log);
    }
    made.restore(Log::Absent);
    if (!sound) {
        std::fprintf(stderr, "cycle_bench: a run did not remove exactly the bad files\n");
        fs::remove_all(directory);
        return 1;
    }
    // The lean renderer must show what the program's renderer shows.
    const std::vector<std::string> lean = leanFrames();
    if (const std::string wrong = bench::checkStream(cycleFrames.frames, lean, cycleFrames.glyphs); !wrong.empty()) {
        std::fprintf(stderr, "cycle_bench: the lean renderer's bytes do not show the frames (%s)\n", wrong.c_str());
        fs::remove_all(directory);
        return 1;
    }
    std::size_t leanBytes = 0;
    for (const std::string& bytes : lean) leanBytes += bytes.size();
    std::fprintf(stderr, "cycle_bench: %zu frames in a cycle; the program's renderer sent %zu bytes, the lean one %zu\n",
                 cycleFrames.frames.size(), cycleFrames.oursBytes, leanBytes);

    const std::string label = smoke ? "viewing cycle, 2,000 entries (20 TIC, 2 bad)"
                                    : "viewing cycle, 100,000 entries (1,000 TIC, 100 bad)";
    // The fastest repetition is the one the machine's other work disturbed least.
    auto fastest = [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); };
    using Bench = void (*)(benchmark::State&);
    const std::pair<const char*, Bench> benches[] = {
        {"BM_ViewingCycle", BM_ViewingCycle}, {"BM_CarefulLoop", BM_CarefulLoop}, {"BM_PlainLoop", BM_PlainLoop}};
    for (const auto& [name, function] : benches) {
        auto* registered = benchmark::RegisterBenchmark(name, function)->Arg(0)->Arg(1);
        // The plain loop makes KILLED.LOG beside a killed.log: it keeps no rule.
        if (function != BM_PlainLoop) registered->Arg(2);
        registered->Unit(benchmark::kMillisecond)->ComputeStatistics("min", fastest);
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
    // Every timed run put the directory back; the counts below start from it as made.
    made.restore(Log::Absent);

    using bench::fixed;
    int status = 0;
    auto have = [&](const std::string& name) { return reporter.medians.count(name) != 0 && reporter.fastest.count(name) != 0; };
    for (std::size_t i = 0; i < std::size(kLogStates); ++i) {
        const Log log = kLogStates[i];
        const std::string arg = "/" + std::to_string(i);
        const std::string ours = "BM_ViewingCycle" + arg, careful = "BM_CarefulLoop" + arg, plain = "BM_PlainLoop" + arg;
        if (!have(ours) || !have(careful)) {
            status = 1;
            continue;
        }
        const double ratio = reporter.medians[ours] / reporter.medians[careful];
        bench::printRow({label + ", " + logLabel(log) + ", wall time (medians; fastest " +
                             fixed(reporter.fastest[ours] / reporter.fastest[careful]) + ")",
                         "viewing loop", "careful program", fixed(ratio), "<= 1.20",
                         bench::verdict(ratio <= 1.2, smoke)});
        if (have(plain)) {
            bench::printRow({label + ", " + logLabel(log) + ", wall time (medians)", "viewing loop",
                             "plain loop (no drawing, no look, no lock, no fsync)",
                             fixed(reporter.medians[ours] / reporter.medians[plain]), "-", "n/a"});
        }
    }
    if (have("BM_ViewingCycle/2") && have("BM_ViewingCycle/1")) {
        const double ratio = reporter.medians["BM_ViewingCycle/2"] / reporter.medians["BM_ViewingCycle/1"];
        bench::printRow({label + ", killed.log (lower case) against KILLED.LOG, wall time (medians)",
                         "viewing loop, killed.log", "viewing loop, KILLED.LOG", fixed(ratio), "<= 1.20",
                         bench::verdict(ratio <= 1.2, smoke)});
    }
    if (have("BM_CarefulLoop/2") && have("BM_CarefulLoop/1")) {
        // What one listing of the directory costs a program that keeps the rules.
        const double ratio = reporter.medians["BM_CarefulLoop/2"] / reporter.medians["BM_CarefulLoop/1"];
        bench::printRow({label + ", killed.log (lower case) against KILLED.LOG, wall time (medians)",
                         "careful program, killed.log", "careful program, KILLED.LOG", fixed(ratio), "-", "n/a"});
    }
    bench::printRow({label + ", terminal bytes of the cycle's " + grouped(static_cast<long long>(cycleFrames.frames.size())) +
                         " frames (to memory)",
                     grouped(static_cast<long long>(cycleFrames.oursBytes)),
                     grouped(static_cast<long long>(leanBytes)) + " (the careful program's lean renderer)",
                     fixed(static_cast<double>(cycleFrames.oursBytes) / static_cast<double>(leanBytes)), "-", "n/a"});

    const std::string self = fs::canonical("/proc/self/exe").string();
    if (wallOnly) {
        // Asked for the wall time alone.
    } else if (haveProgram("valgrind")) {
        std::map<std::string, std::optional<long long>> counts;
        std::vector<std::string> runs = {"plain", "ours-without-screen"};
        for (const Log log : kLogStates) {
            runs.push_back(std::string("ours") + logSuffix(log));
            runs.push_back(std::string("careful") + logSuffix(log));
        }
        for (const std::string& w : runs) {
            const std::string function = w.starts_with("ours") ? "measuredViewingCycle"
                                         : w.starts_with("careful") ? "measuredCarefulLoop"
                                                                    : "measuredPlainLoop";
            counts[w] = callgrindInstructions(self, w, function, directory);
        }
        bool all = true;
        for (const auto& [which, count] : counts) all = all && count && *count > 0;
        if (all) {
            for (const Log log : kLogStates) {
                const long long ours = *counts[std::string("ours") + logSuffix(log)];
                const long long careful = *counts[std::string("careful") + logSuffix(log)];
                const double ratio = static_cast<double>(ours) / static_cast<double>(careful);
                bench::printRow({label + ", " + logLabel(log) + ", instructions (callgrind)", grouped(ours),
                                 grouped(careful) + " (careful program)", fixed(ratio), "-", "n/a"});
            }
            const long long plain = *counts["plain"];
            bench::printRow({label + ", KILLED.LOG absent, instructions, against the plain loop", grouped(*counts["ours"]),
                             grouped(plain) + " (plain loop)",
                             fixed(static_cast<double>(*counts["ours"]) / static_cast<double>(plain)), "-", "n/a"});
            bench::printRow({label + ", KILLED.LOG absent, instructions, on a terminal without a screen (nothing rendered)",
                             grouped(*counts["ours-without-screen"]), grouped(plain) + " (plain loop)",
                             fixed(static_cast<double>(*counts["ours-without-screen"]) / static_cast<double>(plain)),
                             "-", "n/a"});
        } else {
            std::fprintf(stderr, "cycle_bench: callgrind gave no count\n");
            status = 1;
        }
    } else {
        bench::printRow({label + ", instructions (callgrind)", "valgrind not installed", "-", "-", "-", "n/a"});
    }
    if (wallOnly) {
        // Asked for the wall time alone.
    } else if (haveProgram("strace") && std::system("strace -qq -o /dev/null true >/dev/null 2>&1") == 0) {
        for (const Log log : kLogStates) {
            const std::string suffix = logSuffix(log);
            std::optional<std::map<std::string, long>> ours = systemCalls(self, "ours" + suffix, directory);
            std::optional<std::map<std::string, long>> careful = systemCalls(self, "careful" + suffix, directory);
            if (!ours || !careful || (*careful)[""] == 0) {
                std::fprintf(stderr, "cycle_bench: strace gave no count\n");
                status = 1;
                continue;
            }
            std::map<std::string, long> names = *ours;
            names.insert(careful->begin(), careful->end());
            for (const auto& [name, count] : names) {
                if (name.empty()) continue;
                std::fprintf(stderr, "cycle_bench: %s: %-16s ours %7ld  careful %7ld\n", logLabel(log), name.c_str(),
                             ours->count(name) ? ours->at(name) : 0L, careful->count(name) ? careful->at(name) : 0L);
            }
            const double ratio = static_cast<double>((*ours)[""]) / static_cast<double>((*careful)[""]);
            bench::printRow({label + ", " + logLabel(log) + ", system calls (strace)", grouped((*ours)[""]),
                             grouped((*careful)[""]) + " (careful program)", fixed(ratio), "-", "n/a"});
        }
    } else {
        bench::printRow({label + ", system calls (strace)", "strace missing or not allowed", "-", "-", "-", "n/a"});
    }
    fs::remove_all(directory);
    return status;
}
