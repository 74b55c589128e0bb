// stop: the end of a run on SIGINT, SIGTERM or SIGHUP, leaving nothing
// half done behind: no temporary file of a save, no line left raw.
#pragma once

// The one message of an interrupted run, on standard error.
constexpr char INTERRUPTED_MESSAGE[] =
    "Interrupted: the line is given back its settings; nothing was saved.\n";

// CatchStopSignals: from now on SIGINT, SIGTERM and SIGHUP remove the
// temporary file of a save under way, give the line back its settings,
// call restore when it is not null (it must be async-signal-safe), write
// INTERRUPTED_MESSAGE and end the process with status 128 + the signal.
void CatchStopSignals(void (*restore)());
