#pragma once
// What the benchmarks that run the real program share: the clock, finding a
// tool on PATH, and the TIC files their nodes hold.

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

namespace kestin::bench {

using Clock = std::chrono::steady_clock;

/// What a terminal sends for F10.
inline constexpr std::string_view kF10 = "\x1b[21~";

inline double secondsSince(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

/// The full path of a program found along PATH, if there is one.
inline std::optional<std::string> programOnPath(const char* name) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path != nullptr ? path : "");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        const std::filesystem::path candidate = std::filesystem::path(dir) / name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    }
    return std::nullopt;
}

/// A CR LF TIC file of a weekly nodelist difference; `bad` starts its
/// description with box-drawing bytes.
inline std::string ticText(int number, bool bad) {
    std::string text = "Area NODEDIFF\r\nOrigin 2:5020/1\r\nFrom 2:5020/1\r\nFile NODEDIFF." +
                       std::to_string(number % 1000) + "\r\n";
    text += bad ? "Desc \xDA\xC4\xC4 Weekly nodelist difference\r\n" : "Desc Weekly nodelist difference\r\n";
    text += "LDesc The weekly difference to the zone 2 nodelist\r\n";
    return text;
}

}  // namespace kestin::bench
