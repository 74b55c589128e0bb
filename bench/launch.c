/* launch: runs one command as a child of this small process and reports
 * what it cost, so that every program measured is counted the same way
 * (a child forked from a large process would count the parent's pages).
 *
 *   launch SECONDS COMMAND [ARGS...]
 *
 * SECONDS 0 waits for the command to end; otherwise the command gets
 * SIGTERM after that many seconds. Prints on standard error one line:
 *   wall=S user=S sys=S maxrss_kb=N syscr=N syscw=N wakeups=N status=N
 * with the read and write calls from /proc/<pid>/io, read while the
 * child is a zombie, before it is reaped; wakeups counts the times the
 * command went to sleep and woke again (its voluntary context switches).
 * status is the exit status, or 128 + the signal. */
#define _GNU_SOURCE
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static double now(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

/* io_counts: syscr and syscw of pid from /proc; -1 when unreadable. */
static void io_counts(pid_t pid, long *syscr, long *syscw)
{
    char path[64], key[32];
    long value;
    *syscr = *syscw = -1;
    snprintf(path, sizeof path, "/proc/%d/io", (int)pid);
    FILE *io = fopen(path, "r");
    if (io == NULL)
        return;
    while (fscanf(io, "%31[^:]: %ld\n", key, &value) == 2) {
        if (strcmp(key, "syscr") == 0)
            *syscr = value;
        else if (strcmp(key, "syscw") == 0)
            *syscw = value;
    }
    fclose(io);
}

int main(int argc, char *argv[])
{
    if (argc < 3) {
        fprintf(stderr, "usage: launch SECONDS COMMAND [ARGS...]\n");
        return 2;
    }
    double limit = atof(argv[1]);
    sigset_t child;
    sigemptyset(&child);
    sigaddset(&child, SIGCHLD);
    sigprocmask(SIG_BLOCK, &child, NULL);

    double start = now();
    pid_t pid = fork();
    if (pid == -1) {
        perror("fork");
        return 2;
    }
    if (pid == 0) {
        sigprocmask(SIG_UNBLOCK, &child, NULL);
        execvp(argv[2], argv + 2);
        perror(argv[2]);
        _exit(127);
    }
    if (limit > 0) {
        struct timespec wait = {(time_t)limit, (long)((limit - (time_t)limit) * 1e9)};
        if (sigtimedwait(&child, NULL, &wait) == -1)
            kill(pid, SIGTERM);
    }
    siginfo_t info;
    waitid(P_PID, (id_t)pid, &info, WEXITED | WNOWAIT);
    double wall = now() - start;
    long syscr, syscw;
    io_counts(pid, &syscr, &syscw);
    int status;
    struct rusage usage;
    wait4(pid, &status, 0, &usage);
    int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    fprintf(stderr,
            "wall=%.6f user=%.6f sys=%.6f maxrss_kb=%ld syscr=%ld syscw=%ld wakeups=%ld "
            "status=%d\n",
            wall, (double)usage.ru_utime.tv_sec + (double)usage.ru_utime.tv_usec / 1e6,
            (double)usage.ru_stime.tv_sec + (double)usage.ru_stime.tv_usec / 1e6,
            usage.ru_maxrss, syscr, syscw, usage.ru_nvcsw, code);
    return 0;
}
