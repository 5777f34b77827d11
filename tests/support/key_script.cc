/*
 * Turns a readable script into the list of keys a test feeds in. keys() walks the text once:
 * blanks separate, a token in angle brackets goes to namedKey(), and anything else is decoded as
 * one UTF-8 character and mapped to its code page 437 byte. namedKey() strips the modifier
 * prefixes first and then tries the spellings in a fixed order, ending with the table of names.
 * Malformed input throws std::invalid_argument, so a mistyped script stops the test rather than
 * sending other keys.
 */
#include "tests/support/key_script.h"

#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>

#include "platform/cp437.h"

namespace kestin {

namespace {

struct Named {
    std::string_view name;
    Key key;
};

// Names are matched exactly, case included. "lt" and "Space" are here because a bare '<' opens a
// token and a bare blank is skipped.
constexpr Named kNamed[] = {
    {"Enter", Key::Enter},
    {"Esc", Key::Escape},
    {"Tab", Key::Tab},
    {"BS", Key::Backspace},
    {"Space", Key(' ')},
    {"lt", Key('<')},
    {"Up", Key(Key::Kind::Up)},
    {"Down", Key(Key::Kind::Down)},
    {"Left", Key(Key::Kind::Left)},
    {"Right", Key(Key::Kind::Right)},
    {"Home", Key(Key::Kind::Home)},
    {"End", Key(Key::Kind::End)},
    {"PgUp", Key(Key::Kind::PageUp)},
    {"PgDn", Key(Key::Kind::PageDown)},
    {"Ins", Key(Key::Kind::Insert)},
    {"Del", Key(Key::Kind::Delete)},
    {"Break", Key(Key::Kind::Break)},
    {"Shift", Key(Key::Kind::Modifier, 0, Key::Shift)},
    {"Ctrl", Key(Key::Kind::Modifier, 0, Key::Ctrl)},
    {"Alt", Key(Key::Kind::Modifier, 0, Key::Alt)},
    {"Other", Key(Key::Kind::Other)},
};

[[noreturn]] void bad(std::string_view token) {
    throw std::invalid_argument("unknown key name <" + std::string(token) + ">");
}

/// One UTF-8 character from `text` at `at` (advanced past it), as a code point.
char32_t decodeUtf8(std::string_view text, std::size_t& at) {
    auto b = static_cast<unsigned char>(text[at++]);
    if (b < 0x80) return b;
    int more = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : b >= 0xC0 ? 1 : -1;
    if (more < 0) throw std::invalid_argument("bad UTF-8 in key script");
    // The mask keeps the lead byte's payload: 0x1F, 0x0F or 0x07 for one, two or three following
    // bytes. For C3 A9, 0xC3 gives 3, and (3 << 6) | 0x29 is 0xE9.
    char32_t c = b & (0x3F >> more);
    for (int i = 0; i < more; ++i) {
        if (at >= text.size()) throw std::invalid_argument("bad UTF-8 in key script");
        c = (c << 6) | (static_cast<unsigned char>(text[at++]) & 0x3F);
    }
    return c;
}

Key characterKey(char32_t c) {
    int b = unicodeToCp437(c);
    if (b < 0) throw std::invalid_argument("key script character without a code page 437 byte");
    return Key::byte(static_cast<std::uint8_t>(b));
}

bool isPrefix(std::string_view name) {
    // Prefixes only where something follows them: <C--> would be Ctrl with '-'.
    return name.size() > 2 && name[1] == '-' && std::string_view("SCAM").find(name[0]) != std::string_view::npos;
}

bool isQuoted(std::string_view name) { return name.size() == 3 && name[0] == '\'' && name[2] == '\''; }

// Exactly two digits after "0x" are required, so the value fits a byte; `token` is the whole name,
// kept for the error message.
std::uint8_t hexByte(std::string_view digits, std::string_view token) {
    if (digits.size() != 4 || digits.substr(0, 2) != "0x" ||
        digits.find_first_not_of("0123456789abcdefABCDEF", 2) != std::string_view::npos) {
        bad(token);
    }
    return static_cast<std::uint8_t>(std::stoi(std::string(digits.substr(2)), nullptr, 16));
}

// A modifier key alone by the names of its bits: "Shift+Ctrl", as keyName()
// writes it; "Modifier" for one without any (a lock key).
std::optional<Key> modifierKey(std::string_view name, std::string_view token) {
    if (name == "Modifier") return Key(Key::Kind::Modifier);
    if (name.find('+') == std::string_view::npos) return std::nullopt;
    std::uint8_t bits = 0;
    // Each turn takes the part before the next '+'. A trailing '+', as in "Shift+", leaves an
    // empty part, which is rejected.
    for (;;) {
        const std::size_t plus = name.find('+');
        const std::string_view part = name.substr(0, plus);
        if (part == "Shift") bits |= Key::Shift;
        else if (part == "Ctrl") bits |= Key::Ctrl;
        else if (part == "Alt") bits |= Key::Alt;
        else bad(token);
        if (plus == std::string_view::npos) return Key(Key::Kind::Modifier, 0, bits);
        name.remove_prefix(plus + 1);
    }
}

Key namedKey(std::string_view token) {
    std::string_view name = token;
    std::uint8_t mods = 0;
    // Prefixes add up in any order: <C-S-Up> leaves "Up" with both Ctrl and Shift set.
    while (isPrefix(name)) {
        switch (name[0]) {
        case 'S': mods |= Key::Shift; break;
        case 'C': mods |= Key::Ctrl; break;
        default: mods |= Key::Alt; break;  // A or M
        }
        name.remove_prefix(2);
    }
    // A character key as keyName() writes it: <'Y'>, <S-'a'>.
    if (isQuoted(name)) return Key::byte(static_cast<std::uint8_t>(name[1]), mods);
    // "Other(0x3B)" has 11 characters, so the 4 from position 6 are "0x3B".
    if (name.starts_with("Other(") && name.ends_with(")")) {
        return Key(Key::Kind::Other, hexByte(name.substr(6, name.size() - 7), token), mods);
    }
    // With a prefix this is skipped, so <C-Shift+Alt> ends as an unknown name. A single modifier
    // such as "Shift" has no '+' and is found in the table.
    if (mods == 0) {
        if (auto modifier = modifierKey(name, token)) return *modifier;
    }
    // A bare character takes Ctrl alone or Alt alone; <S-a> and <C-A-x> are refused, while the
    // quoted form accepts any mix.
    if (mods != 0 && name.size() == 1) {
        char c = name[0];
        if (mods == Key::Ctrl) return Key::ctrl(c);
        if (mods == Key::Alt) return Key(Key::Kind::Other, static_cast<std::uint8_t>(c), Key::Alt);
        bad(token);
    }
    if (name.size() == 4 && name.substr(0, 2) == "0x") return Key::byte(hexByte(name, token), mods);
    if (name.size() >= 2 && name[0] == 'F' && name.find_first_not_of("0123456789", 1) == std::string_view::npos) {
        int n = std::stoi(std::string(name.substr(1)));
        if (n < 1 || n > 12) bad(token);
        return Key::function(n, mods);
    }
    for (const Named& n : kNamed) {
        if (n.name == name) {
            Key k = n.key;
            // Added to the entry's own bits, so <C-Shift> keeps Shift and gains Ctrl.
            k.mods |= mods;
            return k;
        }
    }
    bad(token);
}

}  // namespace

// GoogleTest finds this overload by argument-dependent lookup and uses it to show keys in failure
// messages.
void PrintTo(const Key& key, std::ostream* out) { *out << '<' << keyName(key) << '>'; }

std::vector<Key> keys(std::string_view script) {
    std::vector<Key> out;
    std::size_t at = 0;
    while (at < script.size()) {
        char c = script[at];
        if (c == ' ' || c == '\n' || c == '\t') {
            ++at;
        } else if (c == '<') {
            // A quoted character may be a '>' itself: <'>'>, <S-'>'>.
            std::size_t from = at + 1;
            while (isPrefix(script.substr(from))) from += 2;
            // For <'>'> the search for the closing bracket starts after the second quote;
            // otherwise the token would end at the quoted '>'.
            if (isQuoted(script.substr(from, 3))) from += 3;
            std::size_t end = script.find('>', from);
            if (end == std::string_view::npos) throw std::invalid_argument("unclosed '<' in key script");
            out.push_back(namedKey(script.substr(at + 1, end - at - 1)));
            at = end + 1;
        } else {
            out.push_back(characterKey(decodeUtf8(script, at)));
        }
    }
    return out;
}

}  // namespace kestin
