#pragma once
// Signals as flags. The handlers only record; the console reads the flags on the
// program's own thread (after every wake-up of a wait, and in checkEvents).

namespace kestin {

/// Installs the handlers: SIGINT and the termination signals (SIGTERM, SIGHUP,
/// SIGQUIT and every other signal whose default action ends the process, the
/// real-time ones included) set flags; SIGPIPE and SIGXFSZ only make the write
/// fail; crash signals restore the terminal (on a stack of their own, so that
/// a stack overflow does too) and re-raise; SIGTSTP/SIGCONT give the terminal
/// back and take it again; SIGWINCH marks the screen lost. SIGTTIN and SIGTTOU
/// keep their default (they stop the program).
void installSignalHandlers();

/// The number of a pending termination signal (cleared), or 0.
int takeTerminationSignal();
/// Whether SIGINT arrived since the last call (cleared). It stands for Ctrl+Break.
bool takeInterruptSignal();
/// Records a signal as its handler would. Used by the handlers and by tests.
void noteSignal(int signo);

/// Whether the program, ended by termination signal `signo`, ends by the
/// signal itself (raiseAtDefault) rather than with exit code 128 + `signo`:
/// for every one whose default action ends a process without a core file
/// (SIGTERM, SIGHUP, SIGUSR1, SIGALRM, the real-time signals ...), not for
/// those whose default dumps core (SIGQUIT, SIGXCPU, SIGSYS, SIGTRAP).
bool endsBySignalItself(int signo);
/// Ends the process by `signo`: standard output's buffers flushed, the
/// signal's default action back, the signal unblocked and raised. Returns
/// only where that does not end the process.
void raiseAtDefault(int signo);

inline constexpr int kSigHup = 1, kSigInt = 2, kSigQuit = 3, kSigTerm = 15;

}  // namespace kestin
