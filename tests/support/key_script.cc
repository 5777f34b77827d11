#include "tests/support/key_script.h"

#include <stdexcept>
#include <string>

#include "platform/cp437.h"

namespace kestin {

namespace {

struct Named {
    std::string_view name;
    Key key;
};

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

Key namedKey(std::string_view token) {
    std::string_view name = token;
    std::uint8_t mods = 0;
    // Prefixes only where something follows them: <C--> would be Ctrl with '-'.
    while (name.size() > 2 && name[1] == '-') {
        switch (name[0]) {
        case 'S': mods |= Key::Shift; break;
        case 'C': mods |= Key::Ctrl; break;
        case 'A': case 'M': mods |= Key::Alt; break;
        default: bad(token);
        }
        name.remove_prefix(2);
    }
    if (mods != 0 && name.size() == 1) {
        char c = name[0];
        if (mods == Key::Ctrl) return Key::ctrl(c);
        if (mods == Key::Alt) return Key(Key::Kind::Other, static_cast<std::uint8_t>(c), Key::Alt);
        bad(token);
    }
    if (name.size() == 4 && name.substr(0, 2) == "0x") {
        return Key::byte(static_cast<std::uint8_t>(std::stoi(std::string(name.substr(2)), nullptr, 16)), mods);
    }
    if (name.size() >= 2 && name[0] == 'F' && name.find_first_not_of("0123456789", 1) == std::string_view::npos) {
        int n = std::stoi(std::string(name.substr(1)));
        if (n < 1 || n > 12) bad(token);
        return Key::function(n, mods);
    }
    for (const Named& n : kNamed) {
        if (n.name == name) {
            Key k = n.key;
            k.mods |= mods;
            return k;
        }
    }
    bad(token);
}

}  // namespace

std::vector<Key> keys(std::string_view script) {
    std::vector<Key> out;
    std::size_t at = 0;
    while (at < script.size()) {
        char c = script[at];
        if (c == ' ' || c == '\n' || c == '\t') {
            ++at;
        } else if (c == '<') {
            std::size_t end = script.find('>', at + 1);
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
