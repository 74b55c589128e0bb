// quorvane-device: a virtual tape device on a pseudo-terminal, the far end
// of the line for quorvane and quorvane-menu when there is no hardware, or
// a tape tool on a real port. It records the streams that come, plays
// images and files back, reports on images, takes their programs out and
// merges damaged recordings into a clean one.
#include <array>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <getopt.h>
#include <string>
#include <utility>
#include <vector>

#include "archive.h"
#include "borrowed_rights.h"
#include "catalog.h"
#include "command_line.h"
#include "common.h"
#include "device.h"
#include "device_fail.h"
#include "fail.h"
#include "files.h"
#include "json_out.h"
#include "line_status.h"
#include "pacing.h"
#include "ports.h"
#include "save.h"
#include "stop.h"
#include "tape.h"
#include "values.h"

enum Mode { MODE_RECORD, MODE_PLAY, MODE_INSPECT, MODE_EXTRACT, MODE_MERGE, MODE_CATALOG };

// DeviceOptions: the run the command line asks for, filled by its parser
// and handed to the mode it runs.
struct DeviceOptions {
    Mode mode = MODE_RECORD;
    bool once = false;                   // record: one stream only
    bool quiet = false;                  // record, play: no status line on a terminal
    unsigned rate = BYTES_PER_SECOND;    // 0: full speed
    const char *line = nullptr;          // record, play: a real port; null: a pseudo-terminal
    char name[FILENAME_SIZE] = "";       // play: the name of a stream built from a file
    bool nameGiven = false;
    uint16_t autostart = 0;              // play: that stream's autostart address
    unsigned stream = 0;                 // play: only this stream of the image (from 1); 0: all
    bool damaged = false;                // extract: damaged streams too
    bool records = false;                // inspect: every record's line, not the map
    bool json = false;                   // inspect, extract, merge, catalog: JSON, not text
    const char *output = nullptr;        // merge: the image made
    bool force = false;                  // merge: an existing output is replaced
    const char *write = nullptr;         // catalog: the folder the programs are saved in
    std::vector<const char *> operands;  // after the mode: DIR, FILE, IMAGEs or DIRs
};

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
    "       quorvane-device merge [--force] [--json] FILE.tape... -o OUT.tape\n"
    "       quorvane-device catalog [--json] [--write DIR] DIR|FILE.tape...\n";

static const char DETAILS[] =
    "Options may stand anywhere among the operands, as --opt VALUE or --opt=VALUE;\n"
    "-- ends them.\n"
    "\n"
    "Modes:\n"
    "  record DIR         report each stream that comes and save it, raw, as\n"
    "                     DIR/<name>.tape (<name>-1.tape, -2 ... when taken), until\n"
    "                     interrupted; Ctrl-C saves the stream under way, damaged.\n"
    "                     A stream ends after 1 MiB without a sync byte or 128 KiB\n"
    "                     after it (damaged), and record listens again; bytes that\n"
    "                     never reach a sync byte are reported, not saved; after a\n"
    "                     leader, what is not the sync byte is noise up to the next\n"
    "                     zero and sync byte, as inspect reads an image\n"
    "  play FILE.tape     play the whole image, once the host has set the line to\n"
    "                     300 baud (a host that stays at another rate is told so;\n"
    "                     one that ends first leaves it whole to the next host);\n"
    "                     end once a host has read it all and closed the line or\n"
    "                     given it back, at most 10 seconds later (a host reading in\n"
    "                     blocks with a time-out meets no hang-up)\n"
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
    "  catalog DIR|FILE.tape...\n"
    "                     every program on a shelf of images (a folder's *.tape\n"
    "                     files, links out of it left out): a line a program, its\n"
    "                     copies, and clean (a clean copy stands), rescuable (merge\n"
    "                     of its copies writes it) or lost (records no copy holds\n"
    "                     good: play the tape again); the count last\n"
    "\n"
    "Options:\n"
    "  --once             record: end after one stream\n"
    "  --fast             move bytes at full speed\n"
    "  --rate N           move N bytes a second (default 30, as at 300 baud)\n"
    "  --line DEV         record, play: work on the serial port DEV, locked and set\n"
    "                     raw at 300 baud as quorvane sets it, given back at the end;\n"
    "                     its baud rate paces the bytes, and play starts at once\n"
    "  --quiet            record, play: no status line on a terminal\n"
    "  --stream N         play: only the Nth stream of the image (from 1)\n"
    "  --name NAME        play: the name the stream built from FILE carries\n"
    "  --autostart HEX    play: the autostart address of that stream (default 0000)\n"
    "  --list             the serial ports of this machine, one a line\n"
    "  --records          inspect: every record's line in place of the map\n"
    "  --json             inspect, extract, merge, catalog, --list: one JSON\n"
    "                     document on standard output in place of the text, a\n"
    "                     failure one too (schemas: share/quorvane/schema)\n"
    "  --damaged          extract: write a damaged stream's program too, as\n"
    "                     <name>.damaged, and list its missing and bad byte ranges\n"
    "  -o, --output OUT   merge: the image to write (atomically)\n"
    "  --force            merge: replace OUT when it exists\n"
    "  --write DIR        catalog: save every clean or rescuable program in DIR, as\n"
    "                     extract saves it; DIR must exist\n"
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
    "merge says what each part stands on and maps the records: v voted, = agreed,\n"
    "s its checksum alone, 1-9 (+ past 9) the only copy's recording, x or - none.\n"
    "A stream that stops short ends after a second of silence (ten inside a data\n"
    "record, where a sender pauses).\n"
    "\n"
    "Exit status: 0 done; 1 for a refused command line, a file that cannot be read or\n"
    "holds no tape stream, a save that failed, or an interrupt; record --once,\n"
    "inspect and extract give 1 for a damaged stream too (inspect also for bytes\n"
    "outside the streams), merge when a part is decided by no copy and no vote,\n"
    "catalog when a program is lost; merge gives 3 where it wrote OUT though\n"
    "something stood against a part, catalog where a rescue would.\n"
    "record ends at an interrupt with 128 + the signal (130 for Ctrl-C).\n"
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

