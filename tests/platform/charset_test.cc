// Which locale names settle the terminal's character set by themselves, and
// which leave it to the locale's definition.

#include <gtest/gtest.h>

#include <string_view>

#include "platform/charset.h"

namespace kestin {
namespace {

constexpr struct {
    const char* all;
    const char* ctype;
    const char* lang;
    LocaleCharset set;
} kNames[] = {
    // The first name set and not empty decides: LC_ALL, then LC_CTYPE, then LANG.
    {"C.UTF-8", nullptr, nullptr, LocaleCharset::Utf8},
    {nullptr, "C.UTF-8", nullptr, LocaleCharset::Utf8},
    {nullptr, nullptr, "C.UTF-8", LocaleCharset::Utf8},
    {"C", "en_US.UTF-8", "en_US.UTF-8", LocaleCharset::CLocale},
    {"", "C", "en_US.UTF-8", LocaleCharset::CLocale},
    {"", "", "POSIX", LocaleCharset::CLocale},
    {"", "", "", LocaleCharset::CLocale},
    {nullptr, nullptr, nullptr, LocaleCharset::CLocale},
    {"en_US.UTF-8", "C", "de_DE.ISO-8859-1", LocaleCharset::Utf8},
    {"de_DE.ISO-8859-1", "en_US.UTF-8", nullptr, LocaleCharset::Definition},
    // The codeset in any spelling: case-blind, punctuation dropped.
    {"en_US.utf8", nullptr, nullptr, LocaleCharset::Utf8},
    {"en_US.Utf_8", nullptr, nullptr, LocaleCharset::Utf8},
    {"de_DE.UTF-8@euro", nullptr, nullptr, LocaleCharset::Utf8},
    {"sr_RS.utf8@latin", nullptr, nullptr, LocaleCharset::Utf8},
    // Only the definition knows: no codeset, another codeset, a modifier alone.
    {"en_US", nullptr, nullptr, LocaleCharset::Definition},
    {"de_DE@euro", nullptr, nullptr, LocaleCharset::Definition},
    {"en_US.ISO-8859-1", nullptr, nullptr, LocaleCharset::Definition},
    {"ru_RU.KOI8-R", nullptr, nullptr, LocaleCharset::Definition},
    {"en_US.UTF-16", nullptr, nullptr, LocaleCharset::Definition},
    {"en_US.", nullptr, nullptr, LocaleCharset::Definition},
    {"en_US.@utf8", nullptr, nullptr, LocaleCharset::Definition},
    // Names that only look like the C locale are someone's definition.
    {"c", nullptr, nullptr, LocaleCharset::Definition},
    {"C ", nullptr, nullptr, LocaleCharset::Definition},
};

std::string_view show(const char* name) { return name == nullptr ? "(unset)" : name; }

TEST(LocaleCharset, TheFirstNameSetDecidesByItsCodeset) {
    for (const auto& c : kNames) {
        SCOPED_TRACE(testing::Message() << "LC_ALL=" << show(c.all) << " LC_CTYPE=" << show(c.ctype)
                                        << " LANG=" << show(c.lang));
        EXPECT_EQ(c.set, localeCharset(c.all, c.ctype, c.lang));
    }
}

}  // namespace
}  // namespace kestin
