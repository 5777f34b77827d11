#pragma once
// Code page 437: the glyph of each of its 256 bytes as a Unicode code point,
// control codes shown as their glyphs (0x01 is a smiling face, 0x7F a house,
// 0x00 and 0xFF blank), and the way back from a glyph to its byte. The screen
// draws with the table; the key decoder and the texts kept in the source go
// the other way. This is the only copy of either.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace kestin {

extern const std::array<char32_t, 256> kCp437ToUnicode;

/// The byte whose glyph is `codePoint` (the control codes' glyphs included:
/// U+263A is 0x01, U+2302 is 0x7F, U+00A0 is 0xFF), or -1. The blank is 0x20,
/// never 0x00, whose glyph it shares. Greek small beta, commonly typed for the
/// sharp s that shares its glyph, is 0xE1 as the sharp s is. A control
/// character itself (U+0001, U+007F) is no glyph: -1.
int cp437ByteForGlyph(char32_t codePoint);

/// As cp437ByteForGlyph, except that ASCII stands for itself, control
/// characters included: a typed Ctrl-A is the byte 0x01, as a PC keyboard
/// delivers it.
int unicodeToCp437(char32_t codePoint);

/// UTF-8 text as code page 437 bytes, for texts the program keeps in its source
/// (the logo) and for tests. A character without a code page 437 glyph, or a
/// malformed sequence, becomes '?'.
std::string cp437FromUtf8(std::string_view utf8);

}  // namespace kestin
