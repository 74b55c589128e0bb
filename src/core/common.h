// common: the shared state, fail-stop wrappers, the open prompt, option
// value parsers, bounded name copying and the file size query.
//
// A fail-stop writes its report on standard error and ends the process
// with exit status 1; a function named NoFail... returns only on success.
//
// Four functions are here because the design names them, though no
// program calls them: NoFailOpenOutputFile, GetBin, GetDec and GetBoolean.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <sys/types.h>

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

// SystemErrorReport: writes the current error text on standard error, once
// as perror's prefix and once from perror itself.
void SystemErrorReport();

// The fail-stops: every end of a run that failed goes through one of these
// three, so that where the program can stop is one search for "Fail". The
// exit handlers run, so a line still open gets its settings back (serial).
// Fail: the message (a printf format) on standard error, exit status 1.
[[noreturn, gnu::format(printf, 1, 2)]] void Fail(const char *format, ...);
// FailWithReport: the system error report for errno, then as Fail.
[[noreturn, gnu::format(printf, 1, 2)]] void FailWithReport(const char *format, ...);
// FailReported: exit status 1 for a failure already reported.
[[noreturn]] void FailReported();

// OpenIO: opens the serial device read-write without making it the
// controlling terminal and without waiting for carrier; the descriptor it
// returns blocks. A path that is not a character device, or a character
// device the kernel does not count as a terminal (its class in sysfs is
// not tty; a pseudo-terminal's slave, which sysfs does not list, is known
// by its driver's name, pts, in /proc/devices), is refused before any lock
// file is made or any open, and one that is no terminal once open is
// closed again at once ("PATH is not a serial device."); a UUCP lock file
// of another live process keeps it shut (uucp_lock), and this process's
// own is taken. Returns -1 after reporting why not. When permission was
// denied, the report ends with the command that adds the user to the
// device's group where that group may read and write it and is one made
// for serial ports (dialout, uucp and their like, never tty); with who may
// open it (mode, owner, group) and the ways to get access else.
int OpenIO(const char *Flnm);
// NoFailOpenIO: the same, and stops where OpenIO returns -1.
int NoFailOpenIO(const char *Flnm);
// NoFailMalloc: returns size bytes, contents not set, or stops.
void *NoFailMalloc(size_t size);
// NoFailOpenInputFile: opens Flnm for reading; on failure stops (batch
// mode) or asks for another name, stored in Flnm (room for 80).
FILE *NoFailOpenInputFile(char *Flnm);
// The way a prompt for a name is answered: shows prompt, reads the answer
// into answer (size bytes with the terminator); false when the prompt was
// given up.
typedef bool (*AskName)(const char *prompt, char *answer, size_t size);
// OpenInputFileOrCancel: the same, but opened without waiting (a FIFO
// with no writer, a device without carrier): a descriptor that does not
// block, for a read the user may cancel; the answer is read by ask, and an
// empty or given up answer gives up: returns -1 with Flnm empty or as it
// was.
int OpenInputFileOrCancel(char *Flnm, AskName ask);
// NoFailOpenOutputFile: as NoFailOpenInputFile for writing, creating or
// emptying the file.
FILE *NoFailOpenOutputFile(char *Flnm);
// AskForOutputName: after no file named Flnm could be created (errno
// says why), the system error report and NoFailOpenOutputFile's prompt:
// stops (batch mode) or reads another name into Flnm (room for 80).
void AskForOutputName(char *Flnm);
// NoFailClose: closes file (null: nothing); a failed close is reported
// and returns false, the run goes on.
bool NoFailClose(FILE *file);

// NextOption: the option at argv[*Param], each an argument of two
// characters, a minus sign and a letter from valued (takes the next
// argument, stored in *value) or plain. Moves *Param past it. Returns the
// letter; 0 where the options end (no argument left, or one without a
// leading minus sign); -1 for an unknown letter, a longer argument, or an
// option or value that would stand as the last argument, which is always
// the file name.
int NextOption(int argc, char *argv[], int *Param, const char *valued, const char *plain,
               const char **value);

// SayRefused: the first line of a refused command line on standard
// error, "program: " and the reason (a printf format) naming the argument
// and what is wrong with it, shown escaped (ShownPath), cut after 1023
// bytes; the program's usage text follows it.
[[gnu::format(printf, 2, 3)]] void SayRefused(const char *program, const char *format, ...);
// SayOptionRefused: SayRefused with why NextOption, given the same
// valued and plain letters, returned -1 at argv[Param]: an unknown option,
// one of the arguments that stand only alone (alone, up to a null), or an
// option without the arguments it needs after it.
void SayOptionRefused(const char *program, char *argv[], int Param, const char *valued,
                      const char *plain, const char *const alone[]);

// OptionsEndAtTheFileName: true when nothing stands between the end of
// the options, at argv[Param], and the last argument, the file name.
// Otherwise names the first argument that does on standard error, for
// the caller's usage text to follow, and returns false.
bool OptionsEndAtTheFileName(int argc, char *argv[], int Param);

// ShownUserName, ShownGroupName: an account's name as every message shows
// it, escaped as paths are (a name may hold bytes that steer the
// terminal), or its number where the system has none.
std::string ShownUserName(uid_t uid);
std::string ShownGroupName(gid_t gid);

// RefuseBorrowedRights: ends with status 1, saying so, when the program
// runs with rights the user lacks (real and effective user or group
// differ: setuid or setgid), before it opens or reads anything: with them
// any file would be played out or any folder written, and the port is
// reached by its group instead.
void RefuseBorrowedRights();

// AnswerHelpOrVersion: when the only argument is --help or --version,
// prints help (or program and the version) on standard output and ends
// with status 0; any other command line returns untouched, to be read by
// the program's own rules.
void AnswerHelpOrVersion(int argc, char *argv[], const char *program, const char *help);

// ParseUnsigned: white space, then an unsigned number in base 10 or 16 (a
// 0x prefix allowed in 16) up to the first character that cannot go on
// with it, into *value. A minus sign, no digit, or a value beyond 32 bits
// is refused (false), so a typing error never turns into a wrapped address.
bool ParseUnsigned(const char *str, int base, uint32_t *value);
// Option value parsers: each returns the value or stops with its message.
int GetBin(const char *str);       // bit 0 of a decimal number
int GetDec(const char *str);       // a decimal number
int GetHex(const char *str);       // a hexadecimal number, 0x prefix optional
bool GetBoolean(const char *str);  // first character t or f, either case

// get_file_size_stat: the size of filename in bytes, or -1 after
// reporting "Error getting file stats".
long get_file_size_stat(const char *filename);
// GetFilename: copies src (at most 79 characters) to dest, or stops.
void GetFilename(char *dest, const char *src);
// UseSerialDevice: copies path into SerialDevice when it fits in its 19
// characters; a longer path (a stable name such as one under
// /dev/serial/by-id) is resolved (realpath), and the path it resolves to
// is used when that fits. Writes into said (size bytes) the one line to
// tell, without its line end: "using /dev/ttyUSB0 for PATH", or why the
// path cannot be used; empty when nothing needs saying. Returns false,
// with SerialDevice untouched, when the path cannot be used.
bool UseSerialDevice(const char *path, char *said, size_t size);
// SetSerialDevice: UseSerialDevice for a -d path: the line it has to tell
// goes to standard output, or, for a path that cannot be used, to
// standard error, and the run stops.
void SetSerialDevice(const char *path);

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
