#include "progress.h"

#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <pthread.h>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>

#include "tape.h"
#include "utils.h"

constexpr long REDRAW_MS = 250;            // the shortest time between two redraws
constexpr unsigned CALLS_PER_CLOCK = 8;    // received bytes between two looks at the clock
constexpr size_t CLOCK_SIZE = 32;          // room for any time Clock writes

enum Transfer { NO_TRANSFER, SEND, RECEIVE };

static bool Active;          // a transfer is under way and standard error is a terminal
static volatile sig_atomic_t Shown;  // the status line is on the screen
static bool FlushMarks;      // the record marks go to a terminal no status line shares
static Transfer Summarised;  // the transfer on a terminal whose summary is still to come
static size_t TotalBytes;    // bytes of the send, or of the receive once LengthKnown
static bool LengthKnown;     // the receive's length field is in
static size_t Received;      // data bytes of the receive so far
static unsigned Records;     // records of the send
static long StartMs;         // the transfer's start on the monotonic clock
static long DrawnMs;         // the last redraw
static unsigned Calls;       // Progress_Received calls since the last look at the clock
// The send's line as Progress_Record last drew it: its record and bytes
// sent, and the elapsed and remaining seconds it showed.
static unsigned LastRecord;
static size_t LastSent;
static unsigned long RecordElapsed;
static unsigned long RecordLeft;

// The ticker: a thread of its own that draws the send's line again at
// every new second of its elapsed time while the writer sleeps through a
// record pause. It takes no signal (they are the main thread's), and a
// stop that takes the line off hushes it first (Progress_Clear), so that
// nothing it draws comes after the stop's message.
static std::thread Ticker;
static std::mutex TickerLock;
static std::condition_variable TickerWake;
static bool PauseOver;                    // under TickerLock
static std::atomic<bool> TickerDrawing;   // the ticker is writing a line
static std::atomic<bool> Hushed;          // the ticker draws no more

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

