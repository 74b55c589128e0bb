#include "pacing.h"

#include <cerrno>
#include <cstdint>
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

size_t Pace_Due()
{
    if (rate == 0)
        return SIZE_MAX;
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    long long nanoseconds = (now.tv_sec - started.tv_sec) * 1000000000LL +
                            (now.tv_nsec - started.tv_nsec);
    // Byte n is due n / rate seconds after byte 0, which is due at once.
    long long seconds = nanoseconds / 1000000000LL, rest = nanoseconds % 1000000000LL;
    return static_cast<size_t>(seconds * rate + rest * rate / 1000000000LL + 1);
}

bool Pace_Fast()
{
    return rate == 0;
}
