#include "pty_line.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include "device_fail.h"
#include "interrupt.h"

// Bytes go to the host only while its input queue has room for them (the
// line discipline holds 4096): bytes held anywhere else in the kernel are
// not counted, and a host that gives the line back could have them dropped
// unseen, so the device would take them for read.
constexpr int QUEUE_LIMIT = 4000;
// Once the queue is full, the room a write waits for, and how long a host
// that reads again is given to read on before the next look at the queue.
constexpr int ROOM_WANTED = 1024;
constexpr int READ_ON_MS = 5;
constexpr int SETTLE_MS = 20;  // for written bytes to reach the host's queue
constexpr int TELL_MS = 1000;  // a host at other settings this long is told what play waits for
constexpr int LOOK_MS = 250;   // how often the settings of a host that cleared EXTPROC are read
// How often a wait for a host that reads nothing looks whether anyone
// holds the line still.
constexpr int HOLDER_LOOK_MS = 1000;

static int master = -1;
static int slave = -1;  // held until a play's end, never read or written
static int watch = -1;  // inotify on the slave's node
static char line[PATH_MAX];  // the slave's path
static bool followed;        // the line's settings keep EXTPROC: each change is told
static int unread;  // bytes the host may not have read: its queue's last count plus those written since
// How many opens of the line by others are not closed yet, by the watch:
// the device's own hold is made before the watch, and never made again,
// so a host that holds the line exclusive (TIOCEXCL) never shuts the
// device out of its own line.
static int holders;
static bool holdersLost;  // the watch's queue overflowed: holders is a guess since
static termios fresh;     // the line's settings as the pair was opened
static bool dropped;      // bytes the last host left unread were dropped as it went

// HostsGone: the last holder closed the line, however it ended (a host
// killed with -9 gives nothing back): what it left is not the next host's
// to meet. Bytes written for it and never read would come first in the
// next host's stream (the device never has more in the kernel than the
// line discipline takes, so a flush drops them all). While no host has
// come since: an exclusive hold it left would shut every later host out
// but root, and its raw line would pass for the next host's before that
// one has set it.
static void HostsGone(bool noneSince)
{
    if (slave == -1)
        return;
    int waiting = 0;
    dropped |= ioctl(slave, FIONREAD, &waiting) == 0 && waiting > 0;
    tcflush(slave, TCIFLUSH);
    unread = 0;
    if (!noneSince)
        return;
    ioctl(slave, TIOCNXCL);
    tcsetattr(master, TCSANOW, &fresh);
}

// PairFailed: the fail-stop of the pair: what failed and why.
[[noreturn]] static void PairFailed(const char *what)
{
    DeviceFail("%s: %s", what, strerror(errno));
}

// What a wait saw: a change of the line's settings, the host's reads,
// its last open or close (+1, -1; 0 for neither), a close at all, and the
// master hung up (no one holds the slave).
struct Seen {
    bool settings = false;
    bool read = false;
    int openOrClose = 0;
    bool closed = false;
    bool hungUp = false;
};

// DrainWatch: every event the watch holds, into seen.
static void DrainWatch(Seen &seen)
{
    alignas(inotify_event) char events[4096];
    ssize_t n;
    bool allGone = false;  // the last holder closed the line
    while ((n = read(watch, events, sizeof events)) > 0) {
        for (char *at = events; at < events + n;) {
            const inotify_event *event = reinterpret_cast<const inotify_event *>(at);
            seen.read |= (event->mask & IN_ACCESS) != 0;
            holdersLost |= (event->mask & IN_Q_OVERFLOW) != 0;
            if (event->mask & IN_OPEN) {
                seen.openOrClose = 1;
                holders++;
            }
            if (event->mask & IN_CLOSE) {
                seen.openOrClose = -1;
                seen.closed = true;
                allGone |= holders > 0 && --holders == 0;
            }
            at += sizeof(inotify_event) + event->len;
        }
    }
    // once all the events are counted: the next host may have opened the
    // line since, whom its own settings and hold are left to
    if (allGone)
        HostsGone(holders == 0);
}

// AwaitHost: waits up to timeoutMs (-1: for ever) for what the host does
// to the line: a change of its settings, the master's hang-up, and with
// node its opens, reads and closes too; what came.
static Seen AwaitHost(bool node, int timeoutMs)
{
    pollfd fds[2] = {{master, POLLPRI, 0}, {watch, POLLIN, 0}};
    Seen seen;
    if (Interrupt_Poll(fds, node ? 2 : 1, timeoutMs) == -1)
        PairFailed("cannot wait on the line");
    if (fds[0].revents & POLLPRI) {
        uint8_t status[64];  // the packet of the change, read to take it off
        [[maybe_unused]] ssize_t taken = read(master, status, sizeof status);
        seen.settings = true;
    }
    seen.hungUp = (fds[0].revents & POLLHUP) != 0;
    if (node && (fds[1].revents & POLLIN))
        DrainWatch(seen);
    return seen;
}

// Settings: the line's settings, which the master reports for the slave,
// held or not; notes whether their changes are told.
static termios Settings()
{
    termios s;
    if (tcgetattr(master, &s) != 0)
        PairFailed("cannot read the line's settings");
    followed = (s.c_lflag & EXTPROC) != 0;
    return s;
}

