// menu_console: the menu program's keyboard and line input on the console
// its entry point sets up (keys as typed, no echo, Return as CR), the way
// Ctrl-C reaches it, and the terminal's resizes. GetString, GetAnyKey and
// GetExtension are declared in common.h.
#pragma once

#include <cstddef>
#include <string>

// Keys beside the bytes typed. An escape sequence is read whole and comes
// as one key: curses' code of the editing key it stands for (KEY_LEFT,
// KEY_RIGHT, KEY_HOME, KEY_END, KEY_DC) or NO_KEY; Escape alone, or with
// a key after it that starts no sequence, comes as ESCAPE_KEY, and
// KEY_RESIZE tells that the terminal was resized.
constexpr int NO_KEY = 0;
constexpr int CTRL_C = 0x03;
constexpr int ESCAPE_KEY = 0x1B;
// How long an Escape waits on a terminal for the rest of its sequence.
constexpr int ESCAPE_DELAY_MS = 25;

// KeyWait: while one lives, Ctrl-C typed at the console is the key CTRL_C
// rather than SIGINT. Made before a prompt or the menu shows, so that a
// Ctrl-C typed at it always arrives as a key; between key waits (a
// transfer, a file being opened) Ctrl-C stays SIGINT.
class KeyWait {
public:
    KeyWait();
    ~KeyWait();
    KeyWait(const KeyWait &) = delete;
    KeyWait &operator=(const KeyWait &) = delete;

private:
    int interrupt_;  // the console's interrupt character, put back at the end; -1: none to put back
};

// WatchResizes: from now on a resize of the terminal (SIGWINCH) ends the
// wait of GetKeyOrResize; the handler curses had is still called, so that
// the editor learns of it too.
void WatchResizes();
// GetKey: the next key from standard input, EOF at end of input; a resize
// goes on waiting.
int GetKey();
// GetKeyOrResize: the same, or KEY_RESIZE once the terminal was resized.
int GetKeyOrResize();
// StartsSequence: byte, right after an Escape, makes it an escape
// sequence (CSI or SS3); after any other, the Escape is a key of its own.
bool StartsSequence(int byte);
// ReadEscapeSequence: the key of the escape sequence whose byte after the
// Escape is first, its rest read through next (which returns EOF at end of
// input): Left, Right, Home, End or Delete; NO_KEY for any other sequence,
// read to its end; EOF when the input ends in it.
int ReadEscapeSequence(int first, int (*next)());

// LineEdit: a line being typed: its text, where the cursor stands in it,
// the first character shown, its room (terminator included) and whether a
// character was dropped for want of room.
struct LineEdit {
    std::string text;
    size_t cursor = 0;
    size_t first = 0;
    size_t size = 0;
    bool cut = false;
};
// EditLine: applies key to line: a printable byte goes in at the cursor,
// Backspace (0x7F or 0x08) takes out the character before it, Delete the
// one under it, Left, Right, Home and End move it; false, with nothing
// changed, for any other key.
bool EditLine(LineEdit *line, int key);
// ScrollLine: line->first set so that, with room columns shown from it,
// the cursor is on them and no column is left empty that text could fill.
void ScrollLine(LineEdit *line, size_t room);

// TooSmallLine: in one line of at most width columns, that the window is
// too small for what (the menu, the editor) and the size it needs.
std::string TooSmallLine(const char *what, int wide, int high, int width);

// FlowControlOff: Ctrl-S and Ctrl-Q reach the program as keys: the
// console's output flow control is turned off, the rest of its mode kept.
void FlowControlOff();
