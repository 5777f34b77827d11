#pragma once
// The rules that cut text into items, apart from any file, keyboard or screen:
// the file reader, the "? " prompt and the fuzz target all run this code.

#include <cstddef>
#include <string>
#include <string_view>

namespace kestin {

inline constexpr std::size_t kMaxItemLength = 32767;

/// What follows an item once the blanks after it are skipped.
enum class ItemEnd { Comma, EndOfText, Other };

struct ExtractedItem {
    std::string item;
    ItemEnd end = ItemEnd::EndOfText;
    std::size_t next = 0;   ///< the position of the character reported
};

/// The item starting at `start` of `text` (a start past the end counts as the
/// end). Blanks (space, tab, line feed) are skipped first; a double quote starts
/// a quoted item that runs to the next double quote or the end, untrimmed;
/// otherwise the item runs to the first comma or the end, trailing spaces
/// removed. Reports the first non-blank character after the item. Pure.
ExtractedItem extractItem(std::string_view text, std::size_t start = 0);

/// The data bytes of a file, one at a time.
class ItemByteSource {
public:
    virtual ~ItemByteSource() = default;
    /// The next byte 0..255, or -1 at the end of the data (and every time after).
    virtual int next() = 0;
    /// Puts the byte last returned by next() back, so that next() returns it
    /// again. Called at most once between two calls of next(), never after -1.
    virtual void putBack() = 0;
};

enum class GatherOutcome {
    Item,        ///< an item was read
    EndOfData,   ///< the data ended before an item began
    TooLong,     ///< the item would be longer than the limit
};

/// Reads the next item from `source` into `item`: the gathering of a file item
/// (plain or quoted, with its line ends, LF and NUL rules) and its shaping by
/// extractItem, in one pass. Consumes exactly the bytes that belong to the item
/// and its end; the one byte looked at beyond them is put back. Never holds more
/// than `limit` characters: an item that would grow past it gives TooLong as
/// soon as that is certain, with the rest of the item left unread. Pure apart
/// from the calls of `source`.
GatherOutcome gatherItem(ItemByteSource& source, std::string& item,
                         std::size_t limit = kMaxItemLength);

}  // namespace kestin
