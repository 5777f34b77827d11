// The program under the terminals and character sets an operator's machine may
// have: the real program in a pseudo-terminal, its screen read back through a
// terminal emulator. The emulator is the same whatever TERM says; what differs
// is how the program decodes each terminal's keys and what it sends it.

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "tests/e2e/e2e_common.h"
#include "tests/e2e/pty_harness.h"
#include "tests/support/temp_dir.h"

namespace kestin::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::string_view kKeyboardQuestion = "\x1b[?u\x1b[c";
constexpr std::string_view kPushKeyFlags = "\x1b[>24u";
constexpr std::string_view kPopKeyFlags = "\x1b[<u";
constexpr std::string_view kExitScreen = "Thanks for using Kestin!";

std::size_t countOf(std::string_view text, std::string_view what, std::size_t end = std::string_view::npos) {
    text = text.substr(0, end);
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string_view::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

/// The keyboard question went out once, after the banner's first frame (its
/// logo: the first box corner).
void expectQuestionAfterFirstFrame(std::string_view output) {
    const std::size_t question = output.find(kKeyboardQuestion);
    ASSERT_NE(std::string_view::npos, question);
    EXPECT_LT(output.find("\u250c"), question);
    EXPECT_EQ(1u, countOf(output, kKeyboardQuestion));
}

/// A node's program directory, mapped as drive D: KESTIN.CFG with the given
/// pause and batch file, a TIC directory with one TIC file, removal off.
class NodeDirectory {
public:
    explicit NodeDirectory(std::string_view delay = "1", std::string_view batch = "",
                           std::string_view description = "Nodelist difference for day 045") {
        fs::create_directory(dir_.path() / "TIC");
        writeBytes(dir_.path() / "KESTIN.CFG", "E2E OPERATOR\r\n\r\nD:\r\nD:\r\nD:\\TIC\r\nD:\\\r\nN\r\n" +
                                                   std::string(batch) + "\r\n" + std::string(delay) + "\r\nEOF\r\n");
        writeBytes(dir_.path() / "TIC" / "GOOD.TIC",
                   "Area NODEDIFF\r\nOrigin 2:2411/300\r\nFrom 2:2411/300\r\nFile NODEDIFF.A45\r\nDesc " +
                       std::string(description) + "\r\nLDesc Weekly difference\r\nSize 18764\r\n");
    }
    const fs::path& path() const { return dir_.path(); }
    PtyOptions options(std::vector<std::string> args = {}) const { return programIn(path(), 'D', std::move(args)); }

private:
    TempDir dir_;
};

/// Ends the banner's waits with a key until the TIC file's screen shows. (A
/// key that comes just as a wait begins counts as typed before it, which does
/// not end it: hence a key every tenth of a second.)
bool passBanner(PtySession& session) {
    auto end = std::chrono::steady_clock::now() + 15s;
    while (std::chrono::steady_clock::now() < end) {
        session.send("x");
        if (session.waitForText(7, "CURRENT TIC FILE", 100ms)) return true;
    }
    return false;
}

// ---- The terminal matrix ----

/// A terminal type and its F10 and Shift-F10 as it sends them: the Linux
/// console sends Shift-F10 as F20; xterm and what follows its conventions
/// (tmux, screen passing on the outer terminal's keys, vt220 emulators) mark
/// the modifier in the sequence.
struct TerminalKind {
    std::string_view term;
    std::string_view f10;
    std::string_view shiftF10;
};

constexpr TerminalKind kTerminals[] = {
    {"xterm-256color", "\x1b[21~", "\x1b[21;2~"},
    {"tmux-256color", "\x1b[21~", "\x1b[21;2~"},
    {"screen", "\x1b[21~", "\x1b[21;2~"},
    {"linux", "\x1b[21~", "\x1b[34~"},
    {"vt220", "\x1b[21~", "\x1b[21;2~"},
    // Unknown to terminfo: the ECMA-48 sequences the renderer uses anyway.
    {"kestin-unknown-term", "\x1b[21~", "\x1b[21;2~"},
};

/// The terminal's name and its two keys, ESC written out: what a failure and
/// `ctest -N` show of the parameter.
void PrintTo(const TerminalKind& kind, std::ostream* out) {
    auto sequence = [&](std::string_view bytes) {
        for (char c : bytes) {
            if (c == '\x1b') *out << "ESC";
            else *out << c;
        }
    };
    *out << kind.term << ": F10 ";
    sequence(kind.f10);
    *out << ", Shift-F10 ";
    sequence(kind.shiftF10);
}

class TerminalMatrix : public ::testing::TestWithParam<TerminalKind> {};

TEST_P(TerminalMatrix, HelpScreenCellsAndColours) {
    NodeDirectory dir;
    PtyOptions o = dir.options({"?"});
    o.term = GetParam().term;
    PtySession session(o);
    ASSERT_EQ(std::optional<int>(0), session.waitExit());
    ASSERT_NO_FATAL_FAILURE(expectHelpScreen(session));
    EXPECT_EQ(std::make_pair(7, 1), session.cursor());
    EXPECT_EQ(std::string::npos, session.output().find("without a screen"));
    // The Linux console takes no cursor shape sequence (it would show a 'q');
    // elsewhere the terminal's own cursor shape is asked back at the end.
    if (GetParam().term == "linux") {
        EXPECT_EQ(std::string::npos, session.output().find(" q"));
    } else {
        EXPECT_NE(std::string::npos, session.output().find("\x1b[0 q"));
    }
    expectSameModes(session.initialModes(), session.modes());
}

TEST_P(TerminalMatrix, BannerThenF10AndShiftF10AsTheTerminalSendsThem) {
    // F10 throughout: an ordinary key that ends the banner's wait until the exit
    // key is armed, the exit afterwards. Shift-F10 comes only once the TIC
    // file's screen shows, so only the exit key can end the program.
    for (bool shifted : {false, true}) {
        SCOPED_TRACE(shifted ? "Shift-F10" : "F10");
        NodeDirectory dir;
        PtyOptions o = dir.options();
        o.term = GetParam().term;
        PtySession session(o);
        ASSERT_TRUE(session.waitForText(17, kVersionLine));
        expectBannerPanel(session);
        EXPECT_EQ(ansi(14), session.cell(17, 32).fg);
        if (shifted) {
            ASSERT_TRUE(passBanner(session));
            session.send(GetParam().shiftF10);
        } else {
            auto end = std::chrono::steady_clock::now() + 15s;
            while (session.findRow(kExitScreen) == 0 && std::chrono::steady_clock::now() < end) {
                session.send(GetParam().f10);
                session.waitForTextAnywhere(kExitScreen, 100ms);
            }
        }
        ASSERT_TRUE(session.waitForText(1, std::string(27, ' ') + std::string(kExitScreen))) << session.rowText(1);
        EXPECT_EQ(ansi(11), session.cell(1, 28).fg);
        EXPECT_EQ(std::optional<int>(0), session.waitExit());
        // The keyboard question went out once the first frame (the logo) was
        // drawn; the emulator has no such protocol and said so by answering
        // the device attributes alone: no flags pushed.
        expectQuestionAfterFirstFrame(session.output());
        EXPECT_EQ(std::string::npos, session.output().find(kPushKeyFlags));
        expectSameModes(session.initialModes(), session.modes());
    }
}

INSTANTIATE_TEST_SUITE_P(Terminals, TerminalMatrix, ::testing::ValuesIn(kTerminals),
                         [](const ::testing::TestParamInfo<TerminalKind>& info) {
                             std::string name;
                             for (char c : info.param.term) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             return name;
                         });

TEST(Terminals, OneThatCannotPlaceTheCursorGetsPlainTextAndNoQuestion) {
    // A terminfo entry of a printing terminal, without cursor addressing.
    TempDir terminfo;
    const fs::path source = terminfo.path() / "glass.src";
    writeBytes(source, "kestin-glass|printing terminal without cursor addressing,\n"
                       "\tam, cols#80,\n\tbel=^G, cr=\\r, cud1=\\n, ind=\\n,\n");
    const std::string compile = "tic -o '" + terminfo.path().string() + "' '" + source.string() + "' 2>/dev/null";
    if (std::system(compile.c_str()) != 0) GTEST_SKIP() << "no terminfo compiler (tic) here";

    NodeDirectory dir;
    PtyOptions o = dir.options({"?"});
    o.term = "kestin-glass";
    o.env.push_back("TERMINFO=" + terminfo.path().string());
    PtySession session(o);
    EXPECT_EQ(std::optional<int>(0), session.waitExit());
    std::vector<std::string> lines = teletypeLines(session.output());
    ASSERT_EQ(7u, lines.size()) << session.output();
    EXPECT_EQ("Kestin command line options:", lines[0]);
    EXPECT_EQ("KESTIN ?  Displays this help screen", lines[5]);
    EXPECT_EQ(std::string::npos, session.output().find('\x1b'));
    expectSameModes(session.initialModes(), session.modes());
}

TEST(Terminals, AKeyOnlyTheTerminfoEntryNamesIsThatKey) {
    // The Linux console's F1 is ESC [ [ A, a sequence only its terminfo entry
    // knows: taken as F1, it types nothing into the answer; taken apart, it
    // would type an A.
    NodeDirectory dir;
    PtyOptions o = dir.options({"c"});
    o.term = "linux";
    PtySession session(o);
    ASSERT_TRUE(session.waitForText(1, "Your Name?")) << session.rowText(1);
    session.send("\x1b[[A");
    session.send("OK");
    ASSERT_TRUE(session.waitForText(1, "Your Name? OK")) << session.rowText(1);
    EXPECT_EQ("Your Name? OK", session.rowText(1));
}

// ---- A terminal that cannot place the cursor: a teletype ----

TEST(Teletype, ManualModePrintsEachTicScreenAndTakesTheAnswerEndedByLineFeed) {
    NodeDirectory dir;
    PtyOptions o = dir.options({"m"});
    o.term = "dumb";
    PtySession session(o);
    // The banner's pauses run out by themselves; the TIC file's screen waits
    // for a key, which stays queued for the question after the run.
    constexpr std::string_view kFooter = "                        Any key continues or F10 to Exit\r";
    ASSERT_TRUE(waitForOutput(session, kFooter, 0, 20s)) << session.output();
    ASSERT_TRUE(session.waitFor([&] { return waitingInPoll(session.pid()); }));
    session.send("n");
    constexpr std::string_view kQuestion = "                       Run program again (Y/N)? n";
    ASSERT_TRUE(waitForOutput(session, kQuestion)) << session.output();
    session.send("\n");
    EXPECT_EQ(std::optional<int>(0), session.waitExit());

    const std::vector<std::string> lines = teletypeLines(session.output());
    auto at = std::find(lines.begin(), lines.end(), "CURRENT TIC FILE   -> # 1 GOOD.TIC");
    ASSERT_NE(lines.end(), at) << session.output();
    ASSERT_GE(at - lines.begin(), 3);
    EXPECT_EQ("", *(at - 3));  // the cleared screen
    EXPECT_EQ(0u, (at - 2)->find("                       Tic Files Located Today "));
    EXPECT_EQ("", *(at - 1));
    const std::vector<std::string> kScreen = {
        "CURRENT TIC FILE   -> # 1 GOOD.TIC",
        "Area NODEDIFF",
        "File NODEDIFF.A45",
        "Desc Nodelist difference for day 045",
        "LDesc Weekly difference",
        "",
        std::string(kFooter.substr(0, kFooter.size() - 1)),
        // The final pause shows the header alone; then the question.
        "",
        *(at - 2),
        "",
        "",
        "",
        "",
        "                           Thats All Today",
        std::string(kQuestion),
        "",
        "                           Thanks for using Kestin!",
        "",
    };
    EXPECT_EQ(kScreen, std::vector<std::string>(at, lines.end()));
    EXPECT_EQ(std::string::npos, session.output().find('\x1b'));
    expectSameModes(session.initialModes(), session.modes());
}

TEST(Teletype, ABatchFileRunsBetweenThePlainLinesAndF10Leaves) {
    NodeDirectory dir("1", "BATCH.SH");
    writeBytes(dir.path() / "BATCH.SH", "printf 'BATCH-RAN\\n'\n");
    PtyOptions o = dir.options();
    o.term = "dumb";
    PtySession session(o);
    ASSERT_TRUE(waitForOutput(session, "BATCH-RAN", 0, 20s)) << session.output();
    ASSERT_TRUE(session.waitFor([&] { return session.output().find("F10 exits") != std::string::npos &&
                                             waitingInPoll(session.pid()); }))
        << session.output();
    session.send("\x1b[21~");  // F10
    EXPECT_EQ(std::optional<int>(0), session.waitExit());
    const std::vector<std::string> lines = teletypeLines(session.output());
    auto ran = std::find(lines.begin(), lines.end(), "BATCH-RAN");
    ASSERT_NE(lines.end(), ran) << session.output();
    EXPECT_NE(lines.end(), std::find(ran, lines.end(), "CURRENT TIC FILE   -> # 1 GOOD.TIC"));
    EXPECT_EQ("                           Thanks for using Kestin!", lines[lines.size() - 2]);
    // The program's own line ends, the batch file's with the terminal's own modes.
    expectCarriageReturnBeforeEveryLineFeed(session.output());
    EXPECT_EQ(std::string::npos, session.output().find('\x1b'));
    expectSameModes(session.initialModes(), session.modes());
}

TEST(Teletype, CtrlCAtAPromptIsBreak) {
    NodeDirectory dir;
    PtyOptions o = dir.options({"c"});
    o.term = "dumb";
    PtySession session(o);
    ASSERT_TRUE(waitForOutput(session, "Your Name? ")) << session.output();
    session.send("ab\x03");
    ASSERT_TRUE(waitForOutput(session, "Your Name? ab*Break*\r\nPress any key to return to system"))
        << session.output();
    EXPECT_EQ(std::optional<int>(0), pressKeysUntilExit(session));
    EXPECT_EQ(std::string::npos, session.output().find('\x1b'));
    expectSameModes(session.initialModes(), session.modes());
}

TEST(Terminals, TheAnswerToTheKeyboardQuestionIsNotLeftForTheShell) {
    // SIGTERM ends the program in the banner's first wait, right after the
    // question went out. Whatever is left in the terminal then is read by the
    // shell that started the program.
    NodeDirectory dir;
    PtyOptions o = dir.options();
    o.program = "/bin/sh";
    o.env.push_back("KESTIN=" + kestinBinary());
    o.args = {"-c",
              "\"$KESTIN\" & k=$!; sleep 0.3; kill -TERM $k; wait $k; echo \"ENDED[$?]\"; "
              "stty -icanon min 0 time 3; "
              "printf 'LEFT[%s]' \"$(dd bs=64 count=1 2>/dev/null | od -An -tx1 | tr -d ' \\n')\""};
    PtySession session(o);
    EXPECT_EQ(std::optional<int>(0), session.waitExit());
    EXPECT_NE(std::string::npos, session.output().find(kKeyboardQuestion));
    EXPECT_NE(0, session.findRow("ENDED[143]")) << session.output();
    int row = session.waitForTextAnywhere("LEFT[");
    ASSERT_NE(0, row) << session.output();
    EXPECT_NE(std::string::npos, session.rowText(row).find("LEFT[]")) << session.rowText(row);
}

// ---- The progressive keyboard protocol, with the test as the terminal ----

/// Whether the key flags were pushed after the last `marker` the program wrote.
bool flagsPushedAfter(const PtySession& session, std::string_view marker) {
    std::size_t at = session.output().rfind(marker);
    return at != std::string::npos && session.output().find(kPushKeyFlags, at) != std::string::npos;
}

/// Answers the keyboard question as a terminal with the protocol would (the
/// emulator answers nothing), then waits until the banner's wait has pushed the
/// flags; false when either did not come in time.
bool answerWithTheProtocol(PtySession& session) {
    if (!session.waitFor([&] { return session.output().find(kKeyboardQuestion) != std::string::npos; })) return false;
    session.send("\x1b[?1u\x1b[?1;2c");
    return session.waitFor([&] { return flagsPushedAfter(session, kVersionLine); });
}

TEST(KeyboardProtocol, ModifierKeysAloneEndWaitsAndTheFlagsAreOnOnlyForWaits) {
    // Every pause a wait for a key (delay 0), a batch file, and a terminal that
    // has the protocol: the test answers for it. The emulator answers nothing.
    NodeDirectory dir("0", "BATCH.SH");
    writeBytes(dir.path() / "BATCH.SH", "printf 'BATCH-RAN'\n");
    PtyOptions o = dir.options();
    o.emulatorAnswers = false;
    PtySession session(o);
    auto pushes = [&] { return countOf(session.output(), kPushKeyFlags); };
    auto pops = [&] { return countOf(session.output(), kPopKeyFlags); };
    auto pushedAfter = [&](std::string_view marker) { return flagsPushedAfter(session, marker); };

    // The question goes out with the first wait, after the first frame, which
    // does not wait for its answer.
    ASSERT_TRUE(session.waitFor([&] { return session.cell(9, 15).bg == ansi(7); }));
    ASSERT_TRUE(session.waitFor([&] { return session.output().find(kKeyboardQuestion) != std::string::npos; }));
    expectQuestionAfterFirstFrame(session.output());
    EXPECT_EQ(0u, pushes());
    // The answer, late: the flags first (the protocol is there), then the
    // device attributes, in two pieces.
    session.send("\x1b[?0u\x1b[?62");
    session.send(";22c");

    // The banner's second wait pushes the flags; left Shift alone ends it.
    ASSERT_TRUE(session.waitFor([&] { return pushedAfter(kVersionLine); })) << session.output();
    session.send("\x1b[57441u");

    // The viewer's pause, a wait for a key with F10 armed.
    ASSERT_TRUE(session.waitFor([&] { return session.rowText(15).find("F10 exits") != std::string::npos &&
                                             pushedAfter("F10 exits"); }))
        << session.rowText(15);
    // While the batch file ran, the flags were off.
    std::size_t batch = session.output().find("BATCH-RAN");
    ASSERT_NE(std::string::npos, batch);
    EXPECT_EQ(countOf(session.output(), kPushKeyFlags, batch), countOf(session.output(), kPopKeyFlags, batch));
    // Afterwards the flags are set to none, whatever the batch file left.
    EXPECT_NE(std::string::npos, session.output().find("\x1b[=0;1u", batch));

    // Left Ctrl alone ends this wait, which has no time limit: the flags are
    // popped, and pushed again for the pause after the last file.
    std::size_t pushed = pushes(), popped = pops();
    session.send("\x1b[57442u");
    ASSERT_TRUE(session.waitFor([&] { return pops() == popped + 1 && pushes() == pushed + 1; }));

    // A stop that the system discards (the program's process group has no
    // shell to stop it for) gives the terminal back and takes it again; the
    // wait goes on with the flags pushed again.
    kill(session.pid(), SIGTSTP);
    ASSERT_TRUE(session.waitFor([&] { return pops() == popped + 2 && pushes() == pushed + 2; }));
    EXPECT_NE(session.initialModes().c_lflag, session.modes().c_lflag);

    // Left Alt alone ends that wait too: the end-of-run screen follows.
    session.send("\x1b[57443;3u");
    ASSERT_TRUE(session.waitForText(1, "Thats All Today")) << session.rowText(1);
    ASSERT_TRUE(session.waitFor([&] { return pushedAfter("Thats All Today"); }));
    // F10 as such a terminal sends it ends the program.
    session.send("\x1b[21~");
    ASSERT_TRUE(session.waitForText(1, std::string(kExitScreen))) << session.rowText(1);
    EXPECT_EQ(std::optional<int>(0), session.waitExit());

    EXPECT_EQ(pushes(), pops());
    std::string_view out = session.output();
    EXPECT_LT(out.rfind(kPushKeyFlags), out.rfind(kPopKeyFlags));
    expectSameModes(session.initialModes(), session.modes());
}

TEST(KeyboardProtocol, TerminationDuringAWaitPopsTheFlags) {
    for (int signo : {SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signo);
        NodeDirectory dir;
        PtyOptions o = dir.options();
        o.emulatorAnswers = false;
        PtySession session(o);
        ASSERT_TRUE(answerWithTheProtocol(session));
        kill(session.pid(), signo);
        EXPECT_TRUE(endsAsForSignal(session, signo));
        EXPECT_EQ(countOf(session.output(), kPushKeyFlags), countOf(session.output(), kPopKeyFlags));
        expectSameModes(session.initialModes(), session.modes());
    }
}

TEST(KeyboardProtocol, CtrlWithPauseIsCtrlBreak) {
    NodeDirectory dir;
    PtyOptions o = dir.options();
    o.emulatorAnswers = false;
    PtySession session(o);
    ASSERT_TRUE(answerWithTheProtocol(session));
    session.send("\x1b[57362;5u");
    ASSERT_TRUE(session.waitForText(18, "*Break*")) << session.rowText(18);
    EXPECT_NE(0, session.waitForTextAnywhere("Press any key to return to system"));
    // The key prompt's wait has a key with no time limit, F10 not armed: the
    // keys come in their ordinary form again.
    EXPECT_EQ(std::optional<int>(0), pressKeysUntilExit(session));
    EXPECT_EQ(countOf(session.output(), kPushKeyFlags), countOf(session.output(), kPopKeyFlags));
    expectSameModes(session.initialModes(), session.modes());
}

TEST(KeyboardProtocol, NoAnswerAtAllMeansNoProtocol) {
    // A terminal that answers nothing: after the time limit the program goes on
    // as on any other terminal, and never pushes the flags.
    NodeDirectory dir;
    PtyOptions o = dir.options();
    o.emulatorAnswers = false;
    PtySession session(o);
    ASSERT_TRUE(passBanner(session));
    session.send("\x1b[21~");
    ASSERT_TRUE(session.waitForText(1, std::string(kExitScreen)));
    EXPECT_EQ(std::optional<int>(0), session.waitExit());
    EXPECT_EQ(std::string::npos, session.output().find(kPushKeyFlags));
    expectSameModes(session.initialModes(), session.modes());
}

// ---- Questions only where they are of use, and not again where unanswered ----

TEST(KeyboardProtocol, ModesThatCannotUseTheAnswerAskNothing) {
    // A terminal that answers no question: the help screen and the
    // configuration utility neither ask nor wait for an answer.
    for (const char* argument : {"?", "c"}) {
        SCOPED_TRACE(argument);
        NodeDirectory dir;
        PtyOptions o = dir.options({argument});
        o.emulatorAnswers = false;
        PtySession session(o);
        if (std::string_view(argument) == "?") {
            ASSERT_TRUE(session.waitForText(1, "Kestin command line options"));
            EXPECT_EQ(std::optional<int>(0), session.waitExit());
            expectHelpScreen(session);
        } else {
            ASSERT_TRUE(session.waitForTextAnywhere("Your Name"));
            session.send("\x03");   // Ctrl-C: "*Break*" and the key prompt
            ASSERT_TRUE(session.waitForTextAnywhere("Press any key to return to system"));
            EXPECT_EQ(std::optional<int>(0), pressKeysUntilExit(session));
        }
        EXPECT_EQ(0u, countOf(session.output(), "\x1b[?u"));
        EXPECT_EQ(0u, countOf(session.output(), "\x1b[c"));
        expectSameModes(session.initialModes(), session.modes());
    }
}

TEST(CursorQuestion, ATerminalThatNeverAnsweredIsAskedNoMore) {
    // Two cycles, each with a batch file; after each the program would ask
    // where the cursor is. Keys end the waits, so the cycles go quickly.
    enum class Answers { Everything, KeyboardQuestionOnly, Nothing };
    constexpr struct {
        std::string_view name;
        Answers answers;
        std::size_t cursorQuestions;
    } kCases[] = {
        {"a terminal that answers", Answers::Everything, 2},
        // The device attributes come back, the cursor never: asked once.
        {"one that answers the keyboard question alone", Answers::KeyboardQuestionOnly, 1},
        // Not even the keyboard question's device attributes: never asked.
        {"one that answers nothing", Answers::Nothing, 0},
    };
    constexpr std::string_view kCursorQuestion = "\x1b[6n";
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        NodeDirectory dir("1", "BATCH.SH");
        writeBytes(dir.path() / "BATCH.SH", "printf 'BATCH-RAN\\r\\n'\n");
        PtyOptions o = dir.options();
        o.emulatorAnswers = c.answers == Answers::Everything;
        PtySession session(o);
        if (c.answers == Answers::KeyboardQuestionOnly) {
            ASSERT_TRUE(waitForOutput(session, kKeyboardQuestion));
            session.send("\x1b[?62;22c");
        }
        // The first screen after the second batch file.
        auto afterSecondBatch = [&] {
            const std::size_t first = session.output().find("BATCH-RAN");
            if (first == std::string::npos) return false;
            const std::size_t second = session.output().find("BATCH-RAN", first + 1);
            return second != std::string::npos &&
                   session.output().find("CURRENT TIC FILE", second) != std::string::npos;
        };
        auto end = std::chrono::steady_clock::now() + 60s;
        while (!afterSecondBatch() && std::chrono::steady_clock::now() < end) {
            session.send("x");
            session.waitFor(afterSecondBatch, 100ms);
        }
        ASSERT_TRUE(afterSecondBatch()) << session.output();
        ASSERT_TRUE(session.waitForText(7, "CURRENT TIC FILE")) << session.rowText(7);
        EXPECT_EQ(c.cursorQuestions, countOf(session.output(), kCursorQuestion));
        session.send("\x1b[21~");
        ASSERT_TRUE(session.waitForText(1, std::string(27, ' ') + std::string(kExitScreen))) << session.rowText(1);
        EXPECT_EQ(std::optional<int>(0), session.waitExit());
        EXPECT_EQ(c.cursorQuestions, countOf(session.output(), kCursorQuestion));
        expectSameModes(session.initialModes(), session.modes());
    }
}

