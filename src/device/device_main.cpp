// quorvane-device: a virtual tape device on a pseudo-terminal, the far end
// of the line for quorvane and quorvane-menu when there is no hardware, or
// a tape tool on a real port. It records the streams that come, plays
// images and files back, reports on images, takes their programs out and
// merges damaged recordings into a clean one.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <getopt.h>
#include <string>
#include <vector>

#include "archive.h"
#include "common.h"
#include "device.h"
#include "pacing.h"
#include "ports.h"
#include "save.h"
#include "stop.h"
#include "tape.h"

enum Mode { MODE_RECORD, MODE_PLAY, MODE_INSPECT, MODE_EXTRACT, MODE_MERGE };

static Mode mode;
static bool once;                        // record: one stream only
static unsigned rate = BYTES_PER_SECOND;  // 0: full speed
static char name[FILENAME_SIZE];         // play: the name of a stream built from a file
static bool nameGiven;
static uint16_t autostart;
static unsigned stream;  // play: only this stream of the image (from 1); 0: all of it
static bool damaged;     // extract: damaged streams too
static bool records;     // inspect: every record's line, not the map
static bool json;        // inspect, extract, merge: a JSON document, not text
static const char *output;  // merge: the image made
static bool force;          // merge: an existing output is replaced
static std::vector<const char *> operands;  // after the mode: DIR, FILE or IMAGEs

// The shared state of the core modules, unused by the device but theirs to
// refer to.
char *Buffer;
char Filename[FILENAME_SIZE];
char SerialDevice[SERIAL_DEVICE_SIZE];
bool Batch_Mode;
bool Verbose_Flag;

// The answer to --help: what the program is, its usage, then the details.
static const char ABOUT[] =
    "quorvane-device: a tape device and a tape archive. On a pseudo-terminal of its\n"
    "own it is a virtual tape device, for trying quorvane and quorvane-menu without\n"
    "hardware: it prints the line to give them with -d (\"Serial line: /dev/pts/N\"),\n"
    "then plays the device's part on it. With --line it works on a real serial port\n"
    "instead: it records a machine's tape output, or plays an image to the machine.\n"
    "An image (FILE.tape) is the bytes of one or more streams as they came off the\n"
    "line; images join with cat.\n"
    "\n";

// The accepted command lines, in the help and in the usage.
static const char USAGE[] =
    "usage: quorvane-device record [--once] [--fast | --rate N | --line DEV] DIR\n"
    "       quorvane-device play [--fast | --rate N | --line DEV] [--stream N]\n"
    "                            FILE.tape\n"
    "       quorvane-device play [--fast | --rate N | --line DEV] --name NAME\n"
    "                            [--autostart HEX] FILE\n"
    "       quorvane-device inspect [--records] [--json] FILE.tape\n"
    "       quorvane-device extract [--damaged] [--json] FILE.tape [DIR]\n"
    "       quorvane-device merge [--force] [--json] FILE.tape... -o OUT.tape\n";

