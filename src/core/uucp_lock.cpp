#include "uucp_lock.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "save.h"
#include "signals.h"

static const char LOCK_FOLDER[] = "/var/lock";

// The lock file this process put there: the folder it is in, open for
// the way out, and its name; Holding changes only with every signal
// blocked, so that a handler finds both set or neither.
static int Folder = -1;
static char Held[NAME_MAX + 1];
static volatile sig_atomic_t Holding;

// What a lock file says of its holder.
enum Holder { HOLDER_NONE, HOLDER_GONE, HOLDER_LIVE, HOLDER_UNKNOWN };

// LockName: "LCK.." and the file name of the device that path leads to
// (a link under /dev/serial/by-id locks the port it names); false when
// that does not fit a file name.
static bool LockName(const char *path, char *name, size_t size)
{
    char real[PATH_MAX];
    const char *device = realpath(path, real) != nullptr ? real : path;
    const char *slash = strrchr(device, '/');
    const char *base = slash != nullptr ? slash + 1 : device;
    int n = snprintf(name, size, "LCK..%s", base);
    return n > 0 && static_cast<size_t>(n) < size;
}

// ParsePid: the process id of a lock file's n bytes: digits with blanks
// around them, or a binary int; 0 when they are neither.
static pid_t ParsePid(const char *text, ssize_t n)
{
    const char *p = text, *end = text + n;
    while (p < end && (*p == ' ' || *p == '\t'))
        p++;
    long pid = 0;
    const char *digits = p;
    for (; p < end && *p >= '0' && *p <= '9' && pid <= INT_MAX; p++)
        pid = pid * 10 + (*p - '0');
    bool number = p > digits && pid <= INT_MAX;
    while (p < end && (*p == ' ' || *p == '\t' || *p == '\n'))
        p++;
    if (number && p == end)
        return static_cast<pid_t>(pid);
    int binary;
    if (n == static_cast<ssize_t>(sizeof binary)) {
        memcpy(&binary, text, sizeof binary);
        return binary > 0 ? binary : 0;
    }
    return 0;
}

// HolderOf: who the lock file name in folder says holds the port; the
// process id in *pid.
static Holder HolderOf(int folder, const char *name, pid_t *pid)
{
    int fd = openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd == -1)
        return errno == ENOENT ? HOLDER_NONE : HOLDER_UNKNOWN;
    char text[64];
    ssize_t n = read(fd, text, sizeof text);
    close(fd);
    *pid = n > 0 ? ParsePid(text, n) : 0;
    if (*pid == 0)
        return HOLDER_UNKNOWN;
    if (*pid == getpid())
        return HOLDER_GONE;  // an earlier run's, whose number this one got
    return kill(*pid, 0) == 0 || errno == EPERM ? HOLDER_LIVE : HOLDER_GONE;
}

// WriteOwn: this process's lock file as name in folder, made whole under
// a name of its own and then linked, so that no other program ever reads
// one half written; false with errno set (EEXIST: name is there).
static bool WriteOwn(int folder, const char *name)
{
    char temp[32], text[16];
    snprintf(temp, sizeof temp, "LTMP.%d", static_cast<int>(getpid()));
    int size = snprintf(text, sizeof text, "%10d\n", static_cast<int>(getpid()));
    unlinkat(folder, temp, 0);  // left by an earlier run of this number
    int fd = openat(folder, temp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd == -1)
        return false;
    // Readable by every program that looks, whatever the umask.
    bool written = fchmod(fd, 0644) == 0 && write(fd, text, static_cast<size_t>(size)) == size;
    bool linked = close(fd) == 0 && written && linkat(folder, temp, folder, name, 0) == 0;
    int error = errno;
    unlinkat(folder, temp, 0);
    errno = error;
    return linked;
}

// Refuse: the report of a lock file that keeps this process off device.
static bool Refuse(const char *device, Holder holder, pid_t pid, const char *name)
{
    char path[sizeof LOCK_FOLDER + NAME_MAX + 1];
    snprintf(path, sizeof path, "%s/%s", LOCK_FOLDER, name);
    EscapedPath shown = ShownPath(device), file = ShownPath(path);
    if (holder == HOLDER_LIVE)
        fprintf(stderr, "Serial port %s is in use by process %d (its lock file %s).\n",
                shown.c_str(), static_cast<int>(pid), file.c_str());
    else
        fprintf(stderr,
                "Serial port %s has a lock file, %s, that names no process: if no program "
                "uses the port, remove that file.\n",
                shown.c_str(), file.c_str());
    return false;
}

// TakeIn: UucpLock_Take in the open lock folder; Holding set where this
// process's lock file is now there.
static bool TakeIn(int folder, const char *name, const char *device)
{
    // A lock file that comes between the look and the link is looked at
    // again; one that keeps coming back after a stale one went is left to
    // the open's own locks.
    for (int tries = 0; tries < 3; tries++) {
        pid_t pid = 0;
        Holder holder = HolderOf(folder, name, &pid);
        if (holder == HOLDER_LIVE || holder == HOLDER_UNKNOWN)
            return Refuse(device, holder, pid, name);
        if (holder == HOLDER_GONE && unlinkat(folder, name, 0) != 0 && errno != ENOENT)
            return true;  // not ours to remove: it does not count all the same
        if (WriteOwn(folder, name)) {
            Holding = true;
            return true;
        }
        if (errno != EEXIST)
            return true;  // a folder this user may not write: nothing to leave
    }
    return true;
}

bool UucpLock_Take(const char *device)
{
    char name[NAME_MAX + 1];
    if (!LockName(device, name, sizeof name))
        return true;  // no lock file can name it
    int folder = open(LOCK_FOLDER, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder == -1)
        return true;  // no lock folder, no lock files to honour
    [[maybe_unused]] static bool releasedAtExit = atexit(UucpLock_Release) == 0;
    sigset_t old = BlockAllSignals();
    bool free = TakeIn(folder, name, device);
    if (Holding) {
        Folder = folder;
        memcpy(Held, name, sizeof Held);
    } else {
        close(folder);
    }
    RestoreSignals(old);
    return free;
}

void UucpLock_Release()
{
    sigset_t old = BlockAllSignals();
    if (Holding) {
        unlinkat(Folder, Held, 0);
        close(Folder);
        Folder = -1;
        Holding = false;
    }
    RestoreSignals(old);
}
