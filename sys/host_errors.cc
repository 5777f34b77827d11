#include "sys/host_errors.h"

#include <cerrno>

namespace kestin {

// How host errors become the program's error numbers.
//
// Faults of the drive or device, whatever the step (a search included):
//   EIO, ESTALE                 57 Device I/O error   (25 Device fault while writing)
//   ENXIO, ENODEV               68 Device unavailable (unknown drive or unit)
//   ENOMEDIUM, ETIMEDOUT        71 Disk not ready     (no medium, a mount that does not answer)
//   EMEDIUMTYPE                 72 Disk-media error   (unknown medium)
//   ENOMEM                       7 Out of memory
//
// Refusals, by step:
//   errno                 open  create  directory  read  write  delete  chdir  search  start
//   ENOENT                 53    76      76         57    25     53      76     empty   5
//   ENOTDIR, ELOOP         76    76      76         57    25     53      76     empty   5
//   EACCES, EPERM          75    75      75         57    75     75      75     empty   5
//   EISDIR, EEXIST         75    75      76         75    25     75      76     empty   5
//   EMFILE, ENFILE         67    67      67         57    25     53      76     67      5
//   ENOSPC, EDQUOT         67    67      67         57    61     53      76     empty   5
//   EFBIG                  75    75      76         57    61     53      76     empty   5
//   EROFS                  70    70      76         57    70     70      76     empty   5
//   EBUSY, ETXTBSY         70    70      76         57    70     70      76     empty   5
//   EWOULDBLOCK (flock)    70    70      76         57    70     70      76     empty   7
//   ENAMETOOLONG           64    64      64         57    25     64      76     64      5
//   EINVAL                 64    64      76         57    25     53      76     empty   5
//   anything else          75    75      76         57    25     53      76     empty   5
//
// "empty": the search finds nothing and returns the empty text, no error. A
// write that the disk takes only in part is 61 as well (see text_file.cc).
// EWOULDBLOCK is how the file services hear of a conflicting flock() lock held
// by another program: a sharing or lock violation. It is the same number as
// EAGAIN, which from process creation means a lack of resources (7).

bool isDeviceFault(int hostError) {
    switch (hostError) {
        case EIO:
        case ESTALE:
        case ENXIO:
        case ENODEV:
        case ENOMEDIUM:
        case ETIMEDOUT:
        case EMEDIUMTYPE:
        case ENOMEM:
            return true;
        default:
            return false;
    }
}

namespace {

ErrorNumber deviceFaultNumber(HostStep step, int hostError) {
    switch (hostError) {
        case EIO:
        case ESTALE: return step == HostStep::WriteFile ? ErrorNumber::DeviceFault : ErrorNumber::DeviceIoError;
        case ENXIO:
        case ENODEV: return ErrorNumber::DeviceUnavailable;
        case ENOMEDIUM:
        case ETIMEDOUT: return ErrorNumber::DiskNotReady;
        case EMEDIUMTYPE: return ErrorNumber::DiskMediaError;
        case ENOMEM: return ErrorNumber::OutOfMemory;
        default: return ErrorNumber::None;
    }
}

// One row of the refusal table: the number for each step, in the order of
// HostStep.
struct Row {
    ErrorNumber open, create, directory, read, write, remove, chdir, search, start;
};

using E = ErrorNumber;

constexpr Row kNotFound{E::FileNotFound, E::PathNotFound, E::PathNotFound, E::DeviceIoError,
    E::DeviceFault, E::FileNotFound, E::PathNotFound, E::None, E::IllegalFunctionCall};
constexpr Row kNotDirectory{E::PathNotFound, E::PathNotFound, E::PathNotFound, E::DeviceIoError,
    E::DeviceFault, E::FileNotFound, E::PathNotFound, E::None, E::IllegalFunctionCall};
constexpr Row kDenied{E::PathFileAccessError, E::PathFileAccessError, E::PathFileAccessError, E::DeviceIoError,
    E::PathFileAccessError, E::PathFileAccessError, E::PathFileAccessError, E::None, E::IllegalFunctionCall};
constexpr Row kIsDirectory{E::PathFileAccessError, E::PathFileAccessError, E::PathNotFound, E::PathFileAccessError,
    E::DeviceFault, E::PathFileAccessError, E::PathNotFound, E::None, E::IllegalFunctionCall};
constexpr Row kNoHandle{E::TooManyFiles, E::TooManyFiles, E::TooManyFiles, E::DeviceIoError,
    E::DeviceFault, E::FileNotFound, E::PathNotFound, E::TooManyFiles, E::IllegalFunctionCall};
constexpr Row kNoSpace{E::TooManyFiles, E::TooManyFiles, E::TooManyFiles, E::DeviceIoError,
    E::DiskFull, E::FileNotFound, E::PathNotFound, E::None, E::IllegalFunctionCall};
constexpr Row kTooBig{E::PathFileAccessError, E::PathFileAccessError, E::PathNotFound, E::DeviceIoError,
    E::DiskFull, E::FileNotFound, E::PathNotFound, E::None, E::IllegalFunctionCall};
constexpr Row kShared{E::PermissionDenied, E::PermissionDenied, E::PathNotFound, E::DeviceIoError,
    E::PermissionDenied, E::PermissionDenied, E::PathNotFound, E::None, E::IllegalFunctionCall};
constexpr Row kNameTooLong{E::BadFileName, E::BadFileName, E::BadFileName, E::DeviceIoError,
    E::DeviceFault, E::BadFileName, E::PathNotFound, E::BadFileName, E::IllegalFunctionCall};
constexpr Row kInvalid{E::BadFileName, E::BadFileName, E::PathNotFound, E::DeviceIoError,
    E::DeviceFault, E::FileNotFound, E::PathNotFound, E::None, E::IllegalFunctionCall};
constexpr Row kOther{E::PathFileAccessError, E::PathFileAccessError, E::PathNotFound, E::DeviceIoError,
    E::DeviceFault, E::FileNotFound, E::PathNotFound, E::None, E::IllegalFunctionCall};

const Row& rowFor(int hostError) {
    switch (hostError) {
        case ENOENT: return kNotFound;
        case ENOTDIR:
        case ELOOP: return kNotDirectory;
        case EACCES:
        case EPERM: return kDenied;
        case EISDIR:
        case EEXIST: return kIsDirectory;
        case EMFILE:
        case ENFILE: return kNoHandle;
        case ENOSPC:
        case EDQUOT: return kNoSpace;
        case EFBIG: return kTooBig;
        case EROFS:
        case EBUSY:
        case ETXTBSY:
        case EWOULDBLOCK: return kShared;
        case ENAMETOOLONG: return kNameTooLong;
        case EINVAL: return kInvalid;
        default: return kOther;
    }
}

}  // namespace

ErrorNumber errorNumberFor(HostStep step, int hostError) {
    // Starting a program has only two outcomes: no memory, or not startable.
    if (step == HostStep::StartCommand) {
        return hostError == ENOMEM || hostError == EAGAIN ? ErrorNumber::OutOfMemory : ErrorNumber::IllegalFunctionCall;
    }
    if (const ErrorNumber number = deviceFaultNumber(step, hostError); number != ErrorNumber::None) return number;
    const Row& row = rowFor(hostError);
    switch (step) {
        case HostStep::OpenFile: return row.open;
        case HostStep::CreateFile: return row.create;
        case HostStep::ReachDirectory: return row.directory;
        case HostStep::ReadFile: return row.read;
        case HostStep::WriteFile: return row.write;
        case HostStep::DeleteFile: return row.remove;
        case HostStep::ChangeDirectory: return row.chdir;
        case HostStep::SearchDirectory: return row.search;
        case HostStep::StartCommand: return row.start;
    }
    return ErrorNumber::DeviceIoError;
}

}  // namespace kestin
