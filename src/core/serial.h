// serial: the line to the device. Opens it raw at 300 baud, 8 data bits,
// no parity, no modem control and no flow control (a three-wire cable),
// moves single bytes with blocking calls, restores the earlier settings
// on close and on every way out of the process.
// One device at a time. A failed transfer is a fail-stop, but in a
// guarded transfer (SerialGuarded).
//
// One function no program calls stays as part of the core's set of calls
// for a program built on it, held to it by its tests: SerialPutStr, the
// string beside SerialPutChar's byte. RestoreSettings is one of that set
// too; SerialClose alone calls it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <termios.h>

// SerialInit: opens, locks and configures device; returns the descriptor,
// or -1 for an empty path or a line that could not be configured.
// Stops when the device is not a serial device, cannot be opened, or
// another program holds it: by its flock, by TIOCEXCL or by a UUCP lock
// file. The open line is held with flock, TIOCEXCL (the kernel refuses
// any later open but root's) and, where the lock folder may be written, a
// UUCP lock file of this process's own.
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
// by the line's word and by its rate (progress), the status line of a
// terminal counting on, and ends a send there with its summary.
void SerialDrain(int fd);
// SerialPause: waits milliseconds on the monotonic clock, the whole time
// whatever signal is handled meanwhile (PauseOrCancel); in a guarded
// transfer a cancel ends it, and the transfer with it. A line that hung up
// ends it at once: its next transfer fails.
void SerialPause(long milliseconds, int fd);
// SerialClose: restores the settings, lets go of TIOCEXCL, closes fd and
// removes the UUCP lock file, with every signal held back until all is
// done, so that a stop never finds the line half given back.
void SerialClose(int fd);
// SerialKeepSettings: puts fd's settings for a transfer back where another
// program has changed them (line-by-line input, echo, CR read as NL, an
// end-of-file byte would cook what comes); true when it had to.
bool SerialKeepSettings(int fd);
// SerialGiveBack: gives the line SetBaud changed its earlier settings and
// closes it; nothing when none is open or it was lost; and removes the
// port's UUCP lock file this process put there, whatever became of the
// line. Runs at exit, so every refusal and fail-stop after SetBaud gives
// the line back, and is async-signal-safe, for a signal handler on its
// way out.
void SerialGiveBack();
// How a guarded transfer ended.
enum SerialEnd { SERIAL_DONE = 0, SERIAL_CANCELLED = 1, SERIAL_LOST = 2 };
// SerialGuarded: runs move as a guarded transfer, for a front end whose
// session outlives a transfer, and returns how it ended. Until move
// returns, the transfers end instead of stopping the process: a read or
// write that fails gives the line back and closes it (SERIAL_LOST); after
// SerialCancel the next transfer, or the one waiting, drops what is
// queued on the line and keeps it open and raw (SERIAL_CANCELLED).
//
// The rule of a guarded transfer: it ends by a C++ exception, thrown by
// the serial call that meets the cancel or the loss (SerialGetChar,
// SerialPutChar, SerialPutStr, SerialDrain) and caught here alone, never
// by a jump, so that every frame between unwinds and each object in them
// is destroyed. Hence:
// - all that move runs (the tape reader and writer, progress, the front
//   end's own steps) is exception-safe: what must be undone when a serial
//   call does not return is undone by a destructor, or by the caller once
//   SerialGuarded has returned, never by code after the serial call;
// - no frame between a serial call and this one is compiled from C, is a
//   callback of a C library (curses, qsort) or is noexcept;
// - nothing there catches the exception without throwing it on: it is no
//   std::exception, and a catch (...) must rethrow;
// - a signal handler never throws: SIGINT's only sets the flag
//   (SerialCancel), and the serial call turns it into the exception once
//   its wait has returned.
// Outside SerialGuarded (quorvane, the device) the same failures are the
// fail-stops they always were.
SerialEnd SerialGuarded(const std::function<void()> &move);
// SerialCancel: asks the guarded transfer under way to end; false when
// none is under way. Async-signal-safe, for SIGINT's handler.
bool SerialCancel();
// SerialLostReason: why the last guarded transfer lost the line: "hung
// up" when the line hung up (the end of input, or EIO), otherwise the
// system's error text.
const char *SerialLostReason();
// SerialMoved: the bytes the guarded transfer sent or received.
size_t SerialMoved();
// SerialPutStr: writes str in one call; stops when the write fails.
void SerialPutStr(const char *str, int fd);
// SerialPutChar: writes one byte; stops unless exactly one byte went out.
void SerialPutChar(uint8_t c, int fd);
// SerialGetChar: waits for one byte and returns it; stops at end of input
// or on a read error.
uint8_t SerialGetChar(int fd);
