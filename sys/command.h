#pragma once
// Running a command line through the command interpreter.

#include <string_view>

#include "sys/service.h"

namespace kestin {

/// Runs the line through the command interpreter and waits for it: COMSPEC
/// (a host path when it begins with "/", else a DOS path through the drive map)
/// or /bin/sh, with the two arguments "-c" and the line. The line's first word,
/// when it names an existing file (found case-insensitively, relative to the
/// current directory unless absolute), is replaced by its host path; a file
/// without a run bit is run as a script of the interpreter. A first word that
/// names no such file and holds no path separator is looked for along PATH,
/// exact spelling first (the line then stays as it is), else without regard to
/// case (replaced by that program's host path). The rest of the line stays as
/// it is. The child runs in the current drive and directory with the program's
/// environment and terminal, the console suspended meanwhile (suspendConsole /
/// resumeConsole); SIGINT and SIGQUIT are ignored while it runs. A termination
/// signal recorded before the command starts, or one that comes while it runs
/// (it then reaches every process the command started), ends the program as
/// for that signal once the terminal is taken back (endBySignal); nothing is
/// started in the first case. Its exit status is not looked at. Errors: 5 for
/// a line longer than 124 characters (nothing started) or an interpreter that
/// cannot be started, 7 for lack of memory.
void runCommand(std::string_view commandLine, Call call = {});

}  // namespace kestin
