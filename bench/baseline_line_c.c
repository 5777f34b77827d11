/* The second baseline of the start-to-banner figure: a C program linked with
 * the C library alone that writes one line to the terminal, then waits for a
 * byte. */

#include <unistd.h>

int main(void) {
    static const char line[] = "Kestin\r\n";
    if (write(1, line, sizeof line - 1) != (ssize_t)(sizeof line - 1)) return 1;
    char byte = 0;
    while (read(0, &byte, 1) < 0) {
    }
    return 0;
}
