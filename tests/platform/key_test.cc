// Keys by name: the name a failure message prints (keyName, and GoogleTest's
// printing of a Key) is the form a key script reads back.

#include "platform/key.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/key_script.h"

namespace kestin {
namespace {

constexpr Key kLeft{Key::Kind::Left};

// A letter prints quoted and a control code in hex: Key::ctrl('c') holds byte 3 with the Ctrl
// flag, hence C-0x03. Flags go in front as S-, C- or A-, but a modifier key alone is named by its
// flags.
TEST(KeyNames, ReadableForTestMessages) {
    const struct { Key key; std::string_view name; } kCases[] = {
        {Key::F10, "F10"}, {shift(Key::F10), "S-F10"}, {Key('Y'), "'Y'"}, {Key::Enter, "0x0D"},
        {withCtrl(kLeft), "C-Left"}, {Key::ctrl('c'), "C-0x03"}, {Key(Key::Kind::Break), "Break"},
        {Key(Key::Kind::Modifier, 0, Key::Alt), "Alt"}, {Key(Key::Kind::Other, 'x', Key::Alt), "A-Other(0x78)"},
    };
    for (const auto& c : kCases) EXPECT_EQ(c.name, keyName(c.key));
}

// Every key the decoder can give: each character byte, function key, moving
// key, Break and extended key in every shift state, and the modifier keys alone.
std::vector<Key> everyKey() {
    // Each of the 8 modifier masks adds 256 bytes, 256 extended keys, 12 function keys, 11 named
    // kinds and one modifier key: 536 keys, 4288 in all. No key may be listed twice, or the check
    // for shared names would fail on the repeat.
    std::vector<Key> all;
    for (std::uint8_t mods = 0; mods < 8; ++mods) {
        for (int b = 0; b < 256; ++b) {
            all.push_back(Key::byte(static_cast<std::uint8_t>(b), mods));
            all.push_back(Key(Key::Kind::Other, static_cast<std::uint8_t>(b), mods));
        }
        for (int n = 1; n <= 12; ++n) all.push_back(Key::function(n, mods));
        for (Key::Kind kind : {Key::Kind::Up, Key::Kind::Down, Key::Kind::Left, Key::Kind::Right, Key::Kind::Home,
                               Key::Kind::End, Key::Kind::PageUp, Key::Kind::PageDown, Key::Kind::Insert,
                               Key::Kind::Delete, Key::Kind::Break}) {
            all.push_back(Key(kind, 0, mods));
        }
        all.push_back(Key(Key::Kind::Modifier, 0, mods));
    }
    return all;
}

TEST(KeyNames, EveryNameReadsBackAsItsKey) {
    for (const Key& key : everyKey()) {
        const std::string printed = ::testing::PrintToString(key);
        SCOPED_TRACE(printed);
        EXPECT_EQ("<" + keyName(key) + ">", printed);
        // Comparing whole lists also catches a name that reads as no key or as two.
        EXPECT_EQ(std::vector<Key>{key}, keys(printed));
    }
}

TEST(KeyNames, NoTwoKeysShareAName) {
    const std::vector<Key> all = everyKey();
    std::vector<std::string> names;
    for (const Key& key : all) names.push_back(keyName(key));
    // Equal names must stand side by side, as adjacent_find compares neighbours only.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names.end(), std::adjacent_find(names.begin(), names.end()));
}

TEST(KeyNames, AScriptOfPrintedKeysReadsAsTheKeys) {
    const std::vector<Key> pressed = {Key('Y'), Key::Enter, shift(Key::F10), Key('>'), Key('\''), Key(' '),
                                      withCtrl(kLeft), Key(Key::Kind::Other, 'x', Key::Alt),
                                      Key(Key::Kind::Modifier, 0, Key::Shift | Key::Ctrl)};
    std::string script;
    for (const Key& key : pressed) script += ::testing::PrintToString(key) + " ";
    // A key cannot end at the first bracket or quote, as '>' and ''' show, and a quoted blank is a
    // key while the blanks between keys are skipped.
    EXPECT_EQ("<'Y'> <0x0D> <S-F10> <'>'> <'''> <' '> <C-Left> <A-Other(0x78)> <Shift+Ctrl> ", script);
    EXPECT_EQ(pressed, keys(script));
}

}  // namespace
}  // namespace kestin
