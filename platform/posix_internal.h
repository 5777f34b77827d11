#pragma once
// Shared by the POSIX pieces of the platform layer (not for the layers above):
// waits that a signal cuts short, the flags the terminal takes from the signal
// handlers, and the restoring of the terminal from inside a handler.

#include <cstddef>
#include <cstdint>

#include "platform/clock.h"

namespace kestin {

class Terminal;

namespace posix {

enum class Wake { Ready, Timeout, Signal, HangUp };

/// Sleeps until `fd` has input (Ready), the descriptor is hung up or invalid
/// (HangUp), `timeoutNs` nanoseconds pass (Timeout; negative: no limit) or one of
/// the program's signals arrives (Signal). A signal that arrived since the last
/// wait that returned Signal ends this one at once, so none is slept through.
/// `fd` -1 waits for a signal or the time alone. A signal that comes just
/// before the sleep still ends it, and no signal mask changes around a wait
/// (the wake-up pipe of platform/posix_signals.cc).
Wake waitForInput(int fd, std::int64_t timeoutNs);

/// Sleeps until `fd` takes output (Ready), it is hung up or invalid (HangUp),
/// or a termination signal has come (Signal, at once when one came at any time
/// before, even one taken since: the program is then on its way out). Output
/// to a terminal that has stopped reading gives way to it. Other signals do
/// not end this sleep. Async-signal-safe.
Wake waitWritable(int fd);

/// Writes all `size` bytes to `fd`, again after EINTR. A write that takes
/// nothing or fails ends it, and so does EAGAIN unless `roomCame` is given and
/// says, once it has waited, that `fd` has room again. Async-signal-safe (also
/// in a forked child).
void writeAll(int fd, const void* data, std::size_t size, bool (*roomCame)(int fd) = nullptr);

/// The nanoseconds from now until `deadline` for waitForInput: 0 once it has
/// passed, -1 (no limit) for Clock::never().
std::int64_t nanosUntil(Clock::time_point deadline);

/// Sleeps until `deadline` or until one of the program's signals arrives,
/// whichever comes first (waitForInput with no descriptor). With
/// Clock::never() it is the signal alone.
void sleepUntil(Clock::time_point deadline);

/// Whether `fd` has hung up (the other end of the line is gone), without
/// sleeping and without reading: whatever input it holds stays in it.
bool hasHungUp(int fd);

/// Whether `signo` ends the program as SIGTERM does: SIGTERM, SIGHUP, SIGQUIT
/// and every other signal whose default action would end the process, apart
/// from those the program acts on otherwise (SIGINT as Ctrl+Break, SIGPIPE and
/// SIGXFSZ as failed writes, the crash signals, SIGKILL).
bool isTerminationSignal(int signo);

/// Installs the handlers of the termination signals held blocked since start
/// (all but SIGTERM, SIGHUP and SIGQUIT) and unblocks them; a signal that came
/// meanwhile is taken now. Called once the first frame has gone out, at the
/// first wait, and where there is no screen; later calls do nothing.
void installLateSignalHandlers();

/// True once after SIGWINCH.
bool takeResized();
/// A number that changes with every SIGWINCH and SIGCONT: a terminal size
/// read under an older number may be out of date.
int sizeGeneration();

/// Marks `fd` as the terminal whose input the system signals (O_ASYNC with
/// SIGURG) while `on`: a look without sleeping at it (waitForInput with no
/// time) then asks the system only when a signal came since the last look.
/// Off, every look asks. Async-signal-safe.
void watchInputSignal(int fd, bool on);
/// True once after the program was continued (SIGCONT, or a stop that the
/// system discarded): the terminal's modes and contents must be taken again.
bool takeContinued();

/// Puts the terminal's start modes back and shows the cursor, when the program
/// has the terminal in raw mode; otherwise does nothing. Async-signal-safe: the
/// crash and stop handlers call it.
void restoreTerminalNow();

/// Whether descriptor `fd` is the very terminal `screen` draws on (never when
/// the screen has none).
bool isScreenTerminal(const Terminal& screen, int fd);

}  // namespace posix
}  // namespace kestin
