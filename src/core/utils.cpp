#include "utils.h"

#include <cstdio>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "binary.h"

// The console's attributes as echo_init found them, and the working copy
// that every mode operation changes and applies. Changes accumulate in the
// working copy; the console's current attributes are never read again.
static struct termios original_termios;
static struct termios new_termios;
// Set once echo_init has read real attributes: before that the working
// copy is zero-filled and applying it would wreck the console.
static bool termios_loaded;

static constexpr char KEY_BACKSPACE = 0x08;
static constexpr char KEY_RETURN = 0x0D;

void echo_init()
{
    termios_loaded = tcgetattr(STDIN_FILENO, &original_termios) == 0;
    new_termios = original_termios;
}

// ChangeLocalMode: sets or clears flag in the working copy and applies the
// whole copy to standard input, without waiting or discarding input.
static void ChangeLocalMode(tcflag_t flag, bool set)
{
    if (!termios_loaded)
        return;
    if (set)
        new_termios.c_lflag |= flag;
    else
        new_termios.c_lflag &= ~flag;
    tcsetattr(STDIN_FILENO, TCSANOW, &new_termios);
}

void echo_restore()
{
    if (termios_loaded)
        tcsetattr(STDIN_FILENO, TCSANOW, &original_termios);
}

void echo_on() { ChangeLocalMode(ECHO, true); }
void echo_off() { ChangeLocalMode(ECHO, false); }
void add_cr() { ChangeLocalMode(ECHOK, true); }
void rem_cr() { ChangeLocalMode(ECHOK, false); }

void AnsiClearDisplay()
{
    fputs("\x1b[2J", stdout);
}

void AnsiSaveCursorPosition()
{
    fputs("\x1b[s", stdout);
    fflush(stdout);
}

void AnsiRestoreCursorPosition()
{
    fputs("\x1b[u", stdout);
    fflush(stdout);
}

bool TerminalSize(int fd, int *height, int *width)
{
    winsize size;
    if (ioctl(fd, TIOCGWINSZ, &size) != 0 || size.ws_row == 0 || size.ws_col == 0)
        return false;
    *height = size.ws_row;
    *width = size.ws_col;
    return true;
}

static bool IsLineEnd(char c)
{
    return c == '\n' || c == '\r';
}

void removeStringTrailingNewline(char *str)
{
    if (str == nullptr)
        return;
    size_t n = 0;
    while (str[n] != '\0')
        ++n;
    if (n >= 1 && IsLineEnd(str[n - 1]))
        str[n - 1] = '\0';
    if (n >= 2 && IsLineEnd(str[n - 2]))
        str[n - 2] = '\0';
}

int getBit(int bit, int value)
{
    return static_cast<int>((static_cast<unsigned>(value) >> (bit & 31)) & 1u);
}

// AsciiUpper: the letters a to z upper-cased, every other code unchanged,
// whatever locale the program may have set.
static char AsciiUpper(char c)
{
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 0x20) : c;
}

bool Ascii2Hex(char *c)
{
    char upper = AsciiUpper(*c);
    if (upper >= '0' && upper <= '9') {
        *c = static_cast<char>(upper - 0x30);
        return true;
    }
    if (upper >= 'A' && upper <= 'F') {
        *c = static_cast<char>(upper - 0x37);
        return true;
    }
    return false;
}

// ReadKey: the next character of standard input, upper-cased; end of
// input narrows to 0xFF.
static char ReadKey()
{
    return AsciiUpper(static_cast<char>(getchar()));
}

// ApplyEditKey: applies the edit command key to *v, kept within mask
// (0xFF for a byte, 0xFFFF for a word); false when key is no edit command.
static bool ApplyEditKey(char key, unsigned *v, unsigned mask)
{
    char digit = key;
    switch (key) {
    case KEY_BACKSPACE: *v >>= 4; break;
    case '!': *v = ~*v; break;
    case '+': *v += 1; break;
    case '-': *v -= 1; break;
    case 'R':
        *v = mask == 0xFF ? Reflect8(static_cast<uint8_t>(*v))
                          : Reflect16(uint16_u{static_cast<uint16_t>(*v)});
        break;
    case 'Z': *v = 0; break;
    case '~': *v = ~(*v - 1); break;
    default:
        if (!Ascii2Hex(&digit))
            return false;
        *v = (*v << 4) | static_cast<unsigned>(digit);
    }
    *v &= mask;
    return true;
}

// HexEntry: edits *value in place on the console with digits hex digits;
// stores the result and returns the key that ended the entry.
static char HexEntry(unsigned *value, int digits, unsigned mask)
{
    unsigned v = *value;
    AnsiSaveCursorPosition();
    for (;;) {
        printf("%0*X", digits, v);
        fflush(stdout);
        char key = ReadKey();
        if (!ApplyEditKey(key, &v, mask)) {
            *value = v;
            return key;
        }
        AnsiRestoreCursorPosition();
    }
}

char in_b_k(uint8_t *data)
{
    unsigned v = *data;
    char key = HexEntry(&v, 2, 0xFF);
    *data = static_cast<uint8_t>(v);
    return key;
}

char in_hl_k(uint16_t *p_word)
{
    unsigned v = *p_word;
    char key = HexEntry(&v, 4, 0xFFFF);
    *p_word = static_cast<uint16_t>(v);
    return key;
}

char setbyte(uint8_t *data)
{
    // A 0xFF key may be a real byte from the keyboard; only the stream's
    // own state tells the end of input, after which every key is 0xFF.
    for (;;) {
        char key = in_b_k(data);
        if (key == 'Q' || key == KEY_RETURN || feof(stdin) || ferror(stdin))
            return key;
    }
}

uint16_t UIGetAsciiWord(uint16_t in, char *end)
{
    uint16_t w = in;
    char key = in_hl_k(&w);
    if (end != nullptr)
        *end = key;
    return key == KEY_RETURN ? w : in;
}
