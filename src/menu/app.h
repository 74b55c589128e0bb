// app: the menu program's front end. Reads its options, prepares the
// shared state and runs a single-key menu over the tape writer and
// reader, the buffer editor and the serial line.
#pragma once

// app_init: reads the command line; a refused one ends in usage. Called
// before curses starts, so that the usage text stays readable.
void app_init(int argc, char *argv[]);
// app_main: prepares the shared state, opens the device of -d (a device
// that cannot be used is reported and none is open) and runs the menu,
// with a status line under it; never returns:
// the process ends with Q or at end of input (status 0), or in a fail-stop.
int app_main();
// app_end: releases the buffer and turns the console echo back on.
void app_end();
