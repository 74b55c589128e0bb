// menu_console: the menu program's console: the modes it passes through
// and the moves between them, its keyboard and line input (keys as typed,
// no echo, Return as CR), the way Ctrl-C reaches it, and the terminal's
// resizes. GetString, GetAnyKey and GetExtension are declared in common.h.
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

// The console's modes. The program's console is in one of these at any
// time, and only this module moves it from one to another: no other file
// of the menu calls the console routines of utils (echo_init, echo_on,
// echo_restore) or sets a mode of the terminal or of curses.
//   the user's     as the program found it: before ConsoleStartMenu, and
//                  again once curses has ended (ConsoleEndCurses) or a
//                  stop signal's handler has given it back
//                  (ConsoleRestoreOnSignal)
//   the menu's     keys as typed, no echo, Return as CR, output lines
//                  ended as on any console, Ctrl-S and Ctrl-Q as keys;
//                  Ctrl-C is SIGINT, which cancels a transfer or a wait
//                  and otherwise ends the program. Each mode below ends
//                  back in it.
//   a key wait     the menu's, but Ctrl-C is the key CTRL_C (KeyWait): the
//                  menu's own wait for a choice, a key wait, the line
//                  prompts (GetStringInto) and B's hexadecimal fields
//   the editor's   raw keys, the keypad, a 25 ms escape delay, a blocking
//                  getch and a visible cursor (ConsoleEnterEditor and
//                  ConsoleLeaveEditor)

// ConsoleSaveUsers: the console as the user has it, kept for the way out;
// changes nothing. Called first, before any other mode.
void ConsoleSaveUsers();
// ConsoleStartMenu: curses started, on the normal screen rather than the
// alternate one, so that a message printed on the way out stays readable
// once it has ended; the screen cleared once, so that later refreshes of
// the untouched standard screen draw nothing over the printed menu; then
// the menu's mode. Curses ends on every way out through exit.
void ConsoleStartMenu();
// ConsoleEchoOn: the echo of the console the user had turned back on, as
// Q leaves it (curses ends after it, at exit).
void ConsoleEchoOn();
// ConsoleEndCurses: curses ended and the console the user's, so that a
// message printed now stays readable; nothing once it has ended.
void ConsoleEndCurses();
// ConsoleRestoreOnSignal: the user's console again, from a stop signal's
// handler, where curses cannot be ended: keypad and cursor back to
// normal, then the settings ConsoleSaveUsers kept. Async-signal-safe.
void ConsoleRestoreOnSignal();

// KeyWait: while one lives, the console is in a key wait: Ctrl-C typed at
// it is the key CTRL_C rather than SIGINT. Made before a prompt or the
// menu shows, so that a Ctrl-C typed at it always arrives as a key;
// between key waits (a transfer, a file being opened) Ctrl-C stays SIGINT.
class KeyWait {
public:
    KeyWait();
    ~KeyWait();
    KeyWait(const KeyWait &) = delete;
    KeyWait &operator=(const KeyWait &) = delete;

private:
    int interrupt_;  // the console's interrupt character, put back at the end; -1: none to put back
};

// ConsoleEnterEditor: the editor's mode, from the menu's: standard output
// flushed first (menu text still buffered must not land on the editor),
// curses' and the terminal's modes as they are kept for
// ConsoleLeaveEditor. Curses must have started.
void ConsoleEnterEditor();
// ConsoleLeaveEditor: back from the editor's mode: curses' keypad, delay,
// escape delay and cursor as ConsoleEnterEditor found them, its input
// flags in cbreak and noecho, and the terminal's settings exactly as they
// were.
void ConsoleLeaveEditor();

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
