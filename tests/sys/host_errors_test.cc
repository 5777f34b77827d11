/*
 * Checks the mapping from host errors to error numbers three ways against one table: cell by cell
 * through errorNumberFor, row by row through isDeviceFault, and against the table for operators in
 * doc/files.md. The columns of kSteps, of each Refusal and of the document share one order, so a
 * step that is added or moved must be changed in all three places. A 0 in a cell is the search
 * that finds nothing, which the document writes as "none".
 */
#include "sys/host_errors.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstddef>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace kestin {
namespace {

constexpr HostStep kSteps[] = {
    HostStep::OpenFile,  HostStep::CreateFile, HostStep::ReachDirectory,  HostStep::ReadFile,
    HostStep::WriteFile, HostStep::DeleteFile, HostStep::ChangeDirectory, HostStep::SearchDirectory,
    HostStep::StartCommand,
};

/// One row of the refusal table: a host error and its number at each step, in
/// the order of kSteps (0: the search finds nothing).
struct Refusal {
    // The document test compares only the part before the first space, so a remark may follow the
    // name, as in the EXDEV row.
    std::string_view name;
    int hostError;
    // The length follows kSteps, but a row with too few numbers still compiles: the rest becomes
    // 0, which reads as "finds nothing".
    int numbers[std::size(kSteps)];
};

// Read across: ENOSPC is 67 at opening, creating and reaching a directory, 57 at reading, 61 at
// writing and 0 at a search.
constexpr Refusal kRefusals[] = {
    {"ENOENT", ENOENT, {53, 76, 76, 57, 25, 53, 76, 0, 5}},
    {"ENOTDIR", ENOTDIR, {76, 76, 76, 57, 25, 53, 76, 0, 5}},
    {"ELOOP", ELOOP, {76, 76, 76, 57, 25, 53, 76, 0, 5}},
    {"EACCES", EACCES, {75, 75, 75, 57, 75, 75, 75, 0, 5}},
    {"EPERM", EPERM, {75, 75, 75, 57, 75, 75, 75, 0, 5}},
    {"EISDIR", EISDIR, {75, 75, 76, 75, 25, 75, 76, 0, 5}},
    {"EEXIST", EEXIST, {75, 75, 76, 75, 25, 75, 76, 0, 5}},
    {"EMFILE", EMFILE, {67, 67, 67, 57, 25, 53, 76, 67, 5}},
    {"ENFILE", ENFILE, {67, 67, 67, 57, 25, 53, 76, 67, 5}},
    {"ENOSPC", ENOSPC, {67, 67, 67, 57, 61, 53, 76, 0, 5}},
    {"EDQUOT", EDQUOT, {67, 67, 67, 57, 61, 53, 76, 0, 5}},
    {"EFBIG", EFBIG, {75, 75, 76, 57, 61, 53, 76, 0, 5}},
    {"EROFS", EROFS, {70, 70, 76, 57, 70, 70, 76, 0, 5}},
    {"EBUSY", EBUSY, {70, 70, 76, 57, 70, 70, 76, 0, 5}},
    {"ETXTBSY", ETXTBSY, {70, 70, 76, 57, 70, 70, 76, 0, 5}},
    {"EWOULDBLOCK", EWOULDBLOCK, {70, 70, 76, 57, 70, 70, 76, 0, 7}},
    {"ENAMETOOLONG", ENAMETOOLONG, {64, 64, 64, 57, 25, 64, 76, 64, 5}},
    {"EINVAL", EINVAL, {64, 64, 76, 57, 25, 53, 76, 0, 5}},
    {"EXDEV (anything else)", EXDEV, {75, 75, 76, 57, 25, 53, 76, 0, 5}},
    // Faults of the drive or device, the same at every step but writing and
    // starting a command.
    {"EIO", EIO, {57, 57, 57, 57, 25, 57, 57, 57, 5}},
    {"ESTALE", ESTALE, {57, 57, 57, 57, 25, 57, 57, 57, 5}},
    {"ENXIO", ENXIO, {68, 68, 68, 68, 68, 68, 68, 68, 5}},
    {"ENODEV", ENODEV, {68, 68, 68, 68, 68, 68, 68, 68, 5}},
    {"ENOMEDIUM", ENOMEDIUM, {71, 71, 71, 71, 71, 71, 71, 71, 5}},
    {"ETIMEDOUT", ETIMEDOUT, {71, 71, 71, 71, 71, 71, 71, 71, 5}},
    {"EMEDIUMTYPE", EMEDIUMTYPE, {72, 72, 72, 72, 72, 72, 72, 72, 5}},
    {"ENOMEM", ENOMEM, {7, 7, 7, 7, 7, 7, 7, 7, 7}},
};

TEST(HostErrors, EveryStepOfEveryHostErrorGivesTheNumberOfItsTable) {
    for (const Refusal& row : kRefusals) {
        for (std::size_t step = 0; step < std::size(kSteps); ++step) {
            SCOPED_TRACE(std::string(row.name) + ", step " + std::to_string(step));
            EXPECT_EQ(row.numbers[step], numberOf(errorNumberFor(kSteps[step], row.hostError)));
        }
    }
}

TEST(HostErrors, OnlyFaultsOfTheDriveOrDeviceFailASearch) {
    for (const Refusal& row : kRefusals) {
        SCOPED_TRACE(row.name);
        // The set is spelled out because the search column cannot stand in for it: EMFILE and
        // ENAMETOOLONG have 67 and 64 there, yet neither is a device fault.
        const bool fault = row.hostError == EIO || row.hostError == ESTALE || row.hostError == ENXIO ||
                           row.hostError == ENODEV || row.hostError == ENOMEDIUM || row.hostError == ETIMEDOUT ||
                           row.hostError == EMEDIUMTYPE || row.hostError == ENOMEM;
        EXPECT_EQ(fault, isDeviceFault(row.hostError));
    }
}

// The cells of one row of a markdown table, trimmed.
std::vector<std::string> tableCells(const std::string& line) {
    std::vector<std::string> cells;
    // The first bar is dropped so that no empty cell comes before the first one; the line must not
    // be empty. A bar that ends the line adds no cell, since getline then finds nothing more.
    std::stringstream in(line.substr(1));
    std::string cell;
    while (std::getline(in, cell, '|')) {
        const auto first = cell.find_first_not_of(' ');
        const auto last = cell.find_last_not_of(' ');
        cells.push_back(first == std::string::npos ? "" : cell.substr(first, last - first + 1));
    }
    return cells;
}

// The table for operators in doc/files.md names the same numbers: each of its
// rows names host errors (several joined by ", ", a remark in brackets after
// them) and gives a number, or "none", at each step in the order of kSteps.
TEST(HostErrors, TheTableOfTheFilesDocumentGivesTheSameNumbers) {
    std::ifstream doc(std::string(KESTIN_SOURCE_DIR) + "/doc/files.md");
    ASSERT_TRUE(doc) << "doc/files.md";
    std::string line;
    bool inTable = false;
    int rows = 0;
    while (std::getline(doc, line)) {
        if (line.rfind("| errno | open |", 0) == 0) {
            inTable = true;
            continue;
        }
        if (!inTable || line.rfind("|---", 0) == 0) continue;
        if (line.empty() || line[0] != '|') break;
        const std::vector<std::string> cells = tableCells(line);
        // One cell of names and nine of numbers. This has to stop the test, as the cells are
        // indexed below.
        ASSERT_EQ(1 + std::size(kSteps), cells.size()) << line;
        std::string names = cells[0];
        // Without a bracket find gives npos, and the whole cell is kept.
        names = names.substr(0, names.find(" ("));
        if (names == "anything else") names = "EXDEV";
        std::stringstream list(names);
        std::string name;
        while (std::getline(list, name, ',')) {
            if (name.front() == ' ') name.erase(0, 1);
            const Refusal* found = nullptr;
            for (const Refusal& row : kRefusals) {
                if (std::string_view(row.name).substr(0, row.name.find(' ')) == name) found = &row;
            }
            ASSERT_NE(nullptr, found) << "doc/files.md names " << name << ", which this test's table lacks";
            for (std::size_t step = 0; step < std::size(kSteps); ++step) {
                const std::string want = found->numbers[step] == 0 ? "none" : std::to_string(found->numbers[step]);
                EXPECT_EQ(want, cells[1 + step]) << name << ", step " << step << " in doc/files.md";
            }
            // Counts host errors, not lines: a row that names three adds three.
            ++rows;
        }
    }
    // Without this count a missing or renamed table would pass, since the loop would then compare
    // nothing.
    EXPECT_EQ(19, rows) << "host errors named in the table of doc/files.md";
}

}  // namespace
}  // namespace kestin