// Refuse: the command line turned down: one line naming the argument and
// what is wrong with it, then the usage. Every refusal of the command
// line comes through here.
[[noreturn, gnu::format(printf, 1, 2)]] static void Refuse(const char *format, ...)
{
    char why[256];
    va_list args;
    va_start(args, format);
    vsnprintf(why, sizeof why, format, args);
    va_end(args);
    SayRefused("quorvane-device", "%s", why);
    Json_Failure(why, nullptr);
    usage();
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
    OPT_WRITE,
    OPT_QUIET,
    OPTION_COUNT
};

constexpr unsigned RECORD = 1u << MODE_RECORD, PLAY = 1u << MODE_PLAY,
                   INSPECT = 1u << MODE_INSPECT, EXTRACT = 1u << MODE_EXTRACT,
                   MERGE = 1u << MODE_MERGE, CATALOG = 1u << MODE_CATALOG;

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
    INSPECT | EXTRACT | MERGE | CATALOG,  // --json
    CATALOG,        // --write
    RECORD | PLAY,  // --quiet
};

// The modes by their names, in the order of Mode.
static const char *const MODE_NAMES[] = {"record", "play",  "inspect",
                                          "extract", "merge", "catalog"};

// The options' long names, in the order of Option, and those that take a value.
static const char *const OPTION_NAMES[OPTION_COUNT] = {
    "once", "fast", "rate", "name", "autostart", "stream",
    "damaged", "output", "force", "line", "records", "json", "write", "quiet"};
constexpr unsigned TAKES_VALUE = 1u << OPT_RATE | 1u << OPT_NAME | 1u << OPT_AUTOSTART |
                                 1u << OPT_STREAM | 1u << OPT_OUTPUT | 1u << OPT_LINE |
                                 1u << OPT_WRITE;

// getopt_long's table, in the order of Option and ended by a row of
// zeros: each option's code is its Option plus FIRST_CODE, clear of every
// short option's letter.
constexpr int FIRST_CODE = 0x100;

static const std::array<option, OPTION_COUNT + 1> LONG_OPTIONS = [] {
    std::array<option, OPTION_COUNT + 1> table{};
    for (int o = 0; o < OPTION_COUNT; o++)
        table[o] = {OPTION_NAMES[o], (TAKES_VALUE >> o & 1) != 0 ? required_argument : no_argument,
                    nullptr, FIRST_CODE + o};
    return table;
}();

