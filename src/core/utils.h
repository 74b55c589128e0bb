// utils: console services. Echo modes of standard input kept in one
// working copy of its settings, ANSI screen and cursor control, the
// terminal's size, string
// trimming, bit reading, hex digit conversion, and keyboard entry of hex
// bytes and words edited in place on the console.
//
// The hex entry reads keys one at a time from standard input, upper-cased;
// the program sets up the console to deliver each key as typed, Return as
// CR, without echo.
//
// Eight functions no program calls stay as part of the core's set of
// calls for a program built on it, held to it by their tests: echo_off,
// add_cr, rem_cr, AnsiClearDisplay, removeStringTrailingNewline, getBit,
// setbyte, and in_b_k (setbyte alone calls it). Four more of that set are
// called only inside this module: in_hl_k (by UIGetAsciiWord), and Ascii2Hex,
// AnsiSaveCursorPosition and AnsiRestoreCursorPosition (by the hex entry).
#pragma once

#include <cstdint>

// echo_init: saves the attributes of standard input and starts the
// working copy from them; applies nothing. Call it before the four below,
// which do nothing until it has read the attributes.
void echo_init();
// echo_restore: applies the attributes echo_init saved, leaving the
// working copy alone; async-signal-safe, for a signal handler.
void echo_restore();
// echo_on: sets ECHO in the working copy and applies the copy at once.
void echo_on();
// echo_off: clears ECHO in the working copy and applies the copy at once.
void echo_off();
// add_cr: sets ECHOK in the working copy and applies the copy at once.
void add_cr();
// rem_cr: clears ECHOK in the working copy and applies the copy at once.
void rem_cr();

// AnsiClearDisplay: writes the erase-display sequence; not flushed.
void AnsiClearDisplay();
// AnsiSaveCursorPosition: writes the save-cursor sequence and flushes.
void AnsiSaveCursorPosition();
// AnsiRestoreCursorPosition: writes the restore-cursor sequence and flushes.
void AnsiRestoreCursorPosition();

// TerminalSize: the rows (height) and columns (width) of the terminal fd
// leads to; false when it leads to none, or to one that does not know
// its size.
bool TerminalSize(int fd, int *height, int *width);

// removeStringTrailingNewline: cuts str at a CR or LF in either of its
// last two positions; a null str is ignored.
void removeStringTrailingNewline(char *str);
// getBit: bit number (bit modulo 32) of value, 0 or 1.
int getBit(int bit, int value);
// Ascii2Hex: turns the hex digit character at *c (either case) into its
// value 0..15 and returns true; returns false with *c unchanged otherwise.
bool Ascii2Hex(char *c);

// in_b_k: edits the byte at data shown as two hex digits; stores the value
// and returns the first key that is no edit command (0xFF at end of input).
char in_b_k(uint8_t *data);
// in_hl_k: the same for the word at p_word, shown as four hex digits.
char in_hl_k(uint16_t *p_word);
// setbyte: repeats in_b_k on data until it ends with 'Q' or CR and returns
// that key; at end of input returns 0xFF at once.
char setbyte(uint8_t *data);
// UIGetAsciiWord: edits a word starting as in; returns it when the entry
// ends with CR, otherwise in. The key that ended it goes to *end when
// end is given.
uint16_t UIGetAsciiWord(uint16_t in, char *end = nullptr);
