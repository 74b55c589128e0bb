// quorvane: plays a file to the serial line as a tape stream (-w), or
// records a tape stream off the line into a file (-r). One transfer per run.
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "borrowed_rights.h"
#include "command_line.h"
#include "common.h"
#include "fail.h"
#include "files.h"
#include "options.h"
#include "ports.h"
#include "progress.h"
#include "save.h"
#include "serial.h"
#include "shown.h"
#include "stop.h"
#include "tape.h"

// Exit statuses besides 0 (done) and 1 (the run was stopped).
constexpr int STATUS_NOT_RECEIVED = 2;  // a receive that ended in anything but Success

static Operation op;               // the operation the options chose
static char file[FILENAME_SIZE];   // the name a received stream carries
// Room for the name a payload is saved under: a received name and a number.
constexpr size_t SAVED_NAME_SIZE = FILENAME_SIZE + 16;

char *Buffer;
char Filename[FILENAME_SIZE];
char SerialDevice[SERIAL_DEVICE_SIZE];
bool Batch_Mode;
bool Verbose_Flag;

// The answer to --help.
static const char help[] =
    "quorvane moves a program file between this PC and a retro computer's tape port\n"
    "over a serial line at 300 baud: -w plays the file to the line as a tape stream,\n"
    "-r records a stream the device plays and saves its payload.\n"
    "\n"
    "usage: quorvane [OPTIONS] filename\n"
    "  -d dev     the serial device (needed by -w and -r)\n"
    "  -w         send the file filename\n"
    "  -r         receive a stream and save it under the name it carries\n"
    "  -a hex     autostart address sent in the end record (default 0000)\n"
    "  -b hex     where a received payload goes in the buffer (default 0000)\n"
    "  -v         verbose messages for debugging purposes\n"
    "  --list     the serial ports of this machine, one a line (--list --json: as\n"
    "             a JSON document)\n"
    "  --help     this text\n"
    "  --version  the version\n"
    "Each option is an argument of its own; the last argument is always the file\n"
    "name, which -r needs but does not use.\n"
    "\n"
    "Example: quorvane -d /dev/ttyUSB0 -a 8000 -w prog.bin\n"
    "\n"
    "See quorvane(1).\n";

// RequireDevice: a transfer without a line is refused before anything is
// read or waited on.
static void RequireDevice()
{
    if (SerialDevice[0] == '\0')
        Fail("No serial device given: name it with -d.\n");
}

// OpenLine: the line raw at 300 baud, or the end of the run when it could
// not be configured (SetBaud has said why).
static int OpenLine()
{
    int fd = SerialInit(SerialDevice);
    if (SerialDevice[0] != '\0' && fd == -1)
        FailReported();
    if (Verbose_Flag && fd != -1)
        printf("Serial port opened\n");
    return fd;
}

// RefuseSize: a file that the stream's 16-bit length cannot carry, or
// that holds nothing, is not sent at all.
[[noreturn]] static void RefuseSize(const char *name)
{
    Fail("File %s cannot be sent: it must hold 1 to 65535 bytes.\n", ShownPath(name).c_str());
}

// RefuseUnreadable: a file that could not be read (a directory, an I/O
// error) is not sent at all; errno says why.
[[noreturn]] static void RefuseUnreadable(const char *name)
{
    FailWithReport("File %s cannot be read.\n", ShownPath(name).c_str());
}

// WriteTape: reads the file named in Filename to the start of buffer and
// plays it to the line; waits until the line has drained, so that no byte
// is lost when the line is given back its earlier settings.
static void WriteTape(char *buffer, int fd)
{
    printf("\nPlay tape file\n");
    FILE *filin = NoFailOpenInputFile(Filename);
    size_t result = fread(buffer, 1, BUFFER_SIZE, filin);
    if (ferror(filin))
        RefuseUnreadable(Filename);
    NoFailClose(filin);
    if (result == 0 || result == BUFFER_SIZE)
        RefuseSize(Filename);
    Length.w = static_cast<uint16_t>(result);
    printf("EOF reached\n");
    printf("\nFilename: %s Begin: %04X Length: %04X Autostart: %04X\n",
           ShownPath(Filename).c_str(), Begin.w, Length.w, Autostart.w);
    Tape_Write(buffer, Filename, fd);
    SerialDrain(fd);
}

// PayloadFits: the stream's payload lies in Buffer from Begin; otherwise
// says why nothing is saved.
static bool PayloadFits()
{
    if (Tape_PayloadFits())
        return true;
    printf("Stream of %u bytes does not fit in the buffer from %04X: not saved\n", Length.w,
           Begin.w);
    return false;
}

