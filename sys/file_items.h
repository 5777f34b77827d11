#pragma once
// Items read from text files: the settings file and the TIC files are read
// item by item. The rules that cut text into items are sys/item_gather.h.

#include <string>

#include "sys/service.h"
#include "sys/text_file.h"

namespace kestin {

/// The next item of a file in reading mode, read from its current position;
/// nothing after the item's end is consumed (one byte looked at beyond it is put
/// back). Ends the program through failProgram with error 62 when the data ends
/// before an item begins, and with error 14 as soon as the item would be longer
/// than 32,767 characters.
std::string readFileItem(TextFile file, Call call = {});

}  // namespace kestin
