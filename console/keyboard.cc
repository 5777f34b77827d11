#include "console/keyboard.h"

#include <chrono>
#include <optional>

#include "console/display.h"
#include "platform/signals.h"
#include "platform/terminal.h"
#include "sys/fatal.h"
#include "sys/platform.h"

namespace kestin {

namespace {

/// Keys the type-ahead queue holds. A key typed while it is full is dropped with
/// a bell, as a full keyboard buffer beeps; an operator does not type this far
/// ahead of a screen that only ever asks for a line at a time. A prompt takes
/// keys from the terminal only as fast as it empties the queue, so a paste into
/// it is never cut.
constexpr std::size_t kTypeAheadCapacity = 64;

/// The pause of the key prompt before the keys typed so far are thrown away.
constexpr auto kPromptPause = std::chrono::milliseconds(250);

Terminal* terminal() { return platform().terminal; }
bool haveScreen() { return terminal() != nullptr && terminal()->hasScreen(); }
Clock::time_point now() { return platform().clock->now(); }

/// Asks the terminal, for as long as it lives, to report every key going down,
/// modifier keys alone included, where it can.
class KeyDownWatch {
public:
    explicit KeyDownWatch(Terminal& terminal) : terminal_(terminal) { terminal_.watchKeyDowns(true); }
    ~KeyDownWatch() { terminal_.watchKeyDowns(false); }
    KeyDownWatch(const KeyDownWatch&) = delete;
    KeyDownWatch& operator=(const KeyDownWatch&) = delete;

private:
    Terminal& terminal_;
};

}  // namespace

/// Acts on the signal flags: a termination signal ends the program, an
/// interrupt stands for Ctrl+Break. True when an interrupt was taken.
bool Keyboard::takeSignals() {
    if (int signo = takeTerminationSignal(); signo != 0) endBySignal(signo);
    if (takeInterruptSignal()) {
        exit_.breakPending = true;
        return true;
    }
    return false;
}

/// One key going down, as the keyboard interception sees it.
void Keyboard::intake(const Key& key) {
    if (key.kind == Key::Kind::Break) {
        exit_.breakPending = true;
        return;
    }
    if (key.kind == Key::Kind::Modifier) return;
    if (exit_.exitKeyEnabled && key.isF10()) {
        exit_.exitPending = true;
        return;
    }
    if (queue_.size() >= kTypeAheadCapacity) {
        display_.bell();
        return;
    }
    queue_.push_back(key);
}

/// Keys the command did not read stay at the terminal. F10 was the command's
/// key while it ran, so once it has ended they all enter the type-ahead queue
/// as ordinary keys, an F10 among them too. The terminal was in the command's
/// modes then, which turn Enter into a line feed: a line feed counts as Enter.
void Keyboard::queueKeysTypedForCommand() {
    Clock::time_point at = now();
    for (;;) {
        std::optional<Key> key = terminal()->nextKey(at);
        if (!key) {
            if (takeSignals()) continue;
            return;
        }
        if (key->kind == Key::Kind::Byte && key->value == 0x0A) *key = Key::Enter;
        const bool armed = exit_.exitKeyEnabled;
        exit_.exitKeyEnabled = false;
        intake(*key);
        exit_.exitKeyEnabled = armed;
    }
}

/// Takes every key the terminal holds already into the keyboard's handling, and
/// acts on the signal flags. `withinRoom`: only as far as the type-ahead queue
/// has room, so that what a prompt is taking is never dropped; further keys
/// wait in the terminal, undecoded, and are taken as the line editor empties
/// the queue.
void Keyboard::drainTerminal(bool withinRoom) {
    if (!haveScreen()) {
        takeSignals();
        return;
    }
    Clock::time_point at = now();
    for (;;) {
        if (withinRoom && queue_.size() >= kTypeAheadCapacity) {
            takeSignals();
            return;
        }
        if (auto key = terminal()->nextKey(at)) {
            intake(*key);
        } else if (!takeSignals()) {
            return;
        }
    }
}

void Keyboard::waitForKeyDown(Clock::time_point deadline) {
    present();
    // Keys typed before the wait do not end it, but an F10 or Ctrl+Break among
    // them would have been acted on before the wait had it been seen in time:
    // the wait ends at once so that the next operation acts on it.
    ExitKeyState before = exit_;
    drainTerminal();
    if (exit_.breakPending && !before.breakPending) return;
    if (exit_.exitPending && !before.exitPending && exit_.exitHandler != nullptr && !exit_.exitRunning) return;
    // Without a screen no key can come.
    if (deadline == Clock::never() && !haveScreen()) return;
    Terminal& t = *terminal();
    // A modifier key alone ends the wait where the terminal can report one. A
    // wait for a key with no time limit while F10 is not intercepted leaves the
    // key in the terminal (for the shell, should the program end now), so
    // there the keys must come in their ordinary form.
    std::optional<KeyDownWatch> watch;
    if (deadline != Clock::never() || exit_.exitKeyEnabled) watch.emplace(t);
    for (;;) {
        if (exit_.exitKeyEnabled) {
            // F10 has to be taken out of the stream: read the keys.
            if (auto key = t.nextKey(deadline)) {
                intake(*key);
                return;
            }
        } else if (t.waitReadable(deadline)) {
            // Nothing needs intercepting: the key stays in the terminal, for the
            // next input, or for the shell when the program ends now.
            return;
        }
        if (takeSignals()) return;
        if (deadline != Clock::never() && now() >= deadline) return;
        // Woken by a resize or a return from a stop: the screen is drawn again
        // at once, not when the wait is over.
        present();
    }
}

void Keyboard::enableExitKey() {
    if (exit_.exitKeyEnabled) return;
    // Keys still unread in the terminal were typed before the interception
    // began: an F10 among them stays an ordinary key.
    drainTerminal();
    exit_.exitKeyEnabled = true;
}

void Keyboard::checkEvents() {
    // While F10 is intercepted, a press during the program's own work is seen
    // here, at the next operation; otherwise keys stay in the terminal until an
    // input or a wait wants them.
    if (exit_.exitKeyEnabled) {
        drainTerminal();
    } else {
        takeSignals();
    }
    if (exit_.exitPending && exit_.exitHandler != nullptr && !exit_.exitRunning) {
        exit_.exitPending = false;
        exit_.exitRunning = true;
        exit_.exitHandler();
    }
    if (exit_.breakPending) {
        // Cleared first: whatever breakProgram runs must not start it again.
        exit_.breakPending = false;
        breakProgram();
    }
}

std::optional<Key> Keyboard::readInputKey() {
    drainTerminal(/*withinRoom=*/true);
    for (;;) {
        if (exit_.breakPending) {
            // The line input acts on it at once.
            exit_.breakPending = false;
            return Key(Key::Kind::Break);
        }
        if (!queue_.empty()) {
            Key key = queue_.front();
            queue_.pop_front();
            return key;
        }
        if (!haveScreen()) return std::nullopt;
        present();
        if (auto key = terminal()->nextKey(Clock::never())) {
            intake(*key);
        } else {
            takeSignals();
        }
    }
}

void Keyboard::flushTypeAhead() {
    drainTerminal();
    queue_.clear();
}

void Keyboard::waitKeyForPrompt() {
    if (!haveScreen()) return;
    Terminal& t = *terminal();
    present();
    // A short pause, so that keys typed while the report appeared do not count.
    Clock::time_point until = now() + kPromptPause;
    while (now() < until) {
        if (auto key = t.nextKey(until)) {
            intake(*key);
        } else {
            takeSignals();
            present();  // the terminal may have changed (a resize, a stop)
        }
    }
    flushTypeAhead();
    // Neither the break key nor an intercepted F10 ends the prompt: the
    // interception still takes them.
    for (;;) {
        std::optional<Key> key = t.nextKey(Clock::never());
        if (!key) {
            takeSignals();
            present();  // the terminal may have changed (a resize, a stop)
            continue;
        }
        if (!key->producesInput()) continue;
        if (exit_.exitKeyEnabled && key->isF10()) continue;
        break;
    }
    flushTypeAhead();
}

}  // namespace kestin