static const char DETAILS[] =
    "Options may stand anywhere among the operands, as --opt VALUE or --opt=VALUE;\n"
    "-- ends them.\n"
    "\n"
    "Modes:\n"
    "  record DIR         report each stream that comes and save it, raw, as\n"
    "                     DIR/<name>.tape (<name>-1.tape, -2 ... when taken), until\n"
    "                     interrupted. A stream ends after 1 MiB without a sync byte\n"
    "                     or 128 KiB after it (damaged), and record listens again;\n"
    "                     bytes that never reach a sync byte are reported, not saved\n"
    "  play FILE.tape     play the whole image, once the host has set the line to\n"
    "                     300 baud; end once the host has read it all and closed the\n"
    "                     line or given it back, at most 10 seconds later (a host\n"
    "                     reading in blocks with a time-out meets no hang-up)\n"
    "  play FILE          with --name: play a stream of FILE's bytes\n"
    "  inspect FILE.tape  the report of each stream in the image, without a line:\n"
    "                     its fields, a map of its records and those not good\n"
    "  extract FILE.tape [DIR]\n"
    "                     save each clean stream's program in DIR (default: here)\n"
    "                     under its name made safe (<name>-1, -2 ... when taken)\n"
    "  merge FILE.tape... -o OUT.tape\n"
    "                     one clean image from recordings of one program (each\n"
    "                     stream of the files one; those of the name most carry),\n"
    "                     each part from a copy whose checksum is good and that no\n"
    "                     majority outvotes, or, with three copies or more, voted\n"
    "                     byte by byte; nothing is written when a part is decided\n"
    "                     by neither\n"
    "\n"
    "Options:\n"
    "  --once             record: end after one stream\n"
    "  --fast             move bytes at full speed\n"
    "  --rate N           move N bytes a second (default 30, as at 300 baud)\n"
    "  --line DEV         record, play: work on the serial port DEV, locked and set\n"
    "                     raw at 300 baud as quorvane sets it, given back at the end;\n"
    "                     its baud rate paces the bytes, and play starts at once\n"
    "  --stream N         play: only the Nth stream of the image (from 1)\n"
    "  --name NAME        play: the name the stream built from FILE carries\n"
    "  --autostart HEX    play: the autostart address of that stream (default 0000)\n"
    "  --list             the serial ports of this machine, one a line\n"
    "  --records          inspect: every record's line in place of the map\n"
    "  --json             inspect, extract, merge, --list: one JSON document on\n"
    "                     standard output in place of the text\n"
    "  --damaged          extract: write a damaged stream's program too, as\n"
    "                     <name>.damaged, and list its missing and bad byte ranges\n"
    "  -o, --output OUT   merge: the image to write (atomically)\n"
    "  --force            merge: replace OUT when it exists\n"
    "  --help, --version  this text, or the version\n"
    "\n"
    "Report (record, and inspect --records), one fact a line, the result last:\n"
    "  Stream 1 at byte 0               (inspect: each stream's number and offset)\n"
    "  Leader: 72 bytes\n"
    "  Name: HELLO                      (control and non-ASCII bytes as \\xHH)\n"
    "  Length: 0x012C (checksum good)\n"
    "  Record 0x0000: 256 bytes, checksum good   (or checksum bad, bytes lost or\n"
    "                                            gained, header damaged)\n"
    "  Record 0x0100: missing\n"
    "  Skipped: 3 bytes, the first 0x41 (bytes that fit no part of the stream)\n"
    "  Autostart: 0x8000 (checksum good)\n"
    "  Trailer: 72 bytes\n"
    "  Result: clean                    or: Result: damaged (what was wrong)\n"
    "inspect gives \"Records: 1 of 2 good\" and a map of them, one mark a record,\n"
    "64 a line: . good, x damaged, - missing; then the records that are not good.\n"
    "It adds \"Outside a stream: N bytes at byte M\" for bytes in no stream;\n"
    "record adds \"Saved: DIR/<name>.tape\", or \"Not saved: N bytes without a sync\n"
    "byte, from HH:MM:SS to HH:MM:SS\"; play ends with \"Played: N bytes\".\n"
    "extract gives a line a stream: \"Stream 1: HELLO, 300 bytes, autostart\n"
    "0x8000, saved as DIR/HELLO\"; with --damaged the ranges follow as\n"
    "\"  Missing: 0x0200-0x02FF\" and \"  From a bad record: 0x0100-0x01FF\".\n"
    "merge maps where each record came from (1-9 a recording, + past 9, v a vote)\n"
    "and names the records voted, outvoted or lacking.\n"
    "A stream that stops short ends after a second of silence (ten inside a data\n"
    "record, where a sender pauses).\n"
    "\n"
    "Exit status: 0 done; 1 for a refused command line, a file that cannot be read or\n"
    "holds no tape stream, a save that failed, or an interrupt; record --once,\n"
    "inspect and extract give 1 for a damaged stream too (inspect also for bytes\n"
    "outside the streams), merge when a part is decided by no copy and no vote.\n"
    "\n"
    "Example:\n"
    "  quorvane-device record --once --fast /tmp/tapes &   # prints its line\n"
    "  quorvane -d /dev/pts/7 -w hello.prg\n"
    "  quorvane-device record --line /dev/ttyUSB0 tapes     # a machine's tape\n"
    "  quorvane-device merge tapes/GAME.tape tapes/GAME-1.tape -o GAME.tape\n"
    "\n"
    "See quorvane-device(1).\n";

// usage: the accepted command lines on standard error, then the end.
[[noreturn]] static void usage()
{
    Fail("%s       quorvane-device --help | --version | --list [--json]\n", USAGE);
}

// Help: the whole answer to --help.
static std::string Help()
{
    return std::string(ABOUT) + USAGE + DETAILS;
}

