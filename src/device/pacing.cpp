#include "pacing.h"

#include <algorithm>
#include <cstdint>
#include <ctime>

#include "interrupt.h"

// The shortest wait between two counts of the bytes due: the time of
// STEP_BYTES at the pace, within these bounds, so that a slow pace moves a
// few bytes a wake-up and a fast one never lags its line time by much.
constexpr long long LONGEST_STEP_NS = 20000000;
constexpr long long SHORTEST_STEP_NS = 1000000;
constexpr long long STEP_BYTES = 256;

static unsigned rate;     // bytes per second; 0: full speed
static timespec started;  // when byte 0 of the run moved
static timespec counted;  // when Pace_Due last counted

// Later: the time ns nanoseconds after at.
static timespec Later(timespec at, long long ns)
{
    at.tv_sec += static_cast<time_t>(ns / 1000000000LL);
    at.tv_nsec += static_cast<long>(ns % 1000000000LL);
    if (at.tv_nsec >= 1000000000L) {
        at.tv_sec++;
        at.tv_nsec -= 1000000000L;
    }
    return at;
}

// Before: a is earlier than b.
static bool Before(const timespec &a, const timespec &b)
{
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

void Pace_SetRate(unsigned bytesPerSecond)
{
    rate = bytesPerSecond;
}

void Pace_Start()
{
    clock_gettime(CLOCK_MONOTONIC, &started);
    counted = {started.tv_sec - 1, started.tv_nsec};  // byte 0 goes at once
}

void Pace_Wait(size_t n)
{
    if (rate == 0)
        return;
    // The due time of byte n, to the nanosecond, without a rounding drift.
    long long nanoseconds = static_cast<long long>(n % rate) * 1000000000LL / rate;
    timespec due = Later(started, static_cast<long long>(n / rate) * 1000000000LL + nanoseconds);
    long long stepNs = std::clamp(STEP_BYTES * 1000000000LL / rate, SHORTEST_STEP_NS, LONGEST_STEP_NS);
    timespec step = Later(counted, stepNs);
    Interrupt_SleepUntil(Before(due, step) ? step : due);
}

size_t Pace_Due()
{
    if (rate == 0)
        return SIZE_MAX;
    clock_gettime(CLOCK_MONOTONIC, &counted);
    long long nanoseconds = (counted.tv_sec - started.tv_sec) * 1000000000LL +
                            (counted.tv_nsec - started.tv_nsec);
    // Byte n is due n / rate seconds after byte 0, which is due at once.
    long long seconds = nanoseconds / 1000000000LL, rest = nanoseconds % 1000000000LL;
    return static_cast<size_t>(seconds * rate + rest * rate / 1000000000LL + 1);
}

bool Pace_Fast()
{
    return rate == 0;
}

unsigned Pace_Rate()
{
    return rate;
}
