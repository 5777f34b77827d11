// The baseline of the start and memory figures: a C++ program built with the
// same flags and linked with the same libraries as kestin, doing the least a
// full-screen start needs: the locale's character set, the terminal in raw
// mode, libtermkey set up for TERM, and one write of a screen. It then waits for
// a byte, so that its memory can be read while it runs, and gives the terminal
// back.

#include <fcntl.h>
#include <langinfo.h>
#include <termios.h>
#include <termkey.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <string>

int main() {
    std::setlocale(LC_CTYPE, "");
    const bool utf8 = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
    const char* term = std::getenv("TERM");
    if (term == nullptr || term[0] == '\0') term = "xterm";

    const int tty = ::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
    if (tty < 0) return 1;
    termios start{};
    if (tcgetattr(tty, &start) != 0) return 1;
    termios raw = start;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
    raw.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL | INLCR | IGNCR | ISTRIP | BRKINT);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    tcsetattr(tty, TCSANOW, &raw);
    TermKey* keys = termkey_new_abstract(term, utf8 ? TERMKEY_FLAG_UTF8 : TERMKEY_FLAG_RAW);

    // A screen about the size of the program's first one: a framed box of text.
    std::string screen = "\x1b[0;37;40m\x1b[H\x1b[J\x1b[9;15H\x1b[34;47m";
    const std::string line = "\xe2\x94\x80";  // ─
    screen += " \xe2\x94\x8c";
    for (int i = 0; i < 47; ++i) screen += line;
    screen += "\xe2\x94\x90 ";
    for (int row = 10; row <= 12; ++row) {
        screen += "\x1b[" + std::to_string(row) + ";15H \xe2\x94\x82";
        screen += std::string(47, ' ');
        screen += "\xe2\x94\x82 ";
    }
    screen += "\x1b[13;15H \xe2\x94\x94";
    for (int i = 0; i < 47; ++i) screen += line;
    screen += "\xe2\x94\x98 \x1b[0;37;40m\x1b[14H";
    if (::write(tty, screen.data(), screen.size()) != static_cast<ssize_t>(screen.size())) return 1;

    char byte = 0;
    while (::read(tty, &byte, 1) < 0) {
    }
    termkey_destroy(keys);
    tcsetattr(tty, TCSANOW, &start);
    ::close(tty);
    return 0;
}
