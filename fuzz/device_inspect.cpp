// quorvane-device inspect on any recording: the input is the file, read
// by Archive_Inspect as the command would. A file that is no tape stream
// is refused with status 1 (the exit caught); otherwise the report is
// checked: one fact a line (or a line of a record map), each line one of
// the report's own and all of it printable (a name could otherwise steer the terminal), one result
// line for each stream's heading, and the status 0 exactly for clean
// streams with nothing outside them.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "archive.h"
#include "fuzz_stop.h"
#include "promise.h"

static int Recording = -1;  // the file Archive_Inspect reads
static int Report = -1;     // standard output while it runs
static char Path[64];

static void Open()
{
    Recording = memfd_create("recording", 0);
    Report = memfd_create("report", 0);
    PROMISE(Recording != -1 && Report != -1);
    snprintf(Path, sizeof Path, "/proc/self/fd/%d", Recording);
}

// Fill: fd holds exactly size bytes of data.
static void Fill(int fd, const uint8_t *data, size_t size)
{
    PROMISE(ftruncate(fd, 0) == 0 && lseek(fd, 0, SEEK_SET) == 0);
    PROMISE(write(fd, data, size) == static_cast<ssize_t>(size));
}

static std::string ReadBack(int fd)
{
    std::string text;
    char chunk[4096];
    PROMISE(lseek(fd, 0, SEEK_SET) == 0);
    for (ssize_t n; (n = read(fd, chunk, sizeof chunk)) > 0;)
        text.append(chunk, static_cast<size_t>(n));
    return text;
}

static bool StartsWithAny(const std::string &line)
{
    static const char *const facts[] = {"Leader: ", "Name: ", "Length: ", "Record ",
                                        "Skipped: ", "Autostart: ", "Trailer: ", "Result: ",
                                        "Stream ", "Outside a stream: ", "Records", "  0x"};
    for (const char *fact : facts)
        if (line.rfind(fact, 0) == 0)
            return true;
    return false;
}

static void CheckReport(const std::string &report, int status)
{
    PROMISE(!report.empty() && report.back() == '\n');
    int results = 0, streams = 0;
    bool clean = true, outside = false;
    size_t start = 0;
    for (size_t end; (end = report.find('\n', start)) != std::string::npos; start = end + 1) {
        std::string line = report.substr(start, end - start);
        PROMISE(StartsWithAny(line));
        for (unsigned char c : line)
            PROMISE(c >= 0x20 && c <= 0x7E);
        if (line.rfind("Result: ", 0) == 0) {
            results++;
            clean &= line == "Result: clean";
        }
        streams += line.rfind("Stream ", 0) == 0;
        outside |= line.rfind("Outside a stream: ", 0) == 0;
    }
    PROMISE(streams >= 1 && results == streams);
    PROMISE(status == (clean && !outside ? 0 : 1));
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (Recording == -1)
        Open();
    Fill(Recording, data, size);
    PROMISE(ftruncate(Report, 0) == 0 && lseek(Report, 0, SEEK_SET) == 0);
    fflush(stdout);
    int console = dup(STDOUT_FILENO);
    dup2(Report, STDOUT_FILENO);
    int status = -1;
    bool returned = RunStoppable([&] { status = Archive_Inspect(Path, false, false); });
    fflush(stdout);
    dup2(console, STDOUT_FILENO);
    close(console);
    if (returned)
        CheckReport(ReadBack(Report), status);
    else
        PROMISE(ExitStatus == 1);
    return 0;
}
