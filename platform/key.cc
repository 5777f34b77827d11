/*
 * Builds a key's readable name from its modifier bits, its kind and, for some kinds, its value. A
 * modifier alone takes a path of its own; any other key gets its modifier prefixes first and then
 * its body.
 */
#include "platform/key.h"

#include <cstdio>

namespace kestin {

namespace {

std::string_view kindName(Key::Kind kind) {
    switch (kind) {
    case Key::Kind::Byte: return "Byte";
    case Key::Kind::Up: return "Up";
    case Key::Kind::Down: return "Down";
    case Key::Kind::Left: return "Left";
    case Key::Kind::Right: return "Right";
    case Key::Kind::Home: return "Home";
    case Key::Kind::End: return "End";
    case Key::Kind::PageUp: return "PgUp";
    case Key::Kind::PageDown: return "PgDn";
    case Key::Kind::Insert: return "Ins";
    case Key::Kind::Delete: return "Del";
    case Key::Kind::Function: return "F";
    case Key::Kind::Break: return "Break";
    case Key::Kind::Modifier: return "Modifier";
    case Key::Kind::Other: return "Other";
    }
    // Reached only by a value outside the enumerators; with no default case above, a compiler can
    // warn of a kind left out.
    return "?";
}

std::string hexByte(std::uint8_t b) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "0x%02X", b);
    return buf;
}

}  // namespace

std::string keyName(const Key& key) {
    std::string name;
    if (key.kind == Key::Kind::Modifier) {
        // A modifier alone is named by itself: "Shift", "Ctrl", "Alt".
        if (key.mods & Key::Shift) name += "Shift";
        // The plus sign goes in only after an earlier name: Shift with Alt gives "Shift+Alt", Alt
        // alone "Alt".
        if (key.mods & Key::Ctrl) name += name.empty() ? "Ctrl" : "+Ctrl";
        if (key.mods & Key::Alt) name += name.empty() ? "Alt" : "+Alt";
        return name.empty() ? "Modifier" : name;
    }
    // The prefix order is fixed, whatever the bit values: all three on Left give "S-C-A-Left".
    if (key.mods & Key::Shift) name += "S-";
    if (key.mods & Key::Ctrl) name += "C-";
    if (key.mods & Key::Alt) name += "A-";
    switch (key.kind) {
    case Key::Kind::Byte:
        // Only printable ASCII is quoted; control bytes, 0x7F and above go out in hex, so
        // Key::ctrl('a') gives "C-0x01".
        if (key.value >= 0x20 && key.value < 0x7F) {
            name += '\'';
            name += static_cast<char>(key.value);
            name += '\'';
        } else {
            name += hexByte(key.value);
        }
        break;
    case Key::Kind::Function:
        name += "F" + std::to_string(key.value);
        break;
    case Key::Kind::Other:
        name += "Other";
        // A zero value adds nothing: 0x3B gives "Other(0x3B)", 0 plain "Other".
        if (key.value != 0) name += "(" + hexByte(key.value) + ")";
        break;
    default:
        name += kindName(key.kind);
        break;
    }
    return name;
}

}  // namespace kestin
