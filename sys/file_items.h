#pragma once
// Items read from text files: the settings file and the TIC files are read
// item by item. The rules that cut text into items are sys/item_gather.h.

#include <initializer_list>
#include <string>

#include "sys/fatal.h"
#include "sys/service.h"
#include "sys/text_file.h"

namespace kestin {

/// The next item of a file in reading mode, read from its current position;
/// nothing after the item's end is consumed (one byte looked at beyond it is put
/// back). Ends the program through failProgram with error 62 when the data ends
/// before an item begins, and with error 14 as soon as the item would be longer
/// than 32,767 characters.
std::string readFileItem(TextFile file, Call call = {});

/// One item of a list that readFileItems reads: where it goes and the place
/// of its read in the source, each a calling step of its own, so that the
/// address in a failure report tells which item was missing.
struct FileItem {
    explicit FileItem(std::string& item, CallPlace place = CallPlace::here()) : item(item), place(place) {}
    std::string& item;
    CallPlace place;
};

/// Reads the items one after another, as readFileItem reads each: every item
/// a service call of its own (the events between them acted on), failing at
/// its own place. Written one item a line, each named FileItem so that its
/// place is its own line (a brace without the name would give every item the
/// place of the whole list with some compilers):
///
///     readFileItems(file, {
///         FileItem{settings.name},
///         FileItem{settings.path},
///     });
void readFileItems(TextFile file, std::initializer_list<FileItem> items);

}  // namespace kestin
