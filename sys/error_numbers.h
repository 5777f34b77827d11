#pragma once
// The error numbers the program fails with, and the message each shows in the
// fatal report.

#include <string_view>

namespace kestin {

/// The error numbers of the program's failures, each named after the message
/// its report shows (errorMessage). The values are the documented numbers
/// themselves, the ones the host-error table gives.
enum class ErrorNumber : int {
    /// No error. Only a search meets it from the host-error table: the search
    /// finds nothing and returns the empty text.
    None = 0,
    IllegalFunctionCall = 5,
    Overflow = 6,
    OutOfMemory = 7,
    OutOfStringSpace = 14,
    DeviceFault = 25,
    /// A handle to a file that is no longer open. It has no message of its
    /// own: its report reads "Unprintable error".
    FileNotOpen = 52,
    FileNotFound = 53,
    BadFileMode = 54,
    FileAlreadyOpen = 55,
    DeviceIoError = 57,
    DiskFull = 61,
    InputPastEndOfFile = 62,
    BadFileName = 64,
    TooManyFiles = 67,
    DeviceUnavailable = 68,
    PermissionDenied = 70,
    DiskNotReady = 71,
    DiskMediaError = 72,
    PathFileAccessError = 75,
    PathNotFound = 76,
};

/// The number of `error` as the report and the host-error table give it.
constexpr int numberOf(ErrorNumber error) { return static_cast<int>(error); }

/// The message of any error number, 1 to 255 (the program's own and any
/// other), or "Unprintable error" for a number without one.
std::string_view errorMessage(int number);

}  // namespace kestin
