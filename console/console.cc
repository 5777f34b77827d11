/*
 * Carries out the program's console operations by passing them to the print model, keyboard and
 * display of the current ConsolePart. Output and cursor changes go to the model, whose screen
 * present() then hands to the display, while waits and typed keys go through the keyboard. Making
 * a ConsolePart sets the shared pointer `current` and installs the hooks through which the system
 * services reach the same functions; destroying it puts the former ones back. A part must
 * therefore exist before an operation is called.
 */
#include "console/console.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>

#include "console/console_part.h"
#include "console/display_choice.h"
#include "platform/clock.h"
#include "platform/std_streams.h"
#include "platform/terminal.h"
#include "sys/console_hooks.h"
#include "sys/platform.h"
#include "sys/sys_part.h"

namespace kestin {

namespace {

/// The console of the run whose part is current.
ConsolePart* current = nullptr;

// These three follow `current` without a null check, at each call, so a newly made part takes over
// at once.
PrintModel& model() { return current->model(); }
Keyboard& keyboard() { return current->keyboard(); }
Display& display() { return current->display(); }

std::string countText(float value) {
    std::string text = value < 0 ? "-" : " ";
    double magnitude = std::fabs(static_cast<double>(value));
    // The bound keeps the cast in range and sends infinity to the other branch, as a NaN goes by
    // failing the comparison; 10000000 prints there as 1E+07.
    if (magnitude == std::floor(magnitude) && magnitude < 1e7) {
        text += std::to_string(static_cast<long long>(magnitude));
    } else {
        // Not a count the program prints; seven significant digits, as much as
        // a single-precision number holds.
        char buf[32];
        std::snprintf(buf, sizeof buf, "%.7G", magnitude);
        text += buf;
    }
    text += ' ';
    return text;
}

/// The length of a timed wait: 18 ticks a second and one more for every fifth
/// of a second left over (rounded to the nearest, 3 and 4 up), at the PC's clock
/// rate of 1193182/65536 ticks a second, rounded up to the clock's resolution.
Clock::duration waitLength(std::int32_t seconds) {
    // For 8 seconds: 144 + 1 + 1 = 146 ticks, which come to about 8.019 seconds.
    std::int64_t ticks = 18LL * seconds + seconds / 5 + (seconds % 5 >= 3 ? 1 : 0);
    std::int64_t scaled = ticks * 65536;
    // Whole seconds are split off first because scaled times a thousand million would overflow 64
    // bits for the longest waits; adding 1193181 rounds the remainder up.
    std::int64_t whole = scaled / 1193182, rest = scaled % 1193182;
    std::int64_t nanos = whole * 1'000'000'000 + (rest * 1'000'000'000 + 1193181) / 1193182;
    return std::chrono::ceil<Clock::duration>(std::chrono::nanoseconds(nanos));
}

}  // namespace

// ---- Operations ----

void clearScreen(Call) { model().clearAll(); }

void setColor(int foreground, int background, Call call) {
    if (foreground < 0 || foreground > 31 || background < 0 || background > 15) {
        call.fail(ErrorNumber::IllegalFunctionCall);
    }
    model().setColor(foreground, background);
}

void moveToRow(int row, Call call) {
    if (row < 1 || row > kRows) call.fail(ErrorNumber::IllegalFunctionCall);
    model().state().cursorRow = static_cast<std::uint8_t>(row);
}

void printText(std::string_view text, PrintEnding ending, Call) { model().print(text, ending); }

void printCount(float value, PrintEnding ending, Call) { model().print(countText(value), ending); }

void tabTo(int column, Call call) {
    if (column < -32768 || column > 32767) call.fail(ErrorNumber::IllegalFunctionCall);
    // 80 stays as it is, 85 becomes 5, and a result of 0, as from a negative column, goes to
    // column 1.
    int t = column < 0 ? 0 : column > 80 ? column % 80 : column;
    model().tabTo(t == 0 ? 1 : t);
}

