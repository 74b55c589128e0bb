/*
 * Opens a pseudo-terminal pair and works both ends of it: termios settings and the count of unread
 * input go through the slave descriptor, while the bytes a program wrote are drained from the
 * master. The constructor opens both descriptors and the destructor closes them; Hangup gives up
 * the master earlier. LineHolder opens the slave's path anew for its lock.
 */
#include "pty_device.h"

#include <cstring>
#include <fcntl.h>
#include <pty.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <stdexcept>
#include <unistd.h>

PtyDevice::PtyDevice()
{
    char name[64];
    if (openpty(&master, &slave, name, nullptr, nullptr) != 0)
        throw std::runtime_error("openpty failed");
    path = name;
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    // The program under test must hold only the line it opens itself.
    fcntl(master, F_SETFD, FD_CLOEXEC);
    fcntl(slave, F_SETFD, FD_CLOEXEC);
}

PtyDevice::~PtyDevice()
{
    close(master);
    close(slave);
}

termios PtyDevice::Settings() const
{
    termios settings{};
    tcgetattr(slave, &settings);
    return settings;
}

void PtyDevice::Apply(const termios &settings) const
{
    tcsetattr(slave, TCSANOW, &settings);
}

bool PtyDevice::IsRaw300() const
{
    termios s = Settings();
    return (s.c_lflag & (ICANON | ECHO | ISIG)) == 0 && (s.c_oflag & OPOST) == 0 &&
           cfgetispeed(&s) == B300 && cfgetospeed(&s) == B300;
}

std::string PtyDevice::ReadAvailable() const
{
    std::string bytes;
    char chunk[4096];
    ssize_t n;
    // The master is non-blocking, so read returns -1 once nothing waits and ends the loop; on a
    // blocking descriptor it would hang there.
    while ((n = read(master, chunk, sizeof chunk)) > 0)
        bytes.append(chunk, static_cast<size_t>(n));
    return bytes;
}

void PtyDevice::Hangup()
{
    close(master);
    // With -1 the destructor's close merely fails, where the old number might by then belong to
    // another open file.
    master = -1;
}

int PtyDevice::Unread() const
{
    int count = 0;
    ioctl(slave, FIONREAD, &count);
    return count;
}

LineHolder::LineHolder(const PtyDevice &device, int lock)
    : fd(open(device.path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC))
{
    // LOCK_NB turns a lock already held elsewhere into an exception instead of a wait.
    if (fd == -1 || flock(fd, lock | LOCK_NB) != 0)
        throw std::runtime_error("cannot lock " + device.path);
}

LineHolder::~LineHolder()
{
    close(fd);
}

termios ApplyDistinctiveSettings(const PtyDevice &device)
{
    termios s = device.Settings();
    s.c_lflag |= ICANON | ECHO | ECHOE | ISIG;
    s.c_iflag |= ICRNL | IXON | IXOFF | IXANY;
    s.c_oflag |= OPOST | ONLCR;
    s.c_cflag |= CSTOPB | CRTSCTS;
    s.c_cflag &= ~CLOCAL;
    // The character size is a field of several bits, so it is cleared first; CS7 merely or-ed into
    // CS8 would leave CS8.
    s.c_cflag = (s.c_cflag & ~CSIZE) | CS7 | PARENB;
    s.c_cc[VMIN] = 0;
    s.c_cc[VTIME] = 7;
    cfsetspeed(&s, B9600);
    device.Apply(s);
    return device.Settings();
}

bool SameSettings(const termios &a, const termios &b)
{
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0 &&
           cfgetispeed(&a) == cfgetispeed(&b) && cfgetospeed(&a) == cfgetospeed(&b);
}
