#pragma once
// The keyboard: keys taken from the terminal into the keyboard's handling (the
// F10 exit key, Ctrl+Break, the type-ahead queue), the waits, and the events
// acted on between the program's steps.

#include <cstddef>
#include <deque>

#include "console/console.h"
#include "platform/clock.h"
#include "platform/key.h"

namespace kestin {

class Display;

class Keyboard {
public:
    /// An empty type-ahead queue, the exit key not enabled. `display` sounds
    /// the bell of a key dropped from a full queue.
    explicit Keyboard(Display& display) : display_(display) {}
    Keyboard(const Keyboard&) = delete;
    Keyboard& operator=(const Keyboard&) = delete;

    ExitKeyState& exit() { return exit_; }
    std::deque<Key>& queue() { return queue_; }

    /// See the operations of the same names in console/console.h.
    void enableExitKey();
    void checkEvents();
    std::optional<Key> readInputKey();
    void flushTypeAhead();
    void waitKeyForPrompt();
    /// Waits until `deadline` (never(): no time limit) or a key going down.
    void waitForKeyDown(Clock::time_point deadline);
    /// Keys the command did not read, queued once it has ended.
    void queueKeysTypedForCommand();

private:
    bool takeSignals();
    void intake(const Key& key);
    void drainTerminal(bool withinRoom = false);

    Display& display_;
    ExitKeyState exit_;
    std::deque<Key> queue_;
};

}  // namespace kestin
