#pragma once
// The system log's test twin: every line kept in memory, none sent to the
// machine's log.

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/system_log.h"

namespace kestin {

class MemorySystemLog final : public SystemLog {
public:
    struct Line {
        LogPriority priority;
        std::string text;
        friend bool operator==(const Line&, const Line&) = default;
        /// As a failed comparison shows it: "error: ended: ...".
        friend void PrintTo(const Line& line, std::ostream* out) {
            *out << (line.priority == LogPriority::Error ? "error: " : "notice: ") << line.text;
        }
    };

    void write(LogPriority priority, std::string_view line) override {
        lines_.push_back({priority, std::string(line)});
    }

    /// Every line written, in order.
    const std::vector<Line>& lines() const { return lines_; }
    /// Their texts alone.
    std::vector<std::string> texts() const {
        std::vector<std::string> texts;
        for (const Line& line : lines_) texts.push_back(line.text);
        return texts;
    }

    /// Forgets the lines (keeping the room they took), for a long run.
    void clear() { lines_.clear(); }

private:
    std::vector<Line> lines_;
};

}  // namespace kestin
