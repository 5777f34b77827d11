#pragma once
// The translation of host errors (errno values) into the program's error
// numbers, one table for every file, directory and command operation.

#include "sys/error_numbers.h"

namespace kestin {

/// What the file services were doing when the host refused.
enum class HostStep {
    OpenFile,          ///< opening an existing file (any mode)
    CreateFile,        ///< creating a new file for writing or appending
    ReachDirectory,    ///< walking the directory part of a name
    ReadFile,          ///< reading a file, seeking in it
    WriteFile,         ///< writing, cutting off, flushing to disk, closing a written file
    DeleteFile,
    ChangeDirectory,
    SearchDirectory,   ///< listing a directory for the search or a deletion
    StartCommand,      ///< starting the command interpreter
};

/// The program's error number for `hostError` met during `step`. None for a
/// search step means "nothing found": the search returns the empty text.
ErrorNumber errorNumberFor(HostStep step, int hostError);

/// Whether the host error is a fault of the drive or device itself (as opposed
/// to a refusal), which fails even a search.
bool isDeviceFault(int hostError);

}  // namespace kestin
