#pragma once
// What the services ask of the console above them (the one way sys/ reaches
// up), and the hooks in force.

#include <string_view>

namespace kestin {

/// What the services ask of the console above them, in three places: between
/// the steps of the program (every Call), at its ends (the report, "*Break*"
/// and the key prompt) and around an external command. The console installs
/// its own in each run (SysPart::console); without one the services stand on the
/// platform alone (see consoleHooks).
class ConsoleHooks {
public:
    virtual ~ConsoleHooks() = default;

    /// Before each service operation: acts on a pending exit key, break key or
    /// termination signal. Can end the program.
    virtual void actOnEvents() = 0;

    /// The system's character output: the fatal report, "*Break*", the key prompt.
    virtual void showSystemOutput(std::string_view bytes) = 0;
    /// Brings the terminal up to date before an end gives it back.
    virtual void showScreen() = 0;
    /// The key prompt's wait for one key.
    virtual void awaitPromptKey() = 0;
    /// Empties the type-ahead queue, also of keys the terminal holds unread.
    virtual void dropTypeAhead() = 0;

    /// Hands the terminal to an external command, and takes it back after.
    virtual void handTerminalToCommand() = 0;
    virtual void takeTerminalBack() = 0;
};

/// The hooks the console installed in the current run; without any, hooks on
/// the platform alone: termination signals and the interrupt are acted on
/// between steps, the system output goes to standard output, and the terminal
/// is suspended and resumed around a command.
ConsoleHooks& consoleHooks();

}  // namespace kestin
