// quorvane's command line: any argument vector through the program's own
// option parser (the unit quorvane links) and the file-name step main
// takes for -w. Whatever the arguments, the run returns or stops with
// status 1 (0 only for a lone --help or --version), and SerialDevice and
// Filename stay terminated within their sizes; the address sanitizer's
// guard zones around them catch any write past.
#include <cstring>

#include "arguments.h"
#include "files.h"
#include "options.h"

// StartOfRun: the state main finds at process start.
static void StartOfRun()
{
    memset(Filename, 0, FILENAME_SIZE);
    memset(SerialDevice, 0, sizeof SerialDevice);
    Begin.w = Length.w = Autostart.w = 0;
    Verbose_Flag = false;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    StartOfRun();
    Operation op = OP_NONE;
    ScanCommandLine("quorvane", data, size, [&op](int argc, char *argv[]) {
        op = ParseCmdLineOptions(argc, argv);
        if (op == OP_SEND)
            GetFilename(Filename, argv[argc - 1]);
    });
    PROMISE(memchr(SerialDevice, '\0', sizeof SerialDevice) != nullptr);
    PROMISE(memchr(Filename, '\0', FILENAME_SIZE) != nullptr);
    PROMISE(op == OP_NONE || op == OP_RECEIVE || op == OP_SEND);
    return 0;
}
