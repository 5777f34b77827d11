// Key decoding with libtermkey in its abstract mode: the terminal's bytes are
// handed over by the caller, so libtermkey never touches the terminal's modes or
// output, and the same code runs under the unit tests.

#include <termkey.h>

// unibilium declares its functions for C only.
extern "C" {
#include <unibilium.h>
}

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <iterator>
#include <string>
#include <vector>

#include "platform/cp437.h"
#include "platform/key_decoder.h"

namespace kestin {

namespace {

// Codes of the progressive keyboard protocol's functional keys (private use
// area) that mean something here.
constexpr long kPauseKey = 57362;
constexpr long kFirstModifierKey = 57441;  // left Shift; then Ctrl, Alt, Super, Hyper, Meta
constexpr long kLastModifierKey = 57454;   // ... right ones, then the two level shifts
constexpr long kFirstPrivateUse = 0xE000;
constexpr long kLastPrivateUse = 0xF8FF;

// What libtermkey is told the terminal is called: a name with no terminfo
// entry, so that it reads none and takes every key string from the hook below,
// out of the entry the program has read already.
constexpr const char* kNoEntryName = "kestin-keys-from-the-entry-read-at-start";

// Terminfo's kf13 and up are the terminals' names for Shift/Ctrl/Alt with F1..F12
// (xterm's kf22 is Shift-F10). Left in, libtermkey reports Shift-F10 as a bare F22;
// dropped, its CSI parser reports F10 with the modifiers, on every terminal.
bool modifiedFunctionKey(const char* name) { return std::strncmp(name, "key_f", 5) == 0 && std::atoi(name + 5) > 12; }

// libtermkey asks for each key string it knows by its capability name; the
// strings are sorted by name.
const char* keyString(const char* name, const char*, void* data) {
    if (modifiedFunctionKey(name)) return nullptr;
    const auto& keys = *static_cast<const TerminfoKeys*>(data);
    const std::string_view wanted(name);
    auto it = std::lower_bound(keys.begin(), keys.end(), wanted,
                               [](const auto& key, std::string_view n) { return key.first < n; });
    return it != keys.end() && it->first == wanted ? it->second.c_str() : nullptr;
}

// The function key of an xterm-style `CSI n ~` number (11 is F1, 21 is F10, 34 is F20).
int functionForCsiNumber(long n) {
    if (n >= 11 && n <= 15) return static_cast<int>(n - 10);
    if (n >= 17 && n <= 21) return static_cast<int>(n - 11);
    if (n >= 23 && n <= 26) return static_cast<int>(n - 12);
    if (n >= 28 && n <= 29) return static_cast<int>(n - 13);
    if (n >= 31 && n <= 34) return static_cast<int>(n - 14);
    return 0;
}

std::uint8_t modsOf(int termkeyMods) {
    // libtermkey's modifier bits are Shift 1, Alt 2, Ctrl 4, as Key::Mod's.
    return static_cast<std::uint8_t>(termkeyMods & (Key::Shift | Key::Alt | Key::Ctrl));
}

// A control sequence held back longer than this is no reply and no key event
// the pre-filter knows: it goes on to libtermkey as it is.
constexpr std::size_t kLongestHeldSequence = 96;

constexpr char kEsc = '\x1b';

// A decimal number of a control sequence's parameters; an empty one is
// `fallback`. False for anything but digits, or a number out of all range.
bool parseNumber(std::string_view text, long fallback, long& out) {
    if (text.empty()) {
        out = fallback;
        return true;
    }
    long n = 0;
    for (char c : text) {
        if (c < '0' || c > '9' || n > 0x10FFFF) return false;
        n = n * 10 + (c - '0');
    }
    out = n;
    return true;
}

// Splits `text` at every `sep`; an empty text gives one empty part.
std::vector<std::string_view> split(std::string_view text, char sep) {
    std::vector<std::string_view> parts;
    for (;;) {
        std::size_t at = text.find(sep);
        parts.push_back(text.substr(0, at));
        if (at == std::string_view::npos) return parts;
        text.remove_prefix(at + 1);
    }
}

// The fields of a key event of the progressive keyboard protocol:
// `CSI code[:alternates] ; modifiers[:event] ; text[:more text] u`.
struct CsiUEvent {
    long code = 0;
    int mods = 0;               // the protocol's bits: Shift 1, Alt 2, Ctrl 4, Super 8 ... locks 64, 128
    long event = 1;             // 1 press, 2 repeat, 3 release
    std::vector<char32_t> text;
};

std::optional<CsiUEvent> parseCsiU(std::string_view params) {
    std::vector<std::string_view> fields = split(params, ';');
    if (fields.size() > 3) return std::nullopt;
    CsiUEvent e;
    if (!parseNumber(split(fields[0], ':')[0], 0, e.code)) return std::nullopt;
    if (fields.size() > 1) {
        std::vector<std::string_view> sub = split(fields[1], ':');
        long mods = 1;
        if (sub.size() > 2 || !parseNumber(sub[0], 1, mods)) return std::nullopt;
        if (sub.size() == 2 && !parseNumber(sub[1], 1, e.event)) return std::nullopt;
        e.mods = mods > 0 ? static_cast<int>(mods - 1) : 0;
    }
    if (fields.size() > 2 && !fields[2].empty()) {
        for (std::string_view part : split(fields[2], ':')) {
            long cp = 0;
            if (!parseNumber(part, 0, cp)) return std::nullopt;
            if (cp != 0) e.text.push_back(static_cast<char32_t>(cp));
        }
    }
    return e;
}

// The keypad's keys in the progressive protocol, from KP_0 (57399) on: the
// characters they are labelled with, as elsewhere with TERMKEY_FLAG_CONVERTKP.
constexpr long kFirstKeypadKey = 57399;
constexpr std::string_view kKeypadCharacters = "0123456789./*-+";  // KP_0 .. KP_ADD
constexpr long kKeypadEnter = 57414, kKeypadEqual = 57415, kKeypadSeparator = 57416;
constexpr long kKeypadLeft = 57417;  // then Right, Up, Down, PageUp, PageDown, Home, End, Insert, Delete
constexpr Key::Kind kKeypadMoves[] = {Key::Kind::Left, Key::Kind::Right, Key::Kind::Up, Key::Kind::Down,
                                      Key::Kind::PageUp, Key::Kind::PageDown, Key::Kind::Home, Key::Kind::End,
                                      Key::Kind::Insert, Key::Kind::Delete};
constexpr long kFirstLockKey = 57358, kLastLockKey = 57360;  // Caps Lock, Scroll Lock, Num Lock

class TermkeyDecoder final : public KeyDecoder {
public:
    TermkeyDecoder(std::string_view termName, bool utf8, TerminfoKeys keys)
        : term_(termName.empty() ? "xterm" : termName) {
        // Keypad keys come as the characters they are labelled with.
        int flags = TERMKEY_FLAG_NOSTART | TERMKEY_FLAG_CONVERTKP |
                    (utf8 ? TERMKEY_FLAG_UTF8 : TERMKEY_FLAG_RAW);
        tk_ = termkey_new_abstract(kNoEntryName, flags);
        if (tk_ == nullptr) std::abort();  // only when memory runs out
        // The key strings are taken while it starts, and not needed after.
        std::sort(keys.begin(), keys.end());
        termkey_hook_terminfo_getstr(tk_, keyString, &keys);
        termkey_start(tk_);
        termkey_hook_terminfo_getstr(tk_, nullptr, nullptr);
        // The Linux console and rxvt send Shift-F1..F10 as F11..F20: F20 is Shift-F10.
        shiftedFunctionsFromF11_ = term_.starts_with("linux") || term_.starts_with("rxvt");
    }
    ~TermkeyDecoder() override { termkey_destroy(tk_); }
    TermkeyDecoder(const TermkeyDecoder&) = delete;
    TermkeyDecoder& operator=(const TermkeyDecoder&) = delete;

