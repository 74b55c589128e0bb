#include "pacing.h"

#include <cerrno>
#include <ctime>

static unsigned rate;     // bytes per second; 0: full speed
static timespec started;  // when byte 0 of the run moved

void Pace_SetRate(unsigned bytesPerSecond)
{
    rate = bytesPerSecond;
}

void Pace_Start()
{
    clock_gettime(CLOCK_MONOTONIC, &started);
}

void Pace_Wait(size_t n)
{
    if (rate == 0)
        return;
    // The due time of byte n, to the nanosecond, without a rounding drift.
    long long nanoseconds = static_cast<long long>(n % rate) * 1000000000LL / rate;
    timespec due = started;
    due.tv_sec += static_cast<time_t>(n / rate);
    due.tv_nsec += static_cast<long>(nanoseconds);
    if (due.tv_nsec >= 1000000000L) {
        due.tv_sec++;
        due.tv_nsec -= 1000000000L;
    }
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, nullptr) == EINTR) {
    }
}

bool Pace_Fast()
{
    return rate == 0;
}
