#include "save.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common.h"

// The temporary file of the save under way, for SaveCancel in a signal
// handler: the path is written only while TempMade is false, and TempMade
// changes only with every signal blocked, so a handler never sees a path
// half written or a file made but not yet recorded.
static char TempPath[PATH_MAX];
static volatile sig_atomic_t TempMade;
// The last save that reached its commit point (the rename, or the close
// of a node written into), its name as ShownName gives it, for a stop
// that must not say nothing was saved. Changed with every signal blocked.
static char CommittedName[PATH_MAX];
static char PendingName[PATH_MAX];
static volatile sig_atomic_t Committed;

// MustEscape: a byte a terminal could take as a command, or one that is
// not plain printable ASCII.
static bool MustEscape(unsigned char c)
{
    return c < 0x20 || c >= 0x7F;
}

void ShownName(const char *received, char *out, size_t size)
{
    if (size == 0)
        return;
    size_t used = 0;
    for (const char *p = received; *p != '\0'; p++) {
        unsigned char c = static_cast<unsigned char>(*p);
        char unit[5] = {static_cast<char>(c), '\0'};
        if (MustEscape(c))
            snprintf(unit, sizeof unit, "\\x%02x", c);
        size_t n = strlen(unit);
        if (used + n >= size)
            break;  // cut before a unit that does not fit whole
        memcpy(out + used, unit, n);
        used += n;
    }
    out[used] = '\0';
}

std::string ShownText(const std::string &received)
{
    std::string shown(4 * received.size() + 1, '\0');
    ShownName(received.c_str(), shown.data(), shown.size());
    shown.resize(strlen(shown.c_str()));
    return shown;
}

// LastComponent: what follows the last '/' of path, or all of it.
static const char *LastComponent(const char *path)
{
    const char *slash = strrchr(path, '/');
    return slash ? slash + 1 : path;
}

void SafeFileName(const char *received, char *name, size_t size)
{
    if (size == 0)
        return;
    const char *base = LastComponent(received);
    if (strcmp(base, ".") == 0 || strcmp(base, "..") == 0)
        base = "";
    size_t n = 0;
    for (; base[n] != '\0' && n < size - 1; n++) {
        unsigned char c = static_cast<unsigned char>(base[n]);
        name[n] = MustEscape(c) ? '_' : static_cast<char>(c);
    }
    name[n] = '\0';
    if (name[0] == '.')
        name[0] = '_';  // a stream never writes a hidden file
}

// BlockAllSignals, RestoreSignals: a step that a handler must see either
// not begun or finished.
static sigset_t BlockAllSignals()
{
    sigset_t all, old;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, &old);
    return old;
}

static void RestoreSignals(const sigset_t &old)
{
    sigprocmask(SIG_SETMASK, &old, nullptr);
}

// Append: n bytes of text after the used bytes of out (size bytes in all),
// kept terminated; false when they do not fit. Async-signal-safe, unlike
// the formatted print.
static bool Append(char *out, size_t size, size_t *used, const char *text, size_t n)
{
    if (*used + n >= size)
        return false;
    memcpy(out + *used, text, n);
    *used += n;
    out[*used] = '\0';
    return true;
}

// MakeTempFile: a new file ".<base>.XXXXXX" in name's directory, made
// exclusively (mkostemp never opens an existing path or a link) and
// recorded for SaveCancel; its descriptor, or -1 with errno set.
static int MakeTempFile(const char *name)
{
    const char *base = LastComponent(name);
    if (base[0] == '\0') {
        errno = ENOENT;
        return -1;
    }
    sigset_t old = BlockAllSignals();
    size_t used = 0;
    int fd = -1;
    if (!Append(TempPath, sizeof TempPath, &used, name, static_cast<size_t>(base - name)) ||
        !Append(TempPath, sizeof TempPath, &used, ".", 1) ||
        !Append(TempPath, sizeof TempPath, &used, base, strlen(base)) ||
        !Append(TempPath, sizeof TempPath, &used, ".XXXXXX", 7))
        errno = ENAMETOOLONG;
    else
        fd = mkostemp(TempPath, O_CLOEXEC);
    TempMade = fd != -1;
    int error = errno;
    RestoreSignals(old);
    errno = error;
    return fd;
}

