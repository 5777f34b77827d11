#include "sys/text.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <system_error>

#include "platform/clock.h"
#include "sys/platform.h"

namespace kestin {

namespace {

constexpr std::size_t kCommandTailLimit = 127;
constexpr std::size_t kNumericWindow = 128;

// The capital forms of the letters above 0x7F that the system upper-cases. The
// pairs are those of the international letters as the PC's country tables
// gave them, applied to code page 437 bytes unchanged; so some letters turn
// into box-drawing or Greek characters, and a few symbols change too. Each
// byte is looked up once: a capital form is never upper-cased again.
constexpr std::array<std::uint8_t, 256> makeUpperTable() {
    std::array<std::uint8_t, 256> table{};
    for (int b = 0; b < 256; ++b) table[b] = static_cast<std::uint8_t>(b);
    for (int b = 'a'; b <= 'z'; ++b) table[b] = static_cast<std::uint8_t>(b - 32);
    constexpr std::uint8_t pairs[][2] = {
        {0x81, 0x9A}, {0x82, 0x90}, {0x83, 0xB6}, {0x84, 0x8E}, {0x85, 0xB7}, {0x86, 0x8F},
        {0x87, 0x80}, {0x88, 0xD2}, {0x89, 0xD3}, {0x8A, 0xD4}, {0x8B, 0xD8}, {0x8C, 0xD7},
        {0x8D, 0xDE}, {0x91, 0x92}, {0x93, 0xE2}, {0x94, 0x99}, {0x95, 0xE3}, {0x96, 0xEA},
        {0x97, 0xEB}, {0x98, 0x59}, {0x9B, 0x9D}, {0xA0, 0xB5}, {0xA1, 0xD6}, {0xA2, 0xE0},
        {0xA3, 0xE9}, {0xA4, 0xA5}, {0xA6, 0x41}, {0xA7, 0x4F}, {0xC6, 0xC7}, {0xE4, 0xE5},
        {0xE7, 0xE8}, {0xEC, 0xED},
    };
    for (const auto& p : pairs) table[p[0]] = p[1];
    return table;
}

constexpr std::array<std::uint8_t, 256> kUpperTable = makeUpperTable();

bool isLeadingBlank(char c) { return c == ' ' || c == '\t' || c == '\n'; }
/// Blanks that may stand anywhere inside a decimal number.
bool isInnerBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

/// The part of a text that numericValue looks at.
std::string_view numericWindow(std::string_view text) {
    if (text.size() < kNumericWindow) return text;
    std::size_t start = 0;
    while (start < text.size() && isLeadingBlank(text[start])) ++start;
    return text.substr(start, kNumericWindow);
}

/// A whole number in base 16 or 8, digits from `at` on; blanks end it. Values
/// are unsigned and may use 32 bits; a longer number overflows.
double wholeNumberInBase(std::string_view text, std::size_t at, unsigned base, const Inner& caller) {
    std::uint64_t value = 0;
    for (; at < text.size(); ++at) {
        char c = text[at];
        unsigned digit;
        if (isDigit(c)) {
            digit = static_cast<unsigned>(c - '0');
        } else if (base == 16 && c >= 'a' && c <= 'f') {
            digit = static_cast<unsigned>(c - 'a' + 10);
        } else if (base == 16 && c >= 'A' && c <= 'F') {
            digit = static_cast<unsigned>(c - 'A' + 10);
        } else {
            break;
        }
        if (digit >= base) break;
        value = value * base + digit;
        if (value > 0xFFFFFFFFull) caller.fail(ErrorNumber::Overflow);
    }
    return static_cast<double>(value);
}

std::size_t skipInnerBlanks(std::string_view text, std::size_t at) {
    while (at < text.size() && isInnerBlank(text[at])) ++at;
    return at;
}

/// The part of a decimal number before its exponent.
struct Mantissa {
    bool negative = false;
    std::string digits;         // significant digits, leading zeros left out
    long long pointShift = 0;   // digits after the point that were kept or zero
    bool anyDigit = false;
};

/// Reads an optional sign, the digits and one point from `at` on, blanks
/// anywhere inside ignored; `at` ends at the first character that does not fit.
Mantissa readMantissa(std::string_view text, std::size_t& at) {
    Mantissa m;
    at = skipInnerBlanks(text, at);
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
        m.negative = text[at] == '-';
        ++at;
    }
    bool seenPoint = false;
    for (;;) {
        at = skipInnerBlanks(text, at);
        if (at >= text.size()) break;
        char c = text[at];
        if (isDigit(c)) {
            m.anyDigit = true;
            if (!(m.digits.empty() && c == '0')) m.digits += c;
            if (seenPoint) ++m.pointShift;
            ++at;
        } else if (c == '.' && !seenPoint) {
            seenPoint = true;
            ++at;
        } else {
            break;
        }
    }
    return m;
}

/// The exponent that an E or D at `at` begins, with its optional sign, blanks
/// inside ignored; 0 when there is none. Its digits are read only when they
/// follow the letter and its sign; otherwise the letter simply ends the number.
long long readExponent(std::string_view text, std::size_t at) {
    long long exponent = 0;
    if (at < text.size() && (text[at] == 'E' || text[at] == 'e' || text[at] == 'D' || text[at] == 'd')) {
        ++at;
        at = skipInnerBlanks(text, at);
        bool exponentNegative = false;
        if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
            exponentNegative = text[at] == '-';
            ++at;
        }
        for (;;) {
            at = skipInnerBlanks(text, at);
            if (at >= text.size() || !isDigit(text[at])) break;
            // Far beyond any double either way; the window keeps it finite.
            if (exponent < 100000) exponent = exponent * 10 + (text[at] - '0');
            ++at;
        }
        if (exponentNegative) exponent = -exponent;
    }
    return exponent;
}

