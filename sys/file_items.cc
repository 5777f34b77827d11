/*
 * Cuts items out of an open text file by feeding its bytes one at a time to the shared gathering
 * rules, then turns the outcome into a text or a fatal error.
 */
#include "sys/file_items.h"

#include <string>

#include "sys/item_gather.h"

namespace kestin {

namespace {

/// The data bytes of a file in reading mode, through its buffer.
class FileBytes : public ItemByteSource {
public:
    FileBytes(TextFile file, const Inner& at) : file_(file), at_(at) {}
    int next() override { return readByte(file_, at_); }
    void putBack() override { unreadByte(file_); }

private:
    TextFile file_;
    // Held by reference, so the byte source must not outlive the read that made it.
    const Inner& at_;
};

}  // namespace

std::string readFileItem(TextFile file, Call call) {
    const Inner at{call.site()};
    const Concerning concerning("reading", openFullName(file), openHostPath(file));
    FileBytes bytes(file, at);
    std::string item;
    const GatherOutcome outcome = growText(at, [&] { return gatherItem(bytes, item); });
    // Neither failure returns, so a partly gathered item never reaches the caller.
    if (outcome == GatherOutcome::EndOfData) call.fail(ErrorNumber::InputPastEndOfFile);
    if (outcome == GatherOutcome::TooLong) call.fail(ErrorNumber::OutOfStringSpace);
    return item;
}

void readFileItems(TextFile file, std::initializer_list<FileItem> items) {
    // Stored in list order, so a later item's failure comes after the earlier ones are set.
    for (const FileItem& item : items) item.item = readFileItem(file, Call(item.place));
}

}  // namespace kestin
