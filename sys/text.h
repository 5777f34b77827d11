#pragma once
// Text conversions shared by the system: the date text, the argument text,
// upper-casing, the numeric value of a text and its rounding.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "sys/service.h"

namespace kestin {

/// Today's local date as MM-DD-YYYY (ten characters).
std::string dateText(Call call = {});
/// The argument text: the arguments joined by single blanks, cut at 127
/// characters, leading spaces dropped (a leading tab stays), ended at a CR or a
/// NUL, a to z upper-cased; blanks at the end stay.
std::string commandLineText(Call call = {});
/// The same from a given argument list (no actOnEvents; for the rule itself).
std::string commandTailOf(const std::vector<std::string>& arguments);
/// Byte by byte: a-z and the 32 code page 437 pairs; same length. A capital
/// form is never changed again (Σ gives σ, σ stays σ).
std::string upperCase(std::string_view text, Call call = {});
std::uint8_t upperCaseByte(std::uint8_t byte);
/// a to z upper-cased, every other byte as it is: the rule for the names of
/// drives, files and directories, which the code page pairs leave alone.
constexpr char upperChar(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
/// The numeric value of a text; at most 128 characters are looked at (after
/// leading blanks when the text is that long). Decimal: sign, digits, one point,
/// E or D exponent, blanks inside ignored; reading stops at the first character
/// that does not fit, and no digit gives 0. "&H" hex, "&O" or "&" and a digit
/// octal: an unsigned whole number of up to 32 bits (0 to 4,294,967,295).
/// Ends the program with error 6 beyond the double range or beyond 32 bits.
double numericValue(std::string_view text, Call call = {});
/// Through single precision, then to the nearest whole number, halves to even;
/// ends the program with error 6 outside the single range or the signed 32-bit
/// range (2147483647 itself becomes 2^31 in single precision and overflows).
std::int32_t roundToLong(double value, Call call = {});

}  // namespace kestin
