#pragma once
// Item input: items read from text files and answers typed at the "? " prompt.
// The rules that cut text into items (extractItem, gatherItem) are in
// console/item_gather.h.

#include <string>

#include "console/item_gather.h"
#include "sys/service.h"
#include "sys/text_file.h"

namespace kestin {

/// The next item of a file in reading mode, read from its current position;
/// nothing after the item's end is consumed (one byte looked at beyond it is put
/// back). Ends the program through failProgram with error 62 when the data ends
/// before an item begins, and with error 14 as soon as the item would be longer
/// than 32,767 characters.
std::string readFileItem(TextFile file, Call call = {});

/// Writes "? " at the cursor, edits one line (editLine), starts a new line and
/// returns the one item of the line. A line holding more than one item, or text
/// after a closing quote, gets an empty line, "Redo from start" and a new "? ",
/// until a line holds exactly one item. Can end the program as editLine does.
/// Between the line's Enter and the return no event is acted on: a pending F10
/// runs its handler at the caller's next operation.
std::string promptItem(Call call = {});

}  // namespace kestin
