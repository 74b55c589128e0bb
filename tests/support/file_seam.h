// A seam at fsync and close for the unit tests, linked ahead of the C
// library as the termios seam is: a call armed to fail fails once, on a
// regular file, with the error given, so that the save's handling of a
// flush or a close that fails is tried without a failing disk. A call can
// instead be armed to run an action first, once: another program's doing
// at that moment of a save.
#pragma once

#include <functional>

// FailNextFileCall: the next call of call ("fsync" or "close") on a
// regular file returns -1 with errno set to error; a close still closes.
void FailNextFileCall(const char *call, int error);
// BeforeNextFileCall: the next call of call ("fsync" or "close") on a
// regular file runs action first, then does its work.
void BeforeNextFileCall(const char *call, std::function<void()> action);
