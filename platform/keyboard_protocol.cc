/*
 * Settles the question once: the first of an answer or the time limit moves Asking to Present or
 * Absent.
 */
#include "platform/keyboard_protocol.h"

namespace kestin::posix {

void KeyboardProtocol::questionSent(TimePoint now) {
    state_ = State::Asking;
    answerDue_ = now + kKeyboardAnswerLimit;
}

void KeyboardProtocol::answered(bool present) {
    // An answer after the limit finds Absent and changes nothing.
    if (state_ == State::Asking) state_ = present ? State::Present : State::Absent;
}

bool KeyboardProtocol::givenUp(TimePoint now) {
    if (state_ != State::Asking || now < answerDue_) return false;
    state_ = State::Absent;
    return true;
}

}  // namespace kestin::posix