// The options, each at most once, and the modes that take each.
enum Option {
    OPT_ONCE,
    OPT_FAST,
    OPT_RATE,
    OPT_NAME,
    OPT_AUTOSTART,
    OPT_STREAM,
    OPT_DAMAGED,
    OPT_OUTPUT,
    OPT_FORCE,
    OPT_LINE,
    OPT_RECORDS,
    OPT_JSON,
    OPTION_COUNT
};

constexpr unsigned RECORD = 1u << MODE_RECORD, PLAY = 1u << MODE_PLAY,
                   INSPECT = 1u << MODE_INSPECT, EXTRACT = 1u << MODE_EXTRACT,
                   MERGE = 1u << MODE_MERGE;

static const unsigned MODES_OF[OPTION_COUNT] = {
    RECORD,         // --once
    RECORD | PLAY,  // --fast
    RECORD | PLAY,  // --rate
    PLAY,           // --name
    PLAY,           // --autostart
    PLAY,           // --stream
    EXTRACT,        // --damaged
    MERGE,          // -o, --output
    MERGE,          // --force
    RECORD | PLAY,  // --line
    INSPECT,        // --records
    INSPECT | EXTRACT | MERGE,  // --json
};

// getopt_long's table: each option's code is its Option plus FIRST_CODE,
// clear of every short option's letter.
constexpr int FIRST_CODE = 0x100;

static const option LONG_OPTIONS[] = {
    {"once", no_argument, nullptr, FIRST_CODE + OPT_ONCE},
    {"fast", no_argument, nullptr, FIRST_CODE + OPT_FAST},
    {"rate", required_argument, nullptr, FIRST_CODE + OPT_RATE},
    {"name", required_argument, nullptr, FIRST_CODE + OPT_NAME},
    {"autostart", required_argument, nullptr, FIRST_CODE + OPT_AUTOSTART},
    {"stream", required_argument, nullptr, FIRST_CODE + OPT_STREAM},
    {"damaged", no_argument, nullptr, FIRST_CODE + OPT_DAMAGED},
    {"output", required_argument, nullptr, FIRST_CODE + OPT_OUTPUT},
    {"force", no_argument, nullptr, FIRST_CODE + OPT_FORCE},
    {"line", required_argument, nullptr, FIRST_CODE + OPT_LINE},
    {"records", no_argument, nullptr, FIRST_CODE + OPT_RECORDS},
    {"json", no_argument, nullptr, FIRST_CODE + OPT_JSON},
    {nullptr, 0, nullptr, 0},
};

// What each option was given as: its value, "" for one without a value;
// nullptr when it was not given.
static const char *given[OPTION_COUNT];

// ParseMode: the mode a word names, or usage.
static Mode ParseMode(const char *word)
{
    if (strcmp(word, "record") == 0)
        return MODE_RECORD;
    if (strcmp(word, "play") == 0)
        return MODE_PLAY;
    if (strcmp(word, "inspect") == 0)
        return MODE_INSPECT;
    if (strcmp(word, "extract") == 0)
        return MODE_EXTRACT;
    if (strcmp(word, "merge") == 0)
        return MODE_MERGE;
    usage();
}

// ParseRate: a pace of 1 or more bytes a second, or usage.
static unsigned ParseRate(const char *value)
{
    int bytesPerSecond = GetDec(value);
    if (bytesPerSecond < 1)
        usage();
    return static_cast<unsigned>(bytesPerSecond);
}

// ParseStream: a stream number, from 1, or usage.
static unsigned ParseStream(const char *value)
{
    int number = GetDec(value);
    if (number < 1)
        usage();
    return static_cast<unsigned>(number);
}

// ParseAutostart: a 16-bit address in hex, or usage.
static uint16_t ParseAutostart(const char *value)
{
    int address = GetHex(value);
    if (address < 0 || address > 0xFFFF)
        usage();
    return static_cast<uint16_t>(address);
}

// TakeOptions: every option, wherever it stands among the operands (GNU
// style: --opt=value or --opt value, -- ends them), into given; usage for
// an unknown option, one without its value, or one given twice.
static void TakeOptions(int argc, char *argv[])
{
    opterr = 0;  // the usage says it all
    for (int code; (code = getopt_long(argc, argv, "o:", LONG_OPTIONS, nullptr)) != -1;) {
        int index = code == 'o' ? OPT_OUTPUT : code - FIRST_CODE;
        if (index < 0 || index >= OPTION_COUNT || given[index] != nullptr)
            usage();
        given[index] = optarg != nullptr ? optarg : "";
    }
}

