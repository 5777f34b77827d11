// The console on a terminal that cannot place the cursor: what is printed goes
// out as plain text in order, and the line editor shows its line as a teletype
// can, by printing it again after a CR.

#include "console/teletype.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <functional>
#include <string>
#include <string_view>

#include "console/console.h"
#include "console/item_input.h"
#include "console/line_editor.h"
#include "tests/support/console_host.h"

namespace kestin {
namespace {

// Drives the console, and the line editor on top of it, with the host's teletype option set, and
// compares the exact bytes that reach the recorded terminal. Most cases follow one path: build a
// ConsoleHost, queue keys if the step reads them, print or prompt, call present(), then read the
// terminal's output. The random edit test goes below the console instead: it feeds whole lines to
// a Teletype and replays what take() returns through PrintedLine, a small model of the paper.
TestHostOptions teletypeOptions() {
    TestHostOptions options;
    options.teletype = true;
    return options;
}

TEST(TeletypeConsole, PrintsPlainTextInOrder) {
    const struct {
        std::string_view name;
        std::function<void()> print;
        // The whole output, compared for equality, so a stray blank or an extra CR LF fails the
        // case as well.
        std::string sent;
    } kCases[] = {
        {"a line end is CR LF", [] { printText("AB", PrintEnding::EndLine); }, "AB\r\n"},
        {"the first clear has nothing to part from",
         [] {
             clearScreen();
             printText("A", PrintEnding::StayOnLine);
         },
         "A"},
        {"a cleared screen is one empty line, however many clears",
         [] {
             // The first clear ends the open line "one" and leaves one empty line; the second
             // finds that line already empty and adds nothing. After "two" and its line end, a
             // clear adds a single CR LF.
             printText("one", PrintEnding::StayOnLine);
             clearScreen();
             clearScreen();
             printText("two", PrintEnding::EndLine);
             clearScreen();
             printText("three", PrintEnding::EndLine);
         },
         "one\r\n\r\ntwo\r\n\r\nthree\r\n"},
        {"colours and rows are left out, a tab's blanks are not",
         [] {
             // Column 5 is reached with four blanks. Neither row move sends anything, so Y lands
             // right after X although the model has moved from row 10 to row 2.
             setColor(14, 1);
             moveToRow(10);
             tabTo(5);
             printText("X", PrintEnding::StayOnLine);
             moveToRow(2);
             printText("Y", PrintEnding::EndLine);
         },
         "    XY\r\n"},
        {"blanks at the end of a line are not sent",
         [] {
             // Column 24 lies left of column 36, so the second tab goes on to the next line. The
             // 35 blanks of the first tab are dropped there, and 23 blanks lead up to Z.
             tabTo(36);
             moveToRow(15);
             tabTo(24);
             printText("Z", PrintEnding::EndLine);
         },
         "\r\n                       Z\r\n"},
        {"a text that does not fit starts a new line",
         [] {
             // 70 + 20 characters exceed the 80 columns, so the second text moves down whole
             // instead of being split after its tenth character.
             printText(std::string(70, 'a'), PrintEnding::StayOnLine);
             printText(std::string(20, 'b'), PrintEnding::EndLine);
         },
         std::string(70, 'a') + "\r\n" + std::string(20, 'b') + "\r\n"},
        {"a longer line wraps at 80 as on the screen",
         [] { printText(std::string(85, 'c'), PrintEnding::EndLine); },
         std::string(80, 'c') + "\r\n" + std::string(5, 'c') + "\r\n"},
        {"exactly 80 characters and a line end take one line",
         [] { printText(std::string(80, 'd'), PrintEnding::EndLine); }, std::string(80, 'd') + "\r\n"},
        {"cursor control codes act on the model only; glyphs of other codes are sent",
         [] { printText("\x0b" "A\x1c\x1d" "B\x1e\x1f\x01", PrintEnding::StayOnLine); }, "AB\u263A"},
        {"the bell is a BEL", [] { printText("\a", PrintEnding::StayOnLine); }, "\a"},
        {"the system's output keeps its CR and LF",
         [] {
             printText("screen", PrintEnding::StayOnLine);
             writeSystemOutput("\r\nFile not found\r\n");
         },
         "screen\r\nFile not found\r\n"},
        {"a trailing blank is there once the program waits",
         [] { printText("Your Name? ", PrintEnding::StayOnLine); }, "Your Name? "},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        ConsoleHost local(teletypeOptions());
        c.print();
        // Blanks are held back until something follows them, so the question's last blank goes out
        // here, where the cursor has to stand after it.
        present();
        const std::string& out = local.terminal().output();
        EXPECT_EQ(c.sent, out);
        EXPECT_EQ(std::string::npos, out.find('\x1b'));
    }
}

TEST(TeletypeConsole, AsksNothingAfterACommand) {
    ConsoleHost host(teletypeOptions());
    printText("before", PrintEnding::StayOnLine);
    suspendConsole();
    resumeConsole();
    printText("after", PrintEnding::EndLine);
    present();
    EXPECT_EQ("beforeafter\r\n", host.terminal().output());
    // The text after the command joins the text before it, with no query for the cursor's position
    // in between.
    EXPECT_EQ(0, host.terminal().cursorQueries());
    EXPECT_EQ(1, host.terminal().resumes());
}

/// A teletype's one line as the bytes leave it: a CR goes back to the start,
/// every other byte prints over what stands in its column.
struct PrintedLine {
    std::string text;
    // Counted from 0 and never beyond text.size(): a CR resets it and each byte moves it by one,
    // so a byte either overwrites or appends.
    std::size_t column = 0;

