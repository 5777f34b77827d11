// Fuzz target for the argument text (commandTailOf, commandLineText) and
// upperCase.
//
// The input is cut into arguments at each 0xFF byte, so arguments hold any
// other byte, NUL and CR among them. Checked:
//   - commandTailOf agrees with a plain reading of its rule: the arguments
//     joined by single blanks, cut at 127 characters, leading spaces dropped,
//     ended at the first CR or NUL, a to z upper-cased; so the tail is at most
//     127 characters, holds no CR, NUL or small letter and starts with no space;
//   - commandLineText, with the same arguments given to the program, is the same;
//   - upperCase keeps the length, changes each byte as upperCaseByte does,
//     changes a to z into A to Z and no other ASCII byte, and never changes a
//     capital form again (upper-casing twice is upper-casing once).

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_host.h"
#include "sys/text.h"

namespace {

using kestin::fuzz::check;

std::string referenceTail(const std::vector<std::string>& arguments) {
    std::string joined;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (i > 0) joined += ' ';
        joined += arguments[i];
    }
    joined = joined.substr(0, 127);
    std::size_t start = joined.find_first_not_of(' ');
    if (start == std::string::npos) return {};
    std::string tail = joined.substr(start);
    tail = tail.substr(0, tail.find_first_of(std::string_view("\r\0", 2)));
    for (char& c : tail)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return tail;
}

void checkUpperCase(std::string_view text) {
    const std::string upper = kestin::upperCase(text);
    check(upper.size() == text.size(), "upperCase changes the length");
    check(kestin::upperCase(upper) == upper, "upperCase changes a capital form again");
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto in = static_cast<std::uint8_t>(text[i]);
        auto out = static_cast<std::uint8_t>(upper[i]);
        check(out == kestin::upperCaseByte(in), "upperCase differs from upperCaseByte");
        if (in < 0x80) {
            bool small = in >= 'a' && in <= 'z';
            check(out == (small ? in - 'a' + 'A' : in), "upperCase changes ASCII otherwise than a to z");
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    const std::string_view data(reinterpret_cast<const char*>(bytes), size);
    std::vector<std::string> arguments;
    if (!data.empty()) {
        std::size_t from = 0;
        for (;;) {
            std::size_t cut = data.find('\xFF', from);
            arguments.emplace_back(data.substr(from, cut == std::string_view::npos ? cut : cut - from));
            if (cut == std::string_view::npos) break;
            from = cut + 1;
        }
    }

    const std::string tail = kestin::commandTailOf(arguments);
    check(tail.size() <= 127, "the argument text is longer than 127 characters");
    check(tail == referenceTail(arguments), "the argument text differs from its rule");
    check(tail.empty() || tail[0] != ' ', "the argument text starts with a space");
    for (char c : tail) {
        check(c != '\r' && c != '\0', "the argument text holds a CR or a NUL");
        check(!(c >= 'a' && c <= 'z'), "the argument text holds a small letter");
    }

    kestin::fuzz::FuzzHost::instance().install({.hasScreen = false, .arguments = arguments});
    check(kestin::commandLineText() == tail, "commandLineText differs from commandTailOf");

    checkUpperCase(data);
    checkUpperCase(tail);
    return 0;
}
