// The glyphs of the 256 codes for a terminal in each character set the locale
// may give it: the set's own character where it has one (through iconv), an
// ASCII stand-in where it has none, and always exactly one column's worth.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "console/render.h"
#include "platform/charset.h"
#include "tests/support/manual_clock.h"
#include "tests/support/memory_terminal.h"

namespace kestin {
namespace {

/// A terminal whose glyphs are encoded as the real terminal encodes them for
/// the locale's character set.
class CharsetTerminal : public MemoryTerminal {
public:
    CharsetTerminal(ManualClock& clock, std::string_view charset) : MemoryTerminal(clock), encoder_(charset) {}
    std::string encodeGlyph(char32_t codePoint) const override { return encoder_.encode(codePoint); }

private:
    CharsetEncoder encoder_;
};

GlyphTable glyphsIn(std::string_view charset) {
    ManualClock clock;
    CharsetTerminal terminal(clock, charset);
    return glyphsFor(terminal);
}

// The C locale's character set, as the system names it.
constexpr std::string_view kAscii = "ANSI_X3.4-1968";

TEST(LocaleGlyphs, EachSetShowsWhatItHasAndStandsInForTheRest) {
    const GlyphTable utf8 = glyphsIn("UTF-8");
    const GlyphTable latin1 = glyphsIn("ISO-8859-1");
    const GlyphTable ascii = glyphsIn(kAscii);
    constexpr struct {
        std::uint8_t code;
        std::string_view utf8, latin1, ascii;
    } kCases[] = {
        // Box-drawing lines, corners and junctions.
        {0xC4, "\u2500", "-", "-"}, {0xCD, "\u2550", "-", "-"},
        {0xB3, "\u2502", "|", "|"}, {0xBA, "\u2551", "|", "|"},
        {0xDA, "\u250C", "+", "+"}, {0xC9, "\u2554", "+", "+"}, {0xC5, "\u253C", "+", "+"}, {0xB9, "\u2563", "+", "+"},
        // Blocks and shades.
        {0xDB, "\u2588", "#", "#"}, {0xB0, "\u2591", "#", "#"}, {0xDF, "\u2580", "#", "#"}, {0xFE, "\u25A0", "#", "#"},
        // Letters and signs Latin-1 has.
        {0x82, "\u00E9", "\xE9", "?"}, {0x81, "\u00FC", "\xFC", "?"}, {0xA4, "\u00F1", "\xF1", "?"},
        {0xE1, "\u00DF", "\xDF", "?"}, {0xAB, "\u00BD", "\xBD", "?"}, {0xF8, "\u00B0", "\xB0", "?"},
        {0xFF, "\u00A0", "\xA0", " "},
        // Ones it has not.
        {0xE0, "\u03B1", "?", "?"}, {0x9E, "\u20A7", "?", "?"}, {0x01, "\u263A", "?", "?"}, {0x7F, "\u2302", "?", "?"},
        // ASCII is itself everywhere; the NUL code is a blank.
        {'A', "A", "A", "A"}, {'~', "~", "~", "~"}, {0x00, " ", " ", " "},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(static_cast<int>(c.code));
        EXPECT_EQ(c.utf8, utf8[c.code]);
        EXPECT_EQ(c.latin1, latin1[c.code]);
        EXPECT_EQ(c.ascii, ascii[c.code]);
    }
    // A set the system does not know keeps to ASCII.
    EXPECT_EQ(ascii, glyphsIn("NO-SUCH-CHARACTER-SET"));
}

TEST(LocaleGlyphs, EveryCodeIsOneCharacterAndNoneAControlCode) {
    for (std::string_view charset : {std::string_view("ISO-8859-1"), kAscii, std::string_view("ISO-8859-15")}) {
        SCOPED_TRACE(std::string(charset));
        const GlyphTable glyphs = glyphsIn(charset);
        for (int code = 0; code < 256; ++code) {
            const std::string& g = glyphs[static_cast<std::size_t>(code)];
            ASSERT_EQ(1u, g.size()) << "code " << code;
            auto b = static_cast<unsigned char>(g[0]);
            EXPECT_TRUE(b >= 0x20 && b != 0x7F && !(b >= 0x80 && b < 0xA0)) << "code " << code;
            if (charset == kAscii) {
                EXPECT_LT(b, 0x80) << "code " << code;
            }
        }
    }
}

TEST(LocaleGlyphs, CharsetNamesAndControlCodes) {
    EXPECT_TRUE(isUtf8Charset("UTF-8"));
    EXPECT_TRUE(isUtf8Charset("utf8"));
    EXPECT_FALSE(isUtf8Charset("ISO-8859-1"));
    EXPECT_FALSE(isUtf8Charset(kAscii));
    // No control code is ever encoded, in any set, whatever is asked for.
    for (std::string_view charset : {std::string_view("UTF-8"), std::string_view("ISO-8859-1"), kAscii}) {
        CharsetEncoder encoder(charset);
        for (char32_t cp : {U'\0', U'\x1b', U'\x7f', U'\x85', U'\x9b'}) {
            EXPECT_EQ("", encoder.encode(cp)) << charset << " " << static_cast<int>(cp);
        }
    }
}

}  // namespace
}  // namespace kestin
