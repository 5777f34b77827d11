// Fuzz target for the line editor, fed a key stream.
//
// The first four bytes set the scene: where the keys come from (the keyboard,
// or standard input read byte by byte), whether standard output is the
// console, whether F10 is intercepted, whether keys may arrive together
// (filling the 64-key type-ahead queue), whether the function-key row shows,
// and the cell where the line begins and the colours. Every cell of the screen
// is first filled with the ESC glyph (0x1B), which the editor never enters,
// in colours other than the line's, so that whatever the editor leaves behind
// can be told from what was there.
//
// The rest is the key stream: every key, with any modifiers, Ctrl+Break, and
// SIGINT and SIGTERM. From the keyboard, an Enter follows the stream (and a
// key for the prompt after "*Break*"), so every run must end: the line
// returned after an Enter, or the program ended by the break key or the
// signal. From standard input the bytes alone decide; their end before a CR
// ends the program with error 62. A wait for a key that never comes, a crash
// or a sanitizer report is a finding. When the line is returned:
//   - it holds at most 255 characters, and the last key taken was an Enter;
//   - the cursor stands right after it, and the cells from where it began hold
//     exactly the line in the line's colours (after any scrolling of the
//     window), when it began above row 25;
//   - every other cell of rows 1-24 is either the fill, untouched, or a blank
//     in the line's colours (cleared text, or a row scrolled in);
//   - the cursor is back to its underline shape.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "console/console.h"
#include "console/line_editor.h"
#include "fuzz/fuzz_host.h"
#include "platform/signals.h"

