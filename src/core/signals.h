// signals: the steps during which every signal waits, for a step that a
// stop's handler must find either not begun or finished (a save's commit,
// a line's restore, a port's lock file taken or removed).
#pragma once

#include <csignal>

// BlockAllSignals: every signal held back; the old mask, for
// RestoreSignals, after which a signal that came meanwhile is handled.
sigset_t BlockAllSignals();
void RestoreSignals(const sigset_t &old);