    void push(std::string_view bytes) override {
        for (char c : bytes) filterByte(c);
    }

    std::optional<Key> next() override { return decode(false); }

    bool holdsPartial() const override { return partial_ || (!held_.empty() && !holdsReply()); }

    std::optional<Key> force() override {
        // What the pre-filter holds is no key event of its own after all:
        // libtermkey makes of it what it can. A terminal's reply in the making
        // waits for its end, however slowly it comes: no key begins that way.
        if (!holdsReply()) releaseHeld();
        return decode(true);
    }

    std::chrono::milliseconds waitTime() const override {
        return std::chrono::milliseconds(termkey_get_waittime(tk_));
    }

    bool pending() override { return hasKey() || partial_ || !held_.empty(); }

    bool hasKey() override {
        if (!ready_.empty()) return true;
        if (auto key = decode(false)) {
            ready_.insert(ready_.begin(), *key);
            return true;
        }
        return false;
    }

    void awaitCursorReport() override {
        awaitingReport_ = true;
        report_.reset();
    }

    std::optional<CursorPos> takeCursorReport() override {
        auto report = report_;
        report_.reset();
        return report;
    }

    void stopAwaitingCursorReport() override { awaitingReport_ = false; }

    void dropReplyInTheMaking() override {
        if (!holdsReply()) return;
        held_.clear();
        inString_ = false;
        stringEscape_ = false;
    }