// Ready: the settings are the host's raw line at 300 baud, as the serial
// module sets it.
static bool Ready(const termios &s)
{
    return (s.c_lflag & (ICANON | ECHO | ISIG)) == 0 && (s.c_oflag & OPOST) == 0 &&
           cfgetispeed(&s) == B300 && cfgetospeed(&s) == B300;
}

// FollowSettings: EXTPROC in the line's settings, so that the master in
// packet mode hears of every change the host makes to them.
static void FollowSettings()
{
    termios s = Settings();
    s.c_lflag |= EXTPROC;
    if (tcsetattr(master, TCSANOW, &s) != 0)
        PairFailed("cannot set the line's settings");
    followed = true;
}

const char *PtyLine_Open()
{
    master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (master == -1 || grantpt(master) != 0 || unlockpt(master) != 0)
        PairFailed("cannot open a pseudo-terminal");
    const char *path = ptsname(master);
    if (path == nullptr)
        PairFailed("cannot name the pseudo-terminal");
    snprintf(line, sizeof line, "%s", path);
    slave = open(line, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave == -1)
        PairFailed("cannot hold the pseudo-terminal's line");
    FollowSettings();
    fresh = Settings();
    watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (watch == -1 || inotify_add_watch(watch, line, IN_OPEN | IN_ACCESS | IN_CLOSE) == -1)
        PairFailed("cannot watch the pseudo-terminal's line");
    return line;
}

// MsSince: milliseconds from then to now.
static long MsSince(const timespec &then)
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (now.tv_sec - then.tv_sec) * 1000L + (now.tv_nsec - then.tv_nsec) / 1000000L;
}

// Baud: the bits a second a speed code stands for.
static long Baud(speed_t speed)
{
    static const struct {
        speed_t code;
        long baud;
    } speeds[] = {
        {B0, 0},           {B50, 50},         {B75, 75},         {B110, 110},
        {B134, 134},       {B150, 150},       {B200, 200},       {B300, 300},
        {B600, 600},       {B1200, 1200},     {B1800, 1800},     {B2400, 2400},
        {B4800, 4800},     {B9600, 9600},     {B19200, 19200},   {B38400, 38400},
        {B57600, 57600},   {B115200, 115200}, {B230400, 230400}, {B460800, 460800},
        {B500000, 500000}, {B576000, 576000}, {B921600, 921600}, {B1000000, 1000000},
        {B1152000, 1152000}, {B1500000, 1500000}, {B2000000, 2000000}, {B2500000, 2500000},
        {B3000000, 3000000}, {B3500000, 3500000}, {B4000000, 4000000},
    };
    for (const auto &entry : speeds)
        if (entry.code == speed)
            return entry.baud;
    return -1;
}

// TellWhatPlayWaitsFor: once, what a host at other settings has to change.
static void TellWhatPlayWaitsFor(const termios &s)
{
    static bool told;
    if (told)
        return;
    told = true;
    if (cfgetospeed(&s) != B300 || cfgetispeed(&s) != B300)
        printf("waiting for the host to set 300 baud; the line is at %ld\n",
               Baud(cfgetospeed(&s) != B300 ? cfgetospeed(&s) : cfgetispeed(&s)));
    else
        printf("waiting for the host to set the line raw; it is at 300 baud\n");
    fflush(stdout);
}

void PtyLine_WaitForHost()
{
    int packet = 1;
    if (ioctl(master, TIOCPKT, &packet) != 0)
        PairFailed("cannot follow the line's settings");
    bool held = holders > 0;  // a host has opened the line and not closed it since
    timespec heldSince = {};
    clock_gettime(CLOCK_MONOTONIC, &heldSince);
    auto note = [&](const Seen &seen) {
        if (seen.openOrClose == 1 && !held)
            clock_gettime(CLOCK_MONOTONIC, &heldSince);
        if (seen.openOrClose != 0)
            held = seen.openOrClose == 1;
    };
    for (;;) {
        // the opens and closes so far counted first: a host that let go
        // and closed the line before the next one set it raw would still
        // count as holding it, the play begin, and its close, counted
        // then, drop the bytes written for the next one
        Seen pending;
        DrainWatch(pending);
        note(pending);
        termios s = Settings();
        if (Ready(s) && (holders > 0 || holdersLost)) {
            // nothing written yet is this host's: bytes for the last one
            // may still have been on their way when it went; what the
            // last host left, dropped while this one waited, is no drop
            // of this host's play
            tcflush(slave, TCIFLUSH);
            unread = 0;
            dropped = false;
            return;
        }
        int timeout = followed ? -1 : LOOK_MS;
        if (held) {
            long left = TELL_MS - MsSince(heldSince);
            if (left <= 0)
                TellWhatPlayWaitsFor(s);
            else if (timeout == -1 || left < timeout)
                timeout = static_cast<int>(left);
        }
        note(AwaitHost(true, timeout));
    }
}

