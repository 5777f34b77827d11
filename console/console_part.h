#pragma once
// The console's part of one run of the program: what the operator sees and
// types, and what the terminal shows.

#include <memory>

#include "console/display.h"
#include "console/keyboard.h"
#include "console/print_model.h"
#include "sys/console_hooks.h"

namespace kestin {

/// Built after the services' part of the same run (SysPart): the print model (7
/// on 0, a blank screen), the keyboard (an empty type-ahead queue, the exit key
/// not enabled) and the display for the run's terminal (nothing shown on it
/// yet). It is the current run's console until it is dropped, and installs the
/// console's hooks in the services for as long.
class ConsolePart {
public:
    ConsolePart();
    ~ConsolePart();
    ConsolePart(const ConsolePart&) = delete;
    ConsolePart& operator=(const ConsolePart&) = delete;

    PrintModel& model() { return model_; }
    Keyboard& keyboard() { return keyboard_; }
    Display& display() { return *display_; }

private:
    ConsolePart* outer_;
    ConsoleHooks* outerHooks_;
    std::unique_ptr<Display> display_;
    PrintModel model_;
    Keyboard keyboard_;
};

}  // namespace kestin
