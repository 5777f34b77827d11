// Fuzz target for numericValue and roundToLong, the conversions behind the
// pause length of the settings file.
//
// The first byte chooses what the rest is:
//   - even: a text for numericValue. Its value must be the one a plain
//     reference reading gives (the same grammar, with the digits handed to
//     strtod), and error 6 ("Overflow") must end the program exactly when the
//     reference overflows. A value it gives then goes to roundToLong.
//   - odd: eight bytes taken as a double of any bit pattern (NaN, infinities,
//     subnormals, -0), for roundToLong directly; a finite one is also written
//     out with 17 significant digits, which numericValue must read back exactly.
// roundToLong must give the nearest whole number of the value held in single
// precision, halves to even (the floating-point unit's own rounding, used as
// the reference), and end with error 6 exactly when that number is outside the
// signed 32-bit range. A number it gives reads back as itself: through
// roundToLong again, and through numericValue in decimal, "&H" and "&O" form.
// An end of the program counts as a normal outcome only with the report of
// error 6; anything else that ends the run is a finding.

#include <cerrno>
#include <cfenv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz/fuzz_host.h"
#include "sys/text.h"

namespace {

using kestin::fuzz::check;
using kestin::fuzz::FuzzHost;
using kestin::fuzz::exitCodeIfEnded;

/// A conversion's outcome: a value, or the program ended with "Overflow".
template <typename T>
struct Outcome {
    bool overflow = false;
    T value{};
};

template <typename T, typename F>
Outcome<T> attempt(F&& conversion) {
    FuzzHost::instance().streams().clearOutput();
    Outcome<T> outcome;
    std::optional<int> end = exitCodeIfEnded([&] { outcome.value = conversion(); });
    if (end) {
        check(*end == 255, "a conversion ended the program with another exit code than a failure's");
        check(kestin::fuzz::reportedError(FuzzHost::instance().streams().output()) == "Overflow",
              "a conversion ended the program with another error than 6");
        outcome.overflow = true;
    }
    return outcome;
}

bool leadingBlank(char c) { return c == ' ' || c == '\t' || c == '\n'; }
bool innerBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool digit(char c) { return c >= '0' && c <= '9'; }

/// The value of `text` read the plain way: the text gathered into the form
/// strtod reads, blanks left out, then converted once.
Outcome<double> referenceValue(std::string_view text) {
    // At most 128 characters are looked at, after the leading blanks of a long text.
    if (text.size() >= 128) {
        std::size_t start = 0;
        while (start < text.size() && leadingBlank(text[start])) ++start;
        text = text.substr(start, 128);
    }
    std::size_t at = 0;
    while (at < text.size() && leadingBlank(text[at])) ++at;

    if (at < text.size() && text[at] == '&') {
        ++at;
        unsigned base = 8;
        if (at < text.size() && (text[at] == 'H' || text[at] == 'h')) {
            base = 16;
            ++at;
        } else if (at < text.size() && (text[at] == 'O' || text[at] == 'o')) {
            ++at;
        }
        std::string digits;
        for (; at < text.size(); ++at) {
            char c = text[at];
            bool ok = base == 16 ? std::isxdigit(static_cast<unsigned char>(c)) != 0 : c >= '0' && c <= '7';
            if (!ok) break;
            digits += c;
        }
        // Leading zeros cost nothing; more than 32 bits of value overflow.
        std::size_t first = digits.find_first_not_of('0');
        if (first == std::string::npos) return {false, 0.0};
        digits.erase(0, first);
        if (digits.size() > 11) return {true, 0.0};
        unsigned long long value = std::strtoull(digits.c_str(), nullptr, static_cast<int>(base));
        if (value > 0xFFFFFFFFull) return {true, 0.0};
        return {false, static_cast<double>(value)};
    }

    auto skip = [&] {
        while (at < text.size() && innerBlank(text[at])) ++at;
    };
    std::string plain;
    skip();
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) plain += text[at++];
    bool anyDigit = false, point = false;
    for (;;) {
        skip();
        if (at >= text.size()) break;
        if (digit(text[at])) {
            anyDigit = true;
            plain += text[at++];
        } else if (text[at] == '.' && !point) {
            point = true;
            plain += text[at++];
        } else {
            break;
        }
    }
    if (!anyDigit) return {false, 0.0};
    if (at < text.size() && std::string_view("EeDd").find(text[at]) != std::string_view::npos) {
        ++at;
        std::string exponent = "e";
        skip();
        if (at < text.size() && (text[at] == '+' || text[at] == '-')) exponent += text[at++];
        bool exponentDigit = false;
        for (;;) {
            skip();
            if (at >= text.size() || !digit(text[at])) break;
            exponent += text[at++];
            exponentDigit = true;
        }
        if (exponentDigit) plain += exponent;
    }
    errno = 0;
    double value = std::strtod(plain.c_str(), nullptr);
    if (std::isinf(value)) return {true, 0.0};
    return {false, value == 0.0 ? 0.0 : value};
}

