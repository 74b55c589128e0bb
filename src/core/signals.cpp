/*
 * Swaps the signal mask around a critical step.
 */
#include "signals.h"

sigset_t BlockAllSignals()
{
    sigset_t all, old;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, &old);
    return old;
}

void RestoreSignals(const sigset_t &old)
{
    // Signals blocked beforehand stay blocked.
    sigprocmask(SIG_SETMASK, &old, nullptr);
}
