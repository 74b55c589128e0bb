#include "stop.h"

#include <csignal>
#include <cstring>
#include <initializer_list>
#include <unistd.h>

#include "progress.h"
#include "save.h"
#include "serial.h"

// What the handler does besides the common part, set once before it can run.
static void (*volatile Restore)();  // the front end's own part of the way out
static const char *Message;
static size_t MessageSize;
static int Status;

// Stop: the handler. Only async-signal-safe calls: unlink, tcsetattr,
// close, write and _exit.
extern "C" void Stop(int signal)
{
    SaveCancel();
    SerialGiveBack();
    if (Restore != nullptr)
        Restore();
    Progress_Clear();
    ssize_t ignored = write(STDERR_FILENO, Message, MessageSize);
    (void)ignored;
    _exit(Status != 0 ? Status : 128 + signal);
}

void CatchStopSignals(void (*restore)(), const char *message, int status)
{
    Restore = restore;
    Message = message;
    MessageSize = strlen(message);
    Status = status;
    struct sigaction action = {};
    action.sa_handler = Stop;
    sigfillset(&action.sa_mask);  // one stop at a time
    for (int signal : {SIGINT, SIGTERM, SIGHUP})
        sigaction(signal, &action, nullptr);
}
