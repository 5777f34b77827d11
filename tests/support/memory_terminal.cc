/*
 * Plays a script of keys, signals and terminal changes, kept sorted by due time, against the
 * manual clock, and records what is written. The scripting calls feed add(), and both waits go
 * through due(), which picks the next event and moves the clock. Keys go to the caller, while
 * happen() applies the other events. The standard streams at the end have a signal script of their
 * own, placed by input offset instead of time.
 */
#include "tests/support/memory_terminal.h"

#include <algorithm>
#include <chrono>

#include "platform/charset.h"
#include "platform/signals.h"
#include "tests/support/key_script.h"

namespace kestin {

MemoryTerminal::MemoryTerminal(ManualClock& clock, bool hasScreen)
    : clock_(clock), hasScreen_(hasScreen) {}

void MemoryTerminal::write(std::string_view bytes) {
    output_.append(bytes);
    writes_.push_back({clock_.now(), std::string(bytes)});
}

std::string MemoryTerminal::outputAt(Clock::duration sinceStart) const {
    std::string out;
    for (const Write& w : writes_)
        if (w.at == clock_.start() + sinceStart) out += w.bytes;
    return out;
}

void MemoryTerminal::happen(const Event& event) {
    if (event.change) {
        if (event.size) size_ = *event.size;
        // Set for a change without a size too: the size then stays, but the contents still count
        // as lost.
        screenLost_ = true;
    } else {
        noteSignal(event.signo);
    }
}

std::string MemoryTerminal::encodeGlyph(char32_t codePoint) const {
    if (asciiOnly_ && codePoint > 0x7F) return {};
    std::string out;
    appendUtf8(out, codePoint);
    return out;
}

void MemoryTerminal::add(Event event) {
    // Events due at the same moment keep the order in which they were scripted.
    auto at = std::upper_bound(script_.begin(), script_.end(), event.due,
                               [](Clock::time_point t, const Event& e) { return t < e.due; });
    // With events due at 1 s and 3 s, one for 2 s lands between them. due() relies on this order,
    // taking its first match as the earliest.
    script_.insert(at, std::move(event));
}

const MemoryTerminal::Event* MemoryTerminal::due(Clock::time_point deadline) {
    // Without a screen no key ever arrives; signals still do.
    auto it = std::find_if(script_.begin(), script_.end(),
                           [this](const Event& e) { return !e.key || hasScreen_; });
    if (it != script_.end() && it->due <= deadline) {
        clock_.advanceTo(it->due);
        // Both callers take the event off the front, so a signal found behind skipped keys moves
        // there: A, B, signal becomes signal, A, B, and the keys keep their order.
        if (it != script_.begin()) std::rotate(script_.begin(), it, it + 1);
        return &script_.front();
    }
    // Without a screen, leftover keys do not count, so this can throw while pendingKeys() is above
    // zero.
    if (deadline == Clock::never())
        throw ScriptExhausted("the program waits for a key and the key script is used up");
    clock_.advanceTo(deadline);
    return nullptr;
}

std::optional<Key> MemoryTerminal::nextKey(Clock::time_point deadline) {
    const Event* event = due(deadline);
    if (event == nullptr) return std::nullopt;
    // Copied first, because `event` points into the script and pop_front() ends its life.
    Event e = *event;
    script_.pop_front();
    if (e.key) return e.key;
    happen(e);
    return std::nullopt;
}

bool MemoryTerminal::waitReadable(Clock::time_point deadline) {
    const Event* event = due(deadline);
    if (event == nullptr) return false;
    if (event->key) return true;
    Event e = *event;
    script_.pop_front();
    happen(e);
    return false;
}

bool MemoryTerminal::takeScreenLost() {
    bool lost = screenLost_;
    screenLost_ = false;
    return lost;
}

void MemoryTerminal::suspend() {
    ++suspends_;
    suspended_ = true;
}

void MemoryTerminal::resume() {
    ++resumes_;
    suspended_ = false;
    // Runs after the flag is cleared, so the action sees suspended() as false.
    if (onResume_) onResume_(*this);
}

std::optional<CursorPos> MemoryTerminal::queryCursor() {
    ++cursorQueries_;
    return cursorAnswer_;
}

void MemoryTerminal::pressAt(Clock::duration sinceStart, Key key) {
    add({clock_.start() + sinceStart, key, 0, false, std::nullopt});
}

void MemoryTerminal::type(std::string_view keyScript) {
    // All share one due time, so add() keeps them in text order, behind events already due.
    for (const Key& k : keys(keyScript)) add({clock_.now(), k, 0, false, std::nullopt});
}

void MemoryTerminal::typeAt(Clock::duration sinceStart, std::string_view keyScript) {
    for (const Key& k : keys(keyScript)) add({clock_.start() + sinceStart, k, 0, false, std::nullopt});
}

void MemoryTerminal::signalAt(Clock::duration sinceStart, int signo) {
    add({clock_.start() + sinceStart, std::nullopt, signo, false, std::nullopt});
}

void MemoryTerminal::changeAt(Clock::duration sinceStart, std::optional<TermSize> size) {
    add({clock_.start() + sinceStart, std::nullopt, 0, true, size});
}

std::size_t MemoryTerminal::pendingKeys() const {
    return static_cast<std::size_t>(
        std::count_if(script_.begin(), script_.end(), [](const Event& e) { return e.key.has_value(); }));
}

std::string MemoryTerminal::takeOutput() {
    std::string out = output_.substr(taken_);
    taken_ = output_.size();
    return out;
}

bool MemoryStdStreams::awaitInput() {
    for (auto it = inputSignals_.begin(); it != inputSignals_.end(); ++it) {
        // An offset of 3 is reached once three bytes are read. Returning after one signal means
        // two at the same offset take two calls.
        if (it->offset <= inputAt_) {
            const int signo = it->signo;
            inputSignals_.erase(it);
            noteSignal(signo);
            return false;
        }
    }
    return true;
}

std::optional<std::uint8_t> MemoryStdStreams::readInputByte() {
    if (inputAt_ >= input_.size()) return std::nullopt;
    return static_cast<std::uint8_t>(input_[inputAt_++]);
}

}  // namespace kestin
