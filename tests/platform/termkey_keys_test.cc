// Key decoding from the bytes terminals send, with no terminal: the bytes are
// pushed into the decoder as the terminal would deliver them, and the wait for
// the rest of an unfinished sequence is stood in for by force().

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "platform/key_decoder.h"
#include "tests/support/key_script.h"

namespace kestin {
namespace {

constexpr Key kUp{Key::Kind::Up};
constexpr Key kLeft{Key::Kind::Left};
constexpr Key kRight{Key::Kind::Right};
constexpr Key kHome{Key::Kind::Home};
constexpr Key kEnd{Key::Kind::End};
constexpr Key kPageDown{Key::Kind::PageDown};
constexpr Key kInsert{Key::Kind::Insert};
constexpr Key kDelete{Key::Kind::Delete};
constexpr Key kOther{Key::Kind::Other};

std::vector<std::string> names(const std::vector<Key>& keys) {
    std::vector<std::string> out;
    for (const Key& k : keys) out.push_back(keyName(k));
    return out;
}

// Everything the decoder gives for the bytes pushed so far, unfinished sequences
// taken as they stand once nothing more comes.
std::vector<std::string> drain(KeyDecoder& decoder) {
    std::vector<Key> keys;
    for (;;) {
        if (auto k = decoder.next()) {
            keys.push_back(*k);
        } else if (decoder.holdsPartial()) {
            if (auto forced = decoder.force()) keys.push_back(*forced);
        } else {
            break;
        }
    }
    return names(keys);
}

std::vector<std::string> decode(std::string_view term, std::string_view bytes, bool utf8 = true) {
    auto decoder = makeTermkeyDecoder(term, utf8);
    decoder->push(bytes);
    return drain(*decoder);
}

struct Case {
    std::string_view term;
    std::string_view bytes;
    std::vector<Key> keys;
};

void check(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "TERM=" << c.term << " bytes "
                                          << ::testing::PrintToString(std::string(c.bytes)));
        EXPECT_EQ(names(c.keys), decode(c.term, c.bytes));
    }
}

TEST(KeyDecoding, F10InEveryShiftStateOnEveryTerminal) {
    std::vector<Case> cases;
    for (std::string_view term : {"xterm-256color", "tmux-256color", "screen", "vt220", "no-such-terminal"}) {
        cases.push_back({term, "\x1b[21~", {Key::F10}});
        cases.push_back({term, "\x1b[21;2~", {shift(Key::F10)}});
        cases.push_back({term, "\x1b[21;5~", {withCtrl(Key::F10)}});
        cases.push_back({term, "\x1b[21;3~", {alt(Key::F10)}});
        cases.push_back({term, "\x1b[21;6~", {shift(withCtrl(Key::F10))}});
        cases.push_back({term, "\x1b[21;8~", {shift(alt(withCtrl(Key::F10)))}});
    }
    // The Linux console sends Shift-F10 as F20, and F1 in a form of its own.
    cases.push_back({"linux", "\x1b[21~", {Key::F10}});
    cases.push_back({"linux", "\x1b[34~", {shift(Key::F10)}});
    cases.push_back({"linux", "\x1b[[A", {Key::function(1)}});
    // rxvt: Shift-F10 as F20, Ctrl with a '^' final, Ctrl+Shift with '@'.
    cases.push_back({"rxvt-unicode", "\x1b[34~", {shift(Key::F10)}});
    cases.push_back({"rxvt-unicode", "\x1b[21^", {withCtrl(Key::F10)}});
    cases.push_back({"rxvt-unicode", "\x1b[34^", {shift(withCtrl(Key::F10))}});
    cases.push_back({"rxvt-unicode", "\x1b[21@", {shift(withCtrl(Key::F10))}});
    // Elsewhere F20 is no F10 at all.
    cases.push_back({"xterm-256color", "\x1b[34~", {kOther}});
    cases.push_back({"xterm-256color", "\x1bOP", {Key::function(1)}});
    cases.push_back({"xterm-256color", "\x1b[24~", {Key::function(12)}});
    check(cases);
}

