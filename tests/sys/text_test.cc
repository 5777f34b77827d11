/*
 * Checks the text conversions against fixed tables: upper-casing of CP437 bytes, building the
 * argument text, reading numbers, rounding to a 32-bit whole number and writing the date. Tests
 * that can live with default host options use the TextTest fixture; the argument and overflow
 * tests construct their own SysHost, because options go in at construction. Accented and graphic
 * characters are mostly written as UTF-8 glyphs and pass through cp() to become CP437 bytes before
 * a conversion sees them.
 */
#include "sys/text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "platform/cp437.h"
#include "tests/support/sys_host.h"

namespace kestin {
namespace {

/// Every conversion runs as a service operation (actOnEvents first), so each
/// test stands on an installed platform.
class TextTest : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture object for each test, so a date set on this host in one test
    // does not carry over to another.
    SysHost host;
};

std::string cp(std::string_view utf8) { return cp437FromUtf8(utf8); }

TestHostOptions withArguments(std::vector<std::string> arguments) {
    TestHostOptions options;
    options.arguments = std::move(arguments);
    return options;
}

TestHostOptions outputRedirected() {
    TestHostOptions options;
    options.outputIsConsole = false;
    return options;
}

// ---- Upper-casing ----

TEST_F(TextTest, UpperCaseChangesLettersAndTheThirtyTwoPairsOnly) {
    // The pairs as glyphs, small form first; typed apart from the program's own
    // table so that a wrong byte there shows.
    const std::vector<std::pair<std::string_view, std::string_view>> pairs = {
        {"ü", "Ü"}, {"é", "É"}, {"â", "╢"}, {"ä", "Ä"}, {"à", "╖"}, {"å", "Å"}, {"ç", "Ç"},
        {"ê", "╥"}, {"ë", "╙"}, {"è", "╘"}, {"ï", "╪"}, {"î", "╫"}, {"ì", "▐"}, {"æ", "Æ"},
        {"ô", "Γ"}, {"ö", "Ö"}, {"ò", "π"}, {"û", "Ω"}, {"ù", "δ"}, {"ÿ", "Y"}, {"¢", "¥"},
        {"á", "╡"}, {"í", "╓"}, {"ó", "α"}, {"ú", "Θ"}, {"ñ", "Ñ"}, {"ª", "A"}, {"º", "O"},
        {"╞", "╟"}, {"Σ", "σ"}, {"τ", "Φ"}, {"∞", "φ"},
    };
    ASSERT_EQ(32u, pairs.size());
    // Starts as the identity with a to z lowered by 32, then the pairs overwrite their own
    // entries. Bytes outside both groups must therefore come back unchanged, capitals included: Σ
    // becomes σ, but σ stays σ.
    std::array<int, 256> expected{};
    for (int b = 0; b < 256; ++b) expected[b] = (b >= 'a' && b <= 'z') ? b - 32 : b;
    for (const auto& [small, capital] : pairs) {
        // Only the first byte of each converted glyph is used below, so a glyph that gave no byte
        // or several would put a wrong entry in the table.
        ASSERT_EQ(1u, cp(small).size());
        expected[static_cast<unsigned char>(cp(small)[0])] = static_cast<unsigned char>(cp(capital)[0]);
    }
    for (int b = 0; b < 256; ++b) {
        SCOPED_TRACE(b);
        EXPECT_EQ(expected[b], upperCaseByte(static_cast<std::uint8_t>(b)));
    }
}

TEST_F(TextTest, UpperCaseOfTexts) {
    const struct {
        std::string_view text, upper;
    } cases[] = {
        {"josé", "JOSÉ"}, {"ñ", "Ñ"}, {"â", "╢"}, {"Σ", "σ"}, {"σ", "σ"},
        {"c:\\kestin", "C:\\KESTIN"}, {"`az{", "`AZ{"}, {"", ""}, {"yes please", "YES PLEASE"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(cp(c.upper), upperCase(cp(c.text)));
    }
    // Control bytes and NUL pass unchanged and the length stays.
    EXPECT_EQ(std::string("A\0\tB\r", 5), upperCase(std::string("a\0\tb\r", 5)));
}

// ---- The argument text ----

TEST_F(TextTest, CommandTailFromArguments) {
    // Three bytes over the 127 that are kept. The cut comes before leading blanks are dropped: 127
    // blanks and an "m" lose the "m" first, then the blanks, leaving nothing. Upper-casing here is
    // narrower than in upperCase: byte 0x82 (é) stays as it is.
    const std::string longArgument(130, 'a');
    const struct {
        std::string_view name;
        std::vector<std::string> arguments;
        std::string text;
    } cases[] = {
        {"no argument", {}, ""},
        {"lower-case letter", {"m"}, "M"},
        {"leading blanks go, trailing blank stays", {"  m x "}, "M X "},
        {"arguments joined by single blanks", {"m", "x"}, "M X"},
        {"empty arguments still give their blanks", {"", "", "m", "x", ""}, "M X "},
        {"leading tab stays", {"\tm"}, "\tM"},
        {"only blanks", {"   "}, ""},
        {"ends at NUL", {std::string("a\0b", 3)}, "A"},
        {"ends at carriage return", {"a\rb"}, "A"},
        {"only a to z change", {"\x82z?"}, "\x82Z?"},
        {"cut at 127", {longArgument}, std::string(127, 'A')},
        {"cut after a joining blank", {std::string(126, 'a'), "bc"}, std::string(126, 'A') + " "},
        {"cut before the letter", {std::string(127, ' ') + "m"}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.text, commandTailOf(c.arguments));
    }
}

TEST(CommandLineText, ReadsTheProgramsArguments) {
    SysHost host(withArguments({"  m", "x "}));
    EXPECT_EQ("M X ", commandLineText());
}

// ---- Numeric value ----

TEST_F(TextTest, NumericValueOfTexts) {
    // Blanks, tabs and line ends are skipped even between digits, so "1 5" is 15, while other
    // unusable characters end the number: "1,5" is 1. A bare & reads octal like &O, so "&17" is 15
    // and "&18" stops at the 8 and gives 1. Too small a value becomes 0 instead of an overflow.
    const struct {
        std::string text;
        double value;
    } cases[] = {
        {"15", 15},          {" 2 0", 20},        {"abc", 0},         {"&H1F", 31},
        {"&h1f", 31},        {"-7", -7},          {"1,5", 1},         {"2.5", 2.5},
        {"1E2", 100},        {"1D2", 100},        {"1d-2", 0.01},     {".", 0},
        {"12abc", 12},       {"", 0},             {"- 3", -3},        {"1 5", 15},
        {"\t\n 5", 5},       {"1.2.3", 1.2},      {"1e", 1},          {"+.5", 0.5},
        {"1 E 2", 100},      {"0.1", 0.1},        {"1E-400", 0},      {"1E308", 1e308},
        {"&O17", 15},        {"&17", 15},         {"&18", 1},         {"&H 1F", 0},
        {"&X1", 0},          {"&HFFFFFFFF", 4294967295.0},            {"+-3", 0},
        {"1\r5", 15},        {"000000000000000000000000000001.5", 1.5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.value, numericValue(c.text));
    }
}

TEST_F(TextTest, NumericValueLooksAtOneHundredTwentyEightCharacters) {
    // The 128 characters are counted from the first one that is not a leading blank, and blanks
    // inside the window use up room. With "5", 127 blanks and "9", the 9 is character 129 and is
    // lost; two leading blanks before 126 zeros and a "7" leave 127 characters, so the 7 counts.
    const struct {
        std::string_view name;
        std::string text;
        double value;
    } cases[] = {
        {"128 characters: all looked at", "5" + std::string(126, ' ') + "9", 59},
        {"129 characters: the last is cut", "5" + std::string(127, ' ') + "9", 5},
        {"the window starts after leading blanks", std::string(200, ' ') + "42", 42},
        {"the 129th digit is not read", std::string(128, '0') + "7", 0},
        {"leading blanks make room", "  " + std::string(126, '0') + "7", 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.value, numericValue(c.text));
    }
}

// ---- Rounding ----

TEST_F(TextTest, RoundToLongThroughSinglePrecisionHalvesToEven) {
    // The value becomes a single before it is rounded. 16777217 (2^24 + 1) lies halfway between
    // two singles and goes to the even one, 16777216. 2147483520 is the largest single below 2^31,
    // hence the highest result possible.
    const struct {
        double value;
        std::int32_t whole;
    } cases[] = {
        {2.5, 2},   {3.5, 4},   {0.4, 0},   {-2.5, -2}, {2.4999, 2},      {0.5, 0},
        {1.5, 2},   {-0.5, 0},  {-1.5, -2}, {-0.6, -1}, {16777217, 16777216},
        {2147483520.0, 2147483520}, {-2147483648.0, -2147483647 - 1}, {0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(c.whole, roundToLong(c.value));
    }
}

// ---- Overflow ends the program ----

TEST(TextOverflow, EndsTheProgramWithErrorSix) {
    // The limits follow from single precision: 2147483647 rounds up to 2^31, one past the largest
    // result, and -2147483904 is the first single below -2^31.
    const struct {
        std::string_view name;
        std::function<void()> body;
    } cases[] = {
        {"numericValue 1E309", [] { numericValue("1E309"); }},
        {"numericValue -1E400", [] { numericValue("-1E400"); }},
        {"numericValue hex beyond 32 bits", [] { numericValue("&H100000000"); }},
        {"roundToLong 2147483648", [] { roundToLong(2147483648.0); }},
        {"roundToLong 2147483647 becomes 2^31 in single", [] { roundToLong(2147483647.0); }},
        {"roundToLong below -2^31", [] { roundToLong(-2147483904.0); }},
        {"roundToLong 1E40", [] { roundToLong(1e40); }},
        {"roundToLong -1E40", [] { roundToLong(-1e40); }},
        {"roundToLong NaN", [] { roundToLong(std::nan("")); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new host for each case keeps the output of earlier cases out of the check at position
        // 0.
        SysHost host(outputRedirected());
        EXPECT_EQ(255, exitCodeOf(c.body));
        // Position 0 means the message must open the output; the address after it is left
        // unchecked.
        EXPECT_EQ(0u, host.streams().output().find("\r\nOverflow in line 10 of module KESTMAIN at address "));
    }
}

// ---- Date ----

TEST_F(TextTest, DateTextIsMonthDayYear) {
    const struct {
        LocalDate date;
        std::string_view text;
    } cases[] = {
        {{2000, 1, 1}, "01-01-2000"},
        {{1996, 3, 5}, "03-05-1996"},
        {{1980, 1, 1}, "01-01-1980"},
        {{2099, 12, 31}, "12-31-2099"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // The date changes under one living host, so dateText has to follow the clock on each
        // call; a remembered first date would fail the second row. Month and day are padded to two
        // digits, 3 giving "03".
        host.clock().setToday(c.date);
        EXPECT_EQ(c.text, dateText());
    }
}

}  // namespace
}  // namespace kestin
