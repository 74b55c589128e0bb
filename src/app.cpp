#include "app.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <curses.h>

#include "binedit.h"
#include "common.h"
#include "menu_console.h"
#include "serial.h"
#include "tape.h"
#include "utils.h"

typedef char filetype[260];

char *Buffer;
filetype Filename;
char SerialDevice[SERIAL_DEVICE_SIZE];
bool Batch_Mode;
bool Verbose_Flag;

static char Extension[16];  // the -e value; no choice of the menu reads it
static FILE *Filin;         // the input stream of choice R, open only during it
static int SerialFd = -1;   // the line opened by the last choice F, or -1
static const char *Complaint;  // shown under the menu drawn after an unknown key

// usage: the menu program's command line on standard error, then the end.
[[noreturn]] static void usage()
{
    fprintf(stderr,
            "\nusage: %s [OPTIONS] filename\nOptions:\n\t-a\t\t\t  Autostart (default: 0000)"
            "  -b            Batch mode: exits if specified file doesn't exist\n"
            "  -e [ext]      Output filename extension (without the dot)\n"
            "  -v            Verbose messages for debugging purposes\n",
            "quorvane");
    exit(1);
}

// ParseCmdLineOptions: reads the options; the last argument is reserved
// for a file name the menu does not use. Returns 1 or stops in usage.
static int ParseCmdLineOptions(int argc, char *argv[])
{
    int Param = 1;
    const char *value;
    for (int c; (c = NextOption(argc, argv, &Param, "ade", "bv", &value)) != 0;) {
        switch (c) {
        case 'a': Autostart.w = static_cast<uint16_t>(GetHex(value)); break;
        case 'b': Batch_Mode = true; break;
        case 'd': SetSerialDevice(value); break;
        case 'e': GetExtension(value, Extension); break;
        case 'v': Verbose_Flag = true; break;
        default: usage();
        }
    }
    return 1;
}

void app_init(int argc, char *argv[])
{
    ParseCmdLineOptions(argc, argv);
}

void app_end()
{
    free(Buffer);
    Buffer = nullptr;
    echo_on();
}

// quit: the end of the program, as Q and the end of input have it.
[[noreturn]] static void quit()
{
    app_end();
    exit(0);
}

// LineIsOpen: a transfer needs the line of choice F; says so when there is none.
static bool LineIsOpen()
{
    if (SerialFd != -1)
        return true;
    printf("\nNo serial device open: choose F first\n");
    return false;
}

// get_filename: choice A, the name for choices R and C.
static void get_filename()
{
    printf("Get filename\n\r");
    GetString("\x1b[2J\nEnter filename: ", Filename);
    printf("Filename: %s\n", Filename);
    GetAnyKey();
}

// GetParams: choice B, begin, length and autostart keyed in hexadecimal.
static void GetParams()
{
    printf("Get Parameters\nBegin: ");
    Begin.w = UIGetAsciiWord(0);
    printf(" Length: ");
    Length.w = UIGetAsciiWord(0);
    printf(" Autostart: ");
    Autostart.w = UIGetAsciiWord(Begin.w);
    printf("\nBegin: %04X Length: %04X Autostart: %04X\n\n", Begin.w, Length.w, Autostart.w);
    GetAnyKey();
}

// WriteTape: choice C, plays the first Length bytes of the buffer; waits
// for the line to drain so the whole stream has left before the next key.
static void WriteTape()
{
    if (!LineIsOpen()) {
    } else if (Length.w == 0) {
        printf("\nLength is 0000: nothing to send (set it with B or R)\n");
    } else {
        printf("\nFilename: %s Begin: %04X Length: %04X Autostart: %04X\n", Filename, Begin.w,
               Length.w, Autostart.w);
        printf("\nPlay tape file\n");
        Tape_Write(Buffer, Filename, SerialFd);
        SerialDrain(SerialFd);
    }
    GetAnyKey();
}

// ReadTape: choice D, records a stream into buffer + Begin; the payload
// stays in the buffer whatever the result, and the stream's autostart
// address becomes Autostart when its end record was good, so that C sends
// the program on with its entry address.
static void ReadTape(uint8_t *buffer)
{
    if (LineIsOpen()) {
        char name[FILENAME_SIZE] = "";
        printf("\nPlay tape file\n");
        uint8_t code = Tape_Load(name, reinterpret_cast<char *>(buffer) + Begin.w, SerialFd);
        if (Tape_BytesDropped() > 0)
            printf("\n%zu bytes did not fit in the buffer from %04X and were dropped\n",
                   Tape_BytesDropped(), Begin.w);
        uint16_t address;
        if (Tape_StreamAutostart(&address))
            Autostart.w = address;
        Tape_Error(code);
    }
    GetAnyKey();
}

// edit_buffer: choice E.
static void edit_buffer()
{
    binary_ed(reinterpret_cast<uint8_t *>(Buffer));
}

// open_serial_device: choice F; the line of an earlier F is given back first.
static void open_serial_device()
{
    GetString("Enter serial device: ", SerialDevice);
    if (SerialFd != -1)
        SerialClose(SerialFd);
    SerialFd = SerialInit(SerialDevice);
}

// read_file: choice R, the named file into the buffer from offset 0. The
// open prompt reads a whole typed line: while the file is opened the
// console is back in line mode, with echo and Return as a line end.
static void read_file()
{
    reset_shell_mode();
    Filin = NoFailOpenInputFile(Filename);
    reset_prog_mode();
    Length.w = static_cast<uint16_t>(fread(Buffer, 1, BUFFER_SIZE, Filin));
    NoFailClose(Filin);
    Filin = nullptr;
}

// DrawMenu: the menu from the top of the screen, and the complaint about
// the last key if it selected nothing.
static void DrawMenu()
{
    printf("\x1b[H\x1b[2J\nQuorvane v1.0\n\n\r\tA\tGet filename (8.3 format) \n\r\tB\tGet address, "
           "size and autostart\n\r\tC\tTape write\n\r\tD\tTape read\n\r\tE\tEdit buffer\n\r\tF"
           "\tSerial device\n\r\tR\tRead file into buffer\n\r\tQ\tQuit\n\n\r");
    if (Complaint != nullptr)
        printf("%s\n", Complaint);
    Complaint = nullptr;
    fflush(stdout);
    wrefresh(stdscr);
}

// ReadKey: the next key, upper-cased; EOF at end of input.
static int ReadKey()
{
    int c = GetKey();
    return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c;
}

int app_main()
{
    Filename[0] = '\0';
    Begin.w = Length.w = 0;
    Buffer = static_cast<char *>(NoFailMalloc(BUFFER_SIZE));
    for (;;) {
        DrawMenu();
        switch (ReadKey()) {
        case 'A': get_filename(); break;
        case 'B': GetParams(); break;
        case 'C': WriteTape(); break;
        case 'D': ReadTape(reinterpret_cast<uint8_t *>(Buffer)); break;
        case 'E': edit_buffer(); break;
        case 'F': open_serial_device(); break;
        case 'R': read_file(); break;
        case 'Q': quit();
        case EOF: quit();
        default: Complaint = "Se fout de ma gueule";
        }
    }
}