// The decoder made from key strings read already takes its terminal-specific
// keys from them alone, as the terminal's own entry would give them.
TEST(KeyDecoding, KeyStringsGivenTakeThePlaceOfTheEntry) {
    struct KeysCase {
        TerminfoKeys keys;
        std::string_view bytes;
        std::vector<Key> want;
    };
    const std::vector<KeysCase> cases = {
        // The Linux console's F1, from the entry read at start ...
        {readTerminfoKeys("linux"), "\x1b[[A", {Key::function(1)}},
        // ... from a list naming it alone ...
        {{{"key_f1", "\x1b[[A"}}, "\x1b[[A", {Key::function(1)}},
        {{{"key_home", "\x1b[[A"}}, "\x1b[[A", {kHome}},
        // Modified function keys beyond F12 stay out, so that Shift-F10 keeps its modifiers.
        {{{"key_f22", "\x1b[21;2~"}}, "\x1b[21;2~", {shift(Key::F10)}},
        // The usual sequences need no entry at all.
        {{}, "\x1b[21~", {Key::F10}},
    };
    for (const KeysCase& c : cases) {
        auto decoder = makeTermkeyDecoder("linux", true, c.keys);
        decoder->push(c.bytes);
        std::vector<std::string> got = drain(*decoder);
        got.erase(std::remove(got.begin(), got.end(), keyName(kOther)), got.end());
        EXPECT_EQ(got, names(c.want)) << testing::PrintToString(std::string(c.bytes));
    }
    // Without it the Linux console's F1 is no F1: nothing else is read for the name.
    auto bare = makeTermkeyDecoder("linux", true, {});
    bare->push("\x1b[[A");
    const std::vector<std::string> got = drain(*bare);
    EXPECT_FALSE(got.empty());
    EXPECT_EQ(std::find(got.begin(), got.end(), keyName(Key::function(1))), got.end());
}

TEST(KeyDecoding, ControlCharactersArriveAsTheirBytesWithCtrl) {
    check({
        {"xterm-256color", "\x01", {Key::ctrl('a')}},
        {"xterm-256color", "\x03", {Key::ctrl('c')}},
        {"xterm-256color", "\x11\x13\x1a", {Key::ctrl('q'), Key::ctrl('s'), Key::ctrl('z')}},
        {"xterm-256color", "\x0b\x0e\x02\x06\x05\x15\x12\x14",
         {Key::ctrl('k'), Key::ctrl('n'), Key::ctrl('b'), Key::ctrl('f'), Key::ctrl('e'), Key::ctrl('u'),
          Key::ctrl('r'), Key::ctrl('t')}},
        {"xterm-256color", "\x1d\x1c\x1e\x1f", {Key::ctrl(']'), Key::ctrl('\\'), Key::ctrl('^'), Key::ctrl('_')}},
        {"xterm-256color", std::string_view("\x00", 1), {Key::byte(0x00, Key::Ctrl)}},
        {"xterm-256color", "\x0a", {Key::ctrl('j')}},
    });
}

TEST(KeyDecoding, EditingKeysKeepTheirPcBytes) {
    check({
        // Backspace sends DEL; Ctrl-H is the same byte as on the PC, but marked Ctrl.
        {"xterm-256color", "\x7f", {Key::Backspace}},
        {"xterm-256color", "\x08", {withCtrl(Key::Backspace)}},
        {"xterm-256color", "\r", {Key::Enter}},
        {"xterm-256color", "\t", {Key::Tab}},
        {"xterm-256color", "\x1b[Z", {Key(Key::Kind::Other, 0, Key::Shift)}},
        {"xterm-256color", "a Z~", {Key('a'), Key(' '), Key('Z'), Key('~')}},
        // Alt with a character is an extended key, as on the PC.
        {"xterm-256color", "\x1bx", {Key(Key::Kind::Other, 'x', Key::Alt)}},
        // Keypad keys in application mode give what they are labelled with.
        {"xterm-256color", "\x1bOp\x1bOM", {Key('0'), Key::Enter}},
    });
}

TEST(KeyDecoding, CursorKeysWithModifiers) {
    check({
        {"xterm-256color", "\x1b[A\x1bOA", {kUp, kUp}},
        {"xterm-256color", "\x1b[1;5D\x1b[1;5C", {withCtrl(kLeft), withCtrl(kRight)}},
        {"xterm-256color", "\x1b[1;2D", {shift(kLeft)}},
        {"xterm-256color", "\x1b[1;5H\x1b[1;5F", {withCtrl(kHome), withCtrl(kEnd)}},
        {"xterm-256color", "\x1b[6;5~", {withCtrl(kPageDown)}},
        {"xterm-256color", "\x1b[2~\x1b[3~", {kInsert, kDelete}},
        {"tmux-256color", "\x1b[1~\x1b[4~", {kHome, kEnd}},
        // vt220 calls the keys there Find and Select.
        {"vt220", "\x1b[1~\x1b[4~", {kHome, kEnd}},
        // Alt with a cursor key has no meaning of its own.
        {"xterm-256color", "\x1b[1;3D", {Key(Key::Kind::Other, 0, Key::Alt)}},
    });
}

