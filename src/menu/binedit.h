// binedit: the menu program's buffer editor, a full-screen hex editor of
// the transfer buffer drawn with curses; its editing logic is binedit_core.
//
// Curses must be started (initscr) before the call. For its own use the
// editor flushes standard output, then takes raw keys without echo, the
// keypad, a 25 ms escape delay, a blocking getch and a visible cursor.
// On return it gives them back: curses' keypad, delay, escape delay and
// cursor as they were, curses' input flags in cbreak and noecho, and the
// terminal settings exactly as found (savetty/resetty). It does not call
// endwin: it clears the screen through curses (clear, refresh) and leaves
// the cursor home, so text printed with printf afterwards starts on a
// blank screen and a following wrefresh(stdscr) finds nothing to redraw.
// Ctrl-C gives all of that back first, then raises SIGINT, as the key
// does outside the editor; the editor goes on if the signal is ignored.
#pragma once

#include <cstdint>

// binary_ed: lets the user edit the BUFFER_SIZE bytes of buffer in place,
// laid out for the terminal's size at every resize (16, 8 or 4 bytes a
// row, nothing edited on a screen too small for 4); returns on Escape, on
// Ctrl-C at its goto or search prompt, or when keyboard input has ended.
void binary_ed(uint8_t *buffer);
