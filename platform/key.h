#pragma once
// A key press as the console sees it, after the terminal's bytes are decoded.

#include <cstdint>
#include <string>
#include <string_view>

namespace kestin {

/// One key going down. Keys that produce a character carry its code page 437
/// byte, control characters included (Enter is 0x0D, Tab 0x09, Backspace 0x08,
/// Esc 0x1B, Ctrl-A 0x01 ...), as a PC keyboard delivers them; every other key
/// has a kind of its own.
struct Key {
    enum class Kind : std::uint8_t {
        Byte,      ///< a character; `value` holds its code page 437 byte
        Up, Down, Left, Right, Home, End, PageUp, PageDown, Insert, Delete,
        Function,  ///< F1..F12; `value` holds the number
        Break,     ///< Ctrl+Break (never queued)
        Modifier,  ///< Shift, Ctrl or Alt alone (never queued)
        Other,     ///< an extended key with no meaning here (Alt combinations ...)
    };
    enum Mod : std::uint8_t { Shift = 1, Alt = 2, Ctrl = 4 };

    Kind kind = Kind::Byte;
    std::uint8_t value = 0;
    std::uint8_t mods = 0;

    constexpr Key() = default;
    constexpr Key(Kind k, std::uint8_t v = 0, std::uint8_t m = 0) : kind(k), value(v), mods(m) {}
    /// A character key: `Key('Y')`.
    constexpr explicit Key(char c) : kind(Kind::Byte), value(static_cast<std::uint8_t>(c)) {}

    static constexpr Key byte(std::uint8_t b, std::uint8_t m = 0) { return Key(Kind::Byte, b, m); }
    static constexpr Key function(int n, std::uint8_t m = 0) {
        return Key(Kind::Function, static_cast<std::uint8_t>(n), m);
    }
    /// Ctrl with a letter or one of @ [ \ ] ^ _: the control byte it produces.
    static constexpr Key ctrl(char c) {
        return Key(Kind::Byte, static_cast<std::uint8_t>((c >= 'a' && c <= 'z' ? c - 32 : c) & 0x1F), Ctrl);
    }

    constexpr bool isF10() const { return kind == Kind::Function && value == 10; }
    /// Whether the key goes into the type-ahead queue (everything but Break and a lone modifier).
    constexpr bool producesInput() const { return kind != Kind::Break && kind != Kind::Modifier; }

    friend constexpr bool operator==(const Key&, const Key&) = default;

    static const Key Enter, Tab, Backspace, Escape, F10;
};

inline constexpr Key Key::Enter{Key::Kind::Byte, 0x0D};
inline constexpr Key Key::Tab{Key::Kind::Byte, 0x09};
inline constexpr Key Key::Backspace{Key::Kind::Byte, 0x08};
inline constexpr Key Key::Escape{Key::Kind::Byte, 0x1B};
inline constexpr Key Key::F10{Key::Kind::Function, 10};

constexpr Key shift(Key k) { k.mods |= Key::Shift; return k; }
constexpr Key withCtrl(Key k) { k.mods |= Key::Ctrl; return k; }
constexpr Key alt(Key k) { k.mods |= Key::Alt; return k; }

/// A readable name, for test messages: "F10", "S-F10", "'Y'", "0x0D", "C-Left".
std::string keyName(const Key& key);

}  // namespace kestin
