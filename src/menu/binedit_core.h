// binedit_core: the editing logic of the buffer editor, apart from the
// screen: cursor and view, hexadecimal and ASCII entry, the undo history,
// goto and search. One editing session at a time; its state is held here.
//
// Addresses run 0000..FFFF over the BUFFER_SIZE bytes, 16, 8 or 4 to a
// row, as the screen has room for. Every
// move ends a half-typed byte and clamps at 0000 and FFFF. Moves scroll
// the view just enough to keep the cursor on screen; jumps (goto, search,
// undo) to a row off screen show that row on top.
#pragma once

#include <cstdint>
#include <vector>

enum class EditMode { Hex, Ascii };

// edit_start: begins a session on buffer (BUFFER_SIZE bytes): cursor on
// 0000, hex mode, empty history; keeps a copy to tell the changed bytes.
void edit_start(uint8_t *buffer);
// edit_end: frees the history and the copy.
void edit_end();

// byte_at: the current value of the byte at address.
uint8_t byte_at(uint16_t address);
// cursor_address: the address of the byte under the cursor.
uint16_t cursor_address();
// edit_mode: the current entry mode.
EditMode edit_mode();
// nibble_pending: true after the high digit of a byte has been typed.
bool nibble_pending();
// view_top: the address of the first row on screen.
uint16_t view_top();
// set_view_rows: the number of rows on screen (at least 1 is used);
// scrolls to keep the cursor in view.
void set_view_rows(int rows);
// set_row_bytes: the bytes a row shows, 16, 8 or 4 (16 until set; any
// other value is taken as the next of those below it, 4 at the least);
// the view keeps the cursor's row on screen.
void set_row_bytes(int bytes);
// row_bytes: the bytes a row shows.
int row_bytes();
// byte_changed: true when the byte differs from its value at edit_start.
bool byte_changed(uint16_t address);
// in_region: true when address lies in begin..begin+length, end excluded,
// the end cut at the buffer's end.
bool in_region(uint16_t address, uint16_t begin, uint16_t length);

// Moves by a byte, a row, a screen of rows, or to the row's ends.
void move_right();
void move_left();
void move_down();
void move_up();
void page_down();
void page_up();
void move_row_start();
void move_row_end();
// jump_to: puts the cursor on address.
void jump_to(uint16_t address);

// type_key: in hex mode a hex digit sets the high, then the low half of
// the byte and then moves on; in ASCII mode a printable character sets
// the byte and moves on. Returns false, changing nothing, for other keys.
bool type_key(int key);
// toggle_mode: switches between hex and ASCII mode.
void toggle_mode();
// undo_change: gives the last changed byte its value back and puts the
// cursor on it; false when every change is undone.
bool undo_change();

// parse_address: reads a hexadecimal number, blanks around it allowed, a
// value beyond FFFF clamped to FFFF; false for empty or other input.
bool parse_address(const char *text, uint16_t *address);
// parse_pattern: reads hex bytes, digit pairs optionally apart by blanks
// ("3C 00"), or a text in double quotes ("\"HELLO\""); false for empty,
// malformed or unterminated input.
bool parse_pattern(const char *text, std::vector<uint8_t> *pattern);
// find_next: moves the cursor to the next match of pattern after it,
// wrapping around to 0000 and on to the cursor itself; false when none.
bool find_next(const std::vector<uint8_t> &pattern);
