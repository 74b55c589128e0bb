#include "serial.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "common.h"
#include "fail.h"
#include "open_io.h"
#include "progress.h"
#include "shown.h"
#include "signals.h"
#include "uucp_lock.h"

static struct termios tty;       // working copy: the line's settings for a transfer
static struct termios tty_orig;  // the device's settings before SetBaud
// The line whose settings tty_orig holds, until it is given back; -1 when
// none. Read by SerialGiveBack, from exit and from signal handlers.
static volatile sig_atomic_t LineFd = -1;

// A guarded transfer (SerialGuarded): whether one is under way, whether
// a cancel has come, why the line was lost and the bytes it moved.
// Guarded and Cancelled are read by SIGINT's handler.
static volatile sig_atomic_t Guarded;
static volatile sig_atomic_t Cancelled;
static int LostError;
static size_t Moved;

// GuardedEnd: what a serial call throws to end the guarded transfer, and
// SerialGuarded alone catches; no std::exception, so that no handler of
// those takes it on the way.
struct GuardedEnd {
    SerialEnd end;
};

// EndGuarded: the guarded transfer ends with end, unwinding to
// SerialGuarded; the guard is off from here on.
[[noreturn]] static void EndGuarded(SerialEnd end)
{
    Guarded = false;
    Cancelled = false;
    throw GuardedEnd{end};
}

// CancelIfAsked: a cancelled transfer stops here: nothing it queued goes
// out, nothing half received waits, and the line keeps the session's
// raw settings.
static void CancelIfAsked(int fd)
{
    if (!Cancelled)
        return;
    Progress_LineEnds();  // what the flush drops never left
    tcflush(fd, TCIOFLUSH);
    tcsetattr(fd, TCSANOW, &tty);
    EndGuarded(SERIAL_CANCELLED);
}

// AwaitLine: in a guarded transfer, waits until fd is ready for events or
// a cancel comes. Nothing otherwise.
static void AwaitLine(int fd, short events)
{
    if (!Guarded)
        return;
    AwaitOrCancel(fd, events, &Cancelled);
    CancelIfAsked(fd);
}

// HungUp: error is the way a line that hung up fails its transfer. Its
// wait reports POLLHUP, and then, depending on how far the system has got
// with the hang-up, a read meets the end of input (no error) or fails with
// EIO, and a write fails with EIO: all of them one event for a person.
static bool HungUp(int error)
{
    return error == 0 || error == EIO;
}

// LossReason: why a line was lost, for a person: that it hung up, or the
// system's reason.
static const char *LossReason(int error)
{
    return HungUp(error) ? "hung up" : strerror(error);
}

// TransferFailed: the fail-stop of a transfer. The device keeps its raw
// settings: the line is taken as lost, and the run ends where it stands.
// In a guarded transfer the line is given back and closed, and only the
// transfer ends.
[[noreturn]] static void TransferFailed(const char *message, int fd)
{
    int error = errno;
    if (Guarded) {
        LostError = error;
        Progress_LineEnds();
        SerialClose(fd);
        EndGuarded(SERIAL_LOST);
    }
    LineFd = -1;
    close(fd);
    errno = error;
    if (HungUp(error))  // a hang-up is no system error to report
        Fail("%s: %s\n", message, LossReason(error));
    FailWithReport("%s: %s\n", message, LossReason(error));
}

// HeldExclusive: another program holds the line with TIOCEXCL (which
// keeps out all but root, who got in).
static bool HeldExclusive(int fd)
{
    int exclusive = 0;
    return ioctl(fd, TIOCGEXCL, &exclusive) == 0 && exclusive != 0;
}

// LockLine: takes the line for this program alone, before anything about
// the device has been changed: its flock, and TIOCEXCL, by which the
// kernel refuses every later open but root's. False, with fd closed and
// the UUCP lock given up, after reporting that another program holds it
// or that it cannot be locked.
static bool LockLine(int fd, const char *device)
{
    bool locked = flock(fd, LOCK_EX | LOCK_NB) == 0;
    bool held = locked ? HeldExclusive(fd) : errno == EWOULDBLOCK;
    if (locked && !held && ioctl(fd, TIOCEXCL) == 0)
        return true;
    EscapedPath shown = ShownPath(device);
    if (held) {
        fprintf(stderr, "Serial port %s is in use by another program.\n", shown.c_str());
    } else {
        SystemErrorReport();
        fprintf(stderr, "Serial port %s cannot be locked.\n", shown.c_str());
    }
    close(fd);
    UucpLock_Release();
    return false;
}

// ConfigureLine: the locked line raw at 300 baud; fd, or -1 once SetBaud
// has said why not.
static int ConfigureLine(int fd)
{
    if (SetBaud(B300, fd) != 0)
        return -1;
    if (Verbose_Flag)
        printf("Baud rate changed to 300\n");
    return fd;
}

int SerialInit(const char *device)
{
    if (device[0] == '\0')
        return -1;
    int fd = NoFailOpenIO(device);
    if (!LockLine(fd, device))
        FailReported();
    return ConfigureLine(fd);
}

int SerialOpen(const char *device)
{
    if (device[0] == '\0')
        return -1;
    int fd = OpenIO(device);
    if (fd == -1 || !LockLine(fd, device))
        return -1;
    return ConfigureLine(fd);
}

