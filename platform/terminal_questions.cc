#include "platform/terminal_questions.h"

#include <chrono>

#include "platform/posix_internal.h"

namespace kestin::posix {

namespace {

constexpr char kCursorQuery[] = "\x1b[6n";  // DSR 6: report the cursor position
constexpr auto kCursorReplyLimit = std::chrono::milliseconds(200);

}  // namespace

std::optional<CursorPos> TerminalQuestions::askCursor(QuestionLine& line) {
    if (line.hungUp()) return std::nullopt;
    if (questionUnanswered_ && !cursorAnswered_) return std::nullopt;
    line.flush();
    line.decoder().awaitCursorReport();
    line.sendNow(std::string_view(kCursorQuery, sizeof kCursorQuery - 1));
    auto limit = std::chrono::steady_clock::now() + kCursorReplyLimit;
    for (;;) {
        if (auto report = line.decoder().takeCursorReport()) {
            cursorAnswered_ = true;
            return report;
        }
        std::int64_t wait = nanosUntil(limit);
        if (wait == 0) break;
        Wake wake = waitForInput(line.descriptor(), wait);
        if (wake == Wake::Ready) {
            line.readInput();
        } else if (wake == Wake::Signal) {
            // The reply is still awaited; the next wait ends at once instead.
            line.wakeLater();
        } else if (wake == Wake::HangUp) {
            line.hangUp();
            break;
        }
    }
    line.decoder().stopAwaitingCursorReport();
    if (!line.hungUp()) questionUnanswered_ = true;
    return std::nullopt;
}

void TerminalQuestions::askKeyboardProtocol(QuestionLine& line) {
    keyboard_.markAsked();
    line.sendBuffered();
    if (line.hungUp()) return;
    // A decoder made later awaits the answer from the start.
    if (KeyDecoder* decoder = line.decoderIfMade()) decoder->awaitKeyboardProtocolAnswer();
    keyboard_.questionSent(std::chrono::steady_clock::now());
    line.sendNow(kKeyboardQuestion);
}

std::optional<bool> TerminalQuestions::takeKeyboardAnswer(const KeyDecoder* decoder) {
    if (!keyboard_.asking()) return std::nullopt;
    if (auto present = decoder != nullptr ? decoder->keyboardProtocolAnswer() : std::nullopt) {
        keyboard_.answered(*present);
        return present;
    }
    if (keyboard_.givenUp(std::chrono::steady_clock::now())) {
        // Not even the device attributes came back: the terminal answers no
        // question.
        questionUnanswered_ = true;
    }
    return std::nullopt;
}

void TerminalQuestions::awaitKeyboardAnswer(QuestionLine& line) {
    switch (waitForInput(line.descriptor(), nanosUntil(keyboard_.answerDue()))) {
    case Wake::Ready: line.readInput(); break;
    case Wake::Signal: line.wakeLater(); break;  // for the next wait to act on
    case Wake::HangUp: line.hangUp(); break;
    case Wake::Timeout: break;
    }
}

}  // namespace kestin::posix
