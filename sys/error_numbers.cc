/*
 * Looks up the text for an error number by scanning a constant table from the top; fatalReportText
 * places that text at the head of the fatal report.
 */
#include "sys/error_numbers.h"

namespace kestin {

namespace {

struct Message {
    ErrorNumber number;
    // Views a string literal, so the text errorMessage returns outlives the call and takes no
    // memory, even when the failure is memory running out.
    std::string_view text;
};

// Every message of the report, by error number. A number not here, the
// program's own FileNotOpen included, reads "Unprintable error".
constexpr Message kMessages[] = {
    {ErrorNumber::IllegalFunctionCall, "Illegal function call"},
    {ErrorNumber::Overflow, "Overflow"},
    {ErrorNumber::OutOfMemory, "Out of memory"},
    {ErrorNumber::OutOfStringSpace, "Out of string space"},
    {ErrorNumber::DeviceFault, "Device fault"},
    {ErrorNumber::FileNotFound, "File not found"},
    {ErrorNumber::BadFileMode, "Bad file mode"},
    {ErrorNumber::FileAlreadyOpen, "File already open"},
    {ErrorNumber::DeviceIoError, "Device I/O error"},
    {ErrorNumber::DiskFull, "Disk full"},
    {ErrorNumber::InputPastEndOfFile, "Input past end of file"},
    {ErrorNumber::BadFileName, "Bad file name"},
    {ErrorNumber::TooManyFiles, "Too many files"},
    {ErrorNumber::DeviceUnavailable, "Device unavailable"},
    {ErrorNumber::PermissionDenied, "Permission denied"},
    {ErrorNumber::DiskNotReady, "Disk not ready"},
    {ErrorNumber::DiskMediaError, "Disk-media error"},
    {ErrorNumber::PathFileAccessError, "Path/File access error"},
    {ErrorNumber::PathNotFound, "Path not found"},
};

}  // namespace

std::string_view errorMessage(int number) {
    for (const Message& message : kMessages) {
        // Compared as plain integers, because the number may match no enumerator: 61 stops at
        // DiskFull and gives "Disk full".
        if (numberOf(message.number) == number) return message.text;
    }
    // Zero and negative numbers end here too, so callers need no range check.
    return "Unprintable error";
}

}  // namespace kestin
