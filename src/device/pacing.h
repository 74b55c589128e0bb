// pacing: how fast the device moves bytes, in bytes per second, as a real
// device at 300 baud moves 30; or at full speed. Time is measured from the
// start of a run of bytes, so that pauses of the far end do not add up.
// The bytes due go out together: a wait lasts at least a step after the
// last count of the bytes due (the time of 256 bytes, from 1 to 20 ms), so
// that a fast pace moves many bytes a wake-up rather than one, and still
// keeps within a few per cent of its line time.
#pragma once

#include <cstddef>
#include <cstdint>

// Pace_SetRate: bytes per second from now on; 0 for full speed.
void Pace_SetRate(unsigned rate);
// Pace_Start: the first byte of a run moves now.
void Pace_Start();
// Pace_Wait: waits until byte number n (from 0) of the run is due, and a
// step has passed since the last Pace_Due; a deferred stop signal
// (interrupt) ends the wait early.
void Pace_Wait(size_t n);
// Pace_Due: how many bytes of the run are due by now (SIZE_MAX at full
// speed), so that all of them can go out at once.
size_t Pace_Due();
// Pace_Fast: bytes move at full speed.
bool Pace_Fast();
// Pace_Rate: the pace in bytes a second; 0 at full speed.
unsigned Pace_Rate();
