/*
 * Ties each listed ErrorNumber to its numeric value and, through numberOf and errorMessage, to the
 * text shown for it.
 */
#include "sys/error_numbers.h"

#include <gtest/gtest.h>

#include <string_view>

namespace kestin {
namespace {

TEST(ErrorNumber, EachNamesTheNumberOfItsMessage) {
    // The numbers are written out instead of being taken from the enumeration, so renumbering an
    // enumerator fails here. FileNotOpen has a number, 52, but no text of its own, so it gets the
    // fallback "Unprintable error".
    const struct {
        ErrorNumber error;
        int number;
        std::string_view message;
    } cases[] = {
        {ErrorNumber::IllegalFunctionCall, 5, "Illegal function call"},
        {ErrorNumber::Overflow, 6, "Overflow"},
        {ErrorNumber::OutOfMemory, 7, "Out of memory"},
        {ErrorNumber::OutOfStringSpace, 14, "Out of string space"},
        {ErrorNumber::DeviceFault, 25, "Device fault"},
        {ErrorNumber::FileNotOpen, 52, "Unprintable error"},
        {ErrorNumber::FileNotFound, 53, "File not found"},
        {ErrorNumber::BadFileMode, 54, "Bad file mode"},
        {ErrorNumber::FileAlreadyOpen, 55, "File already open"},
        {ErrorNumber::DeviceIoError, 57, "Device I/O error"},
        {ErrorNumber::DiskFull, 61, "Disk full"},
        {ErrorNumber::InputPastEndOfFile, 62, "Input past end of file"},
        {ErrorNumber::BadFileName, 64, "Bad file name"},
        {ErrorNumber::TooManyFiles, 67, "Too many files"},
        {ErrorNumber::DeviceUnavailable, 68, "Device unavailable"},
        {ErrorNumber::PermissionDenied, 70, "Permission denied"},
        {ErrorNumber::DiskNotReady, 71, "Disk not ready"},
        {ErrorNumber::DiskMediaError, 72, "Disk-media error"},
        {ErrorNumber::PathFileAccessError, 75, "Path/File access error"},
        {ErrorNumber::PathNotFound, 76, "Path not found"},
    };
    for (const auto& c : cases) {
        // Names the failing row by its number, since EXPECT lets the loop carry on after a
        // mismatch.
        SCOPED_TRACE(c.number);
        EXPECT_EQ(c.number, numberOf(c.error));
        EXPECT_EQ(c.message, errorMessage(numberOf(c.error)));
    }
    // None is checked apart from the table because it stands for no error; only its value, 0,
    // matters here.
    EXPECT_EQ(0, numberOf(ErrorNumber::None));
}

}  // namespace
}  // namespace kestin