// ConfigurationFailed: reports a failed step of SetBaud and gives up the line.
static int ConfigurationFailed(const char *message, int fd)
{
    SystemErrorReport();
    fputs(message, stdout);
    LineFd = -1;  // nothing was changed
    ioctl(fd, TIOCNXCL);
    close(fd);
    UucpLock_Release();
    return 1;
}

// ThreeWireLine: settings for a cable of transmit, receive and ground
// alone, whatever the port's last user left: no carrier to wait for, no
// handshake line that would hold the bytes back, and no XON/XOFF, neither
// obeyed from the device nor sent to it in the middle of a stream.
static void ThreeWireLine(termios *settings)
{
    settings->c_cflag |= CLOCAL | CREAD;
    settings->c_cflag &= ~CRTSCTS;
    settings->c_iflag &= ~(IXON | IXOFF | IXANY);
}

int SetBaud(speed_t baud, int fd)
{
    if (tcgetattr(fd, &tty) != 0)
        return ConfigurationFailed("Error getting termios attributes", fd);
    tty_orig = tty;
    // Known before it changes, so that no way out can miss it.
    LineFd = fd;
    [[maybe_unused]] static bool givenBackAtExit = atexit(SerialGiveBack) == 0;
    cfmakeraw(&tty);
    ThreeWireLine(&tty);
    if (cfsetspeed(&tty, baud) == -1)
        return ConfigurationFailed("Error setting baud rate", fd);
    if (tcsetattr(fd, TCSANOW, &tty) != 0)
        return ConfigurationFailed("Error setting termios attributes", fd);
    return 0;
}

void RestoreSettings(int fd)
{
    tcsetattr(fd, TCSANOW, &tty_orig);
}

void SerialDrain(int fd)
{
    Progress_Draining();
    while (tcdrain(fd) == -1 && errno == EINTR)
        CancelIfAsked(fd);
    // A line that cannot tell what it holds has drained when its rate
    // says so.
    long left = Progress_LineLeftMs();
    if (left > 0)
        SerialPause(left, fd);
    Progress_SendDone();
}

bool SerialKeepSettings(int fd)
{
    termios now;
    if (tcgetattr(fd, &now) != 0)
        return false;
    bool same = now.c_iflag == tty.c_iflag && now.c_oflag == tty.c_oflag &&
                now.c_lflag == tty.c_lflag && now.c_cc[VMIN] == tty.c_cc[VMIN] &&
                now.c_cc[VTIME] == tty.c_cc[VTIME];
    if (same)
        return false;
    tcsetattr(fd, TCSANOW, &tty);
    return true;
}

void SerialPause(long milliseconds, int fd)
{
    PauseOrCancel(fd, MonotonicIn(milliseconds), &Cancelled);
    CancelIfAsked(fd);
}

void SerialClose(int fd)
{
    // A stop that comes now waits until the line is given back: its
    // handler would find the line no longer its to restore.
    sigset_t old = BlockAllSignals();
    if (fd == LineFd)
        LineFd = -1;
    RestoreSettings(fd);
    ioctl(fd, TIOCNXCL);  // the next user finds the port as this one did
    close(fd);
    UucpLock_Release();
    RestoreSignals(old);
}

void SerialGiveBack()
{
    int fd = LineFd;
    if (fd != -1)
        SerialClose(fd);
    UucpLock_Release();  // a line lost or never configured still had its lock file
}

// GuardOn: the guard, on while one lives, off however move ends.
struct GuardOn {
    GuardOn()
    {
        Cancelled = false;
        Moved = 0;
        Guarded = true;
    }
    ~GuardOn()
    {
        Guarded = false;
        Cancelled = false;
    }
    GuardOn(const GuardOn &) = delete;
    GuardOn &operator=(const GuardOn &) = delete;
};

SerialEnd SerialGuarded(const std::function<void()> &move)
{
    GuardOn guard;
    try {
        move();
    } catch (const GuardedEnd &ended) {
        return ended.end;
    }
    return SERIAL_DONE;
}

bool SerialCancel()
{
    if (!Guarded)
        return false;
    Cancelled = true;
    return true;
}

const char *SerialLostReason()
{
    return LossReason(LostError);
}

size_t SerialMoved()
{
    return Moved;
}

void SerialPutStr(const char *str, int fd)
{
    AwaitLine(fd, POLLOUT);
    if (write(fd, str, strlen(str)) == -1)
        TransferFailed("Error writing to file", fd);
}

void SerialPutChar(uint8_t c, int fd)
{
    AwaitLine(fd, POLLOUT);
    if (write(fd, &c, 1) != 1)
        TransferFailed("Error writing to file", fd);
    Moved++;
}

uint8_t SerialGetChar(int fd)
{
    uint8_t c;
    AwaitLine(fd, POLLIN);
    errno = 0;  // end of input sets none: the report must not name a stale error
    ssize_t result = read(fd, &c, 1);
    if (result != 1) {
        if (Verbose_Flag)
            printf("\nSerialGetChar: %d, fd: %d\n", static_cast<int>(result), fd);
        TransferFailed("Error reading file", fd);
    }
    Moved++;
    return c;
}
