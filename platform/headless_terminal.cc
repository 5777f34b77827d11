// The terminal of a program run without a controlling terminal (from cron,
// under setsid): nothing is drawn and no key can come, but timed waits still
// take their time, so that the banner's pauses pace every cycle.

#include "platform/charset.h"
#include "platform/posix_internal.h"
#include "platform/terminal.h"

namespace kestin {

namespace {

class HeadlessTerminal final : public Terminal {
public:
    bool hasScreen() const override { return false; }
    void write(std::string_view) override {}
    void flush() override {}
    TermSize size() const override { return {}; }

    std::string encodeGlyph(char32_t cp) const override {
        // Nothing is shown, so any faithful encoding does: UTF-8.
        if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0)) return {};
        std::string out;
        appendUtf8(out, cp);
        return out;
    }

    std::optional<Key> nextKey(Clock::time_point deadline) override {
        sleepUntil(deadline);
        return std::nullopt;
    }

    bool waitReadable(Clock::time_point deadline) override {
        sleepUntil(deadline);
        return false;
    }

    bool takeScreenLost() override { return false; }
    void suspend() override {}
    void resume() override {}
    std::optional<CursorPos> queryCursor() override { return std::nullopt; }
    void restore() override {}

private:
    // A wait for a key with no time limit ends at once: no key can come. One with
    // a deadline sleeps until it, or until a signal needs the program's attention.
    static void sleepUntil(Clock::time_point deadline) {
        if (deadline != Clock::never()) posix::sleepUntil(deadline);
    }
};

}  // namespace

std::unique_ptr<Terminal> makeHeadlessTerminal() { return std::make_unique<HeadlessTerminal>(); }

}  // namespace kestin
