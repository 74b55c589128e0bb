#include "progress.h"

#include <csignal>
#include <cstdio>
#include <ctime>
#include <sys/stat.h>
#include <unistd.h>

#include "tape.h"

constexpr long REDRAW_MS = 250;            // the shortest time between two redraws
constexpr unsigned CALLS_PER_CLOCK = 8;    // received bytes between two looks at the clock
constexpr size_t CLOCK_SIZE = 32;          // room for any time Clock writes

static bool Active;          // a transfer is under way and standard error is a terminal
static volatile sig_atomic_t Shown;  // the status line is on the screen
static bool FlushMarks;      // the record marks go to a terminal no status line shares
static size_t Length;        // bytes of the send
static unsigned Records;     // records of the send
static long StartMs;         // the transfer's start on the monotonic clock
static long DrawnMs;         // the last redraw
static unsigned Calls;       // Progress_Received calls since the last look at the clock

// NowMs: the monotonic clock in milliseconds.
static long NowMs()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000 + now.tv_nsec / 1000000;
}

// SameTerminal: the two descriptors lead to one terminal device.
static bool SameTerminal(int a, int b)
{
    struct stat sa, sb;
    return fstat(a, &sa) == 0 && fstat(b, &sb) == 0 && S_ISCHR(sa.st_mode) &&
           S_ISCHR(sb.st_mode) && sa.st_rdev == sb.st_rdev;
}

// Start: a transfer begins; the status line is drawn only on a terminal.
static void Start()
{
    Active = isatty(STDERR_FILENO);
    Shown = false;
    StartMs = DrawnMs = NowMs();
    Calls = 0;
}

// Clock: seconds as M:SS, or H:MM:SS from an hour on.
static void Clock(unsigned long seconds, char *out, size_t size)
{
    if (seconds >= 3600)
        snprintf(out, size, "%lu:%02lu:%02lu", seconds / 3600, seconds / 60 % 60, seconds % 60);
    else
        snprintf(out, size, "%lu:%02lu", seconds / 60, seconds % 60);
}

// Elapsed: the time since the transfer's start, as Clock writes it.
static void Elapsed(char *out, size_t size)
{
    DrawnMs = NowMs();
    Clock(static_cast<unsigned long>(DrawnMs - StartMs) / 1000, out, size);
}

// Draw: text as the status line, in place of the one shown before.
static void Draw(const char *text)
{
    char line[160];
    int n = snprintf(line, sizeof line, "\r%s\x1b[K", text);
    if (n > 0 && write(STDERR_FILENO, line, static_cast<size_t>(n)) == n)
        Shown = true;
}

void Progress_SendStart(size_t length)
{
    Start();
    Length = length;
    Records = static_cast<unsigned>((length + RECORD_SIZE - 1) / RECORD_SIZE);
    FlushMarks = isatty(STDOUT_FILENO) && !(Active && SameTerminal(STDOUT_FILENO, STDERR_FILENO));
}

void Progress_Record(unsigned record, size_t sent)
{
    if (!Active)
        return;
    char elapsed[CLOCK_SIZE], left[CLOCK_SIZE], text[128];
    Elapsed(elapsed, sizeof elapsed);
    Clock((Length - sent + BYTES_PER_SECOND - 1) / BYTES_PER_SECOND, left, sizeof left);
    snprintf(text, sizeof text, "Record %u of %u: %zu of %zu bytes sent (%zu%%), %s elapsed, %s left",
             record, Records, sent, Length, sent * 100 / Length, elapsed, left);
    Draw(text);
}

void Progress_Mark()
{
    putchar('.');
    if (FlushMarks)
        fflush(stdout);
}

void Progress_Draining()
{
    Active = isatty(STDERR_FILENO);
    if (!Active)
        return;
    char elapsed[CLOCK_SIZE], text[128];
    Elapsed(elapsed, sizeof elapsed);
    snprintf(text, sizeof text, "Waiting for the line to drain: %zu bytes sent, %s elapsed",
             Length, elapsed);
    Draw(text);
}

void Progress_ReceiveStart()
{
    Start();
    if (Active)
        Draw("Waiting for the device to play the tape (Ctrl-C cancels)");
}

void Progress_Received(size_t received)
{
    if (!Active)
        return;
    if (Shown) {
        if (++Calls < CALLS_PER_CLOCK)
            return;
        Calls = 0;
        if (NowMs() - DrawnMs < REDRAW_MS)
            return;
    }
    char elapsed[CLOCK_SIZE], text[128];
    Elapsed(elapsed, sizeof elapsed);
    snprintf(text, sizeof text, "Bytes received: %zu, %s elapsed (Ctrl-C cancels)", received,
             elapsed);
    Draw(text);
}

void Progress_Clear()
{
    if (Shown && write(STDERR_FILENO, "\r\x1b[K", 4) == 4)
        Shown = false;
}

void Progress_End()
{
    Progress_Clear();
    Active = false;
    FlushMarks = false;
}