    void awaitKeyboardProtocolAnswer() override {
        awaitingProtocol_ = true;
        protocolFlagsSeen_ = false;
        protocolAnswer_.reset();
    }

    std::optional<bool> keyboardProtocolAnswer() const override { return protocolAnswer_; }

private:
    // What the pre-filter passes on, in the order it came: bytes for libtermkey,
    // then keys it decoded itself (key events of the progressive protocol).
    struct Piece {
        std::string bytes;
        std::vector<Key> keys;
    };

    // The pre-filter. Bytes outside escape sequences go straight on. An ESC
    // starts a sequence that is held back until it proves to be something the
    // pre-filter takes out itself (a cursor position report while one is
    // awaited, the keyboard protocol's replies, its key events, any other
    // reply of the terminal's) or anything else, which goes on to libtermkey
    // whole. A reply holds the bytes only while they can still continue it:
    // the first byte that cannot ends it (whoever asked read part of it and
    // left the rest, or the rest never came), the reply is dropped, and that
    // byte counts as it would have anyway.
    void filterByte(char c) {
        if (inString_) {
            stringByte(c);
            return;
        }
        if (held_.empty()) {
            if (c == kEsc) held_ += c;
            else appendBytes(std::string_view(&c, 1));
            return;
        }
        if (held_.size() == 1) {
            // ESC ] and ESC P may begin a string (OSC, DCS); on their own they
            // are Alt with the key.
            if (c == '[' || c == ']' || c == 'P') {
                held_ += c;
                return;
            }
            // ESC and something else (Alt with a key, SS3): not a control sequence.
            // A second ESC begins anew, so the first goes on alone.
            if (c == kEsc) {
                releaseHeld();
                held_ += c;
                return;
            }
            held_ += c;
            releaseHeld();
            return;
        }
        if (held_[1] != '[') {
            // The string's first byte says whether the terminal sends it.
            if (beginsReplyString(held_[1], c)) {
                held_.clear();
                inString_ = true;
                return;
            }
            releaseHeld();
            filterByte(c);
            return;
        }
        if (holdsReply()) {
            replyByte(c);
            return;
        }
        auto b = static_cast<unsigned char>(c);
        if (b >= 0x20 && b <= 0x3F) {  // parameter and intermediate bytes
            held_ += c;
            if (held_.size() > kLongestHeldSequence) releaseHeld();
            return;
        }
        if (b >= 0x40 && b <= 0x7E) {  // the final byte
            held_ += c;
            std::string sequence = std::move(held_);
            held_.clear();
            finishSequence(sequence);
            return;
        }
        // Anything else cuts the sequence short: it goes on as it came.
        releaseHeld();
        filterByte(c);
    }

    // A string the terminal sends as a reply: an OSC reports a colour (`ESC ]
    // number ; ...`) or a window title (`ESC ] l` or `L`), a DCS a setting, a
    // capability or the terminal's name (`ESC P 1 $ r`, `ESC P 1 + r`, `ESC P >
    // |`, `ESC P ! |`).
    static bool beginsReplyString(char introducer, char first) {
        if (first >= '0' && first <= '9') return true;
        if (introducer == ']') return first == 'l' || first == 'L';
        return first == '>' || first == '!';
    }

    // A byte of a string the terminal sends, which ends at BEL or ST (ESC \).
    // Its text is printable (UTF-8 included); any other control byte ends it
    // cut short and is a key again, and an ESC that does not begin ST begins
    // a sequence of its own.
    void stringByte(char c) {
        auto b = static_cast<unsigned char>(c);
        if (stringEscape_) {
            inString_ = false;
            stringEscape_ = false;
            if (c == '\\') return;
            filterByte(kEsc);
            filterByte(c);
            return;
        }
        if (c == '\a') {
            inString_ = false;
            return;
        }
        if (c == kEsc) {
            stringEscape_ = true;
            return;
        }
        if (b < 0x20 || b == 0x7F) {
            inString_ = false;
            filterByte(c);
        }
    }