TEST(KeyDecoding, CharactersBecomeCodePage437Bytes) {
    check({
        {"xterm-256color", "\xc3\xa9", {Key::byte(0x82)}},      // é
        {"xterm-256color", "\xe2\x95\x94", {Key::byte(0xC9)}},  // ╔
        {"xterm-256color", "\xc2\xa0", {Key::byte(0xFF)}},      // no-break space
        {"xterm-256color", "\xe2\x8c\x82", {Key::byte(0x7F)}},  // ⌂
        // No code page 437 byte: dropped.
        {"xterm-256color", "\xe2\x82\xac", {}},  // €
        // The glyph of a control code would act as that control (♪ as Enter): dropped.
        {"xterm-256color", "\xe2\x99\xaa", {}},
        {"xterm-256color", "\xe2\x82\xacx", {Key('x')}},
        // The sharp s and the Greek beta that shares its glyph: both 0xE1.
        {"xterm-256color", "\xc3\x9f", {Key::byte(0xE1)}},  // ß
        {"xterm-256color", "\xce\xb2", {Key::byte(0xE1)}},  // β
    });
    // Outside a UTF-8 locale each byte is one character.
    EXPECT_EQ(names({Key::byte(0x82)}), decode("xterm-256color", "\xe9", false));
}

TEST(KeyDecoding, ProgressiveProtocolKeys) {
    check({
        {"xterm-256color", "\x1b[57362;5u", {Key(Key::Kind::Break)}},
        {"xterm-256color", "\x1b[57441u", {Key(Key::Kind::Modifier, 0, Key::Shift)}},
        {"xterm-256color", "\x1b[57448;5u", {Key(Key::Kind::Modifier, 0, Key::Ctrl)}},
        {"xterm-256color", "\x1b[13;5u", {Key::byte(0x0A, Key::Ctrl)}},
        {"xterm-256color", "\x1b[97;2u", {Key::byte('A', Key::Shift)}},
        // A terminal's reply is no key press.
        {"xterm-256color", "\x1b[?1u", {}},
    });
}

TEST(KeyDecoding, ProgressiveProtocolKeyEventsWithTheirText) {
    constexpr Key kModifier{Key::Kind::Modifier};
    check({
        // The text field is what the key typed: the layout and Shift applied.
        {"xterm-256color", "\x1b[97;;97u", {Key('a')}},
        {"xterm-256color", "\x1b[97;2;65u", {Key::byte('A', Key::Shift)}},
        {"xterm-256color", "\x1b[49;2;33u", {Key::byte('!', Key::Shift)}},
        {"xterm-256color", "\x1b[101;;233u", {Key::byte(0x82)}},          // é
        {"xterm-256color", "\x1b[0;;97:98u", {Key('a'), Key('b')}},       // text with no key of its own
        {"xterm-256color", "\x1b[97;65;65u", {Key('A')}},                 // Caps Lock: its bit counts for nothing
        {"xterm-256color", "\x1b[101;;8364u", {}},                        // €: no code page 437 byte
        // With Ctrl or Alt the key counts, not the text, as on the PC.
        {"xterm-256color", "\x1b[99;5u", {Key::ctrl('c')}},
        {"xterm-256color", "\x1b[120;3;120u", {Key(Key::Kind::Other, 'x', Key::Alt)}},
        // Enter, Tab, Backspace and Escape come as escape sequences too.
        {"xterm-256color", "\x1b[13u\x1b[9u\x1b[127u\x1b[27u", {Key::Enter, Key::Tab, Key::Backspace, Key::Escape}},
        {"xterm-256color", "\x1b[9;2u", {Key(Key::Kind::Other, 0, Key::Shift)}},
        // The keypad's keys.
        {"xterm-256color", "\x1b[57399;;48u\x1b[57414u\x1b[57417u\x1b[57426u",
         {Key('0'), Key::Enter, kLeft, kDelete}},
        // Modifier keys alone, left and right, and the lock keys: keys going
        // down that type nothing.
        {"xterm-256color", "\x1b[57441u\x1b[57442u\x1b[57443u",
         {Key(Key::Kind::Modifier, 0, Key::Shift), Key(Key::Kind::Modifier, 0, Key::Ctrl),
          Key(Key::Kind::Modifier, 0, Key::Alt)}},
        {"xterm-256color", "\x1b[57447;2u\x1b[57449;3u", {Key(Key::Kind::Modifier, 0, Key::Shift), Key(Key::Kind::Modifier, 0, Key::Alt)}},
        {"xterm-256color", "\x1b[57444u\x1b[57453u\x1b[57358;65u", {kModifier, kModifier, kModifier}},
        // Ctrl with Pause is Ctrl+Break, with or without Shift; Pause alone is nothing here.
        {"xterm-256color", "\x1b[57362;5u\x1b[57362;6u", {Key(Key::Kind::Break), Key(Key::Kind::Break)}},
        {"xterm-256color", "\x1b[57362u", {kOther}},
        // A repeat is a key going down again; a release is none.
        {"xterm-256color", "\x1b[97;1:2;97u\x1b[97;1:3u\x1b[57441;2:3u", {Key('a')}},
        // Keys of the legacy forms in between keep their order.
        {"xterm-256color", "a\x1b[98;;98uc\x1b[21~\x1b[57441u\x1b[1;5D",
         {Key('a'), Key('b'), Key('c'), Key::F10, Key(Key::Kind::Modifier, 0, Key::Shift), withCtrl(kLeft)}},
        // An ESC alone just before a key event is Escape: no sequence runs on into it.
        {"xterm-256color", "\x1b\x1b[97;;97u", {Key::Escape, Key('a')}},
        // F10 with Num Lock on, as the protocol marks it.
        {"linux", "\x1b[21;129~\x1b[21;130~", {Key::F10, shift(Key::F10)}},
    });
}

