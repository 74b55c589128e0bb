// common: the shared state's declarations, its capacities, and the menu
// program's line input, which the editor uses.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>

#include "binary.h"

// Capacities, terminator included.
constexpr size_t FILENAME_SIZE = 80;       // GetFilename, the open prompt, received names
constexpr size_t SERIAL_DEVICE_SIZE = 20;  // SerialDevice
constexpr size_t BUFFER_SIZE = 0x10000;    // Buffer: the device's whole 64 KiB
// UseSerialDevice's line: two paths, each shown escaped (4 bytes a byte)
constexpr size_t SAID_SIZE = 2 * 4 * PATH_MAX + 128;

// Shared state, zero at process start. The front end (main or app) holds
// the first five; the tape module holds Begin, Length and Autostart.
extern char *Buffer;        // BUFFER_SIZE bytes from NoFailMalloc; the menu clears it
extern char Filename[];     // file to send: 80 bytes in quorvane, 260 in the menu
extern char SerialDevice[SERIAL_DEVICE_SIZE];  // empty until set
extern bool Batch_Mode;     // a file that cannot be opened ends the run
extern bool Verbose_Flag;   // print the verbose trace
extern uint16_u Begin;      // where received data go in Buffer
extern uint16_u Length;     // payload length
extern uint16_u Autostart;  // autostart address sent in the end record
// Line input of the menu program, defined beside its entry point.
// GetStringInto: shows prompt, reads one line into dest (size bytes with
// the terminator) without its line end; a longer line is cut. Ctrl-C
// gives the prompt up: false, with dest as it was.
bool GetStringInto(const char *prompt, char *dest, size_t size);
template <size_t N>
bool GetString(const char *prompt, char (&dest)[N]) { return GetStringInto(prompt, dest, N); }
// GetAnyKey: waits for one key; returns at end of input too.
void GetAnyKey();
// GetExtensionInto: stores arg into ext (size bytes), or stops when too long.
void GetExtensionInto(const char *arg, char *ext, size_t size);
template <size_t N>
void GetExtension(const char *arg, char (&ext)[N]) { GetExtensionInto(arg, ext, N); }
