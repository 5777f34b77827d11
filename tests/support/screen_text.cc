/*
 * Turns a screen into text and checks it against golden files. expectScreen() builds the text with
 * screenText(), then either stores it or compares it with the stored one, and sideBySide() lays
 * out a mismatch. Rows and columns count from 1. Legend letters are handed out afresh for each
 * text, so the same letter in two texts can mean different attributes.
 */
#include "tests/support/screen_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

#include "platform/charset.h"
#include "platform/cp437.h"

namespace kestin {

namespace {

// 62 letters: index 0 is 'a', 26 is 'A', 52 is '0'. From index 62 on, attributes share '~' in both
// the grid and the legend.
constexpr std::string_view kLegendLetters =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

std::string rowNumber(int row) {
    char buf[4];
    std::snprintf(buf, sizeof buf, "%02d", row);
    return buf;
}

std::string hex2(unsigned v) {
    char buf[3];
    // The mask keeps the result to two digits, which with the terminator just fill the buffer.
    std::snprintf(buf, sizeof buf, "%02X", v & 0xFF);
    return buf;
}

std::vector<std::string> splitLines(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        // A last line without a newline still counts, and a final newline adds no empty line:
        // "a\n\nb\n" gives "a", "" and "b".
        if (end == std::string_view::npos) end = text.size();
        lines.emplace_back(text.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

/// Display width of a UTF-8 line, counting code points.
std::size_t width(std::string_view s) {
    // Bytes of the form 10xxxxxx continue a character and are skipped, so a two-byte letter counts
    // once. Padding by byte length would push the columns out of line.
    return static_cast<std::size_t>(
        std::count_if(s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

std::string goldenPath(std::string_view name) {
    return std::string(KESTIN_SOURCE_DIR) + "/tests/golden/" + std::string(name);
}

}  // namespace

std::string rowText(const Screen& screen, int row) {
    // Ends at 0 for a blank row, which gives "". Only the glyph is looked at, so coloured blanks
    // are trimmed too and show up only in the attributes.
    int last = kColumns;
    while (last > 0 && screen.at(row, last).glyph == ' ') --last;
    std::string out;
    for (int c = 1; c <= last; ++c) appendUtf8(out, kCp437ToUnicode[screen.at(row, c).glyph]);
    return out;
}

std::string screenChars(const Screen& screen) {
    std::string out;
    for (int r = 1; r <= kRows; ++r) out += rowNumber(r) + "|" + rowText(screen, r) + "\n";
    return out;
}

std::string rowAttributes(const Screen& screen, int row, int fromColumn, int toColumn) {
    std::string out;
    for (int c = fromColumn; c <= toColumn; ++c) {
        if (!out.empty()) out += ' ';
        out += hex2(screen.at(row, c).attr);
    }
    return out;
}

std::string screenText(const Screen& screen) {
    std::string out = screenChars(screen);
    out += "--\n";
    std::vector<std::uint8_t> seen;
    for (int r = 1; r <= kRows; ++r) {
        out += rowNumber(r) + "|";
        for (int c = 1; c <= kColumns; ++c) {
            std::uint8_t a = screen.at(r, c).attr;
            auto it = std::find(seen.begin(), seen.end(), a);
            // Taken before push_back(), which may invalidate `it`. A new attribute gets the old
            // length as its index, the very place it is then stored: with only 07 seen, 1E gets
            // index 1, letter 'b'.
            std::size_t index = static_cast<std::size_t>(it - seen.begin());
            if (it == seen.end()) seen.push_back(a);
            out += index < kLegendLetters.size() ? kLegendLetters[index] : '~';
        }
        out += "\n";
    }
    out += "legend";
    for (std::size_t i = 0; i < seen.size(); ++i) {
        out += ' ';
        out += i < kLegendLetters.size() ? kLegendLetters[i] : '~';
        out += "=" + hex2(seen[i]);
    }
    out += "\ncursor " + std::to_string(screen.cursorRow) + "," + std::to_string(screen.cursorColumn);
    if (screen.cursorShape == CursorShape::Block) out += " block";
    if (!screen.cursorVisible) out += " hidden";
    out += "\n";
    return out;
}

std::string readGolden(std::string_view name) {
    std::ifstream in(goldenPath(name), std::ios::binary);
    if (!in) {
        ADD_FAILURE() << "golden file missing: tests/golden/" << name;
        // The failure above does not stop the test, so expectScreen() goes on to compare with ""
        // and also prints the whole actual screen.
        return {};
    }
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string sideBySide(std::string_view expected, std::string_view actual) {
    std::vector<std::string> left = splitLines(expected), right = splitLines(actual);
    // The length of "expected", so the heading always fits. With a longest line of 12 the heading
    // gets 4 blanks more.
    std::size_t leftWidth = 8;
    for (const auto& l : left) leftWidth = std::max(leftWidth, width(l));
    std::string out = "  expected" + std::string(leftWidth > 8 ? leftWidth - 8 : 0, ' ') + " | actual\n";
    for (std::size_t i = 0; i < std::max(left.size(), right.size()); ++i) {
        std::string l = i < left.size() ? left[i] : "", r = i < right.size() ? right[i] : "";
        out += l == r ? "  " : "! ";
        // The subtraction cannot wrap below zero, as leftWidth is at least the width of each left
        // line.
        out += l + std::string(leftWidth - width(l), ' ') + " | " + r + "\n";
    }
    return out;
}

void expectScreen(std::string_view name, const Screen& screen) {
    std::string actual = screenText(screen);
    const char* update = std::getenv("KESTIN_UPDATE_GOLDEN");
    // Tested before the golden file is read, so a new one can be created this way. Any value other
    // than "1" compares as usual.
    if (update != nullptr && std::string_view(update) == "1") {
        std::ofstream(goldenPath(name), std::ios::binary) << actual;
        return;
    }
    std::string expected = readGolden(name);
    if (expected != actual) ADD_FAILURE() << "screen differs from tests/golden/" << name << "\n"
                                          << sideBySide(expected, actual);
}

}  // namespace kestin