size_t PtyLine_Read(uint8_t *buffer, size_t size, int timeoutMs)
{
    // The watch too, so that a host that ends, however, leaves nothing
    // in the way of the next (HostsGone); its events alone end no wait.
    timespec since;
    clock_gettime(CLOCK_MONOTONIC, &since);
    pollfd fds[2] = {{master, POLLIN, 0}, {watch, POLLIN, 0}};
    for (;;) {
        long left = timeoutMs < 0 ? -1 : std::max<long>(0, timeoutMs - MsSince(since));
        int ready = Interrupt_Poll(fds, 2, static_cast<int>(left));
        if (ready == -1)
            PairFailed("cannot wait on the line");
        if (fds[1].revents & POLLIN) {
            Seen seen;
            DrainWatch(seen);
        }
        if (ready == 0 || (fds[0].revents & POLLIN))
            break;
    }
    if ((fds[0].revents & POLLIN) == 0)
        return 0;
    ssize_t n = read(master, buffer, size);
    if (n == -1 && errno != EAGAIN && errno != EINTR)
        PairFailed("cannot read the line");
    return n > 0 ? static_cast<size_t>(n) : 0;
}

// Unread: bytes waiting on the host's side of the line.
static int Unread()
{
    int waiting = 0;
    if (ioctl(slave, FIONREAD, &waiting) != 0)
        PairFailed("cannot count the bytes on the line");
    return waiting;
}

// NoOneHoldsTheLine: no host has the line open, by the watch's count of
// its opens and closes as last drained (where the watch lost count, one
// is taken to).
static bool NoOneHoldsTheLine()
{
    return holders == 0 && !holdersLost;
}

// StillReady: the host still holds the line as a play needs it; the
// settings are read again only when they have changed (or when their
// changes are not told).
static bool StillReady()
{
    Seen seen = AwaitHost(false, 0);
    // The watch's count too: a host killed mid-play leaves its exclusive
    // hold, which shuts the next host out until its close is counted
    // (HostsGone), and a play paced to the end would count it only then.
    Seen hosts;
    DrainWatch(hosts);
    return !NoOneHoldsTheLine() && ((!seen.settings && followed) || Ready(Settings()));
}

// What a wait for the host's reading ended with.
enum HostReading { HOST_LET_GO, HOST_SILENT, HOST_READ };

// AwaitRead: waits until the host reads from the line, or gives it back,
// or no one holds it any more (the watch wakes it when the host closes
// the line). A host that reads is given a while to read on, so that its
// queue is looked at once for many bytes read, not once a byte.
static HostReading AwaitRead()
{
    Seen seen = AwaitHost(true, followed ? HOLDER_LOOK_MS : LOOK_MS);
    if (NoOneHoldsTheLine())
        return HOST_LET_GO;  // its reads just before it went are no matter now
    if ((seen.settings || !followed) && !Ready(Settings()))
        return HOST_LET_GO;
    if (!seen.read)
        return HOST_SILENT;
    Interrupt_Poll(nullptr, 0, READ_ON_MS);
    return HOST_READ;
}

// AwaitRoom: waits until the host's queue has room for wanted bytes;
// false when the host let go of the line first.
static bool AwaitRoom(int wanted)
{
    while (QUEUE_LIMIT - unread < wanted) {
        unread = Unread();
        if (QUEUE_LIMIT - unread < wanted && AwaitRead() == HOST_LET_GO)
            return false;
    }
    return true;
}

bool PtyLine_Write(const uint8_t *bytes, size_t size)
{
    while (size > 0) {
        if (!StillReady() || !AwaitRoom(static_cast<int>(std::min<size_t>(size, ROOM_WANTED))))
            return false;
        size_t room = static_cast<size_t>(QUEUE_LIMIT - unread);
        ssize_t n = write(master, bytes, std::min(size, room));
        if (n == -1 && errno != EAGAIN && errno != EINTR)
            PairFailed("cannot write the line");
        if (n > 0) {
            bytes += n;
            size -= static_cast<size_t>(n);
            unread += static_cast<int>(n);
        }
    }
    return true;
}

bool PtyLine_WaitUntilRead()
{
    // Two looks in a row a while apart: a byte may still be on its way
    // to the host's queue when the first finds it empty. A host that lets
    // go has read it all if its queue is empty then: it may have read the
    // last bytes while the device waited.
    bool letGo = false;
    for (int empty = 0; empty < 2;) {
        if (dropped)
            return false;
        if (Unread() == 0) {
            if (++empty < 2)
                Interrupt_Poll(nullptr, 0, SETTLE_MS);
            continue;
        }
        if (letGo)
            return false;
        empty = 0;
        letGo = AwaitRead() == HOST_LET_GO;
    }
    return true;
}

void PtyLine_Linger(int ms)
{
    close(slave);  // from now on the host's close hangs the master up
    slave = -1;
    timespec since;
    clock_gettime(CLOCK_MONOTONIC, &since);
    for (long left = ms; left > 0; left = ms - MsSince(since)) {
        if (!Ready(Settings()))
            return;
        int timeout = static_cast<int>(followed ? left : std::min<long>(left, LOOK_MS));
        if (AwaitHost(false, timeout).hungUp)
            return;
    }
}
