// A pseudo-terminal standing in for the serial device: the program opens
// the slave path, the test plays the device on the master side and keeps
// its own reference to the slave, so the line outlives the program's close.
#pragma once

#include <string>
#include <sys/file.h>
#include <termios.h>

struct PtyDevice {
    int master = -1;  // non-blocking
    int slave = -1;
    std::string path;

    PtyDevice();
    ~PtyDevice();
    PtyDevice(const PtyDevice &) = delete;
    PtyDevice &operator=(const PtyDevice &) = delete;

    // Settings: the slave's current termios.
    termios Settings() const;
    // Apply: sets the slave's termios at once.
    void Apply(const termios &settings) const;
    // IsRaw300: the slave is set up as the program sets its line.
    bool IsRaw300() const;
    // ReadAvailable: every byte waiting on the master, without blocking.
    std::string ReadAvailable() const;
    // Hangup: the device goes, as a pulled adapter: the master is closed,
    // and the program's reads and writes on the line fail.
    void Hangup();
    // Unread: the bytes the program has not read yet from its side.
    int Unread() const;
};

// LineHolder: another program's lock on the device's line (exclusive, or
// LOCK_SH for a shared one), held while the holder lives.
struct LineHolder {
    int fd = -1;

    explicit LineHolder(const PtyDevice &device, int lock = LOCK_EX);
    ~LineHolder();
    LineHolder(const LineHolder &) = delete;
    LineHolder &operator=(const LineHolder &) = delete;
};

// ApplyDistinctiveSettings: gives the device settings no program would
// choose by chance (9600 baud, two stop bits, canonical mode with echo),
// and those a terminal program may leave on a real port (hardware and
// XON/XOFF flow control both ways, no CLOCAL),
// to tell a restore from a coincidence; returns them as the device holds them.
termios ApplyDistinctiveSettings(const PtyDevice &device);
// SameSettings: every flag, control character and speed equal.
bool SameSettings(const termios &a, const termios &b);
