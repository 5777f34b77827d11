#pragma once
// Code page 437: the Unicode code point of each of its 256 glyphs, control codes
// shown as their glyphs (0x01 is a smiling face, 0x7F a house, 0x00 and 0xFF blank).

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace kestin {

extern const std::array<char32_t, 256> kCp437ToUnicode;

/// The code page 437 byte for a Unicode code point, or -1 if it has none.
int unicodeToCp437(char32_t codePoint);

/// UTF-8 text as code page 437 bytes, for texts the program keeps in its source
/// (the logo) and for tests. A character without a code page 437 glyph, or a
/// malformed sequence, becomes '?'.
std::string cp437FromUtf8(std::string_view utf8);

}  // namespace kestin