    // A byte of a control sequence the terminal sends as a reply: after its
    // private marker, numbers with ';' and ':' between them, then a final byte
    // of the replies (device attributes, reports of the cursor, a status or
    // the keyboard flags, graphics and key settings), or '$' and 'y' (a mode's
    // report).
    void replyByte(char c) {
        const bool afterDollar = held_.back() == '$';
        if (!afterDollar && ((c >= '0' && c <= '9') || c == ';' || c == ':' || c == '$')) {
            held_ += c;
            if (held_.size() > kLongestHeldSequence) held_.clear();
            return;
        }
        if (afterDollar ? c == 'y' : std::string_view("cnRSmu").find(c) != std::string_view::npos) {
            held_ += c;
            std::string sequence = std::move(held_);
            held_.clear();
            finishSequence(sequence);
            return;
        }
        held_.clear();
        filterByte(c);
    }

    // Whether the sequence held is a reply in the making: a string the
    // terminal sends, or a private marker after the CSI, which no key's
    // sequence has.
    bool holdsReply() const {
        return inString_ ||
               (held_.size() >= 3 && held_[1] == '[' && (held_[2] == '?' || held_[2] == '>' || held_[2] == '='));
    }

    void releaseHeld() {
        if (held_.empty()) return;
        appendBytes(held_);
        held_.clear();
    }

    void appendBytes(std::string_view bytes) {
        if (pieces_.empty() || !pieces_.back().keys.empty()) pieces_.emplace_back();
        pieces_.back().bytes.append(bytes);
    }

    void appendKey(const Key& key) {
        if (pieces_.empty()) pieces_.emplace_back();
        pieces_.back().keys.push_back(key);
    }

    // `sequence` is ESC [ parameters final.
    void finishSequence(const std::string& sequence) {
        char final = sequence.back();
        std::string_view params = std::string_view(sequence).substr(2, sequence.size() - 3);
        char lead = params.empty() ? '\0' : params.front();
        if (final == 'R' && awaitingReport_ && takeCursorReport(params)) return;
        if (lead == '?' && final == 'u') {
            // The keyboard protocol's flags: the terminal has the protocol.
            if (awaitingProtocol_) protocolFlagsSeen_ = true;
            return;
        }
        if (lead == '?' && final == 'c') {
            // The device attributes, asked for last: the question is answered.
            if (awaitingProtocol_) {
                protocolAnswer_ = protocolFlagsSeen_;
                awaitingProtocol_ = false;
            }
            return;
        }
        // Any other reply means nothing here.
        if (lead == '?' || lead == '>' || lead == '=') return;
        if (final == 'u' && lead >= '0' && lead <= '9') {
            if (auto event = parseCsiU(params)) {
                keysOfEvent(*event);
                return;
            }
        }
        appendBytes(sequence);
    }

    // A cursor position report, `row ; column` with an optional '?' before.
    bool takeCursorReport(std::string_view params) {
        if (!params.empty() && params.front() == '?') params.remove_prefix(1);
        std::vector<std::string_view> parts = split(params, ';');
        if (parts.size() != 2) return false;
        long row = 0, column = 0;
        for (std::string_view part : parts) {
            if (part.empty() || part.size() > 5) return false;
        }
        if (!parseNumber(parts[0], 0, row) || !parseNumber(parts[1], 0, column)) return false;
        report_ = CursorPos{static_cast<int>(row), static_cast<int>(column)};
        awaitingReport_ = false;
        return true;
    }