TEST(KeyDecoding, KeyEventSplitAcrossReadsIsOneKey) {
    auto decoder = makeTermkeyDecoder("xterm-256color", true);
    decoder->push("x\x1b[5744");
    EXPECT_EQ(std::optional<Key>(Key('x')), decoder->next());
    EXPECT_FALSE(decoder->hasKey());
    EXPECT_TRUE(decoder->holdsPartial());
    decoder->push("1;5u");
    EXPECT_TRUE(decoder->hasKey());
    EXPECT_EQ(names({Key(Key::Kind::Modifier, 0, Key::Shift)}), drain(*decoder));
}

TEST(KeyboardProtocolAnswer, FlagsBeforeTheDeviceAttributesMeanTheProtocolIsThere) {
    struct AnswerCase {
        std::vector<std::string_view> reads;
        std::optional<bool> answer;
        std::vector<Key> keys;
    };
    const AnswerCase cases[] = {
        {{"\x1b[?0u\x1b[?62;22c"}, true, {}},
        {{"\x1b[?62;22c"}, false, {}},
        // In pieces, however the terminal's bytes are cut.
        {{"\x1b", "[?", "1u\x1b[?6", "2;2", "2c"}, true, {}},
        {{"\x1b[?1;", "2c"}, false, {}},
        // Flags after the attributes come too late: the question was answered.
        {{"\x1b[?1;2c", "\x1b[?0u"}, false, {}},
        // Not answered yet.
        {{"\x1b[?0u"}, std::nullopt, {}},
        {{"\x1b[?0u\x1b[?62"}, std::nullopt, {}},
        // Keys typed meanwhile go on as keys, in their order.
        {{"x\x1b[?0u", "y\x1b[?1;2cz\x1b[21~"}, true, {Key('x'), Key('y'), Key('z'), Key::F10}},
        {{"\x1b[A\x1b[?62;22c\x1b[57441u"}, false, {kUp, Key(Key::Kind::Modifier, 0, Key::Shift)}},
    };
    for (const AnswerCase& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(std::vector<std::string>(c.reads.begin(), c.reads.end())));
        auto decoder = makeTermkeyDecoder("xterm-256color", true);
        decoder->awaitKeyboardProtocolAnswer();
        for (std::string_view read : c.reads) decoder->push(read);
        EXPECT_EQ(c.answer, decoder->keyboardProtocolAnswer());
        EXPECT_EQ(names(c.keys), drain(*decoder));
    }
}