// CheckOptionsFit: every option given is one the mode takes, and none
// contradicts another; otherwise usage.
static void CheckOptionsFit()
{
    for (int index = 0; index < OPTION_COUNT; index++)
        if (given[index] != nullptr && (MODES_OF[index] & (1u << mode)) == 0)
            usage();
    int paces = (given[OPT_FAST] != nullptr) + (given[OPT_RATE] != nullptr) +
                (given[OPT_LINE] != nullptr);
    if (paces > 1)
        usage();  // a real port paces itself
    if (given[OPT_AUTOSTART] != nullptr && given[OPT_NAME] == nullptr)
        usage();
    if (given[OPT_STREAM] != nullptr && given[OPT_NAME] != nullptr)
        usage();
}

// ApplyOptions: the values given, into the settings of the run.
static void ApplyOptions()
{
    once = given[OPT_ONCE] != nullptr;
    if (given[OPT_FAST] != nullptr)
        rate = 0;
    if (given[OPT_RATE] != nullptr)
        rate = ParseRate(given[OPT_RATE]);
    nameGiven = given[OPT_NAME] != nullptr;
    if (nameGiven)
        GetFilename(name, given[OPT_NAME]);
    if (given[OPT_AUTOSTART] != nullptr)
        autostart = ParseAutostart(given[OPT_AUTOSTART]);
    if (given[OPT_STREAM] != nullptr)
        stream = ParseStream(given[OPT_STREAM]);
    damaged = given[OPT_DAMAGED] != nullptr;
    records = given[OPT_RECORDS] != nullptr;
    json = given[OPT_JSON] != nullptr;
    output = given[OPT_OUTPUT];
    force = given[OPT_FORCE] != nullptr;
    if (given[OPT_LINE] != nullptr) {
        Device_UsePort(given[OPT_LINE]);
        rate = 0;  // the port's baud rate is the pace
    }
}

// CheckOperandsFit: the mode has as many operands as it takes, and merge its
// output; otherwise usage.
static void CheckOperandsFit()
{
    size_t count = operands.size();
    bool fit = mode == MODE_EXTRACT ? count == 1 || count == 2
               : mode == MODE_MERGE ? count >= 1 && output != nullptr
                                    : count == 1;
    if (!fit)
        usage();
}

// ParseCommandLine: the options, then the mode and its operands, or usage.
static void ParseCommandLine(int argc, char *argv[])
{
    TakeOptions(argc, argv);
    if (optind >= argc)
        usage();
    mode = ParseMode(argv[optind]);
    operands.assign(argv + optind + 1, argv + argc);
    CheckOptionsFit();
    ApplyOptions();
    CheckOperandsFit();
}

// RunMode: the mode the command line chose; its exit status.
static int RunMode()
{
    const char *first = operands[0];
    switch (mode) {
    case MODE_RECORD: return Device_Record(first, once);
    case MODE_PLAY:
        return nameGiven ? Device_PlayFile(first, name, autostart)
                         : Device_PlayRecording(first, stream);
    case MODE_INSPECT: return Archive_Inspect(first, records, json);
    case MODE_EXTRACT:
        return Archive_Extract(first, operands.size() == 2 ? operands[1] : ".", damaged, json);
    case MODE_MERGE: return Archive_Merge(operands, output, force, json);
    }
    return 1;
}

int main(int argc, char *argv[])
{
    // --help or --version as the only argument: answered, and the end
    AnswerHelpOrVersion(argc, argv, "quorvane-device", Help().c_str());
    // --list alone (or with --json): the serial ports, and the end
    AnswerList(argc, argv);
    // The mode, its options and its operands; a refused command line stops here
    ParseCommandLine(argc, argv);
    // Reports go out a line at a time, for scripts that read them as they come
    setvbuf(stdout, nullptr, _IOLBF, 0);
    // The pace of the line
    Pace_SetRate(rate);
    // The umask, read once, gives every new file its mode
    SaveReadUmask();
    // An interrupt ends the run with a message, and nothing half-written is left
    CatchStopSignals(nullptr, "\nquorvane-device: interrupted\n", 1);
    // The mode's work, and its exit status
    return RunMode();
}