// NewFileMode: the mode the umask gives a new file.
static mode_t NewFileMode()
{
    mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

// ModeFor: the mode name is to have: that of the regular file it replaces,
// otherwise the one the umask gives a new file.
static mode_t ModeFor(const char *name)
{
    struct stat status;
    if (lstat(name, &status) == 0 && S_ISREG(status.st_mode))
        return status.st_mode & 07777;
    return NewFileMode();
}

// WriteAll: every byte of data to fd, whatever the number of calls.
static bool WriteAll(int fd, const char *data, size_t size)
{
    while (size > 0) {
        ssize_t n = write(fd, data, size);
        if (n == -1) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Abandon: the report of the step that failed, the temporary file gone.
static SaveResult Abandon(int fd)
{
    SystemErrorReport();
    if (fd != -1)
        close(fd);
    SaveCancel();
    return SAVE_FAILED;
}

// How far WriteTemporary got.
enum Written { TEMP_NOT_MADE, TEMP_FAILED, TEMP_WRITTEN };

// WriteTemporary: data in a new temporary file beside name, with mode,
// flushed to disk and closed. TEMP_FAILED: a step after its creation
// failed, errno says which, and the file is gone. Async-signal-safe.
static Written WriteTemporary(const char *name, mode_t mode, const char *data, size_t size)
{
    int fd = MakeTempFile(name);
    if (fd == -1)
        return TEMP_NOT_MADE;
    bool written = fchmod(fd, mode) == 0 && WriteAll(fd, data, size) && fsync(fd) == 0;
    int error = errno;
    if (close(fd) != 0 && written) {
        written = false;
        error = errno;
    }
    if (written)
        return TEMP_WRITTEN;
    SaveCancel();
    errno = error;
    return TEMP_FAILED;
}

// Commit: the save of PendingName has reached its commit point; with
// every signal blocked by the caller.
static void Commit()
{
    memcpy(CommittedName, PendingName, sizeof CommittedName);
    Committed = true;
}

// IsNode: a FIFO, a device node or a socket: what a file renamed over it
// would destroy rather than replace.
static bool IsNode(mode_t mode)
{
    return S_ISFIFO(mode) || S_ISCHR(mode) || S_ISBLK(mode) || S_ISSOCK(mode);
}

// WriteIntoNode: an existing FIFO or device node takes the data as cp
// gives them, written into it, since it cannot be replaced without being
// lost. Opened without waiting: a FIFO that nobody reads fails at once
// rather than hang the save. A socket takes no data this way: refused.
static SaveResult WriteIntoNode(const char *name, mode_t mode, const char *data, size_t size)
{
    if (S_ISSOCK(mode)) {
        errno = ENXIO;
        return Abandon(-1);
    }
    int fd = open(name, O_WRONLY | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd == -1)
        return Abandon(-1);
    int flags = fcntl(fd, F_GETFL);
    if (flags == -1 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == -1 || !WriteAll(fd, data, size))
        return Abandon(fd);
    sigset_t old = BlockAllSignals();
    bool closed = close(fd) == 0;
    if (closed)
        Commit();
    RestoreSignals(old);
    if (!closed)
        return Abandon(-1);
    return SAVE_OK;
}

SaveResult SaveFile(const char *name, const void *data, size_t size)
{
    ShownName(name, PendingName, sizeof PendingName);
    struct stat status;
    if (lstat(name, &status) == 0 && IsNode(status.st_mode))
        return WriteIntoNode(name, status.st_mode, static_cast<const char *>(data), size);
    switch (WriteTemporary(name, ModeFor(name), static_cast<const char *>(data), size)) {
    case TEMP_NOT_MADE:
        return SAVE_CANNOT_CREATE;
    case TEMP_FAILED:
        return Abandon(-1);
    case TEMP_WRITTEN:
        break;
    }
    sigset_t old = BlockAllSignals();
    bool renamed = rename(TempPath, name) == 0;
    if (renamed) {
        TempMade = false;
        Commit();
    }
    RestoreSignals(old);
    if (!renamed)
        return Abandon(-1);
    return SAVE_OK;
}

// NumberedName: name number n of naming (0: base + ext, then base +
// separator + n + ext) into name, size bytes; false when it does not fit.
// Async-signal-safe.
static bool NumberedName(const NewName &naming, unsigned n, char *name, size_t size)
{
    size_t used = 0;
    if (size > 0)
        name[0] = '\0';
    if (!Append(name, size, &used, naming.base, strlen(naming.base)))
        return false;
    if (n > 0) {
        char digits[12];
        size_t count = 0;
        for (; n > 0; n /= 10)
            digits[sizeof digits - 1 - count++] = static_cast<char>('0' + n % 10);
        if (!Append(name, size, &used, naming.separator, strlen(naming.separator)) ||
            !Append(name, size, &used, digits + sizeof digits - count, count))
            return false;
    }
    return Append(name, size, &used, naming.ext, strlen(naming.ext));
}

// LinkAsNew: the temporary file under the new name, never over anything
// that has that name, and no longer under its own; 0, or the error. A
// hard link where the file system has them, a rename that refuses to
// replace where it has not. The link is the commit point, made with every
// signal blocked so that a stop sees the save either not done or done and
// named.
static int LinkAsNew(const char *name)
{
    sigset_t old = BlockAllSignals();
    int error = 0;
    if (link(TempPath, name) == 0)
        unlink(TempPath);
    else if (errno == EEXIST ||
             renameat2(AT_FDCWD, TempPath, AT_FDCWD, name, RENAME_NOREPLACE) != 0)
        error = errno;
    if (error == 0) {
        TempMade = false;
        size_t used = 0;
        Append(PendingName, sizeof PendingName, &used, name, strlen(name));
        Commit();
    }
    RestoreSignals(old);
    return error;
}

SaveResult SaveAsNew(const NewName &naming, const void *data, size_t size, char *chosen,
                     size_t chosenSize)
{
    if (!NumberedName(naming, 0, chosen, chosenSize)) {
        errno = ENAMETOOLONG;
        return SAVE_CANNOT_CREATE;
    }
    switch (WriteTemporary(chosen, NewFileMode(), static_cast<const char *>(data), size)) {
    case TEMP_NOT_MADE:
        return SAVE_CANNOT_CREATE;
    case TEMP_FAILED:
        return SAVE_FAILED;
    case TEMP_WRITTEN:
        break;
    }
    int error = EEXIST;
    for (unsigned n = 0; n < naming.tries && error == EEXIST; n++)
        error = NumberedName(naming, n, chosen, chosenSize) ? LinkAsNew(chosen) : ENAMETOOLONG;
    if (error == 0)
        return SAVE_OK;
    SaveCancel();
    errno = error;
    return error == EEXIST || error == ENAMETOOLONG ? SAVE_CANNOT_CREATE : SAVE_FAILED;
}

const char *SaveCommitted()
{
    return Committed ? CommittedName : nullptr;
}

void SaveForget()
{
    Committed = false;
}

void SaveCancel()
{
    if (!TempMade)
        return;
    int error = errno;
    unlink(TempPath);
    TempMade = false;
    errno = error;
}
