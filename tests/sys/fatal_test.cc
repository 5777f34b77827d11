// The ends of the program inside the services: the messages, the report
// line and the failure point. The ends as the console shows them are tested
// with the console (tests/console/program_end_test.cc).

#include "sys/fatal.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string_view>
#include <utility>

#include "sys/service.h"
#include "tests/support/sys_host.h"

namespace kestin {
namespace {

// ---- Messages and the report line ----

TEST(ErrorMessage, EveryNumberOfTheTableAndUnprintableOtherwise) {
    const struct {
        int number;
        std::string_view message;
    } cases[] = {
        {5, "Illegal function call"}, {6, "Overflow"}, {7, "Out of memory"},
        {14, "Out of string space"}, {25, "Device fault"}, {53, "File not found"},
        {54, "Bad file mode"}, {55, "File already open"}, {57, "Device I/O error"},
        {61, "Disk full"}, {62, "Input past end of file"}, {64, "Bad file name"},
        {67, "Too many files"}, {68, "Device unavailable"}, {70, "Permission denied"},
        {71, "Disk not ready"}, {72, "Disk-media error"}, {75, "Path/File access error"},
        {76, "Path not found"}, {0, "Unprintable error"}, {1, "Unprintable error"},
        {52, "Unprintable error"}, {77, "Unprintable error"}, {255, "Unprintable error"},
        {-1, "Unprintable error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.number);
        EXPECT_EQ(c.message, errorMessage(c.number));
    }
}

TEST(FatalReport, LineByteForByte) {
    EXPECT_EQ("\r\nFile not found in line 50 of module KESTMAIN at address 1A2B:00FF\r\n",
              fatalReportText({53, {50, 0x1A2B, 0x00FF}}));
    EXPECT_EQ("\r\nUnprintable error in line 10 of module KESTMAIN at address 0000:F00D\r\n",
              fatalReportText({200, {10, 0x0000, 0xF00D}}));
    EXPECT_EQ(8u, kModuleName.size());
}

TEST(FailurePoint, CarriesTheLabelAndAStepNumberFixedPerCall) {
    SysHost host;
    auto pointOfLine = [](int which) {
        // Two different calling steps, each the same every time it runs.
        if (which == 0) return Call().point();
        return Call().point();
    };
    const FailurePoint first = pointOfLine(0);
    EXPECT_EQ(10, first.lineLabel);
    EXPECT_EQ(first.offset, pointOfLine(0).offset);
    EXPECT_NE(first.offset, pointOfLine(1).offset);
    EXPECT_EQ(first.segment, pointOfLine(1).segment);

    setLineLabel(50);
    EXPECT_EQ(50, Call().point().lineLabel);
    EXPECT_EQ(50, lineLabel());
}

TEST(FailurePoint, DiffersBetweenManyCallingSteps) {
    SysHost host;
    // A calling step is a line of the source: seven lines, seven steps; two
    // calls on one line are one step.
    std::set<std::uint16_t> offsets = {
        Call().point().offset,
        Call().point().offset,
        Call().point().offset,
        Call().point().offset,
        Call().point().offset,
    };
    offsets.insert(Call().point().offset);
    offsets.insert(Call().point().offset);
    EXPECT_EQ(7u, offsets.size());
    const auto sameLine = [] { return std::pair{Call().point().offset, Call().point().offset}; }();
    EXPECT_EQ(sameLine.first, sameLine.second);
}

}  // namespace
}  // namespace kestin
