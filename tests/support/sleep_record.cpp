// The record-pause seam. A sender waits through a record pause, and for
// the last bytes to leave the line, with a ppoll of the line that asks for
// no event and has a time-out (PauseOrCancel); this seam takes the place
// of such a ppoll, and of nothing else, so that tests never wait out the
// pauses. The program's monotonic clock is the seam's: a pause returns at
// once and moves that clock on to the pause's end, as if it had lasted.
// A ppoll that goes on with a pause a signal broke into (the same end,
// asked again) is no new pause.
// Each new pause appends the seconds asked (to the tenth of a second, "8"
// for eight whole seconds), one line each, to the file named by
// QUORVANE_SLEEP_LOG when that is set.
// With QUORVANE_SLEEP_SCALE set to a factor above 0 it really sleeps the
// seconds asked times that factor (0.01: a 8 s pause lasts 80 ms), so
// that a benchmark can run a send with its pauses shortened, not removed.
// With QUORVANE_SLEEP_HOLD naming a file, every pause lasts, once logged,
// until that file exists, so that a test can watch the program during a
// pause for as long as it needs; a handled signal breaks into it, as it
// breaks into the program's wait (which then asks for the time left), once
// the pause is logged; the clock moves on only when the file is there.
// With QUORVANE_SLEEP_ADVANCES set to a number of seconds, every call
// moves the clock on by that many in place of the pause's own time, so
// that a test sees a long transfer's clock at once.
// Linked ahead of the C library, or loaded with LD_PRELOAD, it takes the
// place of the library's ppoll and clock_gettime.
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

constexpr long long NS = 1000000000LL;
constexpr long long SAME_PAUSE_NS = 50000000LL;  // two ends this close are one pause's

// The nanoseconds the pauses have moved the monotonic clock on so far.
static std::atomic<long long> Advanced;
// The end of the last pause on the program's clock.
static long long PauseEnd;

using Ppoll = int(struct pollfd *, nfds_t, const struct timespec *, const sigset_t *);

static Ppoll *RealPpoll()
{
    static Ppoll *real = reinterpret_cast<Ppoll *>(dlsym(RTLD_NEXT, "ppoll"));
    return real;
}

// Nanoseconds: t as nanoseconds.
static long long Nanoseconds(const timespec &t)
{
    return t.tv_sec * NS + t.tv_nsec;
}

// Timespec: ns as a timespec.
static timespec Timespec(long long ns)
{
    return {static_cast<time_t>(ns / NS), static_cast<long>(ns % NS)};
}

// ProgramNow: the monotonic clock as the program reads it.
static long long ProgramNow()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return Nanoseconds(now);
}

// ScaledPause: sleeps ns times QUORVANE_SLEEP_SCALE, if that is set.
static void ScaledPause(long long ns)
{
    const char *scale = getenv("QUORVANE_SLEEP_SCALE");
    double factor = scale != nullptr ? strtod(scale, nullptr) : 0.0;
    if (!(factor > 0.0))
        return;
    timespec left = Timespec(static_cast<long long>(static_cast<double>(ns) * factor));
    while (nanosleep(&left, &left) == -1 && errno == EINTR) {
    }
}

// HeldPause: waits until the file QUORVANE_SLEEP_HOLD names exists, if
// it is set; false when a signal came first. The caller holds every signal
// back; each wait lets them in with the mask open, so that a signal that
// came before the wait ends it too.
static bool HeldPause(const sigset_t &open)
{
    const char *hold = getenv("QUORVANE_SLEEP_HOLD");
    if (hold == nullptr || *hold == '\0')
        return true;
    const timespec step = {0, 10 * 1000 * 1000};
    while (access(hold, F_OK) != 0)
        if (RealPpoll()(nullptr, 0, &step, &open) == -1)
            return false;
    return true;
}

// LogPause: the seconds asked, on a line of the log, if one is named.
static void LogPause(long long ns)
{
    const char *log = getenv("QUORVANE_SLEEP_LOG");
    if (log == nullptr || *log == '\0')
        return;
    // One write on an append-only descriptor: lines from several
    // processes sharing a log never interleave. The log may be a terminal
    // (a test's line, to see where the pauses fall), never a controlling one.
    int fd = open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOCTTY, 0644);
    if (fd == -1)
        return;
    // To the tenth of a second: the program's own steps between reading
    // the clock for the pause's end and asking for it (a millisecond and
    // more under valgrind) are no part of the pause it asked for.
    long long ms = (ns + 50000000) / 100000000 * 100;
    char line[32];
    int size = ms % 1000 == 0 ? snprintf(line, sizeof line, "%lld\n", ms / 1000)
                              : snprintf(line, sizeof line, "%lld.%03lld\n", ms / 1000, ms % 1000);
    // A lost line shows as a missing pause in the test.
    [[maybe_unused]] ssize_t written = write(fd, line, static_cast<size_t>(size));
    close(fd);
}

// MoveClockOn: the program's clock moved on to end, or by
// QUORVANE_SLEEP_ADVANCES seconds when that is set.
static void MoveClockOn(long long end)
{
    const char *advances = getenv("QUORVANE_SLEEP_ADVANCES");
    if (advances != nullptr) {
        Advanced += strtoll(advances, nullptr, 10) * NS;
        return;
    }
    long long now = ProgramNow();
    if (end > now)
        Advanced += end - now;
}

// Pause: a pause of ns nanoseconds, or the rest of the one a signal broke
// into; 0 once over, -1 with EINTR when a signal broke in.
static int Pause(long long ns, const sigset_t &open)
{
    long long end = ProgramNow() + ns;
    bool fresh = end - PauseEnd > SAME_PAUSE_NS || PauseEnd - end > SAME_PAUSE_NS;
    if (fresh) {
        PauseEnd = end;
        LogPause(ns);
        ScaledPause(ns);
    }
    if (!HeldPause(open)) {
        errno = EINTR;
        return -1;
    }
    MoveClockOn(PauseEnd);
    return 0;
}

// The C library declares ppoll's descriptors write-only, but a ppoll reads
// the events asked of each: so does this one.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
extern "C" int ppoll(struct pollfd *fds, nfds_t count, const struct timespec *timeout,
                     const sigset_t *mask)
{
    if (count != 1 || fds[0].events != 0 || timeout == nullptr)
        return RealPpoll()(fds, count, timeout, mask);
    // Signals are held back from before the pause is logged until the held
    // pause waits: a signal sent once the log shows the pause always breaks in.
    sigset_t all, before;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, &before);
    const sigset_t &open = mask != nullptr ? *mask : before;
    const timespec now = {0, 0};
    int result = RealPpoll()(fds, 1, &now, &open);  // a hang-up ends it at once
    if (result == 0)
        result = Pause(Nanoseconds(*timeout), open);
    int error = errno;
    sigprocmask(SIG_SETMASK, &before, nullptr);
    errno = error;
    return result;
}

extern "C" int clock_gettime(clockid_t clock, struct timespec *now)
{
    using ClockGettime = int(clockid_t, struct timespec *);
    static ClockGettime *real = reinterpret_cast<ClockGettime *>(dlsym(RTLD_NEXT, "clock_gettime"));
    int result = real(clock, now);
    if (result == 0 && clock == CLOCK_MONOTONIC)
        *now = Timespec(Nanoseconds(*now) + Advanced.load());
    return result;
}