namespace {

using kestin::Key;
using kestin::fuzz::check;
using kestin::fuzz::FuzzHost;

constexpr std::uint8_t kFill = 0x1B;

struct Scene {
    bool fromStandardInput;
    bool outputIsConsole;
    bool exitKey;
    bool bursts;
    bool keyRow;
    int row;
    int column;
    std::uint8_t fillAttribute;
    std::uint8_t lineAttribute;
};

/// setColor's arguments for a PC attribute.
void setAttribute(std::uint8_t attr) {
    kestin::setColor((attr & 0x0F) + (attr & 0x80 ? 16 : 0), (attr >> 4) & 7);
}

struct Scripted {
    std::vector<Key> keys;   ///< the keys in the order they arrive
    bool breakKey = false;   ///< Ctrl+Break, Ctrl-C or SIGINT is among them
    bool terminate = false;  ///< SIGTERM is among them
};

/// Scripts the key stream of `data` into the memory terminal, a millisecond
/// apart unless a burst marker puts a key at the moment of the one before.
Scripted scriptKeys(std::string_view data, const Scene& scene) {
    constexpr Key::Kind kKinds[] = {
        Key::Kind::Up,     Key::Kind::Down,     Key::Kind::Left,     Key::Kind::Right,   Key::Kind::Home,
        Key::Kind::End,    Key::Kind::PageUp,   Key::Kind::PageDown, Key::Kind::Insert,  Key::Kind::Delete,
        Key::Kind::Function, Key::Kind::Break,  Key::Kind::Modifier, Key::Kind::Other,
    };
    kestin::MemoryTerminal& terminal = FuzzHost::instance().terminal();
    Scripted out;
    auto at = std::chrono::milliseconds(1);
    bool together = false;
    std::size_t i = 0;
    auto next = [&]() -> std::uint8_t { return i < data.size() ? static_cast<std::uint8_t>(data[i++]) : 0; };
    auto press = [&](Key key) {
        if (!together) at += std::chrono::milliseconds(1);
        together = false;
        terminal.pressAt(at, key);
        out.keys.push_back(key);
    };
    while (i < data.size()) {
        const std::uint8_t b = next();
        if (b >= 0xE0 && b <= 0xED) {
            const std::uint8_t param = next();
            const Key::Kind kind = kKinds[b - 0xE0];
            const auto mods = static_cast<std::uint8_t>(param & 7);
            const auto value = static_cast<std::uint8_t>(kind == Key::Kind::Function ? 1 + (param >> 3) % 12 : 0);
            if (kind == Key::Kind::Break) out.breakKey = true;
            press(Key(kind, value, mods));
        } else if (b == 0xEE) {
            const std::uint8_t value = next();
            press(Key::byte(value, static_cast<std::uint8_t>(next() & 7)));
        } else if (b == 0xEF || b == 0xF0) {
            at += std::chrono::milliseconds(1);
            terminal.signalAt(at, b == 0xEF ? kestin::kSigInt : kestin::kSigTerm);
            (b == 0xEF ? out.breakKey : out.terminate) = true;
        } else if (b == 0xF1 && scene.bursts) {
            together = true;
        } else {
            press(Key::byte(b));
        }
    }
    for (const Key& key : out.keys)
        if (key.kind == Key::Kind::Byte && key.value == 0x03 && !(key.mods & Key::Alt)) out.breakKey = true;
    // The Enter that ends the line, and a key for the prompt after "*Break*",
    // each well after the stream.
    terminal.pressAt(at + std::chrono::seconds(1), Key::Enter);
    out.keys.push_back(Key::Enter);
    terminal.pressAt(at + std::chrono::seconds(2), Key('x'));
    out.keys.push_back(Key('x'));
    return out;
}

bool isAccept(const Key& key) {
    return key.kind == Key::Kind::Byte && key.value == 0x0D && !(key.mods & Key::Alt);
}

bool screenHolds(std::string_view text) {
    const kestin::Screen& screen = kestin::consoleScreen();
    std::string all;
    for (int r = 1; r <= kestin::kRows; ++r)
        for (int c = 1; c <= kestin::kColumns; ++c) all += static_cast<char>(screen.at(r, c).glyph);
    return all.find(text) != std::string::npos;
}

/// The line on the screen after its return: see the checks at the top.
void checkShownLine(const std::string& line, const Scene& scene) {
    const kestin::Screen& screen = kestin::consoleScreen();
    const kestin::ConsoleState& state = kestin::consoleState();
    const std::size_t base = static_cast<std::size_t>(scene.column - 1);
    const std::size_t end = base + line.size();
    // A line that fills its last row exactly ends in that row's "line full" column.
    const bool full = end % 80 == 0 && end > 0;
    const std::size_t cursorSegment = full ? end / 80 - 1 : end / 80;
    const int cursorColumn = full ? 81 : static_cast<int>(end % 80) + 1;
    check(state.cursorColumn == cursorColumn, "the cursor does not stand right after the line");
    const int startRow = state.cursorRow - static_cast<int>(cursorSegment);
    check(startRow >= 1 && startRow <= scene.row, "the line's rows do not end at the cursor's row");

    std::vector<bool> ofLine(static_cast<std::size_t>(24 * 80), false);
    for (std::size_t i = 0; i < line.size(); ++i) {
        const std::size_t linear = base + i;
        const int row = startRow + static_cast<int>(linear / 80);
        const int column = static_cast<int>(linear % 80) + 1;
        check(row <= 24, "the line runs past row 24");
        const kestin::Cell cell = screen.at(row, column);
        check(cell.glyph == static_cast<std::uint8_t>(line[i]), "the screen shows another character than the line");
        check(cell.attr == scene.lineAttribute, "a character of the line is not in the line's colours");
        ofLine[static_cast<std::size_t>((row - 1) * 80 + column - 1)] = true;
    }
    for (int r = 1; r <= 24; ++r) {
        for (int c = 1; c <= 80; ++c) {
            if (ofLine[static_cast<std::size_t>((r - 1) * 80 + c - 1)]) continue;
            const kestin::Cell cell = screen.at(r, c);
            const bool untouched = cell.glyph == kFill && cell.attr == scene.fillAttribute;
            const bool blanked = cell.glyph == ' ' && cell.attr == scene.lineAttribute;
            check(untouched || blanked, "a cell outside the line holds something the editor left behind");
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    if (size < 4) return 0;
    Scene scene{};
    scene.fromStandardInput = bytes[0] & 1;
    scene.outputIsConsole = bytes[0] & 2;
    scene.exitKey = bytes[0] & 4;
    scene.bursts = bytes[0] & 8;
    scene.keyRow = bytes[0] & 16;
    scene.row = 1 + bytes[1] % 25;
    scene.column = 1 + bytes[2] % 81;
    scene.fillAttribute = bytes[3];
    scene.lineAttribute = static_cast<std::uint8_t>(bytes[3] ^ 0x01);
    const std::string_view data(reinterpret_cast<const char*>(bytes + 4), size - 4);

    FuzzHost& host = FuzzHost::instance();
    // Each wait for a key draws the screen first; the renderer has a target of
    // its own, so here the terminal is one cell and a frame costs little.
    host.install({.hasScreen = true, .size = {1, 1}, .inputIsConsole = !scene.fromStandardInput, .outputIsConsole = scene.outputIsConsole});
    if (scene.exitKey) {
        kestin::enableExitKey();
        kestin::setExitHandler([] {});
    }
    setAttribute(scene.fillAttribute);
    for (int r = 1; r <= kestin::kRows; ++r) {
        for (int c = 1; c <= kestin::kColumns; ++c) {
            kestin::setCursor(r, c);
            kestin::writeConsoleChar(kFill);
        }
    }
    if (scene.keyRow) kestin::toggleFunctionKeyRow();
    setAttribute(scene.lineAttribute);
    kestin::setCursor(scene.row, scene.column);

    Scripted scripted;
    if (scene.fromStandardInput) {
        host.streams().setInput(std::string(data));
    } else {
        scripted = scriptKeys(data, scene);
    }

    std::string line;
    const std::optional<int> end = kestin::fuzz::exitCodeIfEnded([&] { line = kestin::editLine(); });
    const std::string& output = host.streams().output();

    if (!end) {
        check(line.size() <= kestin::kMaxLineLength, "the line is longer than 255 characters");
        check(kestin::consoleScreen().cursorShape == kestin::CursorShape::Underline,
              "the cursor keeps the insert shape after the line");
        if (scene.fromStandardInput) {
            const std::size_t taken = host.streams().inputTaken();
            check(taken > 0 && data[taken - 1] == '\r', "a line from standard input was ended by another byte than CR");
        } else if (!scene.bursts) {
            // Keys a millisecond apart are taken one by one: none waits in the queue.
            const std::size_t taken =
                scripted.keys.size() - host.terminal().pendingKeys() - kestin::typeAheadQueue().size();
            check(taken > 0 && isAccept(scripted.keys[taken - 1]), "the line was ended by another key than Enter");
        }
        if (scene.row <= 24) checkShownLine(line, scene);
        return 0;
    }

    switch (*end) {
    case 0:
        check(scene.fromStandardInput ? data.find('\x03') != std::string_view::npos : scripted.breakKey,
              "the program ended without the break key");
        check(scene.outputIsConsole ? screenHolds("*Break*") : output == "*Break*",
              "the program ended by the break key without \"*Break*\"");
        break;
    case 128 + kestin::kSigTerm:
        check(!scene.fromStandardInput && scripted.terminate, "the program ended as if by SIGTERM without one");
        break;
    case 255:
        check(scene.fromStandardInput, "line input from the keyboard ended the program with a failure");
        check(host.streams().inputTaken() == data.size() && data.find('\r') == std::string_view::npos,
              "error 62 before the end of standard input");
        check(scene.outputIsConsole ? screenHolds("Input past end of file")
                                    : kestin::fuzz::reportedError(output) == "Input past end of file",
              "standard input ended the line with another report than error 62");
        break;
    default: kestin::fuzz::violated("the program ended with an unexpected exit code");
    }
    return 0;
}
