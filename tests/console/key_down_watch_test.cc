// Which waits ask the terminal to report every key going down (modifier keys
// alone included, where the terminal can): the console's waits that any key
// ends, except a wait for a key with no time limit while F10 is not
// intercepted, whose key must stay in the terminal in its ordinary form.

#include <gtest/gtest.h>

#include <chrono>

#include "console/console.h"
#include "platform/signals.h"
#include "tests/support/console_host.h"
#include "tests/support/forwarding_terminal.h"

namespace kestin {
namespace {

using std::chrono::seconds;

/// Forwards to the memory terminal and notes the console's brackets, and
/// whether they were open while the console slept.
class WatchRecordingTerminal : public ForwardingTerminal {
public:
    WatchRecordingTerminal(MemoryTerminal& inner, ManualClock& clock) : ForwardingTerminal(inner), clock_(clock) {}

    std::optional<Key> nextKey(Clock::time_point deadline) override {
        note(deadline);
        return inner().nextKey(deadline);
    }
    bool waitReadable(Clock::time_point deadline) override {
        note(deadline);
        return inner().waitReadable(deadline);
    }
    void watchKeyDowns(bool on) override {
        EXPECT_NE(on, watching_) << "brackets out of step";
        watching_ = on;
        ++(on ? opened_ : closed_);
    }

    bool watching() const { return watching_; }
    int opened() const { return opened_; }
    int closed() const { return closed_; }
    /// Sleeps (a look with a deadline later than now) with the bracket open, and without.
    int sleptWatching() const { return sleptWatching_; }
    int sleptPlain() const { return sleptPlain_; }

private:
    void note(Clock::time_point deadline) {
        if (deadline <= clock_.now()) return;  // a look at what is there, not a sleep
        ++(watching_ ? sleptWatching_ : sleptPlain_);
    }

    ManualClock& clock_;
    bool watching_ = false;
    int opened_ = 0, closed_ = 0, sleptWatching_ = 0, sleptPlain_ = 0;
};

class KeyDownWatchTest : public ::testing::Test {
protected:
    KeyDownWatchTest() : terminal(host.terminal(), host.clock()) {
        host.platform().terminal = &terminal;
        host.install();
    }

    ConsoleHost host;
    WatchRecordingTerminal terminal;
};

TEST(KeyDownWatch, WaitsThatAnyKeyEndsAskForEveryKeyGoingDown) {
    const struct {
        bool exitKey;
        int seconds;
        bool watched;
    } kCases[] = {
        {false, 3, true},   // the banner's waits
        {true, 2, true},    // the filter's and the viewer's pauses
        {true, 0, true},    // manual mode's wait for a key, F10 armed
        {false, 0, false},  // the utility's closing wait: its key is left for the shell
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(::testing::Message() << "exit key " << c.exitKey << ", " << c.seconds << " s");
        ConsoleHost local;
        WatchRecordingTerminal recording(local.terminal(), local.clock());
        local.platform().terminal = &recording;
        local.install();
        if (c.exitKey) enableExitKey();
        local.terminal().typeAt(seconds(1), "<Shift>");
        waitSeconds(c.seconds);
        EXPECT_EQ(seconds(1), local.clock().sinceStart());
        EXPECT_FALSE(recording.watching());
        EXPECT_EQ(c.watched ? 1 : 0, recording.opened());
        EXPECT_EQ(recording.opened(), recording.closed());
        EXPECT_EQ(c.watched ? 0 : 1, recording.sleptPlain());
        EXPECT_EQ(c.watched ? 1 : 0, recording.sleptWatching());
    }
}

TEST_F(KeyDownWatchTest, AnEndDuringTheWaitClosesTheBracket) {
    host.terminal().signalAt(seconds(1), kSigTerm);
    EXPECT_EQ(128 + kSigTerm, exitCodeOf([] { waitSeconds(5); }));
    EXPECT_EQ(1, terminal.opened());
    EXPECT_EQ(1, terminal.closed());
    EXPECT_FALSE(terminal.watching());
}

}  // namespace
}  // namespace kestin
