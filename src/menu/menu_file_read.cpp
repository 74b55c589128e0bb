#include "menu_file_read.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common.h"
#include "menu_console.h"
#include "shown.h"
#include "signals.h"
#include "stop.h"

// Set by Ctrl-C while choice R waits for its file.
static volatile sig_atomic_t ReadCancelled;

// ReadOrCancel: up to size bytes of the file fd (opened not to block)
// into data, *count of them, until its end; a file whose bytes do not
// come at once (a FIFO, a device) is waited for, saying so once, and
// Ctrl-C gives the wait up. READ_FAILED: errno says why.
static ReadEnd ReadOrCancel(int fd, char *data, size_t size, size_t *count)
{
    *count = 0;
    bool told = false;
    while (*count < size) {
        pollfd ready = {fd, POLLIN, 0};
        if (!told && poll(&ready, 1, 0) == 0) {
            printf("\nWaiting for the data of %s (Ctrl-C cancels)\n", ShownPath(Filename).c_str());
            fflush(stdout);
            told = true;
        }
        if (!AwaitOrCancel(fd, POLLIN, &ReadCancelled))
            return READ_CANCELLED;
        ssize_t n = read(fd, data + *count, size - *count);
        if (n == 0)
            break;
        if (n > 0)
            *count += static_cast<size_t>(n);
        else if (errno != EAGAIN && errno != EINTR)
            return READ_FAILED;
    }
    return READ_DONE;
}

FileRead ReadWhole(int fd)
{
    FileRead result = {READ_DONE, 0, false, -1};
    ReadCancelled = false;
    InterruptCancels(&ReadCancelled);
    result.end = ReadOrCancel(fd, Buffer, BUFFER_SIZE, &result.count);
    int error = errno;
    struct stat status;
    if (result.end == READ_DONE && result.count == BUFFER_SIZE) {
        char beyond;
        size_t extra = 0;
        if (fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
            result.size = status.st_size;
            result.more = result.size > static_cast<long long>(BUFFER_SIZE);
        } else if ((result.end = ReadOrCancel(fd, &beyond, 1, &extra)) == READ_DONE) {
            result.more = extra == 1;
        }
        error = errno;
    }
    InterruptCancels(nullptr);
    close(fd);
    errno = error;
    return result;
}

void TellWhatWasRead(const FileRead &result)
{
    EscapedPath shown = ShownPath(Filename);
    if (result.end == READ_FAILED) {
        int error = errno;
        printf("\nRead error in %s after %zu bytes: %s\n", shown.c_str(), result.count,
               strerror(error));
        GetAnyKey();
        return;
    }
    if (!result.more)
        return;
    if (result.size != -1)
        printf("\n%s holds %lld bytes:", shown.c_str(), result.size);
    else
        printf("\n%s holds more than %zu bytes:", shown.c_str(), BUFFER_SIZE);
    printf(" only the first %zu are in the buffer\n", BUFFER_SIZE);
    GetAnyKey();
}
