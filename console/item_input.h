#pragma once
// Item input at the "? " prompt. The rules that cut text into items
// (extractItem) are in sys/item_gather.h; items read from files are
// sys/file_items.h.

#include <string>

#include "sys/item_gather.h"
#include "sys/service.h"

namespace kestin {

/// Writes "? " at the cursor, edits one line (editLine), starts a new line and
/// returns the one item of the line. A line holding more than one item, or text
/// after a closing quote, gets an empty line, "Redo from start" and a new "? ",
/// until a line holds exactly one item. Can end the program as editLine does.
/// Between the line's Enter and the return no event is acted on: a pending F10
/// runs its handler at the caller's next operation.
std::string promptItem(Call call = {});

}  // namespace kestin
