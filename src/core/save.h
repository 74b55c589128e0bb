// save: names that arrive from the line made safe to show and to use, and
// the atomic save of a payload, shared by every program that keeps what
// the device sent.
//
// A name from the line is data: it is never printed raw (it could steer
// the terminal) and never used as a path as it stands (it could reach
// outside the working directory or replace a hidden file).
#pragma once

#include <cstddef>

// Results of SaveFile.
enum SaveResult {
    SAVE_OK = 0,
    SAVE_CANNOT_CREATE = 1,  // no temporary file could be made; nothing reported, errno set
    SAVE_FAILED = 2,         // a later step failed; reported, nothing left behind
};

// ShownName: received as text fit for a terminal: every byte below 0x20,
// 0x7F and every byte of 0x80 or above as \xHH (two lower-case digits),
// the rest as it is. out has size bytes (4 per byte of received and the
// terminator always fit); a longer result is cut.
void ShownName(const char *received, char *out, size_t size);

// SafeFileName: the plain name a received file is saved under, in the
// working directory: the last path component of received, each byte that
// ShownName escapes replaced by '_', a leading '.' replaced by '_'. Empty
// when nothing usable is left ("", ".", ".." or a trailing '/'). At most
// size - 1 characters are kept.
void SafeFileName(const char *received, char *name, size_t size);

// SaveFile: writes size bytes of data to name in the working directory so
// that name holds either its old content or all of the new one, never a
// part: a temporary file beside it (created exclusively, never through a
// link), flushed to disk, closed, then renamed over name. A symbolic link
// called name is replaced, never followed. A replaced file keeps its
// mode; a new one gets the mode the umask gives. A directory part of name
// (one the program chose or the user typed, never one from the line)
// holds the temporary file too, and the link rule applies to the last
// component. An existing FIFO or device node is not replaced but written
// into, as cp does (a FIFO nobody reads fails at once); a socket is
// refused; a directory stays. The rename, or the close of a node written
// into, is the commit point that SaveCommitted tells of.
// SAVE_CANNOT_CREATE: nothing was made (the caller may ask for another
// name). SAVE_FAILED: the system error report has been written, the
// temporary file removed, and an existing regular file is untouched.
SaveResult SaveFile(const char *name, const void *data, size_t size);

// SaveAsNew: writes size bytes of data to a new file named base in the
// working directory, or base.1, base.2 and so on while that name exists:
// never over an existing name, and all or nothing as SaveFile. The name
// used goes into chosen (chosenSize bytes) and becomes SaveCommitted's.
// False, with errno set and nothing left behind, when no file was made;
// nothing is reported. Async-signal-safe, for a way out through a signal.
bool SaveAsNew(const char *base, const void *data, size_t size, char *chosen, size_t chosenSize);
// The names SaveAsNew tries at most: base and base.1 to base.999.
constexpr unsigned SAVE_AS_NEW_TRIES = 1000;

// SaveCommitted: the name, as ShownName gives it, of the last save that
// reached its commit point, or nullptr; from then on the file is saved
// whatever comes. Async-signal-safe, so that a stop says what was saved.
const char *SaveCommitted();
// SaveForget: the caller has told the user of the last save; a later
// stop no longer names it.
void SaveForget();

// SaveCancel: removes the temporary file of a save under way, if any.
// Async-signal-safe, for a signal handler on its way out.
void SaveCancel();
