#pragma once
// What every benchmark of this folder prints: one line per figure, which
// tools/bench gathers into its table. Only counts and ratios against a baseline
// measured in the same run are printed, never a time on its own, since the
// machines these run on are shared and noisy.
//
//   ROW|figure|ours|baseline|ratio or count|goal|verdict
//
// The verdict is "met", "MISSED", "smoke" (a tiny run that only proves the
// benchmark still works) or "n/a". Nothing fails on a verdict: a benchmark's
// exit status says only whether it could measure.

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace kestin::bench {

struct Row {
    std::string figure;
    std::string ours;
    std::string baseline;
    std::string ratio;
    std::string goal;
    std::string verdict;
};

inline void printRow(const Row& row) {
    std::printf("ROW|%s|%s|%s|%s|%s|%s\n", row.figure.c_str(), row.ours.c_str(), row.baseline.c_str(),
                row.ratio.c_str(), row.goal.c_str(), row.verdict.c_str());
    std::fflush(stdout);
}

/// "1.23" for a ratio.
inline std::string fixed(double value, int decimals = 2) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

inline std::string verdict(bool met, bool smoke) {
    if (smoke) return "smoke";
    return met ? "met" : "MISSED";
}

/// The median of the values (the lower middle one for an even count).
inline double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[(values.size() - 1) / 2];
}

}  // namespace kestin::bench
