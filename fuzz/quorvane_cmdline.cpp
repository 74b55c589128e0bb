// quorvane's command line: any argument vector through the program's own
// option rules (main.cpp compiled into this target, its main renamed) and
// the file-name step main takes for -w. Whatever the arguments, the run
// returns or stops with status 1 (0 only for a lone --help or --version),
// and SerialDevice and Filename stay terminated within their sizes; the
// address sanitizer's guard zones around them catch any write past.
#include <cstring>

#define main quorvane_main
#include "main.cpp"
#undef main

#include "arguments.h"

// StartOfRun: the state main finds at process start.
static void StartOfRun()
{
    op = OP_NONE;
    memset(Filename, 0, sizeof Filename);
    memset(SerialDevice, 0, sizeof SerialDevice);
    Begin.w = Length.w = Autostart.w = 0;
    Verbose_Flag = false;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    StartOfRun();
    ScanCommandLine("quorvane", data, size, [](int argc, char *argv[]) {
        ParseCmdLineOptions(argc, argv);
        if (op == OP_SEND)
            GetFilename(Filename, argv[argc - 1]);
    });
    PROMISE(memchr(SerialDevice, '\0', sizeof SerialDevice) != nullptr);
    PROMISE(memchr(Filename, '\0', sizeof Filename) != nullptr);
    PROMISE(op == OP_NONE || op == OP_RECEIVE || op == OP_SEND);
    return 0;
}
