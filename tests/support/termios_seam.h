// A seam at the terminal interface for the unit tests: every settings
// record handed to tcsetattr is kept, and tcgetattr can be made to report
// settings that a pseudo-terminal would never hold (parity, seven data
// bits), so that the settings a program builds are checked bit for bit
// before the driver drops what it does not support. The flags of every
// open are kept too, for the flags a device was opened with, and the lock
// folder /run/lock is opened as the test's LockFolder().
#pragma once

#include <optional>
#include <string>
#include <termios.h>

// LastApplied: the record of the latest tcsetattr call on fd, if any
// since the last Forget.
std::optional<termios> LastApplied(int fd);
// PretendDeviceHolds: from now on tcgetattr on fd reports settings.
void PretendDeviceHolds(int fd, const termios &settings);
// OpenFlags: the flags of the latest open of path, if any since the last
// Forget.
std::optional<int> OpenFlags(const std::string &path);
// Forget: back to the real calls, nothing kept.
void Forget();