// ---- Replies the program did not ask for ----

TEST(TerminalReplies, OneCutShortHoldsNoKeyAndAStringEndedByBelIsNoAnswer) {
    // Manual mode; the banner's pauses run out by themselves.
    NodeDirectory dir;
    PtySession s(dir.options({"m"}));
    ASSERT_TRUE(s.waitForText(16, "Any key continues or F10 to Exit", 20s)) << s.rowText(16);
    ASSERT_TRUE(s.waitFor([&] { return waitingInPoll(s.pid()); }));
    // Device attributes cut short (whoever asked read no more), then spaces
    // and a letter: keys, which end the wait and stay for the question's answer.
    s.send("\x1b[?62");
    s.send("  x");
    constexpr std::string_view kQuestion = "                       Run program again (Y/N)?";
    ASSERT_TRUE(s.waitForText(4, kQuestion, 20s)) << s.rowText(4);
    EXPECT_TRUE(s.waitFor([&] { return s.rowText(4) == std::string(kQuestion) + "   x"; }, 5s)) << s.rowText(4);
    // That answer asks again; then a colour report ended by BEL, and N.
    s.send("\r");
    ASSERT_TRUE(s.waitFor([&] { return s.rowText(4) == kQuestion && waitingInPoll(s.pid()); }, 10s)) << s.rowText(4);
    s.send("\x1b]11;rgb:0000/0000/0000\a");
    s.send("n\r");
    ASSERT_TRUE(s.waitForText(1, std::string(27, ' ') + std::string(kExitScreen), 10s))
        << s.rowText(1) << "\n" << s.rowText(4);
    EXPECT_EQ(std::optional<int>(0), s.waitExit());
}

