#include "uucp_lock.h"

#include <cerrno>
#include <cstdarg>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "save.h"
#include "shown.h"
#include "signals.h"

static const char LOCK_FOLDER[] = "/run/lock";

// The lock file this process put there: the folder it is in, open for
// the way out, and its name; Holding changes only with every signal
// blocked, so that a handler finds both set or neither.
static int Folder = -1;
static char Held[NAME_MAX + 1];
static volatile sig_atomic_t Holding;
// The user has been told that no lock file could be written: once is enough.
static bool ToldNotWritten;

// What a lock file says of its holder.
enum Holder { HOLDER_NONE, HOLDER_GONE, HOLDER_LIVE, HOLDER_UNKNOWN };

// A lock file as found: its holder, the process it names, its owner and,
// for one that names no process, why not.
struct LockFile {
    Holder holder = HOLDER_NONE;
    pid_t pid = 0;
    uid_t owner = 0;
    const char *why = "";
};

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

// ReadHolder: the holder named by the regular file fd, the lock file.
static void ReadHolder(int fd, LockFile *lock)
{
    char text[64];
    ssize_t n = read(fd, text, sizeof text);
    lock->pid = n > 0 ? ParsePid(text, n) : 0;
    if (lock->pid == 0) {
        lock->holder = HOLDER_UNKNOWN;
        lock->why = n < 0 ? "cannot be read" : "names no process";
    } else if (lock->pid == getpid()) {
        lock->holder = HOLDER_GONE;  // an earlier run's, whose number this one got
    } else {
        lock->holder = kill(lock->pid, 0) == 0 || errno == EPERM ? HOLDER_LIVE : HOLDER_GONE;
    }
}

// Examine: the lock file name in folder as found. Only a regular file is
// opened, never anything that could have effects (a FIFO's writer woken).
static LockFile Examine(int folder, const char *name)
{
    LockFile lock;
    struct stat status;
    if (fstatat(folder, name, &status, AT_SYMLINK_NOFOLLOW) == -1) {
        if (errno != ENOENT)
            lock = {HOLDER_UNKNOWN, 0, 0, "cannot be read"};
        return lock;
    }
    lock = {HOLDER_UNKNOWN, 0, status.st_uid, "is no regular file"};
    if (!S_ISREG(status.st_mode))
        return lock;
    int fd = openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd == -1) {
        lock.why = "cannot be read";
        if (errno == ENOENT)
            lock.holder = HOLDER_NONE;
        return lock;
    }
    if (fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
        lock.owner = status.st_uid;
        ReadHolder(fd, &lock);
    }
    close(fd);
    return lock;
}

// OwnerOfProcess: the user a live process runs as, by its entry in /proc;
// false where that cannot be told.
static bool OwnerOfProcess(pid_t pid, uid_t *owner)
{
    char path[32];
    snprintf(path, sizeof path, "/proc/%d", static_cast<int>(pid));
    struct stat status;
    if (stat(path, &status) != 0)
        return false;
    *owner = status.st_uid;
    return true;
}

// Honoured: a lock file that counts. The folder is one everyone may write
// in, so a lock file is believed only when root made it, or the user whose
// live process it names: anyone else's could keep every user off the port
// for ever, or name a process only to be believed.
static bool Honoured(const LockFile &lock)
{
    uid_t runs = 0;
    if (lock.owner == 0)
        return true;
    if (lock.holder != HOLDER_LIVE)
        return false;
    return !OwnerOfProcess(lock.pid, &runs) || runs == lock.owner;
}

// ShownLockPath: the lock file name as the messages show it.
static EscapedPath ShownLockPath(const char *name)
{
    char path[sizeof LOCK_FOLDER + NAME_MAX + 1];
    snprintf(path, sizeof path, "%s/%s", LOCK_FOLDER, name);
    return ShownPath(path);
}

// Notes: where the notes of a take go; null: standard error.
static std::string *Notes;

void UucpLock_NotesInto(std::string *notes)
{
    Notes = notes;
}

