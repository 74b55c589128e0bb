// menu_console: the menu program's keyboard and line input on the console
// its entry point sets up (keys as typed, no echo, Return as CR).
// GetString, GetAnyKey and GetExtension are declared in common.h.
#pragma once

// GetKey: the next key from standard input, EOF at end of input; a key
// wait interrupted by a signal (a terminal resize) goes on waiting.
int GetKey();
// FlowControlOff: Ctrl-S and Ctrl-Q reach the program as keys: the
// console's output flow control is turned off, the rest of its mode kept.
void FlowControlOff();