// ---- Locales ----

/// A locale for the run, and how its terminal shows the banner's logo and a
/// TIC file's description of blocks, letters and box corners.
struct LocaleCase {
    std::string_view name;
    std::string_view locale;   // LC_ALL
    std::string_view charset;  // the terminal's set ("" UTF-8)
    std::vector<std::string> logo;
    std::string description;
};

// The description in code page 437: ░▒▓█ é ü ½ ╔═╗.
constexpr std::string_view kDescriptionBytes = "\xB0\xB1\xB2\xDB \x82 \x81 \xAB \xC9\xCD\xBB";

const std::vector<std::string> kLogoUtf8 = {
    " ┌───────────────────────────────────────────────┐",
    " │      ║ ╔╝   ╔══   ╔══   ══╦══   ╦   ╔╗ ║      │",
    " │      ╠═╣    ╠═    ╚═╗     ║     ║   ║╚╗║      │",
    " │      ║ ╚╗   ╚══   ══╝     ║     ╩   ║ ╚╝      │",
    " └───────────────────────────────────────────────┘",
};
// The same in ASCII stand-ins: lines as '-' and '|', corners and junctions as '+'.
const std::vector<std::string> kLogoAscii = {
    " +-----------------------------------------------+",
    " |      | ++   +--   +--   --+--   +   ++ |      |",
    " |      +-+    +-    +-+     |     |   |++|      |",
    " |      | ++   +--   --+     |     +   | ++      |",
    " +-----------------------------------------------+",
};

