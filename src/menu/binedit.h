// binedit: the menu program's buffer editor, a full-screen hex editor of
// the transfer buffer drawn with curses; its editing logic is binedit_core.
//
// Curses must be started (initscr) before the call. The editor takes the
// console in its own mode and gives it back in the menu's on return, both
// through menu_console (ConsoleEnterEditor, ConsoleLeaveEditor). It does
// not call endwin: it clears the screen through curses (clear, refresh)
// and leaves the cursor home, so text printed with printf afterwards
// starts on a blank screen and a following wrefresh(stdscr) finds nothing
// to redraw. Ctrl-C gives all of that back first, then raises SIGINT, as
// the key does outside the editor; the editor goes on if the signal is
// ignored.
#pragma once

#include <cstdint>

// binary_ed: lets the user edit the BUFFER_SIZE bytes of buffer in place,
// laid out for the terminal's size at every resize (16, 8 or 4 bytes a
// row, nothing edited on a screen too small for 4); returns on Escape, on
// Ctrl-C at its goto or search prompt, or when keyboard input has ended.
void binary_ed(uint8_t *buffer);
