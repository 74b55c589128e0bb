/* floor: the least a transfer over the line costs, one call a byte, to
 * measure quorvane's send and receive against (quorvane makes one write a
 * byte as it sends and one read a byte as it receives):
 *
 *   floor write FILE LINE        FILE's bytes to LINE, one write a byte
 *   floor read LINE COUNT FILE   COUNT bytes from LINE, one read a byte,
 *                                then FILE written whole
 *
 * Exit status 0 when every byte moved, 1 otherwise. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static int fail(const char *what)
{
    perror(what);
    return 1;
}

static int write_each(const char *file, const char *line)
{
    static char bytes[1 << 20];
    int in = open(file, O_RDONLY);
    if (in == -1)
        return fail(file);
    ssize_t size = read(in, bytes, sizeof bytes);
    close(in);
    int out = open(line, O_WRONLY | O_NOCTTY);
    if (size < 0 || out == -1)
        return fail(line);
    for (ssize_t i = 0; i < size; i++)
        if (write(out, bytes + i, 1) != 1)
            return fail("write");
    close(out);
    return 0;
}

static int read_each(const char *line, long count, const char *file)
{
    static char bytes[1 << 20];
    if (count < 0 || count > (long)sizeof bytes)
        return 1;
    int in = open(line, O_RDONLY | O_NOCTTY);
    if (in == -1)
        return fail(line);
    for (long i = 0; i < count; i++)
        if (read(in, bytes + i, 1) != 1)
            return fail("read");
    close(in);
    int out = open(file, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out == -1 || write(out, bytes, (size_t)count) != count)
        return fail(file);
    close(out);
    return 0;
}

int main(int argc, char *argv[])
{
    if (argc == 4 && strcmp(argv[1], "write") == 0)
        return write_each(argv[2], argv[3]);
    if (argc == 5 && strcmp(argv[1], "read") == 0)
        return read_each(argv[2], atol(argv[3]), argv[4]);
    fprintf(stderr, "usage: floor write FILE LINE | floor read LINE COUNT FILE\n");
    return 2;
}
