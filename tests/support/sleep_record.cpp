// The record-pause seam: a sleep that returns at once, so that tests never
// wait out the writer's pauses, and that appends the seconds asked, one
// line each, to the file named by QUORVANE_SLEEP_LOG when that is set.
// Linked ahead of the C library, or loaded with LD_PRELOAD, it takes the
// place of the library's sleep.
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

extern "C" unsigned int sleep(unsigned int seconds)
{
    const char *log = getenv("QUORVANE_SLEEP_LOG");
    if (log == nullptr || *log == '\0')
        return 0;
    // One write on an append-only descriptor: lines from several
    // processes sharing a log never interleave. The log may be a terminal
    // (a test's line, to see where the pauses fall), never a controlling one.
    int fd = open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOCTTY, 0644);
    if (fd == -1)
        return 0;
    char line[16];
    int size = snprintf(line, sizeof line, "%u\n", seconds);
    ssize_t written = write(fd, line, size_t(size));
    (void)written;  // a lost line shows as a missing pause in the test
    close(fd);
    return 0;
}
