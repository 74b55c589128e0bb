#include "progress.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

#include "tape_frame.h"
#include "utils.h"

constexpr long REDRAW_MS = 250;            // the shortest time between two redraws
constexpr unsigned CALLS_PER_CLOCK = 8;    // received bytes between two looks at the clock
constexpr size_t CLOCK_SIZE = 32;          // room for any time Clock writes

enum Transfer { NO_TRANSFER, SEND, RECEIVE, OWN };

static bool Active;          // a transfer is under way and standard error is a terminal
static volatile sig_atomic_t Shown;  // the status line is on the screen
static bool FlushMarks;      // the record marks go to a terminal no status line shares
static Transfer Summarised;  // the transfer on a terminal whose summary is still to come
static size_t TotalBytes;    // bytes of the send, or of the receive once LengthKnown
static bool LengthKnown;     // the receive's length field is in
static size_t Received;      // data bytes of the receive so far
static long StartMs;         // the transfer's start on the monotonic clock
static long DrawnMs;         // the last redraw
static unsigned Calls;       // Progress_Received calls since the last look at the clock

// RecordSpan: where a record of the send lies in its stream, and the pause
// the writer makes before its checksum.
struct RecordSpan {
    size_t dataAt;  // the stream offset of its first data byte
    size_t count;   // its data bytes
    size_t endAt;   // the offset after its checksum
    long pauseMs;   // 0 for the last record
};

// The send as the line carries it.
static std::vector<RecordSpan> Spans;       // its records, in order
static size_t StreamTotal;                  // its stream bytes
static int SendLine = -1;                   // its line, asked what it still holds
static long FirstByteMs;                    // when its first byte was handed to the line
static std::atomic<size_t> Written;         // stream bytes handed to the line so far
static std::atomic<bool> LineOver;          // the line carries no more of it
static std::atomic<size_t> Carried;         // once LineOver: the stream bytes the line carried
static std::atomic<unsigned> PausesBegun;   // record pauses begun
static std::atomic<long> PauseEndMs;        // the end of the pause under way; 0 between pauses
static volatile sig_atomic_t Sending;       // from Progress_SendStart to Progress_SendDone

// The ticker: a thread of its own that draws the send's line again at
// every new second of its elapsed time while the writer waits through a
// record pause or for the line to drain. It takes no signal (they are the
// main thread's), and a stop that takes the line off hushes it first
// (Progress_Clear), so that nothing it draws comes after the stop's message.
static std::thread Ticker;
static std::mutex TickerLock;
static std::condition_variable TickerWake;
static bool TickerStop;                   // under TickerLock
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

// Put: text at *at in out of size characters, as far as it goes; no
// library call, so that a signal handler may use it.
static void Put(const char *text, char *out, size_t size, size_t *at)
{
    for (; *text != '\0' && *at + 1 < size; text++)
        out[(*at)++] = *text;
    out[*at < size ? *at : size - 1] = '\0';
}

// PutGrouped: n at *at in out, with a comma between groups of three
// digits (2,500); async-signal-safe.
static void PutGrouped(size_t n, char *out, size_t size, size_t *at)
{
    char digits[24];
    int count = 0;
    do
        digits[count++] = static_cast<char>('0' + n % 10);
    while ((n /= 10) != 0);
    char grouped[32];
    size_t g = 0;
    for (int i = count - 1; i >= 0; i--) {
        grouped[g++] = digits[i];
        if (i > 0 && i % 3 == 0)
            grouped[g++] = ',';
    }
    grouped[g] = '\0';
    Put(grouped, out, size, at);
}