// Written: an option as the command line wrote it: its value, "" for one
// without a value, nullptr when it was not given; how it was spelled (-o
// or --output); its place among the options given, from 1. What the
// refusals name; the values go into DeviceOptions.
struct Written {
    const char *value = nullptr;
    std::string spelled;
    int place = 0;
};

// The options as written, in the order of Option.
using WrittenOptions = std::array<Written, OPTION_COUNT>;

// Spelled: an option as the user wrote it, or its long name when not given.
static std::string Spelled(const WrittenOptions &written, int index)
{
    return written[index].value != nullptr ? written[index].spelled
                                           : std::string("--") + LONG_OPTIONS[index].name;
}

// ParseMode: the mode a word names, or a refusal.
static Mode ParseMode(const char *word)
{
    for (int m = MODE_RECORD; m <= MODE_CATALOG; m++)
        if (strcmp(word, MODE_NAMES[m]) == 0)
            return static_cast<Mode>(m);
    Refuse("unknown mode %s", word);
}

// ParseRate: a pace of 1 or more bytes a second, or a refusal.
static unsigned ParseRate(const char *value)
{
    uint32_t bytesPerSecond;
    if (!ParseUnsigned(value, 10, &bytesPerSecond) || bytesPerSecond < 1)
        Refuse("--rate %s is not a number of bytes a second from 1 up", value);
    return bytesPerSecond;
}

// ParseStream: a stream number, from 1, or a refusal.
static unsigned ParseStream(const char *value)
{
    uint32_t number;
    if (!ParseUnsigned(value, 10, &number) || number < 1)
        Refuse("--stream %s is not a stream number: they count from 1", value);
    return number;
}

// ParseAutostart: a 16-bit address in hex, or a refusal.
static uint16_t ParseAutostart(const char *value)
{
    uint32_t address;
    if (!ParseUnsigned(value, 16, &address) || address > 0xFFFF)
        Refuse("--autostart %s is not an address from 0000 to FFFF", value);
    return static_cast<uint16_t>(address);
}

// ShortOptionRefused: the argument holding the letter getopt_long could
// not take. It is the letter's whole argument: -o, the only short
// option, takes the rest of its argument as its value, so an unknown
// letter always comes first. getopt_long moves past an argument of one
// letter, and stays on a longer one.
static const char *ShortOptionRefused(int argc, char *argv[])
{
    const char *last = argv[optind - 1];
    bool alone = last[0] == '-' && last[1] == optopt && last[2] == '\0';
    return alone || optind >= argc ? last : argv[optind];
}

// RefuseLongOption: the long option getopt_long could not take, at
// argv[optind - 1]: unknown, one that stands only alone, or the start of
// more than one.
[[noreturn]] static void RefuseLongOption(char *argv[])
{
    std::string written = argv[optind - 1];
    std::string name = written.substr(0, written.find('='));
    for (const char *alone : {"--help", "--version", "--list"})
        if (name == alone)
            Refuse("%s must be the only argument", alone);
    std::string matches;
    for (const option *o = LONG_OPTIONS.data(); o->name != nullptr; o++)
        if (std::string("--").append(o->name).rfind(name, 0) == 0)
            matches += std::string(matches.empty() ? "" : " or ") + "--" + o->name;
    if (matches.find(" or ") != std::string::npos)
        Refuse("ambiguous option %s: %s?", name.c_str(), matches.c_str());
    Refuse("unknown option %s", name.c_str());
}

// RefuseOption: what getopt_long returned code for (':' or '?') refused.
[[noreturn]] static void RefuseOption(int code, int argc, char *argv[])
{
    if (code == ':')
        Refuse("%s needs a value", argv[optind - 1]);
    if (optopt >= FIRST_CODE)
        Refuse("--%s takes no value", LONG_OPTIONS[optopt - FIRST_CODE].name);
    if (optopt == 0)
        RefuseLongOption(argv);
    const char *argument = ShortOptionRefused(argc, argv);
    if (strlen(argument) > 2)
        Refuse("unknown option %s: a name that begins with - goes after --", argument);
    Refuse("unknown option %s", argument);
}

