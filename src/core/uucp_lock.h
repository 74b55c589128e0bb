// uucp_lock: the lock files terminal programs (minicom and its like) keep
// for serial ports, by the UUCP convention: /var/lock/LCK..NAME, NAME the
// file name of the device, holding the holder's process id as text (ten
// characters right-aligned and a newline) or, from older programs, as a
// binary int. A lock whose process is gone is stale and does not count.
// One port at a time, as the serial module holds one.
#pragma once

// UucpLock_Take: false after saying so on standard error when a lock file
// keeps this process off device: one of a live process (named by its id)
// or one that names no process. Otherwise true, and where the lock folder
// may be written this process's own lock file is put there, in place of
// a stale one, until UucpLock_Release.
bool UucpLock_Take(const char *device);
// UucpLock_Release: removes the lock file UucpLock_Take put there, if
// any. Runs at exit too, and is async-signal-safe, for the way out
// through a signal.
void UucpLock_Release();