    // The keys of one key event of the progressive keyboard protocol.
    void keysOfEvent(const CsiUEvent& e) {
        if (e.event == 3) return;  // a release: no key goes down
        long code = e.code;
        auto mods = static_cast<std::uint8_t>(e.mods & (Key::Shift | Key::Alt | Key::Ctrl));
        if ((code >= kFirstModifierKey && code <= kLastModifierKey) || (code >= kFirstLockKey && code <= kLastLockKey)) {
            if (auto key = mapCharacter(code, mods)) appendKey(*key);
            return;
        }
        if (!e.text.empty() && !(mods & (Key::Ctrl | Key::Alt))) {
            // The text the key typed (the layout, Shift and Caps Lock applied).
            for (char32_t cp : e.text) {
                if (auto key = mapCharacter(static_cast<long>(cp), static_cast<std::uint8_t>(mods & Key::Shift))) {
                    appendKey(*key);
                }
            }
            return;
        }
        std::optional<Key> key;
        switch (code) {
        case 0: return;  // text alone, with Ctrl or Alt: nothing the PC would give
        case 9: key = mapSymbol(TERMKEY_SYM_TAB, mods); break;
        case 13: key = mapSymbol(TERMKEY_SYM_ENTER, mods); break;
        case 27: key = mapSymbol(TERMKEY_SYM_ESCAPE, mods); break;
        case 127: key = mapSymbol(TERMKEY_SYM_BACKSPACE, mods); break;
        case kKeypadEnter: key = mapSymbol(TERMKEY_SYM_ENTER, mods); break;
        case kKeypadEqual: key = mapCharacter('=', mods); break;
        case kKeypadSeparator: key = mapCharacter(',', mods); break;
        default:
            if (code >= kFirstKeypadKey && code < kFirstKeypadKey + static_cast<long>(kKeypadCharacters.size())) {
                key = mapCharacter(kKeypadCharacters[static_cast<std::size_t>(code - kFirstKeypadKey)], mods);
            } else if (code >= kKeypadLeft && code < kKeypadLeft + static_cast<long>(std::size(kKeypadMoves))) {
                key = mods & Key::Alt ? Key(Key::Kind::Other, 0, mods)
                                      : Key(kKeypadMoves[static_cast<std::size_t>(code - kKeypadLeft)], 0, mods);
            } else {
                key = mapCharacter(code, mods);
            }
        }
        if (key) appendKey(*key);
    }

    // Hands the front piece's bytes over as far as libtermkey's buffer takes them.
    void feed() {
        if (pieces_.empty()) return;
        std::string& bytes = pieces_.front().bytes;
        if (bytes.empty()) return;
        std::size_t room = termkey_get_buffer_remaining(tk_);
        std::size_t n = std::min(room, bytes.size());
        if (n == 0) return;
        std::size_t taken = termkey_push_bytes(tk_, bytes.data(), n);
        bytes.erase(0, taken);
    }

    std::optional<Key> decode(bool forceFirst) {
        if (!ready_.empty()) {
            Key key = ready_.front();
            ready_.erase(ready_.begin());
            return key;
        }
        bool forcing = forceFirst;
        for (;;) {
            feed();
            TermKeyKey k;
            TermKeyResult r = forcing ? termkey_getkey_force(tk_, &k) : termkey_getkey(tk_, &k);
            forcing = false;
            if (r == TERMKEY_RES_KEY) {
                partial_ = false;
                if (auto key = map(k)) return key;
                continue;
            }
            bool bytesLeft = !pieces_.empty() && !pieces_.front().bytes.empty();
            if (r == TERMKEY_RES_AGAIN) {
                // The rest of the sequence may still be in our own buffer.
                if (bytesLeft && termkey_get_buffer_remaining(tk_) > 0) continue;
                // No sequence runs on into a key event decoded here: what
                // libtermkey holds is complete as it stands.
                if (!bytesLeft && !pieces_.empty() && (!pieces_.front().keys.empty() || pieces_.size() > 1)) {
                    forcing = true;
                    continue;
                }
                partial_ = true;
                return std::nullopt;
            }
            partial_ = false;
            if (bytesLeft) continue;
            if (pieces_.empty()) return std::nullopt;
            Piece& front = pieces_.front();
            if (!front.keys.empty()) {
                Key key = front.keys.front();
                front.keys.erase(front.keys.begin());
                if (front.keys.empty()) pieces_.pop_front();
                return key;
            }
            pieces_.pop_front();
        }
    }

    std::optional<Key> map(const TermKeyKey& k) const {
        std::uint8_t mods = modsOf(k.modifiers);
        switch (k.type) {
        case TERMKEY_TYPE_UNICODE: return mapCharacter(k.code.codepoint, mods);
        case TERMKEY_TYPE_FUNCTION: return mapFunction(k.code.number, mods);
        case TERMKEY_TYPE_KEYSYM: return mapSymbol(k.code.sym, mods);
        case TERMKEY_TYPE_UNKNOWN_CSI: return mapUnknownCsi(k);
        default:
            // Mouse reports, answers to queries, string controls: not key presses.
            return std::nullopt;
        }
    }