/// roundToLong by the floating-point unit: the value in single precision, then
/// rounded to nearest with ties to even.
Outcome<std::int32_t> referenceRounding(double value) {
    if (std::isnan(value) || std::fabs(value) > std::numeric_limits<float>::max()) return {true, 0};
    const double whole = std::nearbyint(static_cast<double>(static_cast<float>(value)));
    if (whole < -2147483648.0 || whole > 2147483647.0) return {true, 0};
    return {false, static_cast<std::int32_t>(whole)};
}

std::string formatted(const char* format, auto value) {
    char buf[64];
    std::snprintf(buf, sizeof buf, format, value);
    return buf;
}

void checkRounding(double value) {
    Outcome<std::int32_t> got = attempt<std::int32_t>([&] { return kestin::roundToLong(value); });
    Outcome<std::int32_t> want = referenceRounding(value);
    check(got.overflow == want.overflow, "roundToLong overflows where the reference does not, or the other way");
    if (got.overflow) return;
    check(got.value == want.value, "roundToLong gives another number than the reference");

    // A number roundToLong gives is held exactly in single precision: it
    // rounds to itself, and reads back as itself in every form.
    const std::int32_t n = got.value;
    Outcome<std::int32_t> again = attempt<std::int32_t>([&] { return kestin::roundToLong(static_cast<double>(n)); });
    check(!again.overflow && again.value == n, "a number from roundToLong does not round to itself");
    Outcome<double> decimal = attempt<double>([&] { return kestin::numericValue(std::to_string(n)); });
    check(!decimal.overflow && decimal.value == static_cast<double>(n), "a number from roundToLong does not read back");
    if (n >= 0) {
        auto u = static_cast<unsigned>(n);
        Outcome<double> hex = attempt<double>([&] { return kestin::numericValue(formatted("&H%X", u)); });
        check(!hex.overflow && hex.value == static_cast<double>(n), "a number from roundToLong does not read back as &H");
        Outcome<double> octal = attempt<double>([&] { return kestin::numericValue(formatted("&O%o", u)); });
        check(!octal.overflow && octal.value == static_cast<double>(n), "a number from roundToLong does not read back as &O");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    // The conversions keep no state: one installation serves every run.
    static const bool installed = [] {
        std::fesetround(FE_TONEAREST);
        FuzzHost::instance().install({.hasScreen = false});
        return true;
    }();
    (void)installed;
    if (size == 0) return 0;
    const std::string_view rest(reinterpret_cast<const char*>(bytes + 1), size - 1);

    if (bytes[0] % 2 == 0) {
        Outcome<double> got = attempt<double>([&] { return kestin::numericValue(rest); });
        Outcome<double> want = referenceValue(rest);
        check(got.overflow == want.overflow, "numericValue overflows where the reference does not, or the other way");
        if (got.overflow) return 0;
        check(std::isfinite(got.value), "numericValue gives a value that is not finite");
        check(got.value == want.value, "numericValue gives another value than the reference");
        check(!(got.value == 0.0 && std::signbit(got.value)), "numericValue gives a negative zero");
        checkRounding(got.value);
        return 0;
    }

    if (rest.size() < sizeof(double)) return 0;
    double value;
    std::memcpy(&value, rest.data(), sizeof value);
    checkRounding(value);
    if (std::isfinite(value)) {
        const std::string text = formatted("%.17g", value);
        Outcome<double> back = attempt<double>([&] { return kestin::numericValue(text); });
        check(!back.overflow && back.value == value, "a finite double written with 17 digits does not read back");
    }
    return 0;
}