TEST(KeyboardProtocolAnswer, RepliesAreNeverKeysEvenUnasked) {
    auto decoder = makeTermkeyDecoder("xterm-256color", true);
    decoder->push("\x1b[?0u\x1b[?62;22cq");
    EXPECT_EQ(std::nullopt, decoder->keyboardProtocolAnswer());
    EXPECT_EQ(names({Key('q')}), drain(*decoder));
    // A reply cut short is held, not taken for keys; nothing complete is there.
    decoder->push("\x1b[?62");
    EXPECT_FALSE(decoder->hasKey());
    EXPECT_TRUE(decoder->pending());
    decoder->push(";22c");
    EXPECT_FALSE(decoder->pending());
}

TEST(TerminalReplies, OneThatCannotGoOnEndsAtTheByteOutsideItsFormWhichIsAKeyAgain) {
    const Key space(' ');
    check({
        // A reply cut short (whoever asked read part of it), then keys.
        {"xterm-256color", "\x1b[?62 ", {space}},
        {"xterm-256color", "\x1b[?62  x", {space, space, Key('x')}},
        {"xterm-256color", "\x1b[?62x", {Key('x')}},
        {"xterm-256color", "\x1b[?62;\r", {Key::Enter}},
        {"xterm-256color", "\x1b[?62;22\x1b[A", {kUp}},
        {"xterm-256color", "\x1b[>1;2a", {Key('a')}},
        {"xterm-256color", "\x1b[?1;2$x", {Key('x')}},
        {"xterm-256color", "\x1b[?62?", {Key('?')}},
        // Complete replies are no keys.
        {"xterm-256color", "\x1b[?62;22cq", {Key('q')}},
        {"xterm-256color", "\x1b[>0;10;1cq", {Key('q')}},
        {"xterm-256color", "\x1b[?1049;2$yq", {Key('q')}},
        {"xterm-256color", "\x1b[?10nq", {Key('q')}},
        {"xterm-256color", "\x1b[?12;40Rq", {Key('q')}},
    });
}

TEST(TerminalReplies, AStringEndsAtBelOrStAndIsNoKey) {
    check({
        {"xterm-256color", "\x1b]11;rgb:0000/0000/0000\an", {Key('n')}},
        {"xterm-256color", "\x1b]11;rgb:0000/0000/0000\x1b\\n", {Key('n')}},
        {"xterm-256color", "\x1b]lKestin window\x1b\\q", {Key('q')}},
        {"xterm-256color", "\x1bP>|emulator 3.3a\x1b\\q", {Key('q')}},
        {"xterm-256color", "\x1bP1$r0m\x1b\\q", {Key('q')}},
        {"xterm-256color", "\x1bP1$r0m\aq", {Key('q')}},
        // Cut short: the byte outside the string is a key again, and an ESC
        // that does not end it begins anew.
        {"xterm-256color", "\x1b]11;rgb:0/0\r", {Key::Enter}},
        {"xterm-256color", "\x1b]11;rgb:0/0\x7f", {Key::byte(0x08)}},
        {"xterm-256color", "\x1b]11;rgb:0/0\x1b[A", {kUp}},
        // Alt with ] or P begins no string.
        {"xterm-256color", "\x1b]", {Key(Key::Kind::Other, ']', Key::Alt)}},
        {"xterm-256color", "\x1bPx", {Key(Key::Kind::Other, 'P', Key::Alt), Key('x')}},
    });
}

TEST(TerminalReplies, OneLeftInTheMakingIsDroppedOnRequestAndKeysStay) {
    for (std::string_view cut : {"\x1b[?62;2", "\x1b]11;rgb:00", "\x1bP>|emul"}) {
        SCOPED_TRACE(::testing::PrintToString(std::string(cut)));
        auto decoder = makeTermkeyDecoder("xterm-256color", true);
        decoder->push("y");
        decoder->push(cut);
        decoder->dropReplyInTheMaking();
        decoder->push("2");
        EXPECT_EQ(names({Key('y'), Key('2')}), drain(*decoder));
    }
    // A key held as it comes is no reply: it stays.
    auto decoder = makeTermkeyDecoder("xterm-256color", true);
    decoder->push("\x1b[2");
    decoder->dropReplyInTheMaking();
    decoder->push("1~");
    EXPECT_EQ(names({Key::function(10)}), drain(*decoder));
}

TEST(KeyDecoding, EscapeAloneWaitsForTheRestThenStandsAlone) {
    auto decoder = makeTermkeyDecoder("xterm-256color", true);
    decoder->push("\x1b");
    EXPECT_FALSE(decoder->next().has_value());
    EXPECT_TRUE(decoder->holdsPartial());
    EXPECT_TRUE(decoder->pending());
    EXPECT_GT(decoder->waitTime().count(), 0);
    EXPECT_EQ(std::optional<Key>(Key::Escape), decoder->force());
    EXPECT_FALSE(decoder->holdsPartial());
    EXPECT_FALSE(decoder->pending());
}

