// menu_options: quorvane-menu's command line, read into the shared state
// (Autostart, Batch_Mode, SerialDevice, Verbose_Flag) and Extension.
#pragma once

// Extension: the -e value, at most 15 characters; empty without -e.
// Choice W appends it to the names it writes.
extern char Extension[16];

// ParseCmdLineOptions (the name quorvane and the menu share for it, as
// they share usage for the way out of a refusal): reads the options. The
// last argument is reserved for a file name the menu does not use, and
// nothing may stand between the options and it. Returns the line the last -d has to tell under the
// first menu (the path a long one was resolved to), or null when nothing
// needs saying. Called before curses starts, so that a refusal stays
// readable: a -d path that cannot be used stops the run with its reason;
// any other refused command line gets one line on standard error that
// says which argument is wrong and why, then usage writes the usage text
// and ends the run with status 1.
const char *ParseCmdLineOptions(int argc, char *argv[]);
