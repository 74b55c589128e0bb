// app: the menu program's front end. Reads its options, prepares the
// shared state and runs a single-key menu over the tape writer and
// reader, the buffer editor and the serial line.
#pragma once

// app_init: reads the command line; a refused one ends in usage. Called
// before curses starts, so that the usage text stays readable.
void app_init(int argc, char *argv[]);
// app_main: prepares the shared state, opens the device of -d (a device
// that cannot be used is reported and none is open) and runs the menu,
// with a status line under it, laid out for the terminal's size; never
// returns: the process ends with Q or at end of input (status 0), or in a
// fail-stop. Ctrl-C during C or D cancels only the transfer, while R
// waits for its file's data only the read, and at a prompt or a key wait
// goes back to the menu.
int app_main();
// app_end: releases the buffer and turns the console echo back on.
void app_end();

// What app_keep_unwritten did.
enum KeepResult { KEPT_NOTHING, KEPT_SAVED, KEEP_FAILED };
// app_keep_unwritten: when the buffer holds data never written (a stream
// D received, a byte E changed, since the last R or W), saves them all or
// nothing to quorvane-menu.save in the working directory, or to .1, .2 and
// so on, never over an existing file: what W would write, Length bytes
// from Begin, or the whole buffer when Length is 0 or reaches past its
// end. A record or a read cut short counts as cancelled. KEEP_FAILED:
// errno says why. Async-signal-safe, for the stop signals' handler; every
// other way out but Q (a fail-stop, the end of input) calls it itself.
KeepResult app_keep_unwritten();
