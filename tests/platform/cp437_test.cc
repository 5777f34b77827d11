// Code page 437: the glyph of every byte, the way back from a glyph, and the
// texts the program keeps in its source.

#include "platform/cp437.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <cstddef>
#include <string>

namespace kestin {
namespace {

TEST(Cp437Glyphs, EveryByteMapsToItsGlyphAndBack) {
    for (int b = 0; b < 256; ++b) {
        SCOPED_TRACE(b);
        const char32_t glyph = kCp437ToUnicode[static_cast<std::size_t>(b)];
        // 0x00 shows as the blank of 0x20, and the blank leads to 0x20.
        EXPECT_EQ(b == 0x00 ? 0x20 : b, cp437ByteForGlyph(glyph));
    }
}

TEST(Cp437Glyphs, SharpSAndBetaBothLeadToTheirSharedGlyph) {
    EXPECT_EQ(U'\u00DF', kCp437ToUnicode[0xE1]);
    EXPECT_EQ(0xE1, cp437ByteForGlyph(U'\u00DF'));  // ß
    EXPECT_EQ(0xE1, cp437ByteForGlyph(U'\u03B2'));  // β
    EXPECT_EQ(0xE1, unicodeToCp437(U'\u03B2'));
    EXPECT_EQ("\xE1\xE1", cp437FromUtf8("ßβ"));
}

TEST(Cp437Glyphs, AsciiStandsForItselfOnlyWhereAskedTo) {
    // A typed Ctrl-A is the byte 0x01; the character U+0001 is no glyph.
    EXPECT_EQ(0x01, unicodeToCp437(U'\u0001'));
    EXPECT_EQ(0x7F, unicodeToCp437(U'\u007F'));
    EXPECT_EQ(-1, cp437ByteForGlyph(U'\u0001'));
    EXPECT_EQ(-1, cp437ByteForGlyph(U'\u007F'));
}

TEST(Cp437Glyphs, UpperHalfMatchesTheSystemsCodePage) {
    iconv_t cd = iconv_open("UTF-32LE", "CP437");
    if (cd == reinterpret_cast<iconv_t>(-1)) GTEST_SKIP() << "iconv has no CP437 here";
    for (int b = 0x80; b <= 0xFF; ++b) {
        char in = static_cast<char>(b);
        char* inp = &in;
        std::size_t inLeft = 1;
        unsigned char out[4] = {};
        char* outp = reinterpret_cast<char*>(out);
        std::size_t outLeft = sizeof out;
        ASSERT_NE(static_cast<std::size_t>(-1), iconv(cd, &inp, &inLeft, &outp, &outLeft));
        char32_t cp = out[0] | (out[1] << 8) | (out[2] << 16) | (static_cast<char32_t>(out[3]) << 24);
        EXPECT_EQ(b, cp437ByteForGlyph(cp)) << "byte " << b;
    }
    iconv_close(cd);
}

TEST(Cp437Glyphs, ControlCodesHaveTheirScreenGlyphs) {
    constexpr struct { char32_t glyph; int byte; } kCases[] = {
        {U'\u263A', 0x01}, {U'\u266A', 0x0D}, {U'\u25BC', 0x1F}, {U'\u2302', 0x7F},
        {U' ', 0x20}, {U'A', 0x41}, {U'\u20AC', -1}, {0, -1},
    };
    for (const auto& c : kCases) EXPECT_EQ(c.byte, cp437ByteForGlyph(c.glyph)) << static_cast<int>(c.glyph);
}

TEST(Cp437Glyphs, RoundTripAndControlCodesShowAsGlyphs) {
    EXPECT_EQ(U'\u263A', kCp437ToUnicode[0x01]);
    EXPECT_EQ(U'\u25BC', kCp437ToUnicode[0x1F]);
    EXPECT_EQ(U'\u2302', kCp437ToUnicode[0x7F]);
    EXPECT_EQ(U' ', kCp437ToUnicode[0x00]);
    EXPECT_EQ(U'\u00A0', kCp437ToUnicode[0xFF]);
    // Every glyph from 0x20 up leads back to its own byte.
    for (int b = 0x20; b < 256; ++b) {
        SCOPED_TRACE(b);
        EXPECT_EQ(b, unicodeToCp437(kCp437ToUnicode[b]));
    }
    EXPECT_EQ(0x01, unicodeToCp437(U'\u263A'));
    EXPECT_EQ(-1, unicodeToCp437(U'\u20AC'));  // the euro sign has no glyph
    EXPECT_EQ("jos\x82 \xC9\xCD?", cp437FromUtf8("josé ╔═€"));
}

}  // namespace
}  // namespace kestin
