#pragma once
// The display: what the terminal is shown of the print model. One of three,
// chosen once when the run's console is built, from what the terminal can do:
//   - the frame display (a terminal that can place the cursor): the model's
//     screen drawn and redrawn through the renderer;
//   - the teletype display (one that cannot): what is printed, as plain text
//     in the order it is printed;
//   - no display (no terminal with a screen): nothing is shown.
// The print model tells the display what it does as it does it; the console
// asks it for a frame before every blocking point and hands the terminal over
// to a command and takes it back through it.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "console/screen.h"

namespace kestin {

class PrintModel;
class Terminal;

class Display {
public:
    virtual ~Display() = default;

    // ---- What the print model does, as it does it ----

    /// A character the console writes (its character output rule), into the
    /// model at the cursor. Told only to a display that follows the printing
    /// as it goes (the two come for every character printed).
    void glyph(std::uint8_t ch) {
        if (followsPrinting_) printedGlyph(ch);
    }
    /// The console's new line.
    void lineEnd() {
        if (followsPrinting_) printedLineEnd();
    }
    /// The screen was cleared: every cell is the program's.
    virtual void cleared() {}
    /// Rows `top`..`bottom` of `model` are about to scroll up by one line.
    virtual void scrolling(const Screen& model, int top, int bottom) {
        (void)model, (void)top, (void)bottom;
    }
    /// The system's character output: a glyph, a CR and an LF as they come.
    virtual void systemGlyph(std::uint8_t ch) { (void)ch; }
    virtual void systemCarriageReturn() {}
    virtual void systemLineFeed() {}
    /// The bell, sounded with the next frame.
    virtual void bell() {}

    // ---- The terminal brought in line ----

    /// Shows `wanted`, the model's screen with its cursor. Cells of a command's
    /// text the terminal no longer shows become the blanks they count as.
    virtual void frame(Screen& wanted) { (void)wanted; }
    /// Hands the terminal to a command (the last frame is out already).
    virtual void handOver() {}
    /// Takes the terminal back after the command: the terminal's contents and
    /// line are unknown now, and `model` is set to what it may show. True when
    /// keys can be read from it (those the command left are then queued).
    virtual bool takeBack(PrintModel& model) { (void)model; return false; }

    // ---- The line editor's echo ----

    /// Whether the display shows an edited line as a whole after every key
    /// (there an LF accepts the line too: line-oriented terminals send it for
    /// Enter). Only then do the three below do anything: the echo begun at the
    /// end of what is printed so far, the whole line and its cursor after every
    /// key, the echo ended once the line is accepted.
    virtual bool echoesLines() const { return false; }
    virtual void beginLineEcho() {}
    virtual void showLineEcho(std::string_view line, std::size_t cursor) { (void)line, (void)cursor; }
    virtual void endLineEcho() {}

protected:
    /// `followsPrinting`: the display is told of every glyph and line end
    /// printed (printedGlyph, printedLineEnd), not only shown the model.
    explicit Display(bool followsPrinting = false) : followsPrinting_(followsPrinting) {}
    virtual void printedGlyph(std::uint8_t ch) { (void)ch; }
    virtual void printedLineEnd() {}

private:
    bool followsPrinting_;
};

}  // namespace kestin