void checkLocale(const LocaleCase& c, const std::vector<std::string>& extraEnv) {
    SCOPED_TRACE(std::string(c.name));
    NodeDirectory dir("1", "", kDescriptionBytes);
    PtyOptions o = dir.options();
    o.env.push_back("LC_ALL=" + std::string(c.locale));
    for (const std::string& e : extraEnv) o.env.push_back(e);
    o.charset = c.charset;
    PtySession session(o);
    ASSERT_TRUE(session.waitForText(17, kVersionLine));
    // Each glyph takes exactly one column: the rows are the same length in
    // every locale and the panel stays where it is.
    for (int row = 9; row <= 13; ++row) {
        EXPECT_EQ(std::string(14, ' ') + c.logo[static_cast<std::size_t>(row - 9)], session.rowText(row)) << "row " << row;
    }
    expectBannerPanel(session);
    ASSERT_TRUE(passBanner(session));
    ASSERT_TRUE(session.waitForText(10, "Desc "));
    EXPECT_EQ("Desc " + c.description, session.rowText(10));
    EXPECT_EQ("LDesc Weekly difference", session.rowText(11));
    session.send("\x1b[21~");
    ASSERT_TRUE(session.waitForText(1, std::string(kExitScreen)));
    EXPECT_EQ(std::optional<int>(0), session.waitExit());
    expectSameModes(session.initialModes(), session.modes());
}

