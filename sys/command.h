#pragma once
// Running a command line through the command interpreter.

#include <string_view>

#include "sys/service.h"

namespace kestin {

/// Runs the line through COMSPEC (else /bin/sh) with -c, in the current drive
/// and directory, and waits; longer than 124 characters: error 5.
void runCommand(std::string_view commandLine, Call call = {});

}  // namespace kestin
