#pragma once
// Text conversions shared by the system: the date text, the argument text,
// upper-casing, the numeric value of a text and its rounding.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "sys/service.h"

namespace kestin {

/// Today's local date as MM-DD-YYYY.
std::string dateText(Call call = {});
/// The argument text: the arguments joined by single blanks, cut at 127
/// characters, leading spaces dropped, ended at a NUL, a to z upper-cased.
std::string commandLineText(Call call = {});
/// The same from a given argument list (no checkEvents; for the rule itself).
std::string commandTailOf(const std::vector<std::string>& arguments);
/// Byte by byte: a-z and the 32 code page 437 pairs; same length.
std::string upperCase(std::string_view text, Call call = {});
std::uint8_t upperCaseByte(std::uint8_t byte);
/// The numeric value of a text (decimal with exponent, &H hex, &O / & octal);
/// error 6 beyond the double range.
double numericValue(std::string_view text, Call call = {});
/// Through single precision, then to the nearest whole number, halves to even;
/// error 6 outside the single range or the signed 32-bit range.
std::int32_t roundToLong(double value, Call call = {});

}  // namespace kestin
