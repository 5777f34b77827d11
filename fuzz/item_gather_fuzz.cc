// Fuzz target for the item rules of file input (gatherItem, extractItem).
//
// The input's first byte chooses a small item limit and a prefix length; the
// rest is the file's data. Each run reads items until the data ends and checks:
//   - the one-pass reader agrees, item by item and byte position by byte
//     position, with a plain reference reader that gathers the whole raw text
//     first and only then applies extractItem and the length limit;
//   - no item is longer than the limit, every item consumes at least one byte,
//     and the reader never reads after the end nor puts back more than one byte
//     (or the end itself);
//   - the same data behind a prefix that is read as earlier items, so that it
//     reaches the reader through a 512-byte buffer at another offset, gives the
//     same items.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "sys/item_gather.h"

namespace {

using kestin::GatherOutcome;
using kestin::ItemByteSource;

[[noreturn]] void violated(const char* what) {
    std::fprintf(stderr, "invariant violated: %s\n", what);
    std::abort();
}

void check(bool ok, const char* what) {
    if (!ok) violated(what);
}

constexpr int kCtrlZ = 0x1A;

/// The data of a file as the file reader delivers it: through a 512-byte buffer,
/// ending at the physical end or the first Ctrl-Z, with one byte of put-back,
/// and watching how it is used.
class BufferedSource : public ItemByteSource {
public:
    explicit BufferedSource(std::string_view file) : file_(file) {}

    int next() override {
        check(!endSeen_, "read again after the end was reported");
        putBackAllowed_ = false;
        if (ended_) return end();
        if (at_ == buffered_) {
            if (filled_ == file_.size()) return end();
            std::size_t n = std::min<std::size_t>(512, file_.size() - filled_);
            buffer_.assign(file_.substr(filled_, n));
            filled_ += n;
            at_ = 0;
            buffered_ = n;
        }
        int b = static_cast<unsigned char>(buffer_[at_++]);
        if (b == kCtrlZ) {
            ended_ = true;
            return end();
        }
        ++consumed_;
        putBackAllowed_ = true;
        return b;
    }
    void putBack() override {
        check(putBackAllowed_, "put back without a byte to put back");
        putBackAllowed_ = false;
        --at_;
        --consumed_;
    }
    /// Data bytes taken (a Ctrl-Z is the end, not data).
    std::size_t consumed() const { return consumed_; }
    /// The gatherer may read again after an end when a new item begins; only
    /// within one item is a second read after the end a fault.
    void beginItem() { endSeen_ = false; }

private:
    int end() {
        endSeen_ = true;
        return -1;
    }
    std::string_view file_;
    std::string buffer_;
    std::size_t filled_ = 0, at_ = 0, buffered_ = 0, consumed_ = 0;
    bool ended_ = false, endSeen_ = false, putBackAllowed_ = false;
};

struct Read {
    GatherOutcome outcome;
    std::string item;
    std::size_t consumed;   ///< file position after the item (not compared after TooLong)
};

/// The rules read the plain way: gather every byte of the item into a text,
/// then extractItem, then the length check.
class ReferenceReader {
public:
    explicit ReferenceReader(std::string_view data) : data_(data.substr(0, data.find(char(kCtrlZ)))) {}

    Read read(std::size_t limit) {
        int b;
        do b = take(); while (b == ' ');
        if (b < 0) return {GatherOutcome::EndOfData, {}, position()};
        std::string raw;
        if (b == '"') {
            raw += '"';
            bool closed = false;
            while ((b = take()) >= 0) {
                if (b == '"') {
                    closed = true;
                    break;
                }
                raw += char(b);
            }
            if (closed) {
                do b = take(); while (b == ' ');
                if (b == '\r') {
                    if (peek() == '\n') take();
                } else if (b >= 0 && b != ',') {
                    back();
                }
            }
        } else {
            for (;; b = take()) {
                if (b < 0 || b == ',') break;
                if (b == '\r') {
                    if (peek() == '\n') take();
                    break;
                }
                if (b == '\n') {
                    while (peek() == '\n') take();
                    if (peek() == '\r') take();
                    continue;
                }
                raw += char(b);
            }
        }
        std::string item = kestin::extractItem(raw).item;
        if (item.size() > limit) return {GatherOutcome::TooLong, {}, 0};
        return {GatherOutcome::Item, item, position()};
    }

private:
    // NUL bytes are dropped wherever they stand: passed over as if absent.
    int take() {
        while (at_ < data_.size() && data_[at_] == 0) ++at_;
        return at_ == data_.size() ? -1 : static_cast<unsigned char>(data_[at_++]);
    }
    int peek() {
        while (at_ < data_.size() && data_[at_] == 0) ++at_;
        return at_ == data_.size() ? -1 : static_cast<unsigned char>(data_[at_]);
    }
    void back() { --at_; }
    std::size_t position() const { return at_; }

    std::string_view data_;
    std::size_t at_ = 0;
};

/// Reads items from `source` until the end or an item too long.
std::vector<Read> readAll(BufferedSource& source, std::size_t limit) {
    std::vector<Read> reads;
    std::string item;
    for (;;) {
        std::size_t before = source.consumed();
        source.beginItem();
        GatherOutcome outcome = kestin::gatherItem(source, item, limit);
        check(item.size() <= limit, "item longer than the limit");
        reads.push_back({outcome, item, source.consumed()});
        if (outcome != GatherOutcome::Item) return reads;
        check(source.consumed() > before, "an item that consumed nothing");
    }
}

void compareWithReference(std::string_view data, std::size_t limit) {
    BufferedSource source(data);
    std::vector<Read> reads = readAll(source, limit);
    ReferenceReader reference(data);
    for (const Read& got : reads) {
        Read want = reference.read(limit);
        check(got.outcome == want.outcome, "outcome differs from the reference");
        if (got.outcome == GatherOutcome::TooLong) return;
        check(got.item == want.item, "item differs from the reference");
        if (got.outcome == GatherOutcome::Item)
            check(got.consumed == want.consumed, "position differs from the reference");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    if (size == 0) return 0;
    const std::uint8_t config = bytes[0];
    const std::string_view data(reinterpret_cast<const char*>(bytes + 1), size - 1);

    compareWithReference(data, kestin::kMaxItemLength);
    compareWithReference(data, config % 48);

    // The same data behind a prefix of 1 to 512 bytes that is read as one
    // earlier item ("xxx,"), so that every 512-byte buffer boundary falls
    // elsewhere in the data.
    std::size_t prefix = 1 + (config * 37u) % 512;
    std::string shifted(prefix - 1, 'x');
    shifted += ',';
    shifted.append(data);
    BufferedSource plain(data), behind(shifted);
    std::vector<Read> want = readAll(plain, kestin::kMaxItemLength);
    std::vector<Read> got = readAll(behind, kestin::kMaxItemLength);
    check(!got.empty() && got[0].outcome == GatherOutcome::Item && got[0].item == shifted.substr(0, prefix - 1),
          "the prefix item is not read as one item");
    check(got.size() == want.size() + 1, "a different number of items behind the prefix");
    for (std::size_t i = 0; i < want.size(); ++i) {
        check(got[i + 1].outcome == want[i].outcome, "outcome differs behind the prefix");
        check(got[i + 1].item == want[i].item, "item differs behind the prefix");
        if (want[i].outcome == GatherOutcome::Item)
            check(got[i + 1].consumed == want[i].consumed + prefix, "position differs behind the prefix");
    }
    return 0;
}
