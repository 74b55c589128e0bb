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
static const char *StopMessage;
static size_t StopMessageSize;
static int Status;
// The flag SIGINT sets in place of a stop, while a wait may be given up.
static volatile sig_atomic_t *volatile CancelFlag;

void WriteText(const char *text, size_t size)
{
    [[maybe_unused]] ssize_t ignored = write(STDERR_FILENO, text, size);
}

// TellWhatWasSent: the message of a stop during a send: how much of the
// stream the line carried.
static void TellWhatWasSent()
{
    static const char stopped[] = "Stopped after ";
    static const char rest[] =
        ": the device holds an unfinished load; the line is given back its settings.\n";
    char count[96];
    size_t size = Progress_SendCount(count, sizeof count);
    WriteText(stopped, sizeof stopped - 1);
    WriteText(count, size);
    WriteText(rest, sizeof rest - 1);
}

// TellWhatWasSaved: the message of the stop. A save past its commit point
// is there whatever the signal interrupted, so it is named, never hidden
// under "nothing was saved"; a send saves nothing, and says what went out.
static void TellWhatWasSaved()
{
    const char *saved = SaveCommitted();
    if (StopMessage == INTERRUPTED_MESSAGE && Progress_Sending()) {
        TellWhatWasSent();
        return;
    }
    if (saved == nullptr || StopMessage != INTERRUPTED_MESSAGE) {
        WriteText(StopMessage, StopMessageSize);
        return;
    }
    static const char interrupted[] = "Interrupted: ";
    static const char rest[] = " was saved; the line is given back its settings.\n";
    WriteText(interrupted, sizeof interrupted - 1);
    WriteText(saved, strlen(saved));
    WriteText(rest, sizeof rest - 1);
}

// Stop: the handler. Only async-signal-safe calls: unlink, tcsetattr,
// close, write and _exit.
extern "C" void Stop(int signal)
{
    if (signal == SIGINT && SerialCancel())
        return;  // Ctrl-C ends a guarded transfer, not the program
    if (signal == SIGINT && CancelFlag != nullptr) {
        *CancelFlag = true;  // nor a wait the user may give up
        return;
    }
    Progress_LineEnds();  // counted before the line is given back
    SaveCancel();
    SerialGiveBack();
    if (Restore != nullptr)
        Restore();
    Progress_Clear();
    TellWhatWasSaved();
    _exit(Status != 0 ? Status : 128 + signal);
}

void CatchStopSignals(void (*restore)(), const char *message, int status)
{
    Restore = restore;
    StopMessage = message;
    StopMessageSize = strlen(message);
    Status = status;
    struct sigaction action = {};
    action.sa_handler = Stop;
    sigfillset(&action.sa_mask);  // one stop at a time
    for (int signal : {SIGINT, SIGTERM, SIGHUP})
        sigaction(signal, &action, nullptr);
}

void InterruptCancels(volatile sig_atomic_t *flag)
{
    CancelFlag = flag;
}
