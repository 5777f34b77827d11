#include "sys/item_gather.h"

namespace kestin {

namespace {

constexpr int kCr = 0x0D;
constexpr int kLf = 0x0A;
constexpr int kQuote = '"';

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n'; }

std::size_t skipBlanks(std::string_view text, std::size_t at) {
    while (at < text.size() && isBlank(text[at])) ++at;
    return at;
}

/// A NUL byte is dropped wherever it stands in a file, so the rules below never
/// see one. Putting back still works: the byte put back is the last one read.
class WithoutNuls {
public:
    explicit WithoutNuls(ItemByteSource& source) : source_(source) {}
    int next() {
        int b;
        do b = source_.next(); while (b == 0);
        return b;
    }
    void putBack() { source_.putBack(); }

private:
    ItemByteSource& source_;
};

/// After a CR: an LF directly behind it belongs to the same line end.
void finishCr(WithoutNuls& in) {
    int b = in.next();
    if (b >= 0 && b != kLf) in.putBack();
}

/// A quoted item: every byte up to the closing quote, line ends included.
GatherOutcome gatherQuoted(WithoutNuls& in, std::string& item, std::size_t limit) {
    int b;
    for (;;) {
        b = in.next();
        if (b < 0) return GatherOutcome::Item;
        if (b == kQuote) break;
        if (item.size() >= limit) return GatherOutcome::TooLong;
        item += static_cast<char>(b);
    }
    do b = in.next(); while (b == ' ');
    if (b < 0 || b == ',') return GatherOutcome::Item;
    if (b == kCr) {
        finishCr(in);
        return GatherOutcome::Item;
    }
    // Anything else begins the next item.
    in.putBack();
    return GatherOutcome::Item;
}

/// An unquoted item, gathered up to a comma, a CR or the end and shaped on the
/// way as extractItem shapes the gathered text: leading blanks dropped, trailing
/// spaces held back until something else follows them (so a long run of
/// trailing spaces costs no memory), and a quote at the start making the item
/// only what lies between it and the next quote.
GatherOutcome gatherPlain(WithoutNuls& in, int b, std::string& item, std::size_t limit) {
    enum class Phase { Leading, Text, Quoted, AfterQuote } phase = Phase::Leading;
    std::size_t heldSpaces = 0;
    for (;; b = in.next()) {
        if (b < 0 || b == ',') return GatherOutcome::Item;
        if (b == kCr) {
            finishCr(in);
            return GatherOutcome::Item;
        }
        if (b == kLf) {
            // A lone LF is no line end: it and the LFs behind it are dropped, and
            // so is one CR right after them (an LF CR pair joins two lines).
            do b = in.next(); while (b == kLf);
            if (b == kCr) continue;
            if (b < 0 || b == ',') return GatherOutcome::Item;
            // b is an ordinary byte (not LF, CR, comma): it is handled below.
        }
        const char c = static_cast<char>(b);
        switch (phase) {
        case Phase::Leading:
            if (c == ' ' || c == '\t') break;
            if (c == '"') {
                phase = Phase::Quoted;
                break;
            }
            phase = Phase::Text;
            [[fallthrough]];
        case Phase::Text:
            if (c == ' ') {
                ++heldSpaces;
                break;
            }
            if (item.size() + heldSpaces + 1 > limit) return GatherOutcome::TooLong;
            item.append(heldSpaces, ' ');
            heldSpaces = 0;
            item += c;
            break;
        case Phase::Quoted:
            if (c == '"') {
                phase = Phase::AfterQuote;
                break;
            }
            if (item.size() >= limit) return GatherOutcome::TooLong;
            item += c;
            break;
        case Phase::AfterQuote:
            break;  // gathered, but not part of the item
        }
    }
}

}  // namespace

ExtractedItem extractItem(std::string_view text, std::size_t start) {
    ExtractedItem out;
    std::size_t at = skipBlanks(text, start < text.size() ? start : text.size());
    if (at < text.size() && text[at] == '"') {
        std::size_t close = text.find('"', at + 1);
        if (close == std::string_view::npos) {
            out.item = text.substr(at + 1);
            at = text.size();
        } else {
            out.item = text.substr(at + 1, close - at - 1);
            at = close + 1;
        }
    } else {
        std::size_t comma = text.find(',', at);
        if (comma == std::string_view::npos) comma = text.size();
        std::string_view raw = text.substr(at, comma - at);
        std::size_t last = raw.find_last_not_of(' ');
        out.item = last == std::string_view::npos ? std::string_view{} : raw.substr(0, last + 1);
        at = comma;
    }
    at = skipBlanks(text, at);
    out.next = at;
    out.end = at == text.size() ? ItemEnd::EndOfText : text[at] == ',' ? ItemEnd::Comma : ItemEnd::Other;
    return out;
}

GatherOutcome gatherItem(ItemByteSource& source, std::string& item, std::size_t limit) {
    item.clear();
    WithoutNuls in(source);
    int b;
    do b = in.next(); while (b == ' ');
    if (b < 0) return GatherOutcome::EndOfData;
    if (b == kQuote) return gatherQuoted(in, item, limit);
    return gatherPlain(in, b, item, limit);
}

}  // namespace kestin
