/*
 * Turns code points into bytes for a terminal and judges from locale names whether those bytes are
 * UTF-8. An encoder settles its route once, at construction: UTF-8 directly, an open iconv
 * descriptor, or ASCII alone. Each encode call then builds the UTF-8 form first, which is both the
 * direct result and the input iconv converts. The locale functions work on strings alone and touch
 * no encoder.
 */
#include "platform/charset.h"

#include <iconv.h>

#include <cctype>

namespace kestin {

namespace {

// iconv_open reports failure as -1, not null; the constructor turns that into the null that encode
// and the destructor test.
const iconv_t kNoConverter = reinterpret_cast<iconv_t>(-1);

}  // namespace

void appendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        // U+20AC gives E2 82 AC: its top 4 bits, then two groups of 6.
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

LocaleCharset localeCharset(const char* all, const char* ctype, const char* lang) {
    std::string_view name;
    // The first non-empty name wins even without a codeset: "de_DE" in all hides "de_DE.UTF-8" in
    // lang and gives Definition.
    for (const char* candidate : {all, ctype, lang}) {
        if (candidate != nullptr && candidate[0] != '\0') {
            name = candidate;
            break;
        }
    }
    if (name.empty() || name == "C" || name == "POSIX") return LocaleCharset::CLocale;
    const std::size_t dot = name.find('.');
    if (dot == std::string_view::npos) return LocaleCharset::Definition;
    std::string_view codeset = name.substr(dot + 1);
    // Without an '@', find returns npos and substr keeps the whole codeset.
    codeset = codeset.substr(0, codeset.find('@'));
    // Letters and digits alone, lower case, in ASCII whatever the locale.
    std::string plain;
    for (char c : codeset) {
        if (c >= 'A' && c <= 'Z') plain += static_cast<char>(c - 'A' + 'a');
        else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) plain += c;
    }
    return plain == "utf8" ? LocaleCharset::Utf8 : LocaleCharset::Definition;
}

bool isUtf8Charset(std::string_view charset) {
    std::string plain;
    for (char c : charset) {
        if (c != '-' && c != '_') plain += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return plain == "utf8";
}

CharsetEncoder::CharsetEncoder(std::string_view charset) : utf8_(isUtf8Charset(charset)) {
    if (utf8_) return;
    iconv_t cd = iconv_open(std::string(charset).c_str(), "UTF-8");
    if (cd != kNoConverter) converter_ = cd;
}

CharsetEncoder::~CharsetEncoder() {
    if (converter_ != nullptr) iconv_close(static_cast<iconv_t>(converter_));
}

std::string CharsetEncoder::encode(char32_t cp) const {
    // Never a control code, whatever is asked for.
    if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0) || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {};
    std::string utf8;
    appendUtf8(utf8, cp);
    if (utf8_) return utf8;
    if (converter_ == nullptr) return cp < 0x7F ? utf8 : std::string();
    auto cd = static_cast<iconv_t>(converter_);
    // The descriptor outlives each call, so its shift state is reset first; this changes it
    // despite the const, so threads must not share an encoder unlocked.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char out[16];
    char* in = utf8.data();
    std::size_t inLeft = utf8.size();
    char* at = out;
    std::size_t outLeft = sizeof out;
    // A character the set lacks normally fails here with EILSEQ.
    if (iconv(cd, &in, &inLeft, &at, &outLeft) == static_cast<std::size_t>(-1)) return {};
    // A stateful set may need its shift state closed.
    std::size_t tailLeft = outLeft;
    iconv(cd, nullptr, nullptr, &at, &tailLeft);
    return std::string(out, static_cast<std::size_t>(at - out));
}

}  // namespace kestin
