#include "interrupt.h"

#include <cerrno>
#include <csignal>
#include <ctime>
#include <initializer_list>

#include "signals.h"

static volatile sig_atomic_t noted;  // the stop signal that came; 0: none
static bool deferred;
static sigset_t duringWaits;  // the signal mask inside a wait: the stop signals let in

extern "C" void NoteStop(int signal)
{
    noted = signal;
}

// Continued: SIGCONT's handler. It does nothing: handled, SIGCONT ends
// the wait a stop (Ctrl-Z) broke into, which the kernel would otherwise
// restart with the time it had left, the stop not counted; Wait then
// reads the clock again. Other calls it breaks into are restarted.
extern "C" void Continued(int) {}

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

// HandleContinue: SIGCONT handled from the first wait on.
static void HandleContinue()
{
    static bool handled;
    if (handled)
        return;
    struct sigaction continued = {};
    continued.sa_handler = Continued;
    continued.sa_flags = SA_RESTART;
    sigaction(SIGCONT, &continued, nullptr);
    handled = true;
}

// Wait: ppoll until until (null: for ever), with the stop signals let in
// while it waits, when deferred. Any other signal handled meanwhile breaks
// into the wait, which goes on for the time left: only a stop ends it early.
static int Wait(pollfd *fds, nfds_t count, const timespec *until)
{
    HandleContinue();
    for (;;) {
        timespec left = {0, 0};
        if (noted != 0 || (until != nullptr && !TimeLeftUntil(*until, &left)))
            break;
        int ready = ppoll(fds, count, until != nullptr ? &left : nullptr,
                          deferred ? &duringWaits : nullptr);
        if (ready != -1 || errno != EINTR)
            return ready;
    }
    for (nfds_t i = 0; i < count; i++)
        fds[i].revents = 0;
    return 0;
}

int Interrupt_Poll(pollfd *fds, nfds_t count, int timeoutMs)
{
    timespec until = MonotonicIn(timeoutMs);
    return Wait(fds, count, timeoutMs < 0 ? nullptr : &until);
}

void Interrupt_SleepUntil(const timespec &until)
{
    Wait(nullptr, 0, &until);
}
