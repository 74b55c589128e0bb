// options: quorvane's command line, read into the operation it chooses
// and the shared state (Autostart, Begin, SerialDevice, Verbose_Flag).
#pragma once

// The operation the options chose: one per run, the last -r or -w given.
enum Operation { OP_NONE = 0, OP_RECEIVE = 1, OP_SEND = 2 };

// ParseCmdLineOptions (the name quorvane and the menu share for it, as
// they share usage for the way out of a refusal): reads the options into
// the shared state and returns the operation they chose. The last argument
// is always the file name, and nothing may stand between the options and
// it. A refused command line does not return: one line on standard error
// says which argument is wrong and why, then usage writes the usage text
// and ends the run with status 1.
Operation ParseCmdLineOptions(int argc, char *argv[]);
