#include "options.h"

#include <cstdint>

#include "command_line.h"
#include "common.h"
#include "fail.h"
#include "serial_device.h"
#include "values.h"

// usage: the command line's summary on standard error, then the end.
[[noreturn]] static void usage()
{
    Fail("\nusage: %s [OPTIONS] filename\nOptions:\n\t-a\t\t\tAutostart (default: 0000)"
         "\t-b\t\t\tBegin (default: 0000)\t-d dev\t\tSerial\t-r\t\t\tRead to file"
         "\t-w\t\t\tWrite from file  -v\t\t\tVerbose messages for debugging purposes\n",
         "quorvane");
}

// The option letters that take a value and those that take none, and the
// arguments answered only when they stand alone.
static const char VALUED[] = "abd";
static const char PLAIN[] = "rwv";
static const char *const ALONE[] = {"--help", "--version", "--list", nullptr};

Operation ParseCmdLineOptions(int argc, char *argv[])
{
    Operation op = OP_NONE;
    int Param = 1;
    const char *value;
    for (int c; (c = NextOption(argc, argv, &Param, VALUED, PLAIN, &value)) != 0;) {
        switch (c) {
        case 'a': Autostart.w = static_cast<uint16_t>(GetHex(value)); break;
        case 'b': Begin.w = static_cast<uint16_t>(GetHex(value)); break;
        case 'd': SetSerialDevice(value); break;
        case 'r': op = OP_RECEIVE; break;
        case 'w': op = OP_SEND; break;
        case 'v': Verbose_Flag = true; break;
        default: SayOptionRefused("quorvane", argv, Param, VALUED, PLAIN, ALONE); usage();
        }
    }
    if (!OptionsEndAtTheFileName(argc, argv, Param))
        usage();
    return op;
}
