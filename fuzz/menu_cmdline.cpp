// quorvane-menu's command line: any argument vector through the program's
// own option parser (the unit app_init calls, in the menu's library). The
// run returns or stops with status 1 (0 only for a lone --help or
// --version), and SerialDevice, Filename and Extension stay terminated
// within their sizes; the address sanitizer's guard zones around them
// catch any write past.
#include <cstring>

#include "arguments.h"
#include "menu_options.h"

// StartOfRun: the state app_init finds at process start.
static void StartOfRun()
{
    memset(Filename, 0, FILENAME_SIZE);
    memset(SerialDevice, 0, sizeof SerialDevice);
    memset(Extension, 0, sizeof Extension);
    Autostart.w = 0;
    Batch_Mode = Verbose_Flag = false;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    StartOfRun();
    ScanCommandLine("quorvane-menu", data, size, ParseCmdLineOptions);
    PROMISE(memchr(SerialDevice, '\0', sizeof SerialDevice) != nullptr);
    PROMISE(memchr(Filename, '\0', FILENAME_SIZE) != nullptr);
    PROMISE(memchr(Extension, '\0', sizeof Extension) != nullptr);
    return 0;
}