// TakeOptions: every option, wherever it stands among the operands (GNU
// style: --opt=value or --opt value, -- ends them), as written; refused
// when unknown, without its value, or given twice.
static WrittenOptions TakeOptions(int argc, char *argv[])
{
    WrittenOptions written;
    opterr = 0;  // the refusal says it all
    int place = 0;
    for (int code; (code = getopt_long(argc, argv, ":o:", LONG_OPTIONS.data(), nullptr)) != -1;) {
        if (code == ':' || code == '?')
            RefuseOption(code, argc, argv);
        int index = code == 'o' ? OPT_OUTPUT : code - FIRST_CODE;
        std::string spelled = code == 'o' ? "-o" : std::string("--") + LONG_OPTIONS[index].name;
        if (written[index].value != nullptr)
            Refuse("%s given twice", spelled.c_str());
        written[index] = {optarg != nullptr ? optarg : "", spelled, ++place};
    }
    return written;
}

// RefuseTogether: of two options given, the later cannot be used with
// the earlier; nothing when either was not given.
static void RefuseTogether(const WrittenOptions &written, int one, int other)
{
    if (written[one].value == nullptr || written[other].value == nullptr)
        return;
    if (written[one].place < written[other].place)
        std::swap(one, other);
    Refuse("%s cannot be used with %s", Spelled(written, one).c_str(),
           Spelled(written, other).c_str());
}

// CheckOptionsFit: every option given is one mode takes, and none
// contradicts another; otherwise a refusal.
static void CheckOptionsFit(const WrittenOptions &written, Mode mode)
{
    for (int index = 0; index < OPTION_COUNT; index++)
        if (written[index].value != nullptr && (MODES_OF[index] & (1u << mode)) == 0)
            Refuse("%s is not an option of %s", Spelled(written, index).c_str(),
                   MODE_NAMES[mode]);
    // One pace: a real port paces itself.
    RefuseTogether(written, OPT_FAST, OPT_RATE);
    RefuseTogether(written, OPT_FAST, OPT_LINE);
    RefuseTogether(written, OPT_RATE, OPT_LINE);
    if (written[OPT_AUTOSTART].value != nullptr && written[OPT_NAME].value == nullptr)
        Refuse("--autostart needs --name: it is the address of a stream built from a file");
    RefuseTogether(written, OPT_STREAM, OPT_NAME);
}

// ApplyPlayOptions: play's values as written, into options: the stream
// of the image to play, or the name and address of one built from a file.
static void ApplyPlayOptions(const WrittenOptions &written, DeviceOptions &options)
{
    const char *name = written[OPT_NAME].value;
    options.nameGiven = name != nullptr;
    if (name != nullptr && strlen(name) >= sizeof options.name)
        Refuse("--name %s is too long: a name holds at most %zu characters", name,
               sizeof options.name - 1);
    if (name != nullptr)
        GetFilename(options.name, name);
    if (written[OPT_AUTOSTART].value != nullptr)
        options.autostart = ParseAutostart(written[OPT_AUTOSTART].value);
    if (written[OPT_STREAM].value != nullptr)
        options.stream = ParseStream(written[OPT_STREAM].value);
}

// ApplyOptions: the values as written, into options.
static void ApplyOptions(const WrittenOptions &written, DeviceOptions &options)
{
    auto given = [&](Option option) { return written[option].value != nullptr; };
    options.once = given(OPT_ONCE);
    if (given(OPT_FAST))
        options.rate = 0;
    if (given(OPT_RATE))
        options.rate = ParseRate(written[OPT_RATE].value);
    ApplyPlayOptions(written, options);
    options.damaged = given(OPT_DAMAGED);
    options.records = given(OPT_RECORDS);
    options.json = given(OPT_JSON);
    options.quiet = given(OPT_QUIET);
    options.output = written[OPT_OUTPUT].value;
    options.force = given(OPT_FORCE);
    options.write = written[OPT_WRITE].value;
    if (options.write != nullptr && options.write[0] == '\0')
        Refuse("--write needs a value");
    options.line = written[OPT_LINE].value;
    if (options.line != nullptr) {
        if (options.line[0] == '\0')  // --line= or --line '': no port named
            Refuse("--line needs a value");
        options.rate = 0;  // the port's baud rate is the pace
    }
}

// OperandsOf: the operands the mode takes, as the usage names them.
static const char *OperandsOf(const DeviceOptions &options)
{
    switch (options.mode) {
    case MODE_RECORD: return "DIR";
    case MODE_PLAY: return options.nameGiven ? "FILE" : "FILE.tape";
    case MODE_EXTRACT: return "FILE.tape [DIR]";
    case MODE_MERGE: return "FILE.tape... -o OUT.tape";
    case MODE_CATALOG: return "DIR or FILE.tape...";
    default: return "FILE.tape";
    }
}