/// A decimal number with optional sign, point and E or D exponent, blanks
/// anywhere inside ignored. The digits are gathered into a plain form and
/// converted once, so the value is the correctly rounded double.
double decimalNumber(std::string_view text, std::size_t at, const Inner& caller) {
    const Mantissa m = readMantissa(text, at);
    if (!m.anyDigit || m.digits.empty()) return 0.0;

    long long scale = readExponent(text, at) - m.pointShift;
    std::string plain = m.digits + "e" + std::to_string(scale);
    double value = 0.0;
    auto result = std::from_chars(plain.data(), plain.data() + plain.size(), value);
    if (result.ec == std::errc::result_out_of_range) {
        // The decimal exponent of the leading digit tells overflow from underflow.
        long long magnitude = scale + static_cast<long long>(m.digits.size()) - 1;
        if (magnitude > 0) caller.fail(ErrorNumber::Overflow);
        value = 0.0;
    }
    if (std::isinf(value)) caller.fail(ErrorNumber::Overflow);
    if (value == 0.0) return 0.0;
    return m.negative ? -value : value;
}

}  // namespace

std::string dateText(Call call) {
    (void)call;
    LocalDate date = platform().clock->today();
    const int month = date.month % 100, day = date.day % 100, year = date.year % 10000;
    if (month < 0 || day < 0 || year < 0) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "%02d-%02d-%04d", month, day, year);
        return buf;
    }
    // Every TIC screen shows the date: digits by hand, as the format above would.
    std::string text = "00-00-0000";
    auto digits = [&text](std::size_t at, int value, int width) {
        for (int i = width - 1; i >= 0; --i, value /= 10) text[at + static_cast<std::size_t>(i)] = static_cast<char>('0' + value % 10);
    };
    digits(0, month, 2);
    digits(3, day, 2);
    digits(6, year, 4);
    return text;
}

std::string commandTailOf(const std::vector<std::string>& arguments) {
    std::string tail;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (i > 0) tail += ' ';
        tail += arguments[i];
        if (tail.size() >= kCommandTailLimit) break;
    }
    if (tail.size() > kCommandTailLimit) tail.resize(kCommandTailLimit);

    std::size_t start = 0;
    while (start < tail.size() && tail[start] == ' ') ++start;
    std::size_t end = start;
    while (end < tail.size() && tail[end] != '\r' && tail[end] != '\0') ++end;

    std::string text = tail.substr(start, end - start);
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    }
    return text;
}

std::string commandLineText(Call call) {
    return growText(Inner{call.site()}, [] { return commandTailOf(platform().arguments); });
}

std::uint8_t upperCaseByte(std::uint8_t byte) { return kUpperTable[byte]; }

std::string upperCase(std::string_view text, Call call) {
    std::string result = growText(Inner{call.site()}, [text] { return std::string(text); });
    for (char& c : result) c = static_cast<char>(upperCaseByte(static_cast<std::uint8_t>(c)));
    return result;
}

double numericValue(std::string_view text, Call call) {
    std::string_view window = numericWindow(text);
    std::size_t at = 0;
    while (at < window.size() && isLeadingBlank(window[at])) ++at;
    if (at < window.size() && window[at] == '&') {
        ++at;
        if (at < window.size() && (window[at] == 'H' || window[at] == 'h'))
            return wholeNumberInBase(window, at + 1, 16, Inner{call.site()});
        if (at < window.size() && (window[at] == 'O' || window[at] == 'o'))
            return wholeNumberInBase(window, at + 1, 8, Inner{call.site()});
        return wholeNumberInBase(window, at, 8, Inner{call.site()});
    }
    return decimalNumber(window, at, Inner{call.site()});
}

std::int32_t roundToLong(double value, Call call) {
    // First held in single precision, as the pause length always was: the
    // conversion rounds to the nearest single value, a tie to the even one.
    if (std::isnan(value) || std::fabs(value) > std::numeric_limits<float>::max()) call.fail(ErrorNumber::Overflow);
    const float single = static_cast<float>(value);
    if (std::isinf(single)) call.fail(ErrorNumber::Overflow);

    // Then to the nearest whole number, a half to the even neighbour; done by
    // hand so that it does not hang on the floating-point rounding mode.
    const double exact = single;
    double whole = std::floor(exact);
    const double fraction = exact - whole;
    if (fraction > 0.5 || (fraction == 0.5 && std::fmod(whole, 2.0) != 0.0)) whole += 1.0;

    if (whole < -2147483648.0 || whole > 2147483647.0) call.fail(ErrorNumber::Overflow);
    return static_cast<std::int32_t>(whole);
}

}  // namespace kestin
