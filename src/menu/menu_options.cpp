#include "menu_options.h"

#include <climits>
#include <cstdint>

#include "command_line.h"
#include "common.h"
#include "fail.h"
#include "serial_device.h"
#include "values.h"

char Extension[16];

// The line the last -d path has to tell: room for the path it was given
// and the one it resolved to.
static char Told[SAID_SIZE];

// usage: the menu program's command line on standard error, then the end.
[[noreturn]] static void usage()
{
    Fail("\nusage: %s [OPTIONS] filename\nOptions:\n\t-a\t\t\t  Autostart (default: 0000)"
         "  -b            Batch mode: exits if specified file doesn't exist\n"
         "  -e [ext]      Output filename extension (without the dot)\n"
         "  -v            Verbose messages for debugging purposes\n",
         "quorvane");
}

// UseSerialDeviceOrStop: the -d path, or the path it resolves to, into
// SerialDevice, with what it has to tell in Told; a path that cannot be
// used stops before curses starts, its reason left on the screen.
static void UseSerialDeviceOrStop(const char *path)
{
    if (!UseSerialDevice(path, Told, sizeof Told))
        Fail("%s\n", Told);
}

// The option letters that take a value and those that take none, and the
// arguments answered only when they stand alone.
static const char VALUED[] = "ade";
static const char PLAIN[] = "bv";
static const char *const ALONE[] = {"--help", "--version", nullptr};

const char *ParseCmdLineOptions(int argc, char *argv[])
{
    int Param = 1;
    const char *value;
    for (int c; (c = NextOption(argc, argv, &Param, VALUED, PLAIN, &value)) != 0;) {
        switch (c) {
        case 'a': Autostart.w = static_cast<uint16_t>(GetHex(value)); break;
        case 'b': Batch_Mode = true; break;
        case 'd': UseSerialDeviceOrStop(value); break;
        case 'e': GetExtension(value, Extension); break;
        case 'v': Verbose_Flag = true; break;
        default: SayOptionRefused("quorvane-menu", argv, Param, VALUED, PLAIN, ALONE); usage();
        }
    }
    if (!OptionsEndAtTheFileName(argc, argv, Param))
        usage();
    return Told[0] != '\0' ? Told : nullptr;
}
