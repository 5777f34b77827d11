#pragma once
// Code page 437: the Unicode code point of each of its 256 glyphs, control codes
// shown as their glyphs (0x01 is a smiling face, 0x7F a house, 0x00 and 0xFF blank).

#include <array>
#include <cstdint>

namespace kestin {

extern const std::array<char32_t, 256> kCp437ToUnicode;

/// The code page 437 byte for a Unicode code point, or -1 if it has none.
int unicodeToCp437(char32_t codePoint);

}  // namespace kestin