void waitSeconds(std::int32_t seconds, Call) {
    // Zero, negative and larger values get no computed deadline but Clock::never().
    bool timed = seconds >= 1 && seconds <= 131071;
    keyboard().waitForKeyDown(timed ? platform().clock->now() + waitLength(seconds) : Clock::never());
}

void enableExitKey(Call) { keyboard().enableExitKey(); }

void setExitHandler(ExitHandler handler, Call) {
    // A press that came before the handler existed is still pending: the next
    // operation's check acts on it.
    keyboard().exit().exitHandler = handler;
}

void checkEvents() { keyboard().checkEvents(); }

void suspendConsole() {
    // The display gets the latest screen before it gives up the terminal to a command.
    present();
    display().handOver();
}

void resumeConsole() {
    if (display().takeBack(model())) keyboard().queueKeysTypedForCommand();
}

// ---- For the rest of the services ----

ConsoleState& consoleState() { return model().state(); }
ExitKeyState& exitKeyState() { return keyboard().exit(); }
std::deque<Key>& typeAheadQueue() { return keyboard().queue(); }
const Screen& consoleScreen() { return model().screen(); }
void writeConsoleChar(std::uint8_t ch) { model().writeChar(ch); }
void newLine() { model().newLine(); }
void setCursor(int row, int column) { model().setCursor(row, column); }
void bell() { display().bell(); }
void setCursorShape(CursorShape shape) { model().setCursorShape(shape); }
void toggleFunctionKeyRow() { model().toggleKeyRow(); }
bool functionKeyRowShown() { return model().keyRowShown(); }

void present() { display().frame(model().screen()); }

std::optional<Key> readInputKey() { return keyboard().readInputKey(); }
void flushTypeAhead() { keyboard().flushTypeAhead(); }

void writeSystemOutput(std::string_view bytes) {
    StdStreams* streams = platform().streams;
    if (streams == nullptr) return;
    // Redirected output gets the bytes unchanged and bypasses the model, so the screen stays as it
    // was.
    if (!streams->outputIsConsole()) {
        streams->writeOutput(bytes);
        return;
    }
    for (char ch : bytes) model().systemChar(static_cast<std::uint8_t>(ch));
}

void waitKeyForPrompt() { keyboard().waitKeyForPrompt(); }

bool consoleEchoesLines() { return display().echoesLines(); }
void beginLineEcho() { display().beginLineEcho(); }
void showLineEcho(std::string_view line, std::size_t cursor) { display().showLineEcho(line, cursor); }
void endLineEcho() { display().endLineEcho(); }

namespace {

/// What the services ask of the console, as the console does it.
class ConsoleHookHandlers final : public ConsoleHooks {
public:
    void actOnEvents() override { kestin::checkEvents(); }
    void showSystemOutput(std::string_view bytes) override { kestin::writeSystemOutput(bytes); }
    void showScreen() override { kestin::present(); }
    void awaitPromptKey() override { kestin::waitKeyForPrompt(); }
    void dropTypeAhead() override { kestin::flushTypeAhead(); }
    void handTerminalToCommand() override { suspendConsole(); }
    void takeTerminalBack() override { resumeConsole(); }
};

// It holds no state and reaches the console through `current`, so one object serves nested parts
// too.
ConsoleHookHandlers consoleHookHandlers;

}  // namespace

// The initialisers save the outer part and hooks before the body replaces them. The model and
// keyboard take *display_, so the class must declare display_ ahead of both.
ConsolePart::ConsolePart()
    : outer_(current),
      outerHooks_(sysPart().console),
      display_(makeDisplay(platform().terminal)),
      model_(*display_),
      keyboard_(*display_) {
    current = this;
    sysPart().console = &consoleHookHandlers;
}

ConsolePart::~ConsolePart() {
    // Parts nest, so only the innermost restores anything. The system part may already be gone,
    // and then there are no hooks to put back.
    if (current != this) return;
    current = outer_;
    if (SysPart* run = currentSysPart()) run->console = outerHooks_;
}

}  // namespace kestin
