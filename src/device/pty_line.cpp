#include "pty_line.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include "common.h"

constexpr int POLL_MS = 20;  // how often a wait looks at the host's settings
// Bytes go to the host only while its input queue has room for them (the
// line discipline holds 4096): bytes held anywhere else in the kernel are
// not counted, and a host that gives the line back could have them dropped
// unseen, so the device would take them for read.
constexpr int QUEUE_LIMIT = 4000;
constexpr size_t WRITE_CHUNK = 1024;
constexpr long SETTLE_NS = 200000;  // for written bytes to reach the host's queue

static int master = -1;
static int slave = -1;  // held until a play's end, never read or written

// PairFailed: the fail-stop of the pair: what failed and why.
[[noreturn]] static void PairFailed(const char *what)
{
    Fail("quorvane-device: %s: %s\n", what, strerror(errno));
}

const char *PtyLine_Open()
{
    master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (master == -1 || grantpt(master) != 0 || unlockpt(master) != 0)
        PairFailed("cannot open a pseudo-terminal");
    const char *path = ptsname(master);
    if (path == nullptr)
        PairFailed("cannot name the pseudo-terminal");
    slave = open(path, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave == -1)
        PairFailed("cannot hold the pseudo-terminal's line");
    return path;
}

bool PtyLine_HostReady()
{
    termios s;  // the master reports the settings of the slave, held or not
    if (tcgetattr(master, &s) != 0)
        PairFailed("cannot read the line's settings");
    return (s.c_lflag & (ICANON | ECHO | ISIG)) == 0 && (s.c_oflag & OPOST) == 0 &&
           cfgetispeed(&s) == B300 && cfgetospeed(&s) == B300;
}

// NapFor: a pause of nanoseconds.
static void NapFor(long nanoseconds)
{
    timespec pause = {0, nanoseconds};
    nanosleep(&pause, nullptr);
}

// Nap: one look's worth of waiting.
static void Nap()
{
    NapFor(POLL_MS * 1000000L);
}

// Unread: bytes waiting on the host's side of the line.
static int Unread()
{
    int waiting = 0;
    if (ioctl(slave, FIONREAD, &waiting) != 0)
        PairFailed("cannot count the bytes on the line");
    return waiting;
}

void PtyLine_WaitForHost()
{
    while (!PtyLine_HostReady())
        Nap();
}

// WaitForInput: polls the master for input up to timeoutMs; whether it came.
static bool WaitForInput(int timeoutMs)
{
    pollfd fd = {master, POLLIN, 0};
    int ready = poll(&fd, 1, timeoutMs);
    if (ready == -1 && errno != EINTR)
        PairFailed("cannot wait on the line");
    return ready > 0;
}

size_t PtyLine_Read(uint8_t *buffer, size_t size, int timeoutMs)
{
    if (!WaitForInput(timeoutMs))
        return 0;
    ssize_t n = read(master, buffer, size);
    if (n == -1 && errno != EAGAIN && errno != EINTR)
        PairFailed("cannot read the line");
    return n > 0 ? static_cast<size_t>(n) : 0;
}

bool PtyLine_Write(const uint8_t *bytes, size_t size)
{
    while (size > 0) {
        if (!PtyLine_HostReady())
            return false;
        if (Unread() + static_cast<int>(WRITE_CHUNK) > QUEUE_LIMIT) {
            NapFor(SETTLE_NS);
            continue;
        }
        ssize_t n = write(master, bytes, std::min(size, WRITE_CHUNK));
        if (n == -1 && errno != EAGAIN && errno != EINTR)
            PairFailed("cannot write the line");
        if (n > 0) {
            bytes += n;
            size -= static_cast<size_t>(n);
        }
        NapFor(SETTLE_NS);
    }
    return true;
}

bool PtyLine_WaitUntilRead()
{
    // Two looks in a row: a byte may still be on its way to the host's
    // queue when the first finds it empty.
    for (int empty = 0; empty < 2;) {
        Nap();
        if (Unread() > 0) {
            empty = 0;
            if (!PtyLine_HostReady())
                return false;
        } else {
            empty++;
        }
    }
    return true;
}

// HostClosed: no one holds the slave side any more.
static bool HostClosed()
{
    pollfd fd = {master, 0, 0};
    return poll(&fd, 1, POLL_MS) > 0 && (fd.revents & POLLHUP) != 0;
}

void PtyLine_Linger(int ms)
{
    close(slave);  // from now on the host's close hangs the master up
    slave = -1;
    for (int waited = 0; waited < ms; waited += POLL_MS)
        if (!PtyLine_HostReady() || HostClosed())
            return;
}
