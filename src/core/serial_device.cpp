/*
 * Settles whether SerialDevice takes the given path or the one realpath makes of it, putting the
 * outcome into words in the caller's buffer, which SetSerialDevice then prints or stops the run
 * with.
 */
#include "serial_device.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common.h"
#include "fail.h"
#include "files.h"
#include "shown.h"

bool UseSerialDevice(const char *path, char *said, size_t size)
{
    // Left empty when the path is taken as given, which SetSerialDevice tests for; size must be at
    // least 1.
    said[0] = '\0';
    const int most = static_cast<int>(SERIAL_DEVICE_SIZE - 1);
    if (strlen(path) <= SERIAL_DEVICE_SIZE - 1) {
        GetFilename(SerialDevice, path);
        return true;
    }
    // A stable name, such as one under /dev/serial/by-id, is a link to
    // the device itself, whose name is short.
    char *resolved = realpath(path, nullptr);
    EscapedPath shown = ShownPath(path);
    if (resolved == nullptr) {
        snprintf(said, size,
                 "Serial device path %s is too long: at most %d characters, and it cannot be "
                 "resolved: %s.",
                 shown.c_str(), most, strerror(errno));
        return false;
    }
    EscapedPath shownResolved = ShownPath(resolved);
    // The limit applies to the resolved path alone: /dev/ttyUSB0, 12 characters, fits however long
    // the link was.
    bool fits = strlen(resolved) <= SERIAL_DEVICE_SIZE - 1;
    if (fits) {
        GetFilename(SerialDevice, resolved);
        snprintf(said, size, "using %s for %s", shownResolved.c_str(), shown.c_str());
    } else if (strcmp(resolved, path) == 0) {
        // realpath changed nothing, so there is no second path to name.
        snprintf(said, size, "Serial device path %s is too long: at most %d characters.",
                 shown.c_str(), most);
    } else {
        snprintf(said, size,
                 "Serial device path %s is too long: at most %d characters, as is %s, the path "
                 "it resolves to.",
                 shown.c_str(), most, shownResolved.c_str());
    }
    // realpath allocated this; shownResolved holds its own copy.
    free(resolved);
    return fits;
}

void SetSerialDevice(const char *path)
{
    char said[SAID_SIZE];
    if (!UseSerialDevice(path, said, sizeof said))
        Fail("%s\n", said);
    // Text after a success means a resolved path was substituted.
    if (said[0] != '\0')
        printf("%s\n", said);
}
