// The baseline of the key-to-echo figure: the terminal in raw mode, and each
// byte read written straight back. It ends when the terminal hangs up.

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

int main() {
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
    char byte = 0;
    while (::read(tty, &byte, 1) == 1) {
        if (::write(tty, &byte, 1) != 1) break;
    }
    tcsetattr(tty, TCSANOW, &start);
    ::close(tty);
    return 0;
}
