/*
 * Drives the record of one question to the terminal, whether it has the keyboard protocol, from
 * unasked through asking to Present or Absent. The calls follow the order markAsked, questionSent,
 * then answered or givenUp, and whichever of these two settles it first is final. Times are passed
 * in, so no test sleeps. The outcome, the watch on key downs and the caller's hold on the terminal
 * together decide whether key flags are wanted.
 */
#include "platform/keyboard_protocol.h"

#include <gtest/gtest.h>

#include <chrono>

namespace kestin::posix {
namespace {

using State = KeyboardProtocol::State;
const KeyboardProtocol::TimePoint kSent = KeyboardProtocol::TimePoint{} + std::chrono::hours(1);

TEST(KeyboardProtocol, IsAskedOnceAtMost) {
    KeyboardProtocol keyboard;
    EXPECT_TRUE(keyboard.unasked());
    EXPECT_EQ(State::Absent, keyboard.state());
    keyboard.markAsked();
    EXPECT_FALSE(keyboard.unasked());
    // A question that could not go out (the terminal hung up) counts as asked too.
    EXPECT_EQ(State::Absent, keyboard.state());
}

TEST(KeyboardProtocol, TheAnswerSaysWhetherTheTerminalHasIt) {
    for (const bool present : {true, false}) {
        SCOPED_TRACE(present);
        KeyboardProtocol keyboard;
        keyboard.markAsked();
        keyboard.questionSent(kSent);
        EXPECT_TRUE(keyboard.asking());
        EXPECT_EQ(kSent + kKeyboardAnswerLimit, keyboard.answerDue());
        keyboard.answered(present);
        EXPECT_EQ(present ? State::Present : State::Absent, keyboard.state());
        // Decided: a late answer or the end of the time changes nothing.
        keyboard.answered(!present);
        // The result tells of a change, not of the time: twice the limit has passed, yet a settled
        // question is not given up.
        EXPECT_FALSE(keyboard.givenUp(kSent + 2 * kKeyboardAnswerLimit));
        EXPECT_EQ(present ? State::Present : State::Absent, keyboard.state());
    }
}

TEST(KeyboardProtocol, IsGivenUpOnlyOnceItsTimeIsOver) {
    KeyboardProtocol keyboard;
    keyboard.markAsked();
    keyboard.questionSent(kSent);
    // The limit itself counts as over: one nanosecond earlier the question is still open, and at
    // the exact due time it is given up.
    EXPECT_FALSE(keyboard.givenUp(kSent + kKeyboardAnswerLimit - std::chrono::nanoseconds(1)));
    EXPECT_TRUE(keyboard.asking());
    EXPECT_TRUE(keyboard.givenUp(kSent + kKeyboardAnswerLimit));
    EXPECT_EQ(State::Absent, keyboard.state());
    // Given up once: told once.
    EXPECT_FALSE(keyboard.givenUp(kSent + 2 * kKeyboardAnswerLimit));
    keyboard.answered(true);
    EXPECT_EQ(State::Absent, keyboard.state());
}

TEST(KeyboardProtocol, FlagsArePushedOnlyDuringAWatchOnATerminalWithItThatIsHeld) {
    constexpr struct {
        bool present, watching, holding, wanted;
    } kCases[] = {
        {true, true, true, true},    {true, true, false, false},   {true, false, true, false},
        {false, true, true, false},  {false, false, false, false},
    };
    // The first row meets all three conditions, and each of the next three drops just one, so none
    // can be ignored unnoticed.
    for (const auto& c : kCases) {
        SCOPED_TRACE(testing::Message() << "present " << c.present << " watching " << c.watching << " holding "
                                        << c.holding);
        KeyboardProtocol keyboard;
        keyboard.markAsked();
        keyboard.questionSent(kSent);
        keyboard.answered(c.present);
        keyboard.watchKeyDowns(c.watching);
        EXPECT_EQ(c.wanted, keyboard.wantsKeyFlags(c.holding));
    }
    // While the question is open the flags are not pushed.
    KeyboardProtocol asking;
    asking.markAsked();
    asking.questionSent(kSent);
    // Watching and holding are both true here, so only the missing answer keeps the flags back.
    asking.watchKeyDowns(true);
    EXPECT_FALSE(asking.wantsKeyFlags(true));
}

}  // namespace
}  // namespace kestin::posix
