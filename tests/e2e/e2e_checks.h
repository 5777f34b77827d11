#pragma once
// What the end-to-end tests share about the program in its pseudo-terminal:
// the colours as the emulator names them, the terminal's modes given back, and
// the key prompt at the end.

#include <gtest/gtest.h>
#include <termios.h>

#include <chrono>
#include <optional>
#include <string_view>

#include "tests/e2e/pty_harness.h"

namespace kestin::e2e {

/// The banner's version line (row 17).
inline constexpr std::string_view kVersionLine = "Version 2.01 wide beta";

/// The emulator's palette index of a PC text colour (blue is 1 on the PC, 4 in
/// SGR's order; yellow, 14, is bright yellow, 11).
inline int ansi(int pcColour) {
    constexpr int kOrder[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    return kOrder[pcColour % 8] + (pcColour >= 8 ? 8 : 0);
}

/// The input, output and local modes and the read timing (VMIN, VTIME) are as
/// they were before the program ran.
inline void expectSameModes(const termios& before, const termios& after) {
    EXPECT_EQ(before.c_iflag, after.c_iflag);
    EXPECT_EQ(before.c_oflag, after.c_oflag);
    EXPECT_EQ(before.c_lflag, after.c_lflag);
    EXPECT_EQ(before.c_cc[VMIN], after.c_cc[VMIN]);
    EXPECT_EQ(before.c_cc[VTIME], after.c_cc[VTIME]);
}

/// The key prompt empties the keyboard buffer after a short pause, so a key
/// sent too early is thrown away: keeps pressing until the program has gone.
/// Its exit code, or nothing when it still runs after `timeout`.
inline std::optional<int> pressKeysUntilExit(PtySession& session,
                                             std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        session.send("k");
        if (auto code = session.waitExit(std::chrono::milliseconds(200))) return code;
    }
    return std::nullopt;
}

}  // namespace kestin::e2e
