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

int deviceFaultNumber(HostStep step, int hostError) {
    switch (hostError) {
        case EIO:
        case ESTALE: return step == HostStep::WriteFile ? 25 : 57;
        case ENXIO:
        case ENODEV: return 68;
        case ENOMEDIUM:
        case ETIMEDOUT: return 71;
        case EMEDIUMTYPE: return 72;
        case ENOMEM: return 7;
        default: return 0;
    }
}

// One row of the refusal table: the number for each step, in the order of
// HostStep.
struct Row {
    int open, create, directory, read, write, remove, chdir, search, start;
};

constexpr Row kNotFound{53, 76, 76, 57, 25, 53, 76, 0, 5};
constexpr Row kNotDirectory{76, 76, 76, 57, 25, 53, 76, 0, 5};
constexpr Row kDenied{75, 75, 75, 57, 75, 75, 75, 0, 5};
constexpr Row kIsDirectory{75, 75, 76, 75, 25, 75, 76, 0, 5};
constexpr Row kNoHandle{67, 67, 67, 57, 25, 53, 76, 67, 5};
constexpr Row kNoSpace{67, 67, 67, 57, 61, 53, 76, 0, 5};
constexpr Row kTooBig{75, 75, 76, 57, 61, 53, 76, 0, 5};
constexpr Row kShared{70, 70, 76, 57, 70, 70, 76, 0, 5};
constexpr Row kNameTooLong{64, 64, 64, 57, 25, 64, 76, 64, 5};
constexpr Row kInvalid{64, 64, 76, 57, 25, 53, 76, 0, 5};
constexpr Row kOther{75, 75, 76, 57, 25, 53, 76, 0, 5};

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

int errorNumberFor(HostStep step, int hostError) {
    // Starting a program has only two outcomes: no memory, or not startable.
    if (step == HostStep::StartCommand) {
        return hostError == ENOMEM || hostError == EAGAIN ? 7 : 5;
    }
    if (const int number = deviceFaultNumber(step, hostError); number != 0) return number;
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
    return 57;
}

}  // namespace kestin
