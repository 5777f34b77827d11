/*
 * Holds the mapping from a host error and the step that met it to the program's error number
 * against a table written out by hand. The first test sends each row through errorNumberFor at
 * every step and compares the numbers. The second takes just the host error of the same rows and
 * checks which of them isDeviceFault accepts. Both walk kRefusals, so a row added there is picked
 * up by both.
 */
#include "sys/host_errors.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstddef>
#include <iterator>
#include <string>
#include <string_view>

namespace kestin {
namespace {

// The position of a step here is its column in the rows below, so a step moved or inserted means
// changing every row. For ENOSPC, index 4 (WriteFile) expects 61 and index 7 (SearchDirectory)
// expects 0.
constexpr HostStep kSteps[] = {
    HostStep::OpenFile,  HostStep::CreateFile, HostStep::ReachDirectory,  HostStep::ReadFile,
    HostStep::WriteFile, HostStep::DeleteFile, HostStep::ChangeDirectory, HostStep::SearchDirectory,
    HostStep::StartCommand,
};

/// One row of the refusal table: a host error and its number at each step, in
/// the order of kSteps (0: the search finds nothing).
struct Refusal {
    std::string_view name;
    int hostError;
    // A row with too few numbers still compiles, and its missing tail reads as 0.
    int numbers[std::size(kSteps)];
};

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
        // The search column of the table cannot stand in for this list: EMFILE and ENFILE (67) and
        // ENAMETOOLONG (64) have a number there too, yet must not count as device faults.
        const bool fault = row.hostError == EIO || row.hostError == ESTALE || row.hostError == ENXIO ||
                           row.hostError == ENODEV || row.hostError == ENOMEDIUM || row.hostError == ETIMEDOUT ||
                           row.hostError == EMEDIUMTYPE || row.hostError == ENOMEM;
        EXPECT_EQ(fault, isDeviceFault(row.hostError));
    }
}

}  // namespace
}  // namespace kestin