    std::optional<Key> mapCharacter(long cp, std::uint8_t mods) const {
        if (cp >= kFirstModifierKey && cp <= kLastModifierKey) {
            // A modifier key alone (only terminals with the progressive protocol
            // report it). Left and right ones share a bit.
            static constexpr std::uint8_t kBits[] = {Key::Shift, Key::Ctrl, Key::Alt, 0, 0, 0};
            long i = cp - kFirstModifierKey;
            std::uint8_t bit = i < 12 ? kBits[i % 6] : 0;
            return Key(Key::Kind::Modifier, 0, bit);
        }
        // The lock keys are shift keys of the keyboard too: they go down, but
        // type nothing.
        if (cp >= kFirstLockKey && cp <= kLastLockKey) return Key(Key::Kind::Modifier);
        if (cp == kPauseKey) {
            if (mods & Key::Ctrl) return Key(Key::Kind::Break);
            return Key(Key::Kind::Other, 0, mods);
        }
        if (cp >= kFirstPrivateUse && cp <= kLastPrivateUse) return Key(Key::Kind::Other, 0, mods);

        if (mods & Key::Alt) {
            // Alt combinations are extended keys with no character, as on the PC.
            int b = unicodeToCp437(static_cast<char32_t>(cp));
            return Key(Key::Kind::Other, static_cast<std::uint8_t>(b < 0 ? 0 : b), mods);
        }
        if (mods & Key::Ctrl) {
            // Ctrl with a letter or one of @ [ \ ] ^ _ is the control byte it
            // makes; Ctrl-Space (and Ctrl-@) is the NUL byte.
            if (cp == ' ' || cp == '@') return Key::byte(0x00, mods);
            if ((cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') || (cp >= '[' && cp <= '_')) {
                return Key::byte(static_cast<std::uint8_t>(cp & 0x1F), mods);
            }
            return Key(Key::Kind::Other, 0, mods);
        }
        if (cp >= 0x20 && cp < 0x7F) {
            // Shift comes with a lower-case letter only from the progressive protocol.
            if ((mods & Key::Shift) && cp >= 'a' && cp <= 'z') cp -= 32;
            return Key::byte(static_cast<std::uint8_t>(cp), mods);
        }
        int b = cp437ByteForGlyph(static_cast<char32_t>(cp));
        // A glyph of a control code (U+266A for 0x0D ...) would act as Enter,
        // Ctrl-C and the like when pasted; such characters are dropped with the
        // ones that have no byte at all.
        if (b < 0x20) return std::nullopt;
        return Key::byte(static_cast<std::uint8_t>(b), mods);
    }

    std::optional<Key> mapFunction(int n, std::uint8_t mods) const {
        if (shiftedFunctionsFromF11_ && n >= 13 && n <= 20) {
            n -= 10;
            mods |= Key::Shift;
        }
        if (n >= 1 && n <= 12) return Key::function(n, mods);
        return Key(Key::Kind::Other, 0, mods);
    }

    std::optional<Key> mapSymbol(TermKeySym sym, std::uint8_t mods) const {
        if (mods & Key::Alt) {
            switch (sym) {
            case TERMKEY_SYM_UNKNOWN: case TERMKEY_SYM_NONE: return std::nullopt;
            default: return Key(Key::Kind::Other, 0, mods);
            }
        }
        switch (sym) {
        case TERMKEY_SYM_BACKSPACE:
        case TERMKEY_SYM_DEL: return Key::byte(0x08, mods);
        case TERMKEY_SYM_TAB:
            // Shift-Tab is an extended key without a character.
            if (mods & Key::Shift) return Key(Key::Kind::Other, 0, mods);
            return Key::byte(0x09, mods);
        case TERMKEY_SYM_ENTER:
            // Ctrl-Enter makes a line feed, as on the PC.
            return Key::byte((mods & Key::Ctrl) ? 0x0A : 0x0D, mods);
        case TERMKEY_SYM_ESCAPE: return Key::byte(0x1B, mods);
        case TERMKEY_SYM_SPACE: return Key::byte((mods & Key::Ctrl) ? 0x00 : 0x20, mods);
        case TERMKEY_SYM_UP: return Key(Key::Kind::Up, 0, mods);
        case TERMKEY_SYM_DOWN: return Key(Key::Kind::Down, 0, mods);
        case TERMKEY_SYM_LEFT: return Key(Key::Kind::Left, 0, mods);
        case TERMKEY_SYM_RIGHT: return Key(Key::Kind::Right, 0, mods);
        case TERMKEY_SYM_HOME:
        case TERMKEY_SYM_FIND: return Key(Key::Kind::Home, 0, mods);  // vt220's Find sits where Home is
        case TERMKEY_SYM_END:
        case TERMKEY_SYM_SELECT: return Key(Key::Kind::End, 0, mods);  // ... and Select where End is
        case TERMKEY_SYM_PAGEUP: return Key(Key::Kind::PageUp, 0, mods);
        case TERMKEY_SYM_PAGEDOWN: return Key(Key::Kind::PageDown, 0, mods);
        case TERMKEY_SYM_INSERT: return Key(Key::Kind::Insert, 0, mods);
        case TERMKEY_SYM_DELETE: return Key(Key::Kind::Delete, 0, mods);
        case TERMKEY_SYM_UNKNOWN:
        case TERMKEY_SYM_NONE: return std::nullopt;
        default: return Key(Key::Kind::Other, 0, mods);
        }
    }

    std::optional<Key> mapUnknownCsi(const TermKeyKey& k) const {
        long args[16];
        std::size_t nargs = 16;
        unsigned long cmd = 0;
        if (termkey_interpret_csi(tk_, &k, args, &nargs, &cmd) != TERMKEY_RES_KEY) return std::nullopt;
        // rxvt marks Ctrl with a '^' final and Ctrl+Shift with '@': `CSI 21 ^` is
        // Ctrl-F10. Anything else unknown with a plain final byte is some key
        // this program has no use for; with a '?' or '>' before it, a reply.
        if (cmd >> 8 != 0) return std::nullopt;
        if ((cmd == '^' || cmd == '@') && nargs >= 1) {
            int n = functionForCsiNumber(args[0]);
            if (n != 0) {
                auto mods = static_cast<std::uint8_t>(Key::Ctrl | (cmd == '@' ? Key::Shift : 0));
                return mapFunction(n, mods);
            }
        }
        return Key(Key::Kind::Other);
    }

    std::string term_;
    TermKey* tk_ = nullptr;
    bool shiftedFunctionsFromF11_ = false;
    std::deque<Piece> pieces_;   // passed on by the pre-filter, not yet decoded
    std::vector<Key> ready_;     // keys decoded ahead by hasKey()
    bool partial_ = false;
    std::string held_;           // an escape sequence the pre-filter holds back
    bool inString_ = false;      // inside a string the terminal sends (held_ is empty then)
    bool stringEscape_ = false;  // ... just after an ESC in it
    bool awaitingReport_ = false;
    std::optional<CursorPos> report_;
    bool awaitingProtocol_ = false;
    bool protocolFlagsSeen_ = false;
    std::optional<bool> protocolAnswer_;
};

}  // namespace

TerminfoKeys readTerminfoKeys(std::string_view termName) {
    TerminfoKeys keys;
    const std::string name(termName.empty() ? "xterm" : termName);
    unibi_term* entry = unibi_from_term(name.c_str());
    if (entry == nullptr) return keys;
    keys = terminfoKeysOf(entry);
    unibi_destroy(entry);
    return keys;
}

TerminfoKeys terminfoKeysOf(const unibi_term* entry) {
    TerminfoKeys keys;
    for (int i = unibi_string_begin_ + 1; i < unibi_string_end_; ++i) {
        const auto cap = static_cast<unibi_string>(i);
        const char* name = unibi_name_str(cap);
        const char* value = unibi_get_str(entry, cap);
        if (value != nullptr && value[0] != '\0' && std::strncmp(name, "key_", 4) == 0) keys.emplace_back(name, value);
    }
    return keys;
}

std::unique_ptr<KeyDecoder> makeTermkeyDecoder(std::string_view termName, bool utf8) {
    return makeTermkeyDecoder(termName, utf8, readTerminfoKeys(termName));
}

std::unique_ptr<KeyDecoder> makeTermkeyDecoder(std::string_view termName, bool utf8, TerminfoKeys keys) {
    return std::make_unique<TermkeyDecoder>(termName, utf8, std::move(keys));
}

}  // namespace kestin