TEST(Locales, Utf8ShowsTheGlyphsThemselves) {
    checkLocale({"C.UTF-8", "C.UTF-8", "", kLogoUtf8, "░▒▓█ é ü ½ ╔═╗"}, {});
}

TEST(Locales, TheCLocaleGetsAsciiStandIns) {
    LocaleCase c{"C", "C", "", kLogoAscii, "#### ? ? ? +-+"};
    checkLocale(c, {});
    // Nothing but ASCII went to the terminal.
    NodeDirectory dir;
    PtyOptions o = dir.options({"?"});
    o.env.push_back("LC_ALL=C");
    PtySession session(o);
    EXPECT_EQ(std::optional<int>(0), session.waitExit());
    for (char ch : session.output()) ASSERT_LT(static_cast<unsigned char>(ch), 0x80);
}

TEST(Locales, Latin1GetsItsOwnLettersAndStandInsForTheRest) {
    // A Latin-1 locale built for the test alone, found through LOCPATH.
    TempDir locales;
    const std::string build = "localedef -i en_US -f ISO-8859-1 '" + (locales.path() / "en_US.ISO-8859-1").string() +
                              "' >/dev/null 2>&1";
    if (std::system(build.c_str()) != 0) GTEST_SKIP() << "no Latin-1 locale can be built here (localedef, locales)";
    checkLocale({"ISO-8859-1", "en_US.ISO-8859-1", "ISO-8859-1", kLogoAscii, "#### é ü ½ +-+"},
                {"LOCPATH=" + locales.path().string()});
}

}  // namespace
}  // namespace kestin::e2e
