#pragma once
// Item input: items read from text files and answers typed at the "? " prompt.

#include <cstddef>
#include <string>
#include <string_view>

#include "sys/service.h"
#include "sys/text_file.h"

namespace kestin {

inline constexpr std::size_t kMaxItemLength = 32767;

/// What follows an item once the blanks after it are skipped.
enum class ItemEnd { Comma, EndOfText, Other };

struct ExtractedItem {
    std::string item;
    ItemEnd end = ItemEnd::EndOfText;
    std::size_t next = 0;   ///< the position of the character reported
};

/// The item starting at `start` of `text`.
ExtractedItem extractItem(std::string_view text, std::size_t start = 0);

/// The next item of a file in reading mode; error 62 at the end of the data,
/// error 14 for an item longer than 32,767 characters.
std::string readFileItem(TextFile file, Call call = {});

/// "? ", one edited line, one item; "Redo from start" until the line holds one item.
std::string promptItem(Call call = {});

}  // namespace kestin
