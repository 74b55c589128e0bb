// interrupt: the device's waits, and Ctrl-C (SIGINT, SIGTERM, SIGHUP) as
// an event that record ends on by itself, keeping the stream under way,
// rather than an end of the process; a wait that a stop of the process
// (Ctrl-Z) outlasted is over once it goes on. Every wait of the device goes
// through here: once the stop signals are deferred they come only inside
// a wait, so that none falls between a look at Interrupt_Signal and the
// wait that follows it.
#pragma once

#include <ctime>
#include <poll.h>

// Interrupt_Defer: from now on a stop signal is noted, and ends the wait
// under way, instead of ending the run.
void Interrupt_Defer();
// Interrupt_Signal: the stop signal noted, 0 if none came.
int Interrupt_Signal();
// Interrupt_Poll: poll(2) of count descriptors for up to timeoutMs
// milliseconds (-1: for ever) on the monotonic clock, the whole time
// whatever other signal is handled meanwhile; 0, with no event, also when
// a deferred stop signal came or has come.
int Interrupt_Poll(pollfd *fds, nfds_t count, int timeoutMs);
// Interrupt_SleepUntil: sleeps until the CLOCK_MONOTONIC time until,
// whatever other signal is handled meanwhile, or until a deferred stop
// signal comes.
void Interrupt_SleepUntil(const timespec &until);
