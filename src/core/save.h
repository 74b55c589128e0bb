// save: names that arrive from the line made safe to use, and the atomic
// save of a payload, shared by every program that keeps what the device
// sent.
//
// A name from the line is data: it is never printed raw (it could steer
// the terminal: shown escapes it) and never used as a path as it stands
// (it could reach outside the working directory or replace a hidden file).
#pragma once

#include <cstddef>
#include <climits>
#include <fcntl.h>
#include <string>

// Results of SaveFile and SaveAsNew.
enum SaveResult {
    SAVE_OK = 0,
    SAVE_CANNOT_CREATE = 1,  // no temporary file could be made (SaveAsNew: or no name was
                             // free); nothing made, nothing reported, errno set
    SAVE_FAILED = 2,         // a later step failed; nothing left behind, errno set;
                             // SaveFile has reported it, SaveAsNew leaves that to its caller
};

// SafeFileName: the plain name a received file is saved under, in the
// working directory: the last path component of received, each byte that
// ShownName escapes replaced by '_', a leading '.' or '-' replaced by '_'
// (no hidden file, and nothing a command would take for an option). Empty
// when nothing usable is left ("", ".", ".." or a trailing '/'). At most
// size - 1 characters are kept.
void SafeFileName(const char *received, char *name, size_t size);

// RandomLetters: count random letters and digits at out, for a name no
// one can guess, from the kernel's random source, or from the clock where
// it has none yet. Async-signal-safe.
void RandomLetters(char *out, size_t count);

// SaveReadUmask: reads the umask once, as the program starts and before
// any signal handler that saves exists, for the mode of every new file.
// Until it is called a new file is the saving user's alone (0600).
void SaveReadUmask();

// SaveFile: writes size bytes of data to name (relative to the folder dir,
// the working directory by default) so that name holds either its old
// content or all of the new one, never a part: a temporary file beside it
// (created exclusively, never through a link), flushed to disk, closed,
// renamed over name, and the folder flushed after the rename. The folder
// of name (its directory part, one the program chose or the user typed,
// never one from the line) is opened once and every step works through it,
// so a folder swapped for a link meanwhile changes nothing. A symbolic
// link called name is replaced, never followed. A replaced regular file
// keeps its permission bits (never setuid, setgid or sticky) when the
// saving user owns it; any other file gets the mode the umask gives. An
// existing FIFO or device node is not replaced but written into, as cp
// does (a FIFO nobody reads fails at once), once the node opened is the
// one found, and only when the saving user owns it or its folder is not
// one everyone may write in with the sticky bit (/tmp), where anyone could
// have put it ("NAME is a FIFO of another user: nothing written"); a
// socket is refused; a directory stays. The rename, or the
// close of a node written into, is the commit point that SaveCommitted
// tells of.
// SAVE_CANNOT_CREATE: nothing was made (the caller may ask for another
// name). SAVE_FAILED: the report has been written on standard error and
// the temporary file removed; an existing regular file is untouched,
// unless only the folder's flush failed after the rename.
SaveResult SaveFile(const char *name, const void *data, size_t size, int dir = AT_FDCWD);

// NewName: the names SaveAsNew tries, in order: base + ext, then base +
// separator + n + ext for n = 1 up to tries - 1; tries 1 is exactly
// base + ext or nothing. The names lie in the folder dir (the working
// directory by default); a directory part of base holds the file, as for
// SaveFile.
struct NewName {
    const char *base;
    const char *separator;  // between base and the number
    const char *ext;        // after the number, "" for none
    unsigned tries;         // at least 1
    int dir = AT_FDCWD;
};

// SaveAsNew: writes size bytes of data to the first name of naming that
// does not exist, all or nothing as SaveFile, and never over an existing
// name of any kind (file, link, FIFO, node, directory), not even one made
// by another program while the data were written: the temporary file is
// linked to the new name, which fails if the name is there by then, and
// the folder is flushed after the link. A later save of the same naming
// in the same folder starts after the number this one took, so that a
// thousand saves of one name do not try every earlier name each. The new
// file gets the mode the umask gives. The name used goes into chosen
// (chosenSize bytes) and becomes SaveCommitted's; on a failure chosen
// holds the last name tried. Nothing is left behind on a failure and
// nothing is reported, errno says why: SAVE_CANNOT_CREATE when no
// temporary file could be made or every name tried exists (EEXIST) or is
// too long; SAVE_FAILED when writing the data, linking the name or
// flushing the folder failed. Async-signal-safe, for a way out through a
// signal.
SaveResult SaveAsNew(const NewName &naming, const void *data, size_t size, char *chosen,
                     size_t chosenSize);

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
