// The record-pause seam: a sleep that returns at once, so that tests never
// wait out the writer's pauses, and that appends the seconds asked, one
// line each, to the file named by QUORVANE_SLEEP_LOG when that is set.
// With QUORVANE_SLEEP_SCALE set to a factor above 0 it really sleeps the
// seconds asked times that factor (0.01: a 8 s pause lasts 80 ms), so
// that a benchmark can run a send with its pauses shortened, not removed.
// With QUORVANE_SLEEP_HOLD naming a file, every pause lasts, once logged,
// until that file exists, so that a test can watch the program during a
// pause for as long as it needs; a signal ends it, as it ends a sleep,
// once the pause is logged.
// With QUORVANE_SLEEP_ADVANCES set to a number of seconds, every pause
// moves the monotonic clock the program reads on by that many, as if it
// had lasted them, so that a test sees a long transfer's clock at once.
// Linked ahead of the C library, or loaded with LD_PRELOAD, it takes the
// place of the library's sleep and clock_gettime.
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

// The seconds the pauses have moved the monotonic clock on so far.
static std::atomic<long long> Advanced;

// ScaledPause: sleeps seconds times QUORVANE_SLEEP_SCALE, if that is set.
static void ScaledPause(unsigned int seconds)
{
    const char *scale = getenv("QUORVANE_SLEEP_SCALE");
    double factor = scale != nullptr ? strtod(scale, nullptr) : 0.0;
    if (!(factor > 0.0))
        return;
    double pause = seconds * factor;
    timespec left = {static_cast<time_t>(pause),
                     static_cast<long>((pause - static_cast<time_t>(pause)) * 1e9)};
    while (nanosleep(&left, &left) == -1 && errno == EINTR) {
    }
}

// HeldPause: waits until the file QUORVANE_SLEEP_HOLD names exists, if
// it is set, or until a signal comes. The caller holds every signal back;
// each wait lets them in with the mask open, so that a signal that came
// before the wait ends it too.
static void HeldPause(const sigset_t &open)
{
    const char *hold = getenv("QUORVANE_SLEEP_HOLD");
    if (hold == nullptr || *hold == '\0')
        return;
    const timespec step = {0, 10 * 1000 * 1000};
    while (access(hold, F_OK) != 0 && ppoll(nullptr, 0, &step, &open) == 0) {
    }
}

// LogPause: the seconds asked, on a line of the log, if one is named.
static void LogPause(unsigned int seconds)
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
    char line[16];
    int size = snprintf(line, sizeof line, "%u\n", seconds);
    // A lost line shows as a missing pause in the test.
    [[maybe_unused]] ssize_t written = write(fd, line, static_cast<size_t>(size));
    close(fd);
}

// Advance: the clock moved on as QUORVANE_SLEEP_ADVANCES asks, if set.
static void Advance()
{
    const char *advances = getenv("QUORVANE_SLEEP_ADVANCES");
    if (advances != nullptr)
        Advanced += strtoll(advances, nullptr, 10);
}

extern "C" unsigned int sleep(unsigned int seconds)
{
    ScaledPause(seconds);
    // Signals are held back from before the pause is logged until the held
    // pause waits: a signal sent once the log shows the pause always ends it.
    sigset_t all, open;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, &open);
    LogPause(seconds);
    HeldPause(open);
    sigprocmask(SIG_SETMASK, &open, nullptr);
    Advance();
    return 0;
}

extern "C" int clock_gettime(clockid_t clock, struct timespec *now)
{
    using ClockGettime = int(clockid_t, struct timespec *);
    static ClockGettime *real = reinterpret_cast<ClockGettime *>(dlsym(RTLD_NEXT, "clock_gettime"));
    int result = real(clock, now);
    if (result == 0 && clock == CLOCK_MONOTONIC)
        now->tv_sec += static_cast<time_t>(Advanced.load());
    return result;
}