// SaveAsFreeName: Length bytes from buffer under name, or, when anything
// has that name, under the first of NAME-1.EXT, NAME-2.EXT ... that
// nothing has; the name used goes to name (room for SAVED_NAME_SIZE).
// A name from the line never replaces a file.
static SaveResult SaveAsFreeName(const char *buffer, char *name)
{
    char base[SAVED_NAME_SIZE], ext[SAVED_NAME_SIZE] = "";
    snprintf(base, sizeof base, "%s", name);
    char *dot = strrchr(base, '.');
    if (dot != nullptr && dot != base) {
        snprintf(ext, sizeof ext, "%s", dot);
        *dot = '\0';
    }
    NewName naming = {base, "-", ext, UINT_MAX};
    SaveResult result = SaveAsNew(naming, buffer, Length.w, name, SAVED_NAME_SIZE);
    if (result == SAVE_FAILED)
        SystemErrorReport();
    return result;
}

// SavePayload: writes Length bytes from buffer under the received name
// made safe, never over anything that has it, asking for another name
// while none can be created, and says so when the file's name is not the
// one given; the name saved under goes to name (room for SAVED_NAME_SIZE).
// A typed name is the user's own path, used as typed. False when the save
// failed.
static bool SavePayload(const char *buffer, char *name)
{
    char given[FILENAME_SIZE];
    GetFilename(given, file);
    SafeFileName(given, name, FILENAME_SIZE);
    SaveResult result = SaveAsFreeName(buffer, name);
    while (result == SAVE_CANNOT_CREATE) {
        AskForOutputName(name);
        GetFilename(given, name);
        result = SaveFile(name, buffer, Length.w);
    }
    if (result == SAVE_FAILED) {
        printf("Error occurred during writing file\n");
        return false;
    }
    if (Length.w == 0)
        printf("EOF reached\n");
    if (strcmp(name, given) != 0)
        printf("Saved as %s\n", ShownPath(name).c_str());
    return true;
}

// SayReceived: the receive's summary line on a terminal: where the
// payload was saved, or why nothing was.
static void SayReceived(uint8_t err, const char *saved)
{
    char shown[4 * SAVED_NAME_SIZE], outcome[sizeof shown + 64];
    if (err == TAPE_OK) {
        ShownName(saved, shown, sizeof shown);  // a typed name is the user's, shown escaped
        snprintf(outcome, sizeof outcome, ", saved as %s", shown);
    } else {
        snprintf(outcome, sizeof outcome, ": %s, nothing saved", Tape_Message(err));
    }
    Progress_ReceiveDone(outcome);
}

// ReadTape: records one stream into buffer and saves it only when it came
// whole and clean; a save that failed ends the run with status 1. Returns
// the result code.
static uint8_t ReadTape(char *buffer, int fd)
{
    file[0] = '\0';
    printf("\nRead tape\n");
    uint8_t err = Tape_Load(file, buffer, fd);
    if (err == TAPE_OK && !PayloadFits())
        err = TAPE_HEADER;
    char saved[SAVED_NAME_SIZE] = "";  // the name saved under; none until a save
    if (err == TAPE_OK && !SavePayload(buffer, saved))
        FailReported();
    Tape_Error(err);
    SayReceived(err, saved);
    return err;
}

// RunOperation: the one transfer the options chose; returns the exit status.
static int RunOperation(int fd)
{
    switch (op) {
    case OP_RECEIVE:
        return ReadTape(Buffer + Begin.w, fd) == TAPE_OK ? 0 : STATUS_NOT_RECEIVED;
    case OP_SEND:
        WriteTape(Buffer, fd);
        return 0;
    default:
        printf("Specify option: -w or -r\n");
        return 0;
    }
}

int main(int argc, char *argv[])
{
    // Never with rights the user lacks (setuid or setgid): the end
    RefuseBorrowedRights();
    // --help or --version alone: answered, and the end
    AnswerHelpOrVersion(argc, argv, "quorvane", help);
    // --list alone (or with --json): the serial ports, and the end
    AnswerList(argc, argv, "quorvane");
    // Start from empty names and zero values
    memset(file, 0, sizeof file);
    memset(Filename, 0, FILENAME_SIZE);
    Begin.w = Length.w = Autostart.w = 0;
    // The transfer buffer: the device's whole address space
    Buffer = static_cast<char *>(NoFailMalloc(BUFFER_SIZE));
    // Options into op and the shared state; a malformed command line stops here
    op = ParseCmdLineOptions(argc, argv);
    // Standard output a line at a time, whatever it is: a stop ends the
    // run at once, and a file or pipe must keep what was already said
    setvbuf(stdout, nullptr, _IOLBF, 0);
    // Banner
    printf("quorvane v1\n");
    if (Verbose_Flag)
        printf("build: %d\n", 1);
    // A transfer needs a line
    if (op != OP_NONE)
        RequireDevice();
    // The file to send, its size a first guess at the length
    if (op == OP_SEND) {
        GetFilename(Filename, argv[argc - 1]);
        Length.w = static_cast<uint16_t>(get_file_size_stat(Filename));
    }
    // The umask, read once, gives every new file its mode
    SaveReadUmask();
    // A signal from here on gives the line back and leaves no file half saved
    CatchStopSignals(nullptr);
    // The line: raw at 300 baud, given back on every way out
    int fd = OpenLine();
    // One transfer
    int status = RunOperation(fd);
    // Give the line back as it was
    if (fd != -1)
        SerialClose(fd);
    return status;
}
