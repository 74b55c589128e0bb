#include "menu_console.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <termios.h>
#include <unistd.h>

#include "common.h"
#include "save.h"

int GetKey()
{
    for (;;) {
        int c = getchar();
        if (c != EOF || !ferror(stdin) || errno != EINTR)
            return c;
        clearerr(stdin);
    }
}

void FlowControlOff()
{
    termios mode;
    if (tcgetattr(STDIN_FILENO, &mode) == 0) {
        mode.c_iflag &= ~IXON;
        tcsetattr(STDIN_FILENO, TCSANOW, &mode);
    }
}

// Show: writes text on the console at once.
static void Show(const char *text)
{
    fputs(text, stdout);
    fflush(stdout);
}

void GetStringInto(const char *prompt, char *dest, size_t size)
{
    Show(prompt);
    size_t n = 0;
    bool cut = false;
    for (;;) {
        int c = GetKey();
        if (c == EOF || c == '\r' || c == '\n')
            break;
        if (c == '\b' || c == 0x7F) {
            if (n > 0) {
                n--;
                Show("\b \b");
            }
        } else if (static_cast<unsigned char>(c) < 0x20) {
            // other control keys have no place in a name
        } else if (n + 1 < size) {
            dest[n++] = static_cast<char>(c);
            putchar(c);
            fflush(stdout);
        } else {
            cut = true;
        }
    }
    dest[n] = '\0';
    Show("\n");
    if (cut)
        printf("Too long: kept the first %zu characters\n", size - 1);
}

void GetAnyKey()
{
    Show("Press any key to go on");
    GetKey();
}

void GetExtensionInto(const char *arg, char *ext, size_t size)
{
    if (strlen(arg) >= size)
        Fail("Extension %s is too long: at most %zu characters.\n", ShownPath(arg).c_str(),
             size - 1);
    memcpy(ext, arg, strlen(arg) + 1);
}
