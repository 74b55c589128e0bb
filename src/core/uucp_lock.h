// uucp_lock: the lock files terminal programs (minicom and its like) keep
// for serial ports, by the UUCP convention: /run/lock/LCK..NAME (/var/lock
// leads there), NAME the file name of the device, holding the holder's
// process id as text (ten characters right-aligned and a newline) or, from
// older programs, as a binary int. A lock whose process is gone is stale
// and does not count. The folder is one everyone may write in, so a lock
// file counts only when root owns it or the user whose live process it
// names: any other could be a fake, and is said and passed over
// ("ignoring /run/lock/LCK..ttyUSB0: it names process 1 but belongs to
// user x"). One port at a time, as the serial module holds one.
#pragma once

#include <string>

// UucpLock_Take: false after saying so on standard error when a lock file
// that counts keeps this process off device: one of a live process (named
// by its id), or one of root's that names no process, cannot be read or
// is no regular file (never opened then). Otherwise true, and this
// process's own lock file is put there, in place of a stale one, until
// UucpLock_Release; where none can be written that is said, once in a
// process ("no UUCP lock written: /run/lock not writable").
bool UucpLock_Take(const char *device);
// UucpLock_NotesInto: from now on the notes of a take that does not keep
// the process off (a lock file passed over, none written) go into notes,
// a line each, in place of standard error: for a caller whose screen
// would draw over them. Null: standard error again.
void UucpLock_NotesInto(std::string *notes);
// UucpLock_Release: removes the lock file UucpLock_Take put there, if
// any. Runs at exit too, and is async-signal-safe, for the way out
// through a signal.
void UucpLock_Release();
