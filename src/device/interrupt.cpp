/*
 * Turns SIGINT, SIGTERM and SIGHUP into a flag. Interrupt_Defer blocks them and installs the
 * handler; Wait hands ppoll a mask that admits them, so the handler runs during a wait. The flag
 * is never cleared: after the first signal, later waits return at once.
 */
#include "interrupt.h"

#include <cerrno>
#include <csignal>
#include <initializer_list>

static volatile sig_atomic_t noted;  // the stop signal that came; 0: none
static bool deferred;
static sigset_t duringWaits;  // the signal mask inside a wait: the stop signals let in

extern "C" void NoteStop(int signal)
{
    noted = signal;
}

void Interrupt_Defer()
{
    sigset_t stops;
    sigemptyset(&stops);
    for (int signal : {SIGINT, SIGTERM, SIGHUP})
        sigaddset(&stops, signal);
    // Blocking comes before the handlers are installed: a signal arriving in between stays pending
    // until a wait.
    sigprocmask(SIG_BLOCK, &stops, &duringWaits);
    sigdelset(&duringWaits, SIGINT);
    sigdelset(&duringWaits, SIGTERM);
    sigdelset(&duringWaits, SIGHUP);
    struct sigaction action = {};
    action.sa_handler = NoteStop;
    sigfillset(&action.sa_mask);
    for (int signal : {SIGINT, SIGTERM, SIGHUP})
        sigaction(signal, &action, nullptr);
    deferred = true;
}

int Interrupt_Signal()
{
    return noted;
}

// Wait: ppoll with the stop signals let in while it waits, when deferred.
static int Wait(pollfd *fds, nfds_t count, const timespec *timeout)
{
    // A signal taken in an earlier wait is no longer pending and could not wake this ppoll.
    if (noted != 0)
        return 0;
    int ready = ppoll(fds, count, timeout, deferred ? &duringWaits : nullptr);
    if (ready == -1 && errno == EINTR) {
        // A failed ppoll leaves revents as it was, so it is zeroed for callers that read it
        // without testing the result.
        for (nfds_t i = 0; i < count; i++)
            fds[i].revents = 0;
        return 0;
    }
    return ready;
}

int Interrupt_Poll(pollfd *fds, nfds_t count, int timeoutMs)
{
    timespec timeout = {timeoutMs / 1000, (timeoutMs % 1000) * 1000000L};
    return Wait(fds, count, timeoutMs < 0 ? nullptr : &timeout);
}

void Interrupt_SleepUntil(const timespec &until)
{
    for (;;) {
        timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        // The rest is computed anew each round, so a wait cut short by another signal just goes
        // on.
        long long left = (until.tv_sec - now.tv_sec) * 1000000000LL + (until.tv_nsec - now.tv_nsec);
        if (left <= 0 || noted != 0)
            return;
        timespec timeout = {static_cast<time_t>(left / 1000000000LL),
                            static_cast<long>(left % 1000000000LL)};
        Wait(nullptr, 0, &timeout);
    }
}
