#include "save.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include "fail.h"
#include "shown.h"
#include "signals.h"

// The temporary file of the save under way, for SaveCancel in a signal
// handler: its folder and its name there, written only while TempMade is
// false; TempMade changes only with every signal blocked, so a handler
// never sees a name half written or a file made but not yet recorded.
static int TempFolder = -1;
static char TempName[NAME_MAX + 1];
static volatile sig_atomic_t TempMade;
// The last save that reached its commit point (the rename, or the close
// of a node written into), its name as ShownName gives it, for a stop
// that must not say nothing was saved. Changed with every signal blocked.
static char CommittedName[PATH_MAX];
static char PendingName[PATH_MAX];
static volatile sig_atomic_t Committed;
// The mode of a new file: 0666 less the umask the program started with.
static mode_t NewMode = 0600;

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
    if (name[0] == '.' || name[0] == '-')
        name[0] = '_';  // a stream never writes a hidden file, nor one named like an option
}

void SaveReadUmask()
{
    // The umask can only be read by setting it: a strict one stands in
    // meanwhile, never 0, so nothing made then is more open than it should be.
    mode_t mask = umask(077);
    umask(mask);
    NewMode = 0666 & ~mask;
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

// CloseKeepingErrno: closes fd, errno as it was.
static void CloseKeepingErrno(int fd)
{
    int error = errno;
    close(fd);
    errno = error;
}

// OpenFolderOf: the folder that holds path (its directory part, relative
// to dir, or dir itself), opened once for a whole save so that every step
// works in the same folder; *name points at path's last component.
// -1 with errno set when it cannot be opened.
static int OpenFolderOf(int dir, const char *path, const char **name)
{
    *name = LastComponent(path);
    char part[PATH_MAX] = ".";
    size_t length = static_cast<size_t>(*name - path);
    if (length >= sizeof part) {
        errno = ENAMETOOLONG;
        return -1;
    }
    if (length > 0) {
        memcpy(part, path, length);
        part[length] = '\0';
    }
    return openat(dir, part, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

// SyncFolder: the folder's entries flushed to disk, so that a name just
// made or replaced survives a power cut; a file system that cannot flush a
// folder (EINVAL) has nothing to wait for.
static bool SyncFolder(int folder)
{
    return fsync(folder) == 0 || errno == EINVAL;
}

void RandomLetters(char *out, size_t count)
{
    static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char bytes[8] = {};
    if (count > sizeof bytes ||
        getrandom(bytes, count, GRND_NONBLOCK) != static_cast<ssize_t>(count)) {
        timespec now = {};
        clock_gettime(CLOCK_MONOTONIC, &now);
        unsigned long x = static_cast<unsigned long>(now.tv_nsec) * 2654435761u ^
                          static_cast<unsigned long>(getpid());
        for (unsigned char &b : bytes) {
            b = static_cast<unsigned char>(x);
            x = x * 6364136223846793005u + 1442695040888963407u;
        }
    }
    for (size_t i = 0; i < count; i++)
        out[i] = letters[bytes[i % sizeof bytes] % (sizeof letters - 1)];
}

// MakeTempFile: a new file ".<base>.XXXXXX" in folder, made exclusively
// (never an existing name, never through a link), readable by its owner
// alone, and recorded for SaveCancel; its descriptor, or -1 with errno set.
static int MakeTempFile(int folder, const char *base)
{
    if (base[0] == '\0') {
        errno = ENOENT;
        return -1;
    }
    sigset_t old = BlockAllSignals();
    size_t used = 0;
    int fd = -1;
    if (!Append(TempName, sizeof TempName, &used, ".", 1) ||
        !Append(TempName, sizeof TempName, &used, base, strlen(base)) ||
        !Append(TempName, sizeof TempName, &used, ".XXXXXX", 7)) {
        errno = ENAMETOOLONG;
    } else {
        errno = EEXIST;
        for (int tries = 0; fd == -1 && errno == EEXIST && tries < 100; tries++) {
            RandomLetters(TempName + used - 6, 6);
            fd = openat(folder, TempName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                        0600);
        }
    }
    TempFolder = folder;
    TempMade = fd != -1;
    int error = errno;
    RestoreSignals(old);
    errno = error;
    return fd;
}

// ModeFor: the mode a save is to have: the permission bits of the regular
// file found in its place when the saving user owns it, and never its
// setuid, setgid or sticky bit; otherwise the one the umask gives.
static mode_t ModeFor(const struct stat *found)
{
    if (found != nullptr && S_ISREG(found->st_mode) && found->st_uid == geteuid())
        return found->st_mode & 0777;
    return NewMode;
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

// WriteTemporary: data in a new temporary file for base in folder, with
// mode, flushed to disk and closed. TEMP_FAILED: a step after its creation
// failed, errno says which, and the file is gone. Async-signal-safe.
static Written WriteTemporary(int folder, const char *base, mode_t mode, const char *data,
                              size_t size)
{
    int fd = MakeTempFile(folder, base);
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

// SameNode: opened is the node found, not one put in its place since.
static bool SameNode(const struct stat &opened, const struct stat &found)
{
    return opened.st_dev == found.st_dev && opened.st_ino == found.st_ino &&
           (opened.st_mode & S_IFMT) == (found.st_mode & S_IFMT);
}

// OfAnotherInASharedFolder: found, a node in folder, is another user's
// and the folder is one everyone may write in, sticky, such as /tmp: one
// that anyone could have put there for the save to write into, which the
// kernel's protected FIFOs rule keeps out too.
static bool OfAnotherInASharedFolder(int folder, const struct stat &found)
{
    struct stat shared;
    if (found.st_uid == geteuid())
        return false;
    return fstat(folder, &shared) != 0 ||
           ((shared.st_mode & S_ISVTX) && (shared.st_mode & S_IWOTH));
}

// WriteIntoNode: an existing FIFO or device node takes the data as cp
// gives them, written into it, since it cannot be replaced without being
// lost. Opened without waiting (a FIFO that nobody reads fails at once
// rather than hang the save) and without following a link, then held to
// be the node found: one swapped for anything else meanwhile is refused.
// A socket takes no data this way, nor a node of another user in a shared
// folder: refused.
static SaveResult WriteIntoNode(int folder, const char *base, const struct stat &found,
                                const char *data, size_t size)
{
    if (S_ISSOCK(found.st_mode)) {
        errno = ENXIO;
        return Abandon(-1);
    }
    if (OfAnotherInASharedFolder(folder, found)) {
        fprintf(stderr, "%s is a %s of another user: nothing written\n", PendingName,
                S_ISFIFO(found.st_mode) ? "FIFO" : "device node");
        errno = EACCES;
        return SAVE_FAILED;
    }
    int fd = openat(folder, base, O_WRONLY | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd == -1)
        return Abandon(-1);
    struct stat opened;
    if (fstat(fd, &opened) != 0)
        return Abandon(fd);
    if (!SameNode(opened, found)) {
        close(fd);
        fprintf(stderr, "%s changed while it was opened: nothing written\n", PendingName);
        return SAVE_FAILED;
    }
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

// SaveIn: SaveFile's work for the name base in folder.
static SaveResult SaveIn(int folder, const char *base, const char *data, size_t size)
{
    struct stat found;
    bool exists = fstatat(folder, base, &found, AT_SYMLINK_NOFOLLOW) == 0;
    if (exists && IsNode(found.st_mode))
        return WriteIntoNode(folder, base, found, data, size);
    switch (WriteTemporary(folder, base, ModeFor(exists ? &found : nullptr), data, size)) {
    case TEMP_NOT_MADE:
        return SAVE_CANNOT_CREATE;
    case TEMP_FAILED:
        return Abandon(-1);
    case TEMP_WRITTEN:
        break;
    }
    sigset_t old = BlockAllSignals();
    bool renamed = renameat(folder, TempName, folder, base) == 0;
    bool synced = false;
    if (renamed) {
        TempMade = false;
        synced = SyncFolder(folder);
        Commit();  // the new content is in place, flushed or not
    }
    int error = errno;
    RestoreSignals(old);
    errno = error;
    if (!renamed || !synced)
        return Abandon(-1);
    return SAVE_OK;
}

SaveResult SaveFile(const char *name, const void *data, size_t size, int dir)
{
    ShownName(name, PendingName, sizeof PendingName);
    const char *base;
    int folder = OpenFolderOf(dir, name, &base);
    if (folder == -1)
        return SAVE_CANNOT_CREATE;
    SaveResult result = SaveIn(folder, base, static_cast<const char *>(data), size);
    CloseKeepingErrno(folder);
    return result;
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

// The number after the one each of the last few namings took, by folder:
// where the next save of that naming there starts. A naming not among
// them starts at 0; one whose numbers were taken by others meanwhile
// meets them, as any name that exists, and goes on past them.
struct Taken {
    dev_t device = 0;
    ino_t inode = 0;
    char naming[NAME_MAX + 64] = "";  // base's last component, separator and ext
    unsigned next = 0;
};
static Taken TakenNumbers[8];
static unsigned TakenOldest;

// NamingKey: base's last component, separator and ext, each after a '/'
// (which no component holds), into key; false when it does not fit.
static bool NamingKey(const NewName &naming, const char *base, char *key, size_t size)
{
    size_t used = 0;
    key[0] = '\0';
    return Append(key, size, &used, base, strlen(base)) && Append(key, size, &used, "/", 1) &&
           Append(key, size, &used, naming.separator, strlen(naming.separator)) &&
           Append(key, size, &used, "/", 1) &&
           Append(key, size, &used, naming.ext, strlen(naming.ext));
}

// TakenFor: the entry of naming in folder, or a free one made for it, or
// nullptr when its key does not fit. Async-signal-safe.
static Taken *TakenFor(int folder, const NewName &naming, const char *base)
{
    struct stat status;
    char key[sizeof TakenNumbers[0].naming];
    if (fstat(folder, &status) != 0 || !NamingKey(naming, base, key, sizeof key))
        return nullptr;
    for (Taken &taken : TakenNumbers)
        if (taken.device == status.st_dev && taken.inode == status.st_ino &&
            strcmp(taken.naming, key) == 0)
            return &taken;
    Taken &taken = TakenNumbers[TakenOldest++ % (sizeof TakenNumbers / sizeof TakenNumbers[0])];
    taken.device = status.st_dev;
    taken.inode = status.st_ino;
    memcpy(taken.naming, key, sizeof key);
    taken.next = 0;
    return &taken;
}

// LinkAsNew: the temporary file in folder under the new name, never over
// anything that has that name, and no longer under its own; then the
// folder flushed. 0, or the error; nothing is left under the new name on
// an error. A hard link where the file system has them, a rename that
// refuses to replace where it has not. The link, once flushed, is the
// commit point, made with every signal blocked so that a stop sees the
// save either not done or done and named (full is the name as chosen).
static int LinkAsNew(int folder, const char *name, const char *full)
{
    sigset_t old = BlockAllSignals();
    int error = 0;
    if (linkat(folder, TempName, folder, name, 0) == 0)
        unlinkat(folder, TempName, 0);
    else if (errno == EEXIST || renameat2(folder, TempName, folder, name, RENAME_NOREPLACE) != 0)
        error = errno;
    if (error == 0) {
        TempMade = false;
        if (SyncFolder(folder)) {
            size_t used = 0;
            Append(PendingName, sizeof PendingName, &used, full, strlen(full));
            Commit();
        } else {
            error = errno;
            unlinkat(folder, name, 0);
        }
    }
    RestoreSignals(old);
    return error;
}

// LinkFirstFree: the temporary file in folder linked to the first free
// name of naming, from start on, then from 0 up to start; chosen holds the
// name, prefix bytes of it the folder's part. 0 or the error; *taken the
// number linked.
static int LinkFirstFree(int folder, const NewName &naming, unsigned start, size_t prefix,
                         char *chosen, size_t chosenSize, unsigned *taken)
{
    int error = EEXIST;
    for (unsigned i = 0; i < naming.tries && error == EEXIST; i++) {
        unsigned n = i < naming.tries - start ? start + i : i - (naming.tries - start);
        error = NumberedName(naming, n, chosen, chosenSize)
                    ? LinkAsNew(folder, chosen + prefix, chosen)
                    : ENAMETOOLONG;
        *taken = n;
    }
    return error;
}

// SaveNewIn: SaveAsNew's work in folder, base the last component of
// naming's base.
static SaveResult SaveNewIn(int folder, const NewName &naming, const char *base,
                            const char *data, size_t size, char *chosen, size_t chosenSize)
{
    size_t prefix = static_cast<size_t>(base - naming.base);
    switch (WriteTemporary(folder, chosen + prefix, NewMode, data, size)) {
    case TEMP_NOT_MADE:
        return SAVE_CANNOT_CREATE;
    case TEMP_FAILED:
        return SAVE_FAILED;
    case TEMP_WRITTEN:
        break;
    }
    Taken *numbers = TakenFor(folder, naming, base);
    unsigned start = numbers != nullptr && numbers->next < naming.tries ? numbers->next : 0;
    unsigned taken = 0;
    int error = LinkFirstFree(folder, naming, start, prefix, chosen, chosenSize, &taken);
    if (error == 0) {
        if (numbers != nullptr)
            numbers->next = taken + 1;
        return SAVE_OK;
    }
    SaveCancel();
    errno = error;
    return error == EEXIST || error == ENAMETOOLONG ? SAVE_CANNOT_CREATE : SAVE_FAILED;
}

SaveResult SaveAsNew(const NewName &naming, const void *data, size_t size, char *chosen,
                     size_t chosenSize)
{
    if (!NumberedName(naming, 0, chosen, chosenSize)) {
        errno = ENAMETOOLONG;
        return SAVE_CANNOT_CREATE;
    }
    const char *base;
    int folder = OpenFolderOf(naming.dir, naming.base, &base);
    if (folder == -1)
        return SAVE_CANNOT_CREATE;
    SaveResult result =
        SaveNewIn(folder, naming, base, static_cast<const char *>(data), size, chosen, chosenSize);
    CloseKeepingErrno(folder);
    return result;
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
    unlinkat(TempFolder, TempName, 0);
    TempMade = false;
    errno = error;
}