// Note: a note of a take, a line, where the notes go.
__attribute__((format(printf, 1, 2))) static void Note(const char *format, ...)
{
    char line[PATH_MAX + 256];
    va_list args;
    va_start(args, format);
    vsnprintf(line, sizeof line, format, args);
    va_end(args);
    if (Notes != nullptr)
        *Notes += std::string(line) + "\n";
    else
        fprintf(stderr, "%s\n", line);
}

// PassOver: the report of a lock file that does not count.
static void PassOver(const LockFile &lock, const char *name)
{
    EscapedPath file = ShownLockPath(name);
    const std::string owner = ShownUserName(lock.owner);
    if (lock.holder == HOLDER_LIVE)
        Note("ignoring %s: it names process %d but belongs to user %s", file.c_str(),
             static_cast<int>(lock.pid), owner.c_str());
    else
        Note("ignoring %s: it %s and belongs to user %s", file.c_str(), lock.why, owner.c_str());
}

// NotWritten: the report, once, that this process holds the port with no
// lock file of its own, for why (errno where why is null).
static void NotWritten(const char *why)
{
    if (ToldNotWritten)
        return;
    ToldNotWritten = true;
    if (why != nullptr)
        Note("no UUCP lock written: %s", why);
    else if (errno == EACCES || errno == EPERM || errno == EROFS)
        Note("no UUCP lock written: %s not writable", LOCK_FOLDER);
    else
        Note("no UUCP lock written: %s: %s", LOCK_FOLDER, strerror(errno));
}

// WriteOwn: this process's lock file as name in folder, made whole under
// a name of its own that no one can guess (another user could have made
// a guessable one first, to keep this lock from being written) and then
// linked, so that no other program ever reads one half written; false
// with errno set (EEXIST: name is there).
static bool WriteOwn(int folder, const char *name)
{
    char temp[] = "LTMP.XXXXXXXX", text[16];
    int size = snprintf(text, sizeof text, "%10d\n", static_cast<int>(getpid()));
    int fd = -1;
    errno = EEXIST;
    for (int tries = 0; fd == -1 && errno == EEXIST && tries < 100; tries++) {
        RandomLetters(temp + 5, 8);
        fd = openat(folder, temp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    }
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
static bool Refuse(const char *device, const LockFile &lock, const char *name)
{
    EscapedPath shown = ShownPath(device), file = ShownLockPath(name);
    if (lock.holder == HOLDER_LIVE)
        fprintf(stderr, "Serial port %s is in use by process %d (its lock file %s).\n",
                shown.c_str(), static_cast<int>(lock.pid), file.c_str());
    else  // honoured only as root's: in the sticky folder no one else may remove it
        fprintf(stderr,
                "Serial port %s has a lock file, %s, that %s: if no program uses the port, "
                "have root remove that file.\n",
                shown.c_str(), file.c_str(), lock.why);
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
        LockFile lock = Examine(folder, name);
        bool counts = lock.holder == HOLDER_LIVE || lock.holder == HOLDER_UNKNOWN;
        if (counts && Honoured(lock))
            return Refuse(device, lock, name);
        if (counts) {
            PassOver(lock, name);
            return true;  // it stays; this process holds the port without one of its own
        }
        if (lock.holder == HOLDER_GONE && unlinkat(folder, name, 0) != 0 && errno != ENOENT) {
            // a stale one this user may not remove
            std::string why = std::string(ShownLockPath(name).c_str()) + " of ended process " +
                              std::to_string(lock.pid) + " cannot be removed";
            NotWritten(why.c_str());
            return true;
        }
        if (WriteOwn(folder, name)) {
            Holding = true;
            return true;
        }
        if (errno != EEXIST) {
            NotWritten(nullptr);
            return true;
        }
    }
    return true;
}

bool UucpLock_Take(const char *device)
{
    char name[NAME_MAX + 1];
    if (!LockName(device, name, sizeof name))
        return true;  // no lock file can name it
    int folder = open(LOCK_FOLDER, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder == -1) {
        NotWritten(nullptr);  // nor any other's honoured
        return true;
    }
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
