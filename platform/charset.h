#pragma once
// Characters in a terminal's character set (the locale's), for the glyphs of
// the screen: UTF-8 as it is, any other set through iconv.

#include <string>
#include <string_view>

namespace kestin {

class CharsetEncoder {
public:
    /// For the set `charset` as the locale names it ("UTF-8", "ISO-8859-1",
    /// "ANSI_X3.4-1968" for the C locale). A set iconv does not know keeps the
    /// ASCII characters only.
    explicit CharsetEncoder(std::string_view charset);
    ~CharsetEncoder();
    CharsetEncoder(const CharsetEncoder&) = delete;
    CharsetEncoder& operator=(const CharsetEncoder&) = delete;

    /// Whether the set is UTF-8.
    bool isUtf8() const { return utf8_; }
    /// The bytes of `codePoint` in the set, or "" when the set has no such
    /// character. A control code (C0, DEL, C1) is never encoded: "".
    std::string encode(char32_t codePoint) const;

private:
    bool utf8_;
    void* converter_ = nullptr;  // the iconv descriptor; null for UTF-8 or an unknown set
};

/// What the locale names in the environment say of the terminal's character
/// set, read as the C library reads them for LC_CTYPE.
enum class LocaleCharset {
    Utf8,      ///< the name's codeset is UTF-8, in any spelling ("C.UTF-8", "de_DE.utf8")
    CLocale,   ///< "C", "POSIX" or no name at all: the C locale's own set
    Definition ///< only the locale's definition tells (no codeset, or another one)
};

/// The first of `all`, `ctype` and `lang` (LC_ALL, LC_CTYPE, LANG; null or
/// empty is skipped) decides. Its codeset is what follows the '.' up to any
/// '@', compared as the C library compares codesets: letters and digits alone,
/// case-blind.
LocaleCharset localeCharset(const char* all, const char* ctype, const char* lang);

/// Whether `charset` (as nl_langinfo(CODESET) names it) is UTF-8.
bool isUtf8Charset(std::string_view charset);

/// Appends the UTF-8 bytes of `codePoint` (up to U+10FFFF) to `out`, with no
/// check for control codes or surrogates: the caller has chosen the character.
void appendUtf8(std::string& out, char32_t codePoint);

}  // namespace kestin
