#include "signals.h"

#include <cerrno>
#include <ctime>
#include <poll.h>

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

bool AwaitOrCancel(int fd, short events, volatile sig_atomic_t *cancelled)
{
    sigset_t interrupt, old;
    sigemptyset(&interrupt);
    sigaddset(&interrupt, SIGINT);
    sigprocmask(SIG_BLOCK, &interrupt, &old);
    pollfd ready = {fd, events, 0};
    while (!*cancelled && ppoll(&ready, 1, nullptr, &old) == -1 && errno == EINTR) {
    }
    sigprocmask(SIG_SETMASK, &old, nullptr);
    return !*cancelled;
}

timespec MonotonicIn(long ms)
{
    timespec at;
    clock_gettime(CLOCK_MONOTONIC, &at);
    at.tv_sec += ms / 1000;
    at.tv_nsec += ms % 1000 * 1000000L;
    if (at.tv_nsec >= 1000000000L) {
        at.tv_sec++;
        at.tv_nsec -= 1000000000L;
    }
    return at;
}

bool TimeLeftUntil(const timespec &until, timespec *left)
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    long long ns = (until.tv_sec - now.tv_sec) * 1000000000LL + (until.tv_nsec - now.tv_nsec);
    if (ns <= 0)
        return false;
    *left = {static_cast<time_t>(ns / 1000000000LL), static_cast<long>(ns % 1000000000LL)};
    return true;
}

// Continued: SIGCONT's handler during a pause. It does nothing: handled,
// SIGCONT ends the ppoll a stop broke into, which the kernel would
// otherwise restart with the time it had left, the stop not counted.
static void Continued(int) {}

bool PauseOrCancel(int fd, const timespec &until, volatile sig_atomic_t *cancelled)
{
    sigset_t interrupt, old;
    sigemptyset(&interrupt);
    sigaddset(&interrupt, SIGINT);
    sigprocmask(SIG_BLOCK, &interrupt, &old);
    struct sigaction continued = {}, before;
    continued.sa_handler = Continued;
    sigaction(SIGCONT, &continued, &before);
    // No event asked of the line: only its hang-up ends the wait early.
    pollfd line = {fd, 0, 0};
    timespec left;
    while (!*cancelled && TimeLeftUntil(until, &left) && ppoll(&line, 1, &left, &old) != 1) {
    }
    sigaction(SIGCONT, &before, nullptr);
    sigprocmask(SIG_SETMASK, &old, nullptr);
    return !*cancelled;
}