// Grouped: n with a comma between groups of three digits (2,500), in out
// of at least 32 characters.
static void Grouped(size_t n, char *out)
{
    size_t at = 0;
    PutGrouped(n, out, 32, &at);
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

// Span: the maker of the send's layout: each piece's place in the stream
// at *offset, and each record's span.
static void Span(const TapePiece &piece, void *offset)
{
    size_t &at = *static_cast<size_t *>(offset);
    if (piece.part != FRAME_RECORD) {
        at += piece.size;
        return;
    }
    const TapeRecord &record = piece.record;
    size_t dataAt = at + record.head.size();
    at = dataAt + record.count + 1;
    Spans.push_back({dataAt, record.count, at, Tape_PauseMs(record)});
}

// LineSent: stream bytes of the send that have left the line by now: those
// handed to it less those it still holds, and never more than its rate
// allows since the first byte, for a line that cannot tell (a
// pseudo-terminal says it holds none while its far end has not read them).
// Async-signal-safe.
static size_t LineSent(long now)
{
    if (LineOver)
        return Carried;
    size_t written = Written;
    int held = 0;
    if (ioctl(SendLine, TIOCOUTQ, &held) != 0 || held < 0)
        held = 0;
    size_t byLine = written - std::min(written, static_cast<size_t>(held));
    size_t byRate = static_cast<size_t>(std::max(0L, now - FirstByteMs)) * BYTES_PER_SECOND / 1000;
    return std::min(byLine, byRate);
}

// PayloadIn: the payload bytes among the first sent bytes of the stream.
static size_t PayloadIn(size_t sent)
{
    size_t payload = 0;
    for (const RecordSpan &span : Spans)
        if (sent > span.dataAt)
            payload += std::min(span.count, sent - span.dataAt);
    return payload;
}

// RecordsIn: the records whose last byte is among the first sent bytes.
static unsigned RecordsIn(size_t sent)
{
    unsigned records = 0;
    for (const RecordSpan &span : Spans)
        records += span.endAt <= sent;
    return records;
}

// LineMs: the time the line takes to carry bytes.
static long LineMs(size_t bytes)
{
    return static_cast<long>(bytes * 1000 / BYTES_PER_SECOND);
}

// LeftMs: the time from now until the line has carried the whole stream,
// sent bytes of it gone: what it holds, then each piece the writer has
// still to hand it after the pauses to come, each taken once the line is
// free of the one before.
static long LeftMs(long now, size_t sent)
{
    size_t at = Written;
    long lineFree = now + LineMs(at - std::min(at, sent));
    long writer = std::max(now, PauseEndMs.load());
    for (size_t i = PausesBegun; i < Spans.size(); i++) {
        if (Spans[i].pauseMs == 0)
            continue;
        size_t pauseAt = Spans[i].endAt - 1;  // the pause comes before the checksum
        lineFree = std::max(lineFree, writer) + LineMs(pauseAt - std::min(pauseAt, at));
        writer += Spans[i].pauseMs;
        at = std::max(at, pauseAt);
    }
    return std::max(lineFree, writer) + LineMs(StreamTotal - std::min(StreamTotal, at)) - now;
}

// DrawSend: the send's status line as the line stands now: the record it
// carries, the payload bytes that have left it, elapsed and left.
static void DrawSend()
{
    long now = NowMs();
    size_t sent = LineSent(now);
    unsigned records = static_cast<unsigned>(Spans.size());
    unsigned record = std::min(RecordsIn(sent) + 1, records);
    size_t payload = PayloadIn(sent);
    char elapsed[CLOCK_SIZE], left[CLOCK_SIZE], text[128];
    DrawnMs = now;
    Clock(static_cast<unsigned long>(now - StartMs) / 1000, elapsed, sizeof elapsed);
    Clock(static_cast<unsigned long>((LeftMs(now, sent) + 999) / 1000), left, sizeof left);
    snprintf(text, sizeof text,
             "Record %u of %u: %zu of %zu bytes sent (%zu%%), %s elapsed, %s left", record,
             records, payload, TotalBytes, payload * 100 / TotalBytes, elapsed, left);
    Draw(text);
}

void Progress_SendStart(const TapeStream &stream, int fd)
{
    Start(SEND);
    TotalBytes = stream.size;
    Spans.clear();
    StreamTotal = 0;
    Tape_LayOut(stream, Span, &StreamTotal);
    SendLine = fd;
    FirstByteMs = StartMs;
    Written = 0;
    LineOver = false;
    PausesBegun = 0;
    PauseEndMs = 0;
    Sending = true;
    FlushMarks = isatty(STDOUT_FILENO) && !(Active && SameTerminal(STDOUT_FILENO, STDERR_FILENO));
}

void Progress_Written(size_t bytes)
{
    Written += bytes;
}

// Tick: the ticker's loop until it is stopped: at each new second of the
// send's elapsed time its line again.
static void Tick()
{
    std::unique_lock<std::mutex> lock(TickerLock);
    unsigned long drawn = static_cast<unsigned long>(DrawnMs - StartMs) / 1000;
    for (;;) {
        long untilNextSecond = 1000 - (NowMs() - StartMs) % 1000 + 1;
        if (TickerWake.wait_for(lock, std::chrono::milliseconds(untilNextSecond),
                                [] { return TickerStop; }))
            return;
        unsigned long elapsed = static_cast<unsigned long>(NowMs() - StartMs) / 1000;
        if (elapsed == drawn)
            continue;
        drawn = elapsed;
        TickerDrawing = true;
        if (!Hushed)
            DrawSend();
        TickerDrawing = false;
    }
}

// StartTicker: the send's line now, then again every second by the ticker.
static void StartTicker()
{
    if (!Active)
        return;
    DrawSend();
    TickerStop = false;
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

// StopTicker: the ticker draws no more, once it is gone.
static void StopTicker()
{
    if (!Ticker.joinable())
        return;
    {
        std::lock_guard<std::mutex> lock(TickerLock);
        TickerStop = true;
    }
    TickerWake.notify_one();
    Ticker.join();
}

void Progress_PauseBegins(long milliseconds)
{
    PauseEndMs = NowMs() + milliseconds;
    PausesBegun++;
    StartTicker();
}

void Progress_PauseEnds()
{
    StopTicker();
    PauseEndMs = 0;
}

void Progress_Mark()
{
    putchar('.');
    if (FlushMarks)
        fflush(stdout);
}

void Progress_Draining()
{
    if (!Sending)
        return;  // a drain after no send of the writer's (the device's port)
    Active = isatty(STDERR_FILENO);
    StartTicker();
}

long Progress_LineLeftMs()
{
    long now = NowMs();
    return LeftMs(now, LineSent(now));
}

void Progress_LineEnds()
{
    if (!Sending || LineOver)
        return;
    Carried = LineSent(NowMs());
    LineOver = true;
}

void Progress_SendDone()
{
    if (!Sending)
        return;
    StopTicker();
    if (Summarised == SEND) {
        char bytes[32], elapsed[CLOCK_SIZE], text[128];
        Grouped(TotalBytes, bytes);
        Clock(static_cast<unsigned long>(NowMs() - StartMs) / 1000, elapsed, sizeof elapsed);
        snprintf(text, sizeof text, "Sent %s bytes in %s", bytes, elapsed);
        Summarise(text);
    }
    Summarised = NO_TRANSFER;
    Progress_End();
}

// PutRecords: "3 of 4 records", "1 of 1 record".
static void PutRecords(unsigned records, char *out, size_t size, size_t *at)
{
    PutGrouped(records, out, size, at);
    Put(" of ", out, size, at);
    PutGrouped(Spans.size(), out, size, at);
    Put(Spans.size() == 1 ? " record" : " records", out, size, at);
}

size_t Progress_SendCount(char *out, size_t size)
{
    size_t at = 0;
    size_t sent = LineSent(NowMs());
    PutRecords(RecordsIn(sent), out, size, &at);
    Put(" (", out, size, &at);
    PutGrouped(PayloadIn(sent), out, size, &at);
    Put(" of ", out, size, &at);
    PutGrouped(TotalBytes, out, size, &at);
    Put(" bytes) sent", out, size, &at);
    return at;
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
    DrawnMs = NowMs();
    Clock(static_cast<unsigned long>(DrawnMs - StartMs) / 1000, elapsed, sizeof elapsed);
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

size_t Progress_ReceiveCount(char *out, size_t size)
{
    int n = LengthKnown && Received <= TotalBytes
                ? snprintf(out, size, "%zu of %zu bytes received", Received, TotalBytes)
                : snprintf(out, size, "%zu bytes received", Received);
    return n > 0 ? std::min(static_cast<size_t>(n), size - 1) : 0;
}

void Progress_ReceiveDone(const char *outcome)
{
    if (Summarised == RECEIVE) {
        char bytes[32], elapsed[CLOCK_SIZE], text[224];
        Grouped(Received, bytes);
        Clock(static_cast<unsigned long>(NowMs() - StartMs) / 1000, elapsed, sizeof elapsed);
        snprintf(text, sizeof text, "Received %s bytes in %s%s", bytes, elapsed, outcome);
        Summarise(text);
    }
    Summarised = NO_TRANSFER;
}

bool Progress_Begin()
{
    Start(OWN);
    return Active;
}

unsigned long Progress_Elapsed()
{
    return static_cast<unsigned long>(NowMs() - StartMs) / 1000;
}

void Progress_Clock(unsigned long seconds, char *out, size_t size)
{
    Clock(seconds, out, size);
}

void Progress_Grouped(size_t n, char *out)
{
    Grouped(n, out);
}

bool Progress_Due()
{
    return Active && (!Shown || NowMs() - DrawnMs >= REDRAW_MS);
}

void Progress_Status(const char *text)
{
    if (!Active)
        return;
    DrawnMs = NowMs();
    Draw(text);
}

void Progress_Summary(const char *text)
{
    if (Summarised == OWN)
        Summarise(text);
    Summarised = NO_TRANSFER;
    Progress_End();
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

bool Progress_Sending()
{
    return Sending;
}

void Progress_End()
{
    StopTicker();
    Sending = false;
    Progress_Clear();
    Active = false;
    FlushMarks = false;
}
