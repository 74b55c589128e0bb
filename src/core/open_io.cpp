#include "open_io.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "fail.h"
#include "permission_hint.h"
#include "shown.h"
#include "uucp_lock.h"

// OpenWithoutCarrier: the device opened without waiting for carrier,
// which a three-wire cable never gives, then made blocking again for the
// transfers; -1 with errno set when either step fails.
static int OpenWithoutCarrier(const char *Flnm)
{
    int fd = open(Flnm, O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd == -1)
        return -1;
    int flags = fcntl(fd, F_GETFL);
    if (flags == -1 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == -1) {
        int error = errno;
        close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

// CannotOpen: why the device could not be opened (errno), with the way to
// the permission where that was denied; -1.
static int CannotOpen(const char *Flnm)
{
    EscapedPath shown = ShownPath(Flnm);
    if (errno == EBUSY) {  // held by another program with TIOCEXCL
        fprintf(stderr, "Serial port %s is in use by another program.\n", shown.c_str());
        return -1;
    }
    SystemErrorReport();
    bool denied = errno == EACCES || errno == EPERM;
    fprintf(stderr, "Serial port %s cannot be opened.\n", shown.c_str());
    if (denied)
        PermissionHint(Flnm);
    return -1;
}

// NotASerialDevice: the refusal of a path that leads to anything but a
// serial port; -1.
static int NotASerialDevice(const char *Flnm)
{
    fprintf(stderr, "%s is not a serial device.\n", ShownPath(Flnm).c_str());
    return -1;
}

// DriverOfMajor: the name /proc/devices gives the character devices of
// major, or "" where it gives none.
static std::string DriverOfMajor(unsigned major)
{
    FILE *devices = fopen("/proc/devices", "re");
    if (devices == nullptr)
        return "";
    char line[128];
    bool character = false;
    std::string driver;
    while (driver.empty() && fgets(line, sizeof line, devices) != nullptr) {
        if (strncmp(line, "Character devices:", 18) == 0 || strncmp(line, "Block devices:", 14) == 0)
            character = line[0] == 'C';
        unsigned number;
        char name[64];
        if (character && sscanf(line, "%u %63s", &number, name) == 2 && number == major)
            driver = name;
    }
    fclose(devices);
    return driver;
}

// KernelSaysTerminal: the character device rdev is a terminal by the
// kernel's own account, asked before anything is opened for it (opening
// a watchdog or a tape has effects): its class in sysfs is tty; a
// pseudo-terminal's slave, which sysfs does not list, by its driver, pts.
// Where sysfs tells nothing of any device, the open and isatty decide.
static bool KernelSaysTerminal(dev_t rdev)
{
    char path[64], target[PATH_MAX];
    snprintf(path, sizeof path, "/sys/dev/char/%u:%u/subsystem", major(rdev), minor(rdev));
    ssize_t n = readlink(path, target, sizeof target - 1);
    if (n > 0) {
        target[n] = '\0';
        const char *slash = strrchr(target, '/');
        return strcmp(slash != nullptr ? slash + 1 : target, "tty") == 0;
    }
    if (access("/sys/dev/char", F_OK) != 0)
        return true;
    return DriverOfMajor(major(rdev)) == "pts";
}

int OpenIO(const char *Flnm)
{
    // Opening a regular file, a FIFO, a disk or a device of another kind
    // read-write is never harmless: anything but a terminal's character
    // device is refused before any lock file or open.
    struct stat status;
    if (stat(Flnm, &status) == -1)
        return CannotOpen(Flnm);
    if (!S_ISCHR(status.st_mode) || !KernelSaysTerminal(status.st_rdev))
        return NotASerialDevice(Flnm);
    if (!UucpLock_Take(Flnm))
        return -1;
    int fd = OpenWithoutCarrier(Flnm);
    if (fd == -1) {
        int error = errno;
        UucpLock_Release();
        errno = error;
        return CannotOpen(Flnm);
    }
    // A character device that is no terminal (/dev/null, a sound card)
    // goes at once, and so does a path swapped since it was looked at.
    if (!isatty(fd) || fstat(fd, &status) == -1 || !S_ISCHR(status.st_mode)) {
        close(fd);
        UucpLock_Release();
        return NotASerialDevice(Flnm);
    }
    return fd;
}

int NoFailOpenIO(const char *Flnm)
{
    int fd = OpenIO(Flnm);
    if (fd == -1)
        FailReported();
    return fd;
}
