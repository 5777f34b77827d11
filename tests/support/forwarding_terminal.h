#pragma once
// A test terminal in front of the memory terminal: it passes every call on, so
// that a test terminal which notes or acts at some calls (the waits, the
// key-down brackets) overrides only those.

#include <optional>
#include <string>
#include <string_view>

#include "platform/terminal.h"
#include "tests/support/memory_terminal.h"

namespace kestin {

class ForwardingTerminal : public Terminal {
public:
    explicit ForwardingTerminal(MemoryTerminal& inner) : inner_(inner) {}

    bool hasScreen() const override { return inner_.hasScreen(); }
    bool canPlaceCursor() const override { return inner_.canPlaceCursor(); }
    void write(std::string_view bytes) override { inner_.write(bytes); }
    void flush() override { inner_.flush(); }
    TermSize size() const override { return inner_.size(); }
    std::string encodeGlyph(char32_t codePoint) const override { return inner_.encodeGlyph(codePoint); }
    std::optional<Key> nextKey(Clock::time_point deadline) override { return inner_.nextKey(deadline); }
    bool waitReadable(Clock::time_point deadline) override { return inner_.waitReadable(deadline); }
    bool takeScreenLost() override { return inner_.takeScreenLost(); }
    void suspend() override { inner_.suspend(); }
    void resume() override { inner_.resume(); }
    std::optional<CursorPos> queryCursor() override { return inner_.queryCursor(); }
    void restore() override { inner_.restore(); }
    // watchKeyDowns() keeps the terminal's default (nothing happens): the
    // memory terminal behind sees no brackets unless a test passes them on.

protected:
    /// The memory terminal the calls go to.
    MemoryTerminal& inner() const { return inner_; }

private:
    MemoryTerminal& inner_;
};

}  // namespace kestin
