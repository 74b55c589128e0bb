#include "port_line.h"

#include <algorithm>
#include <cerrno>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "device_fail.h"
#include "fail.h"
#include "interrupt.h"
#include "serial.h"
#include "shown.h"

static int port = -1;
static const char *portPath;

// How often a wait for the far end looks at the port's settings.
constexpr int SETTINGS_LOOK_MS = 1000;

// LineLost: the fail-stop of a port that failed or went away.
[[noreturn]] static void LineLost(const char *what)
{
    EscapedPath shown = ShownPath(portPath);
    if (errno != 0)
        SystemErrorReport();
    DeviceFail("%s %s: the line was lost", what, shown.c_str());
}

void PortLine_Open(const char *path)
{
    portPath = path;
    port = SerialInit(path);
    if (port == -1)
        FailReported();  // SetBaud has said why
}

// Await: waits up to timeoutMs for the port to be ready for events;
// whether it is.
static bool Await(short events, int timeoutMs)
{
    pollfd fd = {port, events, 0};
    int ready = Interrupt_Poll(&fd, 1, timeoutMs);
    if (ready == -1)
        LineLost("cannot wait on");
    if (ready > 0 && (fd.revents & (POLLERR | POLLNVAL)) != 0) {
        // poll reports these conditions in revents without setting errno, so LineLost is given a
        // reason to show.
        errno = EIO;
        LineLost("cannot use");
    }
    return ready > 0;
}

// KeepRaw: the port raw again where another program changed its
// settings, and said so: what came meanwhile was cooked by them.
static void KeepRaw()
{
    if (!SerialKeepSettings(port))
        return;
    EscapedPath shown = ShownPath(portPath);
    Complain("another program changed the settings of %s: set raw again; what came meanwhile "
             "may be damaged",
             shown.c_str());
}

size_t PortLine_Read(uint8_t *buffer, size_t size, int timeoutMs)
{
    // Waits of a second at most, the settings looked at after each: a port
    // left in canonical mode would hold what comes until a line ends.
    for (int left = timeoutMs;;) {
        int wait = left < 0 ? SETTINGS_LOOK_MS : std::min(left, SETTINGS_LOOK_MS);
        bool ready = Await(POLLIN, wait);
        KeepRaw();
        if (ready)
            break;
        if (Interrupt_Signal() != 0 || left == wait)
            return 0;
        if (left > 0)
            left -= wait;
    }
    errno = 0;
    ssize_t n = read(port, buffer, size);
    if (n == 0 || (n == -1 && errno != EAGAIN && errno != EINTR))
        LineLost("cannot read");
    return n > 0 ? static_cast<size_t>(n) : 0;
}

void PortLine_Write(const uint8_t *bytes, size_t size)
{
    while (size > 0) {
        ssize_t n = write(port, bytes, size);
        if (n > 0) {
            // A write may take only part: of 10 bytes with 4 taken, the next round offers the
            // other 6.
            bytes += n;
            size -= static_cast<size_t>(n);
        } else if (n == -1 && errno == EAGAIN) {
            Await(POLLOUT, -1);
        } else if (n == -1 && errno != EINTR) {
            LineLost("cannot write");
        }
    }
}

size_t PortLine_Held()
{
    int held = 0;
    if (ioctl(port, TIOCOUTQ, &held) != 0 || held < 0)
        return 0;
    return static_cast<size_t>(held);
}

void PortLine_Drain()
{
    SerialDrain(port);
}
