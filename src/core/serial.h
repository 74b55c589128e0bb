// serial: the line to the device. Opens it raw at 300 baud, 8 data bits,
// no parity, no modem control and no flow control (a three-wire cable),
// moves single bytes with blocking calls, restores the earlier settings
// on close and on every way out of the process.
// One device at a time. A failed transfer is a fail-stop.
#pragma once

#include <cstdint>
#include <termios.h>

// SerialInit: opens, locks and configures device; returns the descriptor,
// or -1 for an empty path or a line that could not be configured.
// Stops when the device cannot be opened or another program holds it.
int SerialInit(const char *device);
// SerialOpen: the same, with the same reports, but a device that cannot be
// opened or that another program holds gives -1 too: the caller goes on.
int SerialOpen(const char *device);
// SetBaud: raw mode at baud both ways, CLOCAL and CREAD set, no hardware
// or XON/XOFF flow control, the rest (the stop bits) as the port has it;
// earlier settings saved. Returns 0, or 1 after reporting a failed step
// and closing fd.
int SetBaud(speed_t baud, int fd);
// RestoreSettings: applies the settings SetBaud saved, at once.
void RestoreSettings(int fd);
// SerialDrain: waits until everything written to fd has left the line,
// saying so on the status line of a terminal, and ends a send there with
// its summary.
void SerialDrain(int fd);
// SerialClose: restores the settings and closes fd.
void SerialClose(int fd);
// SerialGiveBack: gives the line SetBaud changed its earlier settings and
// closes it; nothing when none is open or it was lost. Runs at exit, so
// every refusal and fail-stop after SetBaud gives the line back, and is
// async-signal-safe, for a signal handler on its way out.
void SerialGiveBack();
// SerialPutStr: writes str in one call; stops when the write fails.
void SerialPutStr(const char *str, int fd);
// SerialPutChar: writes one byte; stops unless exactly one byte went out.
void SerialPutChar(uint8_t c, int fd);
// SerialGetChar: waits for one byte and returns it; stops at end of input
// or on a read error.
uint8_t SerialGetChar(int fd);