// CheckOperandsFit: the mode has as many operands as it takes, and merge its
// output; otherwise a refusal.
static void CheckOperandsFit(const DeviceOptions &options)
{
    Mode mode = options.mode;
    size_t count = options.operands.size();
    size_t most = mode == MODE_EXTRACT                          ? 2
                  : mode == MODE_MERGE || mode == MODE_CATALOG ? count
                                                               : 1;
    if (count == 0)
        Refuse("%s needs %s", MODE_NAMES[mode], OperandsOf(options));
    if (count > most)
        Refuse("unexpected argument %s: %s takes %s", options.operands[most], MODE_NAMES[mode],
               OperandsOf(options));
    if (mode == MODE_MERGE && options.output == nullptr)
        Refuse("merge needs -o OUT.tape");
}

// AskJsonIfGiven: --json (or the start of it that getopt_long takes,
// --j) is among the options, before any --: the run answers in JSON from
// here on, its refusals too.
static void AskJsonIfGiven(int argc, char *argv[])
{
    for (int i = 1; i < argc && strcmp(argv[i], "--") != 0; i++)
        if (strlen(argv[i]) >= 3 && strncmp(argv[i], "--json", strlen(argv[i])) == 0)
            Json_Ask("quorvane-device");
}

// ParseCommandLine: the options, then the mode and its operands, or a
// refusal.
static DeviceOptions ParseCommandLine(int argc, char *argv[])
{
    DeviceOptions options;
    WrittenOptions written = TakeOptions(argc, argv);
    if (optind >= argc)
        Refuse("no mode given: record, play, inspect, extract, merge or catalog");
    options.mode = ParseMode(argv[optind]);
    options.operands.assign(argv + optind + 1, argv + argc);
    CheckOptionsFit(written, options.mode);
    ApplyOptions(written, options);
    CheckOperandsFit(options);
    return options;
}

// RunMode: the mode the command line chose, on the line it names; its
// exit status.
static int RunMode(const DeviceOptions &options)
{
    if (options.line != nullptr)
        Device_UsePort(options.line);
    if (options.quiet)
        Status_Quiet();
    const std::vector<const char *> &operands = options.operands;
    switch (options.mode) {
    case MODE_RECORD: return Device_Record(operands[0], options.once);
    case MODE_PLAY:
        return options.nameGiven ? Device_PlayFile(operands[0], options.name, options.autostart)
                                 : Device_PlayImage(operands[0], options.stream);
    case MODE_INSPECT: return Archive_Inspect(operands[0], options.records, options.json);
    case MODE_EXTRACT:
        return Archive_Extract(operands[0], operands.size() == 2 ? operands[1] : ".",
                               options.damaged, options.json);
    case MODE_MERGE: return Archive_Merge(operands, options.output, options.force, options.json);
    case MODE_CATALOG: return Catalog_Run(operands, options.json, options.write);
    }
    return 1;
}

int main(int argc, char *argv[])
{
    // Never with rights the user lacks (setuid or setgid): the end
    RefuseBorrowedRights();
    // --help or --version as the only argument: answered, and the end
    AnswerHelpOrVersion(argc, argv, "quorvane-device", Help().c_str());
    // --list alone (or with --json): the serial ports, and the end
    AnswerList(argc, argv, "quorvane-device");
    // With --json, every failure from here on is a JSON document too
    AskJsonIfGiven(argc, argv);
    // The mode, its options and its operands; a refused command line stops here
    DeviceOptions options = ParseCommandLine(argc, argv);
    // Reports go out a line at a time, for scripts that read them as they come
    setvbuf(stdout, nullptr, _IOLBF, 0);
    // The pace of the line
    Pace_SetRate(options.rate);
    // The umask, read once, gives every new file its mode
    SaveReadUmask();
    // An interrupt ends the run with a message, and nothing half-written is
    // left; record takes the interrupt over once its line is open
    CatchStopSignals(nullptr, "\n" DEVICE_PREFIX "interrupted\n", 1);
    // The mode's work, and its exit status
    return RunMode(options);
}
