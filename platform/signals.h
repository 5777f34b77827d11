#pragma once
// Signals as flags. The handlers only record; the console reads the flags on the
// program's own thread (after every wake-up of a wait, and in checkEvents).

namespace kestin {

/// Installs the handlers: SIGTERM, SIGHUP, SIGQUIT and SIGINT set flags; SIGPIPE
/// is ignored; crash signals restore the terminal and re-raise; SIGTSTP/SIGCONT
/// give the terminal back and take it again; SIGWINCH marks the screen lost.
void installSignalHandlers();

/// The number of a pending SIGTERM, SIGHUP or SIGQUIT (cleared), or 0.
int takeTerminationSignal();
/// Whether SIGINT arrived since the last call (cleared). It stands for Ctrl+Break.
bool takeInterruptSignal();
/// Records a signal as its handler would. Used by the handlers and by tests.
void noteSignal(int signo);

inline constexpr int kSigHup = 1, kSigInt = 2, kSigQuit = 3, kSigTerm = 15;

}  // namespace kestin