// Start: a transfer begins; the status line and the summary are drawn
// only on a terminal.
static void Start(Transfer transfer)
{
    Active = isatty(STDERR_FILENO);
    Summarised = Active ? transfer : NO_TRANSFER;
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

// Left: the time the line takes to carry remaining bytes, as Clock writes it.
static void Left(size_t remaining, char *out, size_t size)
{
    Clock((remaining + BYTES_PER_SECOND - 1) / BYTES_PER_SECOND, out, size);
}

// Grouped: n with a comma between groups of three digits (2,500), in out
// of at least 32 characters.
static void Grouped(size_t n, char *out)
{
    char digits[24];
    int count = snprintf(digits, sizeof digits, "%zu", n);
    size_t at = 0;
    for (int i = 0; i < count; i++) {
        if (i > 0 && (count - i) % 3 == 0)
            out[at++] = ',';
        out[at++] = digits[i];
    }
    out[at] = '\0';
}

// Elapsed: the time since the transfer's start, as Clock writes it.
static void Elapsed(char *out, size_t size)
{
    DrawnMs = NowMs();
    Clock(static_cast<unsigned long>(DrawnMs - StartMs) / 1000, out, size);
}

// Draw: text as the status line, in place of the one shown before; cut
// to the terminal's width, so that it never wraps onto a line that the
// next redraw would leave behind.
static void Draw(const char *text)
{
    int height, width;
    if (TerminalSize(STDERR_FILENO, &height, &width))
        width--;  // the last column left free: a line that fills it wraps on some terminals
    else
        width = INT_MAX;
    char line[160];
    int n = snprintf(line, sizeof line, "\r%.*s\x1b[K", width, text);
    // Shown before the line goes out: a stop that comes between the two
    // must still take it off, and a clear with nothing drawn does no harm.
    Shown = true;
    if (n <= 0 || write(STDERR_FILENO, line, static_cast<size_t>(n)) != n)
        Shown = false;
}

// Summarise: text as the line that stays where the status line was, after
// what standard output holds.
static void Summarise(const char *text)
{
    fflush(stdout);
    char line[256];
    int n = snprintf(line, sizeof line, "\r%s\x1b[K\n", text);
    if (n > 0) {
        size_t size = n < static_cast<int>(sizeof line) ? static_cast<size_t>(n) : sizeof line - 1;
        if (write(STDERR_FILENO, line, size) == static_cast<ssize_t>(size))
            Shown = false;
    }
}

void Progress_SendStart(size_t length)
{
    Start(SEND);
    TotalBytes = length;
    Records = static_cast<unsigned>((length + RECORD_SIZE - 1) / RECORD_SIZE);
    FlushMarks = isatty(STDOUT_FILENO) && !(Active && SameTerminal(STDOUT_FILENO, STDERR_FILENO));
}

// DrawRecordLine: the send's line of the last record drawn, with the
// elapsed and remaining seconds given.
static void DrawRecordLine(unsigned long elapsed, unsigned long left)
{
    char elapsedText[CLOCK_SIZE], leftText[CLOCK_SIZE], text[128];
    Clock(elapsed, elapsedText, sizeof elapsedText);
    Clock(left, leftText, sizeof leftText);
    snprintf(text, sizeof text,
             "Record %u of %u: %zu of %zu bytes sent (%zu%%), %s elapsed, %s left", LastRecord,
             Records, LastSent, TotalBytes, LastSent * 100 / TotalBytes, elapsedText, leftText);
    Draw(text);
}

void Progress_Record(unsigned record, size_t sent)
{
    if (!Active)
        return;
    LastRecord = record;
    LastSent = sent;
    DrawnMs = NowMs();
    RecordElapsed = static_cast<unsigned long>(DrawnMs - StartMs) / 1000;
    RecordLeft = (TotalBytes - sent + BYTES_PER_SECOND - 1) / BYTES_PER_SECOND;
    DrawRecordLine(RecordElapsed, RecordLeft);
}

// Tick: the ticker's loop until the pause is over: at each new second of
// the send's elapsed time the record line again, its time left counted
// down by the seconds gone since Progress_Record drew it.
static void Tick()
{
    std::unique_lock<std::mutex> lock(TickerLock);
    unsigned long drawn = RecordElapsed;
    for (;;) {
        long untilNextSecond = 1000 - (NowMs() - StartMs) % 1000 + 1;
        if (TickerWake.wait_for(lock, std::chrono::milliseconds(untilNextSecond),
                                [] { return PauseOver; }))
            return;
        unsigned long elapsed = static_cast<unsigned long>(NowMs() - StartMs) / 1000;
        if (elapsed == drawn)
            continue;
        drawn = elapsed;
        unsigned long gone = elapsed - RecordElapsed;
        TickerDrawing = true;
        if (!Hushed)
            DrawRecordLine(elapsed, RecordLeft > gone ? RecordLeft - gone : 0);
        TickerDrawing = false;
    }
}

void Progress_PauseBegins()
{
    if (!Active)
        return;
    PauseOver = false;
    Hushed = false;
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &old);  // the ticker starts with every signal blocked
    try {
        Ticker = std::thread(Tick);
    } catch (const std::system_error &) {
        // no thread to be had: the line waits for the next record
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

void Progress_PauseEnds()
{
    if (!Ticker.joinable())
        return;
    {
        std::lock_guard<std::mutex> lock(TickerLock);
        PauseOver = true;
    }
    TickerWake.notify_one();
    Ticker.join();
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
             TotalBytes, elapsed);
    Draw(text);
}

void Progress_SendDone()
{
    if (Summarised == SEND) {
        char bytes[32], elapsed[CLOCK_SIZE], text[128];
        Grouped(TotalBytes, bytes);
        Elapsed(elapsed, sizeof elapsed);
        snprintf(text, sizeof text, "Sent %s bytes in %s", bytes, elapsed);
        Summarise(text);
    }
    Summarised = NO_TRANSFER;
    Progress_End();
}

void Progress_ReceiveStart()
{
    Start(RECEIVE);
    LengthKnown = false;
    Received = 0;
    if (Active)
        Draw("Waiting for the device to play the tape (Ctrl-C cancels)");
}

void Progress_StreamBegins()
{
    Progress_Clear();
    StartMs = DrawnMs = NowMs();
}

void Progress_ReceiveLength(size_t length)
{
    TotalBytes = length;
    LengthKnown = true;
}

void Progress_Received(size_t received)
{
    Received = received;
    if (!Active)
        return;
    if (Shown) {
        if (++Calls < CALLS_PER_CLOCK)
            return;
        Calls = 0;
        if (NowMs() - DrawnMs < REDRAW_MS)
            return;
    }
    char elapsed[CLOCK_SIZE], left[CLOCK_SIZE], text[128];
    Elapsed(elapsed, sizeof elapsed);
    // A stream longer than its length field says has no share to show.
    if (LengthKnown && received <= TotalBytes) {
        Left(TotalBytes - received, left, sizeof left);
        snprintf(text, sizeof text,
                 "%zu of %zu bytes received (%zu%%), %s elapsed, %s left (Ctrl-C cancels)",
                 received, TotalBytes, received * 100 / TotalBytes, elapsed, left);
    } else {
        snprintf(text, sizeof text, "Bytes received: %zu, %s elapsed (Ctrl-C cancels)", received,
                 elapsed);
    }
    Draw(text);
}

void Progress_ReceiveDone(const char *outcome)
{
    if (Summarised == RECEIVE) {
        char bytes[32], elapsed[CLOCK_SIZE], text[224];
        Grouped(Received, bytes);
        Elapsed(elapsed, sizeof elapsed);
        snprintf(text, sizeof text, "Received %s bytes in %s%s", bytes, elapsed, outcome);
        Summarise(text);
    }
    Summarised = NO_TRANSFER;
}

void Progress_Clear()
{
    // A ticker drawing now finishes its line first; it draws none after.
    Hushed = true;
    while (TickerDrawing) {
    }
    if (Shown && write(STDERR_FILENO, "\r\x1b[K", 4) == 4)
        Shown = false;
}

void Progress_End()
{
    Progress_Clear();
    Active = false;
    FlushMarks = false;
}
