// signals: the steps during which every signal waits, for a step that a
// stop's handler must find either not begun or finished (a save's commit,
// a line's restore, a port's lock file taken or removed), and the waits
// that SIGINT cancels.
#pragma once

#include <csignal>
#include <ctime>

// BlockAllSignals: every signal held back; the old mask, for
// RestoreSignals, after which a signal that came meanwhile is handled.
sigset_t BlockAllSignals();
void RestoreSignals(const sigset_t &old);
// AwaitOrCancel: waits until fd is ready for events or *cancelled is set,
// with SIGINT blocked but while waiting, so that no cancel slips in
// between the look at the flag and the wait; false when cancelled.
bool AwaitOrCancel(int fd, short events, volatile sig_atomic_t *cancelled);
// MonotonicIn: the monotonic clock's time ms milliseconds from now.
timespec MonotonicIn(long ms);
// TimeLeftUntil: the time from the monotonic clock's now until until,
// into *left; false when until has come.
bool TimeLeftUntil(const timespec &until, timespec *left);
// PauseOrCancel: waits on fd until the monotonic clock reaches until,
// however often a handled signal (a resize, a child's end, a continue
// after a stop) breaks into the wait, which goes on for the time left;
// it ends early when *cancelled is set (SIGINT blocked but while waiting,
// as for AwaitOrCancel) or the line hangs up. After a stop of the process
// that outlasted until, it is over at once. False when cancelled.
bool PauseOrCancel(int fd, const timespec &until, volatile sig_atomic_t *cancelled);