TEST(KeyDecoding, SequenceSplitAcrossReadsIsOneKey) {
    auto decoder = makeTermkeyDecoder("xterm-256color", true);
    decoder->push("\x1b[2");
    EXPECT_FALSE(decoder->next().has_value());
    decoder->push("1;2~x");
    EXPECT_EQ(names({shift(Key::F10), Key('x')}), drain(*decoder));
}

TEST(KeyDecoding, MoreInputThanLibtermkeysBufferIsKeptInOrder) {
    std::string bytes;
    std::vector<Key> expected;
    for (int i = 0; i < 600; ++i) {
        bytes += static_cast<char>('a' + i % 26);
        expected.push_back(Key(static_cast<char>('a' + i % 26)));
        if (i % 100 == 99) {
            bytes += "\x1b[21;5~";
            expected.push_back(withCtrl(Key::F10));
        }
    }
    EXPECT_EQ(names(expected), decode("xterm-256color", bytes));
}

TEST(KeyDecoding, PendingCountsOnlyInputThatMakesKeys) {
    auto decoder = makeTermkeyDecoder("xterm-256color", true);
    EXPECT_FALSE(decoder->pending());
    decoder->push("\xe2\x82\xac");  // €: dropped
    EXPECT_FALSE(decoder->pending());
    decoder->push("q");
    EXPECT_TRUE(decoder->pending());
    EXPECT_EQ(std::optional<Key>(Key('q')), decoder->next());
    EXPECT_FALSE(decoder->pending());
}

TEST(CursorReport, IsTakenOutOfTheInputWhileAwaited) {
    struct ReportCase {
        std::vector<std::string_view> reads;
        CursorPos report;
        std::vector<Key> keys;
    };
    const ReportCase cases[] = {
        {{"\x1b[12;34R"}, {12, 34}, {}},
        {{"\x1b[?2;1R"}, {2, 1}, {}},
        {{"a\x1b[25;80Rb"}, {25, 80}, {Key('a'), Key('b')}},
        {{"\x1b[1", "2;3", "4R"}, {12, 34}, {}},
        // Keys that look like a report's beginning go on as keys.
        {{"\x1b[A\x1b[7;9R"}, {7, 9}, {kUp}},
        {{"\x1b[21~", "\x1b[3;4R\x1b[21~"}, {3, 4}, {Key::F10, Key::F10}},
        {{"\x1b\x1b[5;6R"}, {5, 6}, {Key::Escape}},
    };
    for (const ReportCase& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(std::string(c.reads.front())));
        auto decoder = makeTermkeyDecoder("tmux-256color", true);
        decoder->awaitCursorReport();
        for (std::string_view read : c.reads) decoder->push(read);
        auto report = decoder->takeCursorReport();
        ASSERT_TRUE(report.has_value());
        EXPECT_EQ(c.report.row, report->row);
        EXPECT_EQ(c.report.column, report->column);
        EXPECT_EQ(names(c.keys), drain(*decoder));
    }
}

TEST(CursorReport, OnlyTheAwaitedReportIsTaken) {
    auto decoder = makeTermkeyDecoder("tmux-256color", true);
    decoder->awaitCursorReport();
    decoder->push("\x1b[2;1R\x1b[2;1R");
    ASSERT_TRUE(decoder->takeCursorReport().has_value());
    EXPECT_FALSE(decoder->takeCursorReport().has_value());
    // The second one is ordinary input again: libtermkey's F3.
    EXPECT_EQ(names({Key::function(3)}), drain(*decoder));
}

TEST(CursorReport, HeldBytesGoOnWhenTheWaitIsGivenUp) {
    auto decoder = makeTermkeyDecoder("tmux-256color", true);
    decoder->awaitCursorReport();
    decoder->push("x\x1b[4");
    EXPECT_TRUE(decoder->pending());
    EXPECT_EQ(std::optional<Key>(Key('x')), decoder->next());
    decoder->stopAwaitingCursorReport();
    EXPECT_FALSE(decoder->takeCursorReport().has_value());
    decoder->push("~");
    EXPECT_EQ(names({Key(Key::Kind::End)}), drain(*decoder));
}

}  // namespace
}  // namespace kestin
