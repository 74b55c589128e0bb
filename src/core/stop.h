// stop: the end of a run on SIGINT, SIGTERM or SIGHUP, leaving nothing
// half done behind: no temporary file of a save, no line left raw, no
// lock file of the port, no status line under the message. Also the waits
// that SIGINT cancels instead of ending the run.
#pragma once

#include <csignal>
#include <cstddef>

// The message of an interrupted transfer, on standard error.
inline constexpr char INTERRUPTED_MESSAGE[] =
    "Interrupted: the line is given back its settings; nothing was saved.\n";

// CatchStopSignals: from now on SIGINT during a guarded transfer cancels
// it (serial), and SIGINT, SIGTERM and SIGHUP otherwise remove the
// temporary file of a save under way, give the line back its settings,
// call restore when it is not null (it must be async-signal-safe), write
// message on standard error and end the process with status, or with 128
// + the signal when status is 0. With the default message, a save that
// has passed its commit point is named instead: "Interrupted: NAME was
// saved; the line is given back its settings.", and a send under way says
// what the line carried: "Stopped after 3 of 4 records (768 of 1,000
// bytes) sent: the device holds an unfinished load; the line is given
// back its settings."
void CatchStopSignals(void (*restore)(), const char *message = INTERRUPTED_MESSAGE,
                      int status = 0);
// InterruptCancels: while flag is not null, SIGINT that no guarded
// transfer takes does not end the run but sets *flag, for a wait the user
// may give up (AwaitOrCancel); null gives SIGINT its stop back.
void InterruptCancels(volatile sig_atomic_t *flag);
// WriteText: size bytes of text on standard error, async-signal-safe, for
// the stop's message and for a restore that has something to tell.
void WriteText(const char *text, size_t size);
