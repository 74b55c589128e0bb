// The buffer editor as the user meets it: binary_ed under curses, any key
// sequence from the input arriving on the terminal (a pipe curses reads),
// its screen drawn to /dev/null, until the input ends (a key read fails,
// and the editor returns). Covers the key switch, the goto and search
// prompts and the drawing over the editor's logic; the buffer, tiled with
// the input, lies between guard bytes.
#include <curses.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "binedit.h"
#include "common.h"
#include "promise.h"

constexpr size_t GUARD = 64;
constexpr unsigned char FILL = 0xA5;
constexpr size_t MOST = 60000;  // keys that fit in a pipe at once

static uint8_t Block[GUARD + BUFFER_SIZE + GUARD];
static int Keys = -1;  // the descriptor curses reads keys from

// StartCurses: curses once for the process, on a terminal of 80 x 24.
// Ctrl-C raises SIGINT, which the menu answers by ending the program;
// ignored here, as the editor then goes on with the next key.
static void StartCurses()
{
    signal(SIGINT, SIG_IGN);
    int keys[2];
    PROMISE(pipe(keys) == 0);
    close(keys[1]);
    Keys = keys[0];
    setenv("LINES", "24", 1);
    setenv("COLUMNS", "80", 1);
    FILE *screen = fopen("/dev/null", "w");
    PROMISE(newterm("xterm", screen, fdopen(Keys, "r")) != nullptr);
}

// TypeAhead: the keys waiting on the terminal, then its end.
static void TypeAhead(const uint8_t *data, size_t size)
{
    int keys[2];
    PROMISE(pipe(keys) == 0);
    dup2(keys[0], Keys);
    close(keys[0]);
    PROMISE(write(keys[1], data, size) == static_cast<ssize_t>(size));
    close(keys[1]);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0 || size > MOST)
        return 0;
    if (Keys == -1)
        StartCurses();
    TypeAhead(data, size);
    memset(Block, FILL, sizeof Block);
    for (size_t at = 0; at < BUFFER_SIZE; at += size)
        memcpy(Block + GUARD + at, data, std::min(size, BUFFER_SIZE - at));
    Begin.w = static_cast<uint16_t>(data[0] << 8);
    Length.w = static_cast<uint16_t>(size * 16);
    binary_ed(Block + GUARD);
    PROMISE(Untouched(Block, GUARD, FILL));
    PROMISE(Untouched(Block + GUARD + BUFFER_SIZE, GUARD, FILL));
    return 0;
}
