#include "console/teletype.h"

namespace kestin {

namespace {

constexpr std::string_view kLineEnd = "\r\n";

}  // namespace

void Teletype::send(std::string_view cp437) {
    if (glyphs_ == nullptr) return;
    for (char c : cp437) out_ += (*glyphs_)[static_cast<std::uint8_t>(c)];
}

void Teletype::flushBlanks() {
    if (pendingBlanks_ == 0) return;
    std::string blanks(pendingBlanks_, ' ');
    pendingBlanks_ = 0;
    send(blanks);
    line_ += blanks;
    emptyLineLast_ = false;
}

void Teletype::endLine() {
    // Blanks at the end of the line would show nothing.
    pendingBlanks_ = 0;
    out_ += kLineEnd;
    line_.clear();
    emptyLineLast_ = false;
}

void Teletype::glyph(std::uint8_t ch) {
    if (editing_) return;
    if (ch == ' ') {
        ++pendingBlanks_;
        return;
    }
    flushBlanks();
    const char c = static_cast<char>(ch);
    send(std::string_view(&c, 1));
    line_ += c;
    emptyLineLast_ = false;
}

void Teletype::lineEnd() {
    if (!editing_) endLine();
}

void Teletype::cleared() {
    if (editing_) return;
    pendingBlanks_ = 0;
    if (!line_.empty()) endLine();
    // Screens follow each other with one empty line between them.
    if (!emptyLineLast_) out_ += kLineEnd;
    emptyLineLast_ = true;
}

void Teletype::systemGlyph(std::uint8_t ch) {
    if (editing_) endEdit();
    glyph(ch);
}

void Teletype::systemCarriageReturn() {
    if (editing_) endEdit();
    pendingBlanks_ = 0;
    out_ += '\r';
    line_.clear();
}

void Teletype::systemLineFeed() {
    if (editing_) endEdit();
    pendingBlanks_ = 0;
    out_ += '\n';
    line_.clear();
    emptyLineLast_ = false;
}

void Teletype::lost() {
    editing_ = false;
    pendingBlanks_ = 0;
    line_.clear();
    emptyLineLast_ = false;
}

void Teletype::beginEdit() {
    // The prompt's trailing blank is part of what is printed again after a CR.
    flushBlanks();
    prefix_ = line_;
    shown_.clear();
    shownCursor_ = 0;
    editing_ = true;
}

void Teletype::showEdit(std::string_view line, std::size_t cursor) {
    if (!editing_) return;
    if (cursor > line.size()) cursor = line.size();
    auto reprintUpTo = [&](std::size_t end) {
        out_ += '\r';
        send(prefix_);
        send(line.substr(0, end));
    };
    if (line == shown_) {
        // Only the cursor moved: forward by printing the characters it passes,
        // back by printing the line up to it again.
        if (cursor > shownCursor_) {
            send(line.substr(shownCursor_, cursor - shownCursor_));
        } else if (cursor < shownCursor_) {
            reprintUpTo(cursor);
        }
    } else if (shownCursor_ == shown_.size() && cursor == line.size() && line.starts_with(shown_)) {
        // Typed at the end: echoed as typed.
        send(line.substr(shown_.size()));
    } else {
        reprintUpTo(line.size());
        const std::size_t blanks = shown_.size() > line.size() ? shown_.size() - line.size() : 0;
        send(std::string(blanks, ' '));
        if (blanks > 0 || cursor < line.size()) reprintUpTo(cursor);
    }
    shown_.assign(line);
    shownCursor_ = cursor;
}

void Teletype::endEdit() {
    if (!editing_) return;
    editing_ = false;
    line_ = prefix_ + shown_.substr(0, shownCursor_);
    emptyLineLast_ = false;
}

std::string Teletype::take() {
    if (!editing_) flushBlanks();
    std::string out = std::move(out_);
    out_.clear();
    return out;
}

}  // namespace kestin
