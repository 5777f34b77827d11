#include "console/item_input.h"
#include "sys/file_items.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "console/console.h"
#include "platform/signals.h"
#include "sys/text_file.h"
#include "tests/support/console_host.h"
#include "tests/support/faulty_fs.h"
#include "tests/support/screen_text.h"

namespace kestin {
namespace {

using namespace std::string_view_literals;

// ---- extractItem ----

TEST(ExtractItem, ShapesOneItemAndReportsWhatFollows) {
    constexpr struct {
        std::string_view text;
        std::size_t start;
        std::string_view item;
        ItemEnd end;
        std::size_t next;
    } kCases[] = {
        {"Y", 0, "Y", ItemEnd::EndOfText, 1},
        {"  y  ", 0, "y", ItemEnd::EndOfText, 5},
        {"", 0, "", ItemEnd::EndOfText, 0},
        {" \t\n", 0, "", ItemEnd::EndOfText, 3},
        {"A,B", 0, "A", ItemEnd::Comma, 1},
        {"A,B", 2, "B", ItemEnd::EndOfText, 3},
        {"\"A,B\"", 0, "A,B", ItemEnd::EndOfText, 5},
        {"\"AB\" C", 0, "AB", ItemEnd::Other, 5},
        {"\"AB\"  \t", 0, "AB", ItemEnd::EndOfText, 7},
        {"\"AB", 0, "AB", ItemEnd::EndOfText, 3},
        {"\" a \"", 0, " a ", ItemEnd::EndOfText, 5},
        {"\"a  ", 0, "a  ", ItemEnd::EndOfText, 4},
        {"\tA\t ", 0, "A\t", ItemEnd::EndOfText, 4},
        {"A \" B", 0, "A \" B", ItemEnd::EndOfText, 5},
        {"\"A\" , B", 0, "A", ItemEnd::Comma, 4},
        {"A  ,", 0, "A", ItemEnd::Comma, 3},
        {"abc", 9, "", ItemEnd::EndOfText, 3},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(testing::Message() << '"' << c.text << "\" from " << c.start);
        ExtractedItem got = extractItem(c.text, c.start);
        EXPECT_EQ(c.item, got.item);
        EXPECT_EQ(c.end, got.end);
        EXPECT_EQ(c.next, got.next);
    }
}

// ---- gatherItem, the file reader's core, over sources of any length ----

/// A file of `length` bytes of `fill` (endless with npos), counting what is read.
class GeneratedBytes : public ItemByteSource {
public:
    GeneratedBytes(char fill, std::size_t length, std::string tail = {})
        : fill_(fill), length_(length), tail_(std::move(tail)) {}
    int next() override {
        ++reads_;
        if (at_ < length_) return ++at_, static_cast<unsigned char>(fill_);
        if (at_ - length_ < tail_.size()) return static_cast<unsigned char>(tail_[at_++ - length_]);
        return -1;
    }
    void putBack() override {
        --at_;
        --reads_;
    }
    std::size_t reads() const { return reads_; }

private:
    char fill_;
    std::size_t length_;
    std::string tail_;
    std::size_t at_ = 0, reads_ = 0;
};

TEST(GatherItem, StopsReadingOnceAnItemIsCertainToBeTooLong) {
    // An endless line (a huge file without a line end) fails right after the
    // limit, holding no more than the limit.
    GeneratedBytes endless('x', std::string::npos);
    std::string item;
    EXPECT_EQ(GatherOutcome::TooLong, gatherItem(endless, item));
    EXPECT_EQ(kMaxItemLength + 1, endless.reads());
    EXPECT_LE(item.size(), kMaxItemLength);

    GeneratedBytes quoted('x', std::string::npos);
    class Quoted : public ItemByteSource {
    public:
        explicit Quoted(ItemByteSource& rest) : rest_(rest) {}
        int next() override { return first_ ? (first_ = false, '"') : rest_.next(); }
        void putBack() override { rest_.putBack(); }

    private:
        ItemByteSource& rest_;
        bool first_ = true;
    } source(quoted);
    EXPECT_EQ(GatherOutcome::TooLong, gatherItem(source, item));
    EXPECT_EQ(kMaxItemLength + 1, quoted.reads());
}

TEST(GatherItem, TrailingSpacesDoNotCountAgainstTheLimit) {
    // 32,767 characters and a long run of spaces: the spaces are trimmed, so
    // the item fits; only a character after them makes it too long.
    GeneratedBytes spaces('x', kMaxItemLength, std::string(200000, ' ') + "\r\n");
    std::string item;
    EXPECT_EQ(GatherOutcome::Item, gatherItem(spaces, item));
    EXPECT_EQ(std::string(kMaxItemLength, 'x'), item);
    EXPECT_EQ(GatherOutcome::EndOfData, gatherItem(spaces, item));
    GeneratedBytes spacesThenMore('x', kMaxItemLength, std::string(200000, ' ') + "y\r\n");
    EXPECT_EQ(GatherOutcome::TooLong, gatherItem(spacesThenMore, item));
    EXPECT_EQ(kMaxItemLength + 200000 + 1, spacesThenMore.reads());

    // Leading tabs are dropped the same way, and what follows a quote's close
    // in an unquoted item is not part of it.
    GeneratedBytes tabs('\t', 100000, "abc\r\n");
    EXPECT_EQ(GatherOutcome::Item, gatherItem(tabs, item));
    EXPECT_EQ("abc", item);
    GeneratedBytes afterQuote('\t', 1, "\"in\"" + std::string(100000, 'z') + "\r\n");
    EXPECT_EQ(GatherOutcome::Item, gatherItem(afterQuote, item));
    EXPECT_EQ("in", item);
}

// ---- readFileItem over real files ----

TextFile openWith(ConsoleHost& host, std::string_view bytes) {
    std::ofstream(host.path("ITEMS.TXT"), std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
    return openForReading("ITEMS.TXT");
}

/// Expects the next read of `file` to end the program with the report of `message`.
void expectReadFails(ConsoleHost& host, TextFile file, std::string_view message) {
    EXPECT_EQ(255, exitCodeOf([&] { readFileItem(file); }));
    EXPECT_NE(std::string::npos, host.streams().output().find(message)) << "report: " << host.streams().output();
}

constexpr std::string_view kPastEnd = "Input past end of file";
constexpr std::string_view kOutOfStringSpace = "Out of string space";

TEST(FileItems, ReadsItemsByTheRules) {
    const struct {
        std::string_view name;
        std::string_view bytes;
        std::vector<std::string_view> items;
        bool more;  ///< the file holds more than the row reads; else the next read fails with 62
    } kCases[] = {
        {"comma splits a line", "Desc Hello, world\r\n"sv, {"Desc Hello", "world"}, false},
        {"empty and blank lines are empty items", "\r\n   \r\nX\r\n"sv, {"", "", "X"}, false},
        {"leading and trailing spaces go", "   ABC   \r\n"sv, {"ABC"}, false},
        {"a leading tab goes, a trailing tab stays", "\tA\t\r\n"sv, {"A\t"}, false},
        {"comma and space inside quotes", "\"A, B\"\r\n"sv, {"A, B"}, false},
        {"spaces and a comma after the quote", "\"A\" , B\r\n"sv, {"A", "B"}, false},
        {"text right after the quote starts the next item", "\"A\"B\r\n"sv, {"A", "B"}, false},
        {"quoted item across lines", "\"one\r\ntwo\"\r\nx\r\n"sv, {"one\r\ntwo", "x"}, false},
        {"quote never closed", "\"ab, c\r\n"sv, {"ab, c\r\n"}, false},
        {"LF-only lines run together", "AAA\nBBB\nCCC\n"sv, {"AAABBBCCC"}, false},
        {"LF CR joins two lines", "AB\n\rCD\r\nE\r\n"sv, {"ABCD", "E"}, false},
        {"several LFs and one CR are dropped", "A\n\n\n\rB\r\n"sv, {"AB"}, false},
        {"CR alone ends an item", "A\rB\r"sv, {"A", "B"}, false},
        {"no line end at the end", "ABC"sv, {"ABC"}, false},
        {"Ctrl-Z in a line ends the file", "AB\x1A" "CD\r\nEF\r\n"sv, {"AB"}, false},
        {"Ctrl-Z on a line of its own", "A\r\n\x1A\r\nB\r\n"sv, {"A"}, false},
        {"NUL bytes disappear", "A\0B\0\r\0\nC\r\n"sv, {"AB", "C"}, false},
        {"only spaces after the last item", "A\r\n   "sv, {"A"}, false},
        {"a comma at the very end", "A,"sv, {"A"}, false},
        {"quote after a tab in an unquoted item", "\t\"in\" out\r\nN\r\n"sv, {"in", "N"}, false},
        {"quote inside an unquoted item", "ab\"c\r\n"sv, {"ab\"c"}, false},
        {"spaces after the closing quote, then CR LF", "\"A\"   \r\nB\r\n"sv, {"A", "B"}, false},
        {"an LF after the closing quote is put back", "\"A\"\nB\r\n"sv, {"A", "B"}, false},
        {"a CR after the closing quote, no LF", "\"A\"\rB\r\n"sv, {"A", "B"}, false},
        {"empty file", ""sv, {}, false},
        {"six items of a longer file", "A\r\nB\r\nC\r\nD\r\nE\r\nF\r\nG\r\n"sv, {"A", "B", "C", "D", "E", "F"}, true},
        {"the rest of a line stays unread", "A,B,C\r\n"sv, {"A"}, true},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        ConsoleHost host(reportToStandardOutput());
        TextFile file = openWith(host, c.bytes);
        for (std::string_view item : c.items) EXPECT_EQ(item, readFileItem(file));
        if (c.more)
            EXPECT_FALSE(readFileItem(file).empty());
        else
            expectReadFails(host, file, kPastEnd);
    }
}

TEST(FileItems, ItemsUpTo32767CharactersFitLongerOnesEndTheProgram) {
    const std::string longest(kMaxItemLength, 'x');
    {
        ConsoleHost host(reportToStandardOutput());
        TextFile file = openWith(host, longest + std::string(3000, ' ') + "\r\n\"" + longest + "\"\r\n");
        EXPECT_EQ(longest, readFileItem(file));
        EXPECT_EQ(longest, readFileItem(file));
        expectReadFails(host, file, kPastEnd);
    }
    {
        ConsoleHost host(reportToStandardOutput());
        expectReadFails(host, openWith(host, longest + "y\r\n"), kOutOfStringSpace);
    }
    {
        ConsoleHost host(reportToStandardOutput());
        expectReadFails(host, openWith(host, "\"" + longest + " \"\r\n"), kOutOfStringSpace);
    }
}

TEST(FileItems, ItemEndsAndPutBackWorkAcrossBufferBoundaries) {
    // A prefix item moves the tricky bytes across the 512-byte buffer
    // boundary: a CR LF split by it, a byte put back after a closing quote as
    // the buffer's last or first byte, an LF CR pair joined across it.
    const std::string tail = "\"Q\"B\r\nC\n\rD\r\n  \"E\"  ,F\r\n";
    for (std::size_t prefix = 500; prefix <= 524; ++prefix) {
        SCOPED_TRACE(testing::Message() << "prefix " << prefix);
        ConsoleHost host(reportToStandardOutput());
        TextFile file = openWith(host, std::string(prefix - 1, 'p') + "," + tail);
        EXPECT_EQ(std::string(prefix - 1, 'p'), readFileItem(file));
        for (std::string_view item : {"Q", "B", "CD", "E", "F"}) EXPECT_EQ(item, readFileItem(file));
        expectReadFails(host, file, kPastEnd);
    }
}

// One item can take a whole large file (NUL bytes are dropped): a termination
// signal ends the program at the next buffer, not when the item is complete.
TEST(FileItems, ATerminationSignalEndsALongReadAtTheNextBuffer) {
    for (const int signo : {kSigTerm, kSigHup, kSigQuit}) {
        SCOPED_TRACE(signo);
        ConsoleHost host(reportToStandardOutput());
        FaultyFs faulty(*host.platform().fs);
        host.platform().fs = &faulty;
        host.install();
        const TextFile file = openWith(host, std::string(4000, '\0') + "A\r\n");
        faulty.resetCounts();
        faulty.beforeNext(FsCall::Read, [signo] { noteSignal(signo); });
        EXPECT_EQ(128 + signo, exitCodeOf([&] { readFileItem(file); }));
        EXPECT_EQ(1, faulty.calls(FsCall::Read));
        EXPECT_FALSE(isOpen(file));
        EXPECT_EQ("", host.streams().output());
    }
}

bool longReadExitRan = false;
void recordExit() { longReadExitRan = true; }

// F10 and Ctrl+Break during such a read neither cut the item short nor act
// inside it: the next operation acts on them, the exit key first.
TEST(FileItems, ExitKeyAndBreakDuringALongReadActAtTheNextOperation) {
    ConsoleHost host(reportToStandardOutput());
    FaultyFs faulty(*host.platform().fs);
    host.platform().fs = &faulty;
    host.install();
    longReadExitRan = false;
    enableExitKey();
    setExitHandler(recordExit);
    const TextFile file = openWith(host, std::string(4000, '\0') + "A\r\nB\r\n");
    faulty.beforeNext(FsCall::Read, [&] {
        host.terminal().type("<F10>");
        noteSignal(kSigInt);
    });
    EXPECT_EQ("A", readFileItem(file));
    EXPECT_FALSE(longReadExitRan);
    EXPECT_EQ(0, exitCodeOf([&] { readFileItem(file); }));
    EXPECT_TRUE(longReadExitRan);
    EXPECT_EQ("*Break*", host.streams().output());
}

// ---- promptItem ----

int redoCount(const Screen& screen) {
    int count = 0;
    for (int row = 1; row <= kRows; ++row) count += rowText(screen, row) == "Redo from start";
    return count;
}

TEST(PromptItem, ReturnsTheOneItemOfALine) {
    constexpr struct {
        std::string_view keys;
        std::string_view item;
        int redos;
    } kCases[] = {
        {"Y<Enter>", "Y", 0},
        {"<Space><Space>y<Space><Space><Enter>", "y", 0},
        {"<Enter>", "", 0},
        {"A,B<Enter>C<Enter>", "C", 1},
        {"\"A,B\"<Enter>", "A,B", 0},
        {"\"AB\"<Space>C<Enter>D<Enter>", "D", 1},
        {"\"AB\"<Space><Space><Enter>", "AB", 0},
        {"\"AB<Enter>", "AB", 0},
        {"ab<Right><Enter>", "ab", 0},
        {"\"ab<Right><Enter>", "ab ", 0},
        {"1,2<Enter>\"3\"4<Enter>,<Enter>5<Enter>", "5", 3},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.keys);
        ConsoleHost host;
        host.terminal().type(c.keys);
        EXPECT_EQ(c.item, promptItem());
        EXPECT_EQ(c.redos, redoCount(consoleScreen()));
        EXPECT_EQ(0u, host.terminal().pendingKeys());
    }
}

TEST(PromptItem, RedoFromStartLeavesAnEmptyLineAndAsksWithTheBarePrompt) {
    ConsoleHost host;
    printText("Remove bad descriptions (Y/N)", PrintEnding::StayOnLine);
    host.terminal().type("Y,N<Enter>\"Y\"<Space>N<Enter>y<Enter>");
    EXPECT_EQ("y", promptItem());
    expectScreen("prompt_redo.screen", consoleScreen());
}

TEST(PromptItem, PromptGoesToTheNextRowWhenTheRowIsFull) {
    ConsoleHost host;
    printText(std::string(79, '.'), PrintEnding::StayOnLine);
    host.terminal().type("ok<Enter>");
    EXPECT_EQ("ok", promptItem());
    EXPECT_EQ(std::string(79, '.'), rowText(consoleScreen(), 1));
    EXPECT_EQ("? ok", rowText(consoleScreen(), 2));
    EXPECT_EQ(3, consoleState().cursorRow);
    EXPECT_EQ(1, consoleState().cursorColumn);
}

TEST(PromptItem, KeysThatEndedEarlierPausesAreTakenFirst) {
    using namespace std::chrono_literals;
    ConsoleHost host;
    host.terminal().typeAt(1s, "a");
    host.terminal().typeAt(3s, "b<Enter>c");
    host.terminal().typeAt(20s, "d<Enter>");
    waitSeconds(5);  // ended by 'a', which stays queued
    waitSeconds(5);  // ended by 'b'
    EXPECT_EQ("ab", promptItem());  // the Enter among the early keys ends the line at once
    EXPECT_EQ("cd", promptItem());
    EXPECT_EQ("? ab", rowText(consoleScreen(), 1));
    EXPECT_EQ("? cd", rowText(consoleScreen(), 2));
}

bool exitHandlerRan = false;
void noteExitHandler() { exitHandlerRan = true; }

TEST(PromptItem, ArmedExitKeyIsSwallowedAndActsAtTheNextOperation) {
    constexpr struct {
        std::string_view keys;
        std::string_view answer;
    } kCases[] = {
        {"ab<F10>c<Enter>", "abc"},
        {"a<S-F10>b<C-F10>c<A-F10><Enter>", "abc"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.keys);
        ConsoleHost host;
        exitHandlerRan = false;
        enableExitKey();
        setExitHandler(noteExitHandler);
        // Pressed while the line is edited (keys already typed before the
        // prompt would be seen by its own event check).
        host.terminal().typeAt(std::chrono::seconds(1), c.keys);
        EXPECT_EQ(c.answer, promptItem());
        EXPECT_FALSE(exitHandlerRan) << "the handler ran before the answer was returned";
        EXPECT_TRUE(exitKeyState().exitPending);
        printText("", PrintEnding::StayOnLine);  // the caller's next operation
        EXPECT_TRUE(exitHandlerRan);
    }
}

int redosWhenTheExitHandlerRan = -1;
void noteRedosAtExit() { redosWhenTheExitHandlerRan = redoCount(consoleScreen()); }

// A line that does not hold one item, ended with the exit key pending: the
// "Redo from start" is the first operation after Enter, so the handler runs
// before it is written (here the handler returns, as the real one never does).
TEST(PromptItem, ArmedExitKeyActsBeforeRedoFromStart) {
    for (const std::string_view keys : {"a,<F10>b<Enter>c<Enter>", "<F10>\"ab\"<Space>c<Enter>d<Enter>"}) {
        SCOPED_TRACE(keys);
        ConsoleHost host;
        redosWhenTheExitHandlerRan = -1;
        enableExitKey();
        setExitHandler(noteRedosAtExit);
        host.terminal().typeAt(std::chrono::seconds(1), keys);
        promptItem();
        EXPECT_EQ(0, redosWhenTheExitHandlerRan) << "-1: the handler has not run";
        EXPECT_FALSE(exitKeyState().exitPending);
    }
}

TEST(PromptItem, RedirectedStandardInputIsEditedAndEchoedLikeTyping) {
    TestHostOptions options;
    options.inputIsConsole = false;
    options.outputIsConsole = false;
    ConsoleHost host(options);
    // CR ends a line, LF is ignored, other bytes act as their keys do
    // (Backspace 08, Esc 1B, Ctrl-] 1D).
    host.streams().setInput("Y\r\n  z  \r\nA,B\rab\x08" "c\r\n" "xx\x1B" "q\x1D" "p\r" "tail");
    host.terminal().type("K<Enter>");  // keyboard keys are not read
    EXPECT_EQ("Y", promptItem());
    EXPECT_EQ("z", promptItem());
    EXPECT_EQ("ac", promptItem());
    EXPECT_EQ("p", promptItem());
    EXPECT_EQ(2u, host.terminal().pendingKeys());
    const Screen& screen = consoleScreen();
    const char* rows[] = {"? Y", "?   z", "? A,B", "", "Redo from start", "? ac", "? p"};
    for (int row = 1; row <= 7; ++row) EXPECT_EQ(rows[row - 1], rowText(screen, row)) << "row " << row;
    // The input ends before the CR of "tail".
    EXPECT_EQ(255, exitCodeOf([] { promptItem(); }));
    EXPECT_NE(std::string::npos, host.streams().output().find(kPastEnd)) << host.streams().output();
    EXPECT_EQ("? tail", rowText(screen, 8));
}

}  // namespace
}  // namespace kestin