    void print(std::string_view bytes) {
        for (char c : bytes) {
            if (c == '\r') {
                column = 0;
                continue;
            }
            // The text never gets shorter: "abc", CR, "X" leaves "Xbc" with the column at 1. A
            // shortened line therefore looks right only if blanks were printed over its old end.
            if (column == text.size()) text += c;
            else text[column] = c;
            ++column;
        }
    }
};

TEST(Teletype, EveryEditLeavesTheLineAndItsCursorWhereTheyAre) {
    // Random edits of every kind, each checked as a teletype prints it: the
    // prompt and the line, nothing but blanks after it, the print head at the
    // cursor.
    GlyphTable ascii;
    // Each code is its own one-byte glyph, so that one byte is one column for PrintedLine; a
    // multi-byte glyph would throw its count off.
    for (int b = 0; b < 256; ++b) ascii[static_cast<std::size_t>(b)] = std::string(1, static_cast<char>(b));
    // A fixed seed repeats the same edits in each run, so the run and step named in a failure can
    // be reached again.
    std::mt19937 random(20261224);
    for (int run = 0; run < 50; ++run) {
        Teletype tty;
        tty.setGlyphs(ascii);
        for (char c : std::string_view("Name? ")) tty.glyph(static_cast<std::uint8_t>(c));
        // What stands on the line at this point, "Name? ", becomes the fixed part that is printed
        // again after a CR.
        tty.beginEdit();
        PrintedLine printed;
        printed.print(tty.take());
        std::string line;
        std::size_t cursor = 0;
        // Each step adds at most one character, so the line stays within 6 + 60 = 66 columns and
        // no wrap at 80 comes in, which PrintedLine does not model.
        for (int step = 0; step < 60; ++step) {
            const char c = static_cast<char>('a' + random() % 26);
            const std::size_t at = line.empty() ? 0 : random() % (line.size() + 1);
            switch (random() % 7) {
            case 0:
            case 1:  // typed at the end
                line += c;
                cursor = line.size();
                break;
            case 2:  // inserted
                line.insert(at, 1, c);
                cursor = at + 1;
                break;
            case 3:  // typed over
                if (at < line.size()) line[at] = c;
                cursor = at;
                break;
            case 4:  // deleted
                // A position past the last character deletes the last one: with "abc" and at = 3,
                // index 2 goes.
                if (!line.empty()) line.erase(at == line.size() ? at - 1 : at, 1);
                // The cursor may have stood at the old end, which is now one past the new one.
                cursor = std::min(cursor, line.size());
                break;
            case 5:  // erased to the end
                line.resize(at);
                cursor = at;
                break;
            default:  // the cursor moved
                cursor = line.empty() ? 0 : random() % (line.size() + 1);
                break;
            }
            tty.showEdit(line, cursor);
            printed.print(tty.take());
            SCOPED_TRACE(testing::Message() << "run " << run << ", step " << step << ": \"" << line << "\" at " << cursor);
            // 6 is the length of "Name? ".
            ASSERT_EQ("Name? " + line, printed.text.substr(0, 6 + line.size()));
            ASSERT_EQ(std::string::npos, printed.text.find_first_not_of(' ', 6 + line.size()));
            ASSERT_EQ(6 + cursor, printed.column);
        }
    }
}

TEST(TeletypeLineEditor, ShowsTheLineAsATeletypeCan) {
    // After the question "Q" and the prompt: appended characters go out as
    // typed; any other change prints the line again after a CR, and a cursor
    // not at the end is placed by printing the line up to it after a CR.
    const struct {
        std::string_view name;
        std::string_view keys;
        std::string_view answer;
        // The bytes between "Q? " and the final CR LF. Enter first prints what stands right of the
        // cursor: after two Lefts and X, the editor sends CR, "Q? aXc", CR, "Q? aX", and Enter
        // adds the "c".
        std::string_view sent;
    } kCases[] = {
        {"typed at the end", "abc<Enter>", "abc", "abc"},
        {"Backspace at the end", "abc<BS><Enter>", "ab", "abc\rQ? ab \rQ? ab"},
        {"Left, then a character over the middle one", "abc<Left><Left>X<Enter>", "aXc",
         "abc\rQ? ab\rQ? a\rQ? aXc\rQ? aXc"},
        {"Home, then Right", "abc<Home><Right><Enter>", "abc", "abc\rQ? ab" "c"},
        {"Esc erases the line", "abc<Esc>d<Enter>", "d", "abc\rQ?    \rQ? d"},
        {"inserting in the middle", "ac<Left><Ins>b<Enter>", "abc", "ac\rQ? a\rQ? abc\rQ? abc"},
        {"Delete in the middle", "abc<Home><Del><Enter>", "bc", "abc\rQ? \rQ? bc \rQ? bc"},
        {"a control character shows as its glyph", "a<C-a><Enter>", "a\x01", "a\u263A"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        ConsoleHost host(teletypeOptions());
        host.terminal().type(c.keys);
        // Left on the line, so that the reprinted part is "Q? " and not just the prompt's own "?
        // ".
        printText("Q", PrintEnding::StayOnLine);
        EXPECT_EQ(c.answer, promptItem());
        present();
        EXPECT_EQ("Q? " + std::string(c.sent) + "\r\n", host.terminal().output());
    }
}

TEST(TeletypeLineEditor, RedoFromStartAndBreakFollowTheLine) {
    {
        ConsoleHost host(teletypeOptions());
        // The comma makes two items where one is asked for, so the line is refused and the prompt
        // comes again.
        host.terminal().type("a,b<Enter>c<Enter>");
        EXPECT_EQ("c", promptItem());
        present();
        EXPECT_EQ("? a,b\r\n\r\nRedo from start\r\n? c\r\n", host.terminal().output());
    }
    {
        ConsoleHost host(teletypeOptions());
        host.terminal().type("ab<Left><C-c>");
        // Pressed a second later, to answer the key prompt; a key already waiting at the break
        // would be dropped.
        host.terminal().pressAt(std::chrono::seconds(1), Key('k'));
        EXPECT_EQ(0, exitCodeOf([] { promptItem(); }));
        // Left sends CR and "? a"; the break then prints the remaining "b", so that "*Break*"
        // follows the whole line.
        EXPECT_EQ("? ab\r? ab*Break*\r\nPress any key to return to system\r\n", host.terminal().output());
        EXPECT_EQ(std::string::npos, host.terminal().output().find('\x1b'));
    }
}

TEST(TeletypeLineEditor, LineFeedAcceptsTheLineOnlyFromATeletypeKeyboard) {
    const struct {
        std::string_view name;
        bool teletype;
        bool fromStandardInput;
        // "ab" if the LF ended the line, "abc" if it was skipped and the CR ended it.
        std::string_view answer;
    } kCases[] = {
        {"a teletype's keyboard: LF is Enter", true, false, "ab"},
        {"a screen's keyboard: Ctrl-J is ignored", false, false, "abc"},
        {"standard input on a teletype: LF is ignored", true, true, "abc"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        TestHostOptions options;
        options.teletype = c.teletype;
        options.inputIsConsole = !c.fromStandardInput;
        ConsoleHost host(options);
        if (c.fromStandardInput) {
            host.streams().setInput("ab\nc\r");
        } else {
            host.terminal().type("ab<C-j>c<Enter>");
        }
        EXPECT_EQ(c.answer, editLine());
    }
}

}  // namespace
}  // namespace kestin
