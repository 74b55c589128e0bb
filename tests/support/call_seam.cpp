// A seam at a few system calls of the programs run as processes, loaded
// with LD_PRELOAD ahead of the C library, so that a test puts an event at
// an exact point of a run rather than leave it to timing luck.
//
// QUORVANE_SIGNAL_AT=POINT:SIGNAL sends the process SIGNAL once, at POINT:
//   link     just after a link succeeded: a save as a new name has passed
//            its commit point
//   rename   just after a rename succeeded: a save that may replace its
//            name (one typed) has passed its commit point
//   write    in the middle of the first write of two bytes or more to a
//            regular file: half of them written, the rest not yet
//            (neither counts in the lock folder, where a port's lock file
//            is made)
//   restore  just before the first tcsetattr that sets a line (a descriptor
//            above standard error) to a speed other than 300 baud, as the
//            line's earlier settings are given back
// QUORVANE_CALL_LOG=FILE appends one line per tcdrain, tcsetattr and
// tcflush call, and per write to a terminal above standard error
// ("tcdrain FD", "tcsetattr FD", "tcflush:in FD", "tcflush:out FD" or
// "tcflush:both FD" by the queues dropped, "write FD"), to FILE, to show
// the order they came in.
// QUORVANE_LOCK_DIR=DIR puts DIR in the place of the lock folder /run/lock,
// so that the ports' lock files of a test are its own.
// QUORVANE_LINE_HOLDS=N makes a line (a terminal above standard error)
// say, when asked with TIOCOUTQ, that it still holds N bytes: a line that
// can tell, as a real port does, where a pseudo-terminal always says 0.
// QUORVANE_GROUP_NAME=NAME gives every group the system knows the name
// NAME, as an administrator (or a directory service) may name one, bytes
// that steer a terminal included.
#include <cerrno>
#include <cstdarg>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include "open_seam.h"

namespace {

template <typename Function>
Function *Real(const char *name)
{
    return reinterpret_cast<Function *>(dlsym(RTLD_NEXT, name));
}

// SignalFor: the signal to send at point, once; 0 when none is due.
int SignalFor(const char *point)
{
    static bool sent;
    const char *at = getenv("QUORVANE_SIGNAL_AT");
    size_t n = strlen(point);
    if (sent || at == nullptr || strncmp(at, point, n) != 0 || at[n] != ':')
        return 0;
    sent = true;
    return atoi(at + n + 1);
}

// Log: one line for a call on fd, appended with a single write.
void Log(const char *call, int fd)
{
    const char *path = getenv("QUORVANE_CALL_LOG");
    if (path == nullptr || *path == '\0')
        return;
    static auto realWrite = Real<ssize_t(int, const void *, size_t)>("write");
    int log = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (log == -1)
        return;
    char line[48];
    int size = snprintf(line, sizeof line, "%s %d\n", call, fd);
    [[maybe_unused]] ssize_t ignored = realWrite(log, line, static_cast<size_t>(size));
    close(log);
}

// LogLineWrite: a write on fd logged, when fd is a line (a terminal
// above standard error) and the calls are logged at all.
void LogLineWrite(int fd)
{
    const char *path = getenv("QUORVANE_CALL_LOG");
    if (path == nullptr || *path == '\0' || fd <= STDERR_FILENO)
        return;
    int error = errno;  // isatty sets it for a file, which a write would not
    if (isatty(fd))
        Log("write", fd);
    errno = error;
}

bool IsRegularFile(int fd)
{
    struct stat status;
    return fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
}

// InLockFolder: fd is the lock folder of QUORVANE_LOCK_DIR or a file in
// it: the port's lock file is taken with a write and a link of its own,
// which are no steps of a save.
bool InLockFolder(int fd)
{
    const char *locks = getenv("QUORVANE_LOCK_DIR");
    char link[32], path[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, path, sizeof path - 1);
    if (locks == nullptr || *locks == '\0' || n <= 0)
        return false;
    path[n] = '\0';
    size_t size = strlen(locks);
    return strncmp(path, locks, size) == 0 && (path[size] == '\0' || path[size] == '/');
}

// SignalAfter: a call on a name in folder returned result: when it
// succeeded outside the lock folder, point's signal; result, and errno,
// as they were.
int SignalAfter(const char *point, int result, int folder)
{
    int error = errno;
    if (result == 0 && !InLockFolder(folder))
        if (int signal = SignalFor(point))
            kill(getpid(), signal);
    errno = error;
    return result;
}

} // namespace

extern "C" int linkat(int fromDir, const char *from, int toDir, const char *to, int flags)
{
    static auto real = Real<int(int, const char *, int, const char *, int)>("linkat");
    return SignalAfter("link", real(fromDir, from, toDir, to, flags), fromDir);
}

extern "C" int renameat(int fromDir, const char *from, int toDir, const char *to)
{
    static auto real = Real<int(int, const char *, int, const char *)>("renameat");
    return SignalAfter("rename", real(fromDir, from, toDir, to), fromDir);
}

extern "C" ssize_t write(int fd, const void *data, size_t size)
{
    static auto real = Real<ssize_t(int, const void *, size_t)>("write");
    LogLineWrite(fd);
    if (size < 2 || !IsRegularFile(fd) || InLockFolder(fd))
        return real(fd, data, size);
    int signal = SignalFor("write");
    if (signal == 0)
        return real(fd, data, size);
    ssize_t half = real(fd, data, size / 2);
    kill(getpid(), signal);
    return half;
}

extern "C" int ioctl(int fd, unsigned long request, ...)
{
    va_list args;
    va_start(args, request);
    void *argument = va_arg(args, void *);
    va_end(args);
    const char *holds = getenv("QUORVANE_LINE_HOLDS");
    if (request == TIOCOUTQ && holds != nullptr && fd > STDERR_FILENO && isatty(fd)) {
        *static_cast<int *>(argument) = atoi(holds);
        return 0;
    }
    return Real<int(int, unsigned long, ...)>("ioctl")(fd, request, argument);
}

extern "C" int tcdrain(int fd)
{
    static auto real = Real<int(int)>("tcdrain");
    Log("tcdrain", fd);
    return real(fd);
}

extern "C" int tcflush(int fd, int queues)
{
    static auto real = Real<int(int, int)>("tcflush");
    Log(queues == TCIFLUSH ? "tcflush:in" : queues == TCOFLUSH ? "tcflush:out" : "tcflush:both",
        fd);
    return real(fd, queues);
}

extern "C" int tcsetattr(int fd, int actions, const termios *settings)
{
    static auto real = Real<int(int, int, const termios *)>("tcsetattr");
    Log("tcsetattr", fd);
    if (fd > STDERR_FILENO && cfgetospeed(settings) != B300)
        if (int signal = SignalFor("restore"))
            kill(getpid(), signal);
    return real(fd, actions, settings);
}

extern "C" int open(const char *path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    int fd = PassOpenOn(path, flags, args, getenv("QUORVANE_LOCK_DIR"));
    va_end(args);
    return fd;
}

extern "C" struct group *getgrgid(gid_t gid)
{
    static auto real = Real<struct group *(gid_t)>("getgrgid");
    struct group *found = real(gid);
    if (char *name = getenv("QUORVANE_GROUP_NAME"); found != nullptr && name != nullptr)
        found->gr_name = name;
    return found;
}
