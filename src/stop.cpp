#include "stop.h"

#include <csignal>
#include <initializer_list>
#include <unistd.h>

#include "progress.h"
#include "save.h"
#include "serial.h"

static void (*volatile Restore)();  // the front end's own part of the way out

// Stop: the handler. Only async-signal-safe calls: unlink, tcsetattr,
// close, write and _exit.
extern "C" void Stop(int signal)
{
    SaveCancel();
    SerialGiveBack();
    if (Restore != nullptr)
        Restore();
    Progress_Clear();
    ssize_t ignored = write(STDERR_FILENO, INTERRUPTED_MESSAGE, sizeof INTERRUPTED_MESSAGE - 1);
    (void)ignored;
    _exit(128 + signal);
}

void CatchStopSignals(void (*restore)())
{
    Restore = restore;
    struct sigaction action = {};
    action.sa_handler = Stop;
    sigfillset(&action.sa_mask);  // one stop at a time
    for (int signal : {SIGINT, SIGTERM, SIGHUP})
        sigaction(signal, &action, nullptr);
}
