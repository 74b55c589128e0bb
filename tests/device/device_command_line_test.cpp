// quorvane-device's command line: runs refused or ended before any work,
// the paths the user gave shown escaped, --help, --version and --list.
#include <chrono>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "case_name.h"
#include "device_session.h"
#include "golden_stream.h"
#include "process.h"
#include "pty_device.h"

namespace {

using namespace std::chrono_literals;

// One run of the table and what it must leave behind. out is compared whole and exactly as written
// here, so an "@" in it would stay an "@"; err has its "@" replaced first and is matched only as
// the start of standard error, while an empty err requires standard error to be empty.
struct LineCase {
    const char *what;
    std::vector<std::string> args;  // "@" stands for the test's directory
    int status;
    std::string out;
    std::string err;  // the start of standard error
};

// Adds nothing to the gtest base class. The plain TESTs further down use the same suite name but
// not this class: the table's cases are registered as Runs/DeviceCommandLine and the plain ones as
// DeviceCommandLine, so the two kinds do not clash.
class DeviceCommandLine : public testing::TestWithParam<LineCase> {};

// Runs with no line, or refused before one is opened: each says why on
// standard error, and only a clean single stream is status 0.
TEST_P(DeviceCommandLine, ReportsAndStatus)
{
    const LineCase &c = GetParam();
    std::string dir = TempDir();
    // The stream of this 300-byte payload is 468 bytes long, which is where the
    // InspectBytesAfterTheStream case finds its first stray byte.
    Bytes clean = Stream("HELLO", Payload(300), 0);
    WriteFile(dir + "/clean.tape", AsString(clean));
    // Ten bytes off the end fall within the 72-byte trailer and leave 62 of it, so the damaged
    // case still expects good records and checksums and blames the trailer alone.
    WriteFile(dir + "/damaged.tape", AsString(Bytes(clean.begin(), clean.end() - 10)));
    // The stream itself is whole; the five bytes after it are what turn the expected status from 0
    // to 1.
    WriteFile(dir + "/extra.tape", AsString(Cat({clean, Zeros(5)})));
    WriteFile(dir + "/text", "not a stream\n");
    WriteFile(dir + "/empty", "");
    // One byte more than the 65535 a played file may hold.
    WriteFile(dir + "/64k", std::string(65536, 'x'));
    WriteFile(dir + "/-dash.tape", AsString(clean));
    RunOptions inDir;
    // "-dash.tape" has to reach the device as a bare relative name, so the run must start in dir.
    // Written as "@/-dash.tape" it would begin with the directory's path instead of a dash, and
    // the two dash cases would no longer exercise the option parser.
    inDir.cwd = dir;

    RunResult result = RunProgram(DeviceProgram(), WithDir(c.args, dir), inDir);

    // The messages quote the path the device was given, so the expected text needs the real
    // directory too, as in "@/64k cannot be played".
    std::string err = InDir(c.err, dir);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.out, c.out);
    // Compares only as many characters as the case gives, so a case can stop before the part it
    // does not pin down, as "quorvane-device: cannot read " does. If the device wrote less than
    // that, substr returns what there is and the comparison fails.
    EXPECT_EQ(result.err.substr(0, err.size()), err);
    // An empty expected text matches the start of anything, so the check above passes for every
    // case with no err. This one makes such a case fail when the device wrote to standard error.
    EXPECT_EQ(result.err.empty(), c.err.empty()) << result.err;
}

// Inspect's summary of the clean stream: its records mapped.
const std::string kCleanSummary =
    Report("HELLO", "Records: 2 of 2 good\n  0x0000 ..\n", 300, "clean");
// The test images start with their stream, hence stream 1 at byte 0 in each inspect case that
// finds one.
const std::string kHeading = "Stream 1 at byte 0\n";
// Only the usage's first line. As standard error is matched by its start, whatever the device
// prints after this line is not compared.
const std::string kUsage =
    "usage: quorvane-device record [--once] [--fast | --rate N | --line DEV] DIR\n";

// Fails: a run that ends with status 1 and err on standard error, nothing
// on standard output.
LineCase Fails(const char *what, std::vector<std::string> args, std::string err)
{
    // The empty string is the expected standard output, which is compared whole: a single byte
    // printed there fails the case.
    return {what, std::move(args), 1, "", std::move(err)};
}

// Refused: a command line turned down before any work: one line naming
// the argument and what is wrong with it, then the usage.
LineCase Refused(const char *what, std::vector<std::string> args, const std::string &why)
{
    // With the usage line placed after why, the message must match to its very end, unlike a Fails
    // case that gives just a prefix. "unknown mode erase" becomes "quorvane-device: unknown mode
    // erase", a newline, then the usage line. An "@" in why is left for the test to replace.
    return Fails(what, std::move(args), "quorvane-device: " + why + "\n" + kUsage);
}

// Limits are tested from both sides: a name of 79 characters passes and 80 is refused, FFFF passes
// and 10000 is refused, rate 1 passes and 0 is refused. The passing values share one case, whose
// empty file is then what stops the run. In the damaged case 0x012C is the payload's 300 bytes in
// hexadecimal; its report is spelled out because kCleanSummary ends in a clean result.
INSTANTIATE_TEST_SUITE_P(
    Runs, DeviceCommandLine,
    testing::Values(
        LineCase{"InspectClean", {"inspect", "@/clean.tape"}, 0, kHeading + kCleanSummary, ""},
        LineCase{"InspectDamaged",
                 {"inspect", "@/damaged.tape"},
                 1,
                 kHeading + "Leader: 72 bytes\nName: HELLO\nLength: 0x012C (checksum good)\n" +
                     "Records: 2 of 2 good\n  0x0000 ..\n" +
                     "Autostart: 0x0000 (checksum good)\nTrailer: 62 bytes\n"
                     "Result: damaged (cut off in the trailer after 62 of 72 bytes)\n",
                 ""},
        LineCase{"InspectBytesAfterTheStream",
                 {"inspect", "@/extra.tape"},
                 1,
                 kHeading + kCleanSummary + "Outside a stream: 5 bytes at byte 468\n",
                 ""},
        Fails("InspectNotAStream", {"inspect", "@/text"}, "quorvane-device: "),
        Fails("InspectMissing", {"inspect", "@/none"}, "quorvane-device: cannot read "),
        Fails("PlayMissing", {"play", "--fast", "@/none"}, "quorvane-device: cannot read "),
        Fails("PlayNotAStream", {"play", "@/text"}, "quorvane-device: "),
        Fails("PlayAStreamTheImageLacks", {"play", "--stream", "2", "@/clean.tape"},
              "quorvane-device: "),
        Refused("PlayStreamZero", {"play", "--stream", "0", "@/clean.tape"},
                "--stream 0 is not a stream number: they count from 1"),
        Refused("PlayStreamOfAFile", {"play", "--stream", "1", "--name", "X", "@/text"},
                "--name cannot be used with --stream"),
        Fails("PlayEmptyFile", {"play", "--name", "X", "@/empty"}, "quorvane-device: "),
        Fails("PlayAFileOfMoreThan65535Bytes", {"play", "--name", "X", "@/64k"},
              "quorvane-device: @/64k cannot be played: it must hold 1 to 65535 bytes\n"),
        // The least rate, the highest address and the longest name pass the
        // command line: the file is what is refused.
        Fails("TheBoundsOfTheValuesAreTaken",
              {"play", "--rate", "1", "--name", std::string(79, 'N'), "--autostart", "FFFF",
               "@/empty"},
              "quorvane-device: @/empty cannot be played: it must hold 1 to 65535 bytes\n"),
        Refused("NameTooLong", {"play", "--name", std::string(80, 'N'), "@/text"},
                "--name " + std::string(80, 'N') +
                    " is too long: a name holds at most 79 characters"),
        Fails("RecordIntoAFile", {"record", "@/text"}, "quorvane-device: "),
        Refused("NoMode", {}, "no mode given: record, play, inspect, extract, merge or catalog"),
        Refused("UnknownMode", {"erase", "@/clean.tape"}, "unknown mode erase"),
        Refused("NoTarget", {"record"}, "record needs DIR"),
        Refused("FastAndRate", {"record", "--fast", "--rate", "5", "@"},
                "--rate cannot be used with --fast"),
        Refused("RateZero", {"record", "--rate", "0", "@"},
                "--rate 0 is not a number of bytes a second from 1 up"),
        Refused("OnceTwice", {"record", "--once", "--once", "@"}, "--once given twice"),
        Refused("OnceInPlay", {"play", "--once", "@/clean.tape"}, "--once is not an option of play"),
        Refused("NameInRecord", {"record", "--name", "X", "@"}, "--name is not an option of record"),
        Refused("AutostartWithoutName", {"play", "--autostart", "8000", "@/clean.tape"},
                "--autostart needs --name: it is the address of a stream built from a file"),
        Refused("AutostartTooBig", {"play", "--name", "X", "--autostart", "10000", "@/text"},
                "--autostart 10000 is not an address from 0000 to FFFF"),
        Fails("LineThatIsNotThere", {"record", "--line", "@/none", "@"},
              "No such file or directory"),
        Fails("LineThatIsNoTerminal", {"play", "--line", "/dev/null", "@/clean.tape"},
              "/dev/null is not a serial device.\n"),
        Refused("LineAndFast", {"play", "--line", "@/text", "--fast", "@/clean.tape"},
                "--fast cannot be used with --line"),
        Refused("LineAndRate", {"record", "--line", "@/text", "--rate", "5", "@"},
                "--rate cannot be used with --line"),
        Refused("LineInInspect", {"inspect", "--line", "@/text", "@/clean.tape"},
                "--line is not an option of inspect"),
        Refused("OptionInInspect", {"inspect", "--fast", "@/clean.tape"},
                "--fast is not an option of inspect"),
        LineCase{"DoubleDashEndsTheOptions", {"inspect", "--", "-dash.tape"}, 0,
                 kHeading + kCleanSummary, ""},
        Refused("ADashOperandWithoutDoubleDash", {"inspect", "-dash.tape"},
                "unknown option -dash.tape: a name that begins with - goes after --"),
        Refused("UnknownOption", {"record", "--slow", "@"}, "unknown option --slow"),
        Refused("RateWithoutItsValue", {"record", "@", "--rate"}, "--rate needs a value"),
        Refused("ValueOnAnOptionWithoutOne", {"record", "--once=yes", "@"},
                "--once takes no value"),
        Refused("TwoOperands", {"inspect", "@/clean.tape", "@/text"},
                "unexpected argument @/text: inspect takes FILE.tape"),
        Fails("OptionsAfterTheOperand", {"record", "@/text", "--once", "--rate=5"},
              "quorvane-device: "),
        Refused("HelpAmongOthers", {"inspect", "--help", "@/clean.tape"},
                "--help must be the only argument"),
        Refused("PlayHelp", {"play", "--help"}, "--help must be the only argument"),
        Refused("ListAmongOthers", {"record", "@", "--list"}, "--list must be the only argument"),
        Refused("AnUnknownShortOption", {"record", "-x", "@"}, "unknown option -x"),
        Refused("AnAmbiguousOption", {"merge", "@/clean.tape", "--f", "-o", "@/out.tape"},
                "ambiguous option --f: --fast or --force?"),
        Refused("OutputWithoutItsValue", {"merge", "@/clean.tape", "-o"}, "-o needs a value"),
        Refused("OutputTwice", {"merge", "@/clean.tape", "--output", "@/a", "-o", "@/b"},
                "-o given twice"),
        Refused("MergeWithoutOutput", {"merge", "@/clean.tape"}, "merge needs -o OUT.tape"),
        Refused("MergeOfNothing", {"merge", "-o", "@/out.tape"}, "merge needs FILE.tape... -o OUT.tape"),
        Refused("CatalogOfNothing", {"catalog", "--write", "@"},
                "catalog needs DIR or FILE.tape..."),
        Refused("WriteInExtract", {"extract", "--write", "@", "@/clean.tape"},
                "--write is not an option of extract"),
        Refused("ExtractThreeOperands", {"extract", "@/clean.tape", "@", "x"},
                "unexpected argument x: extract takes FILE.tape [DIR]"),
        Refused("PlayWithoutItsFile", {"play", "--name", "X"}, "play needs FILE"),
        Refused("RateNotANumber", {"play", "--rate", "fast", "@/clean.tape"},
                "--rate fast is not a number of bytes a second from 1 up"),
        LineCase{"Version", {"--version"}, 0, "quorvane-device " QUORVANE_VERSION "\n", ""}),
    CaseName());

// Unlike LineCase, this pins neither the exit status nor which of the two outputs carries the
// text; shown may sit anywhere in them.
struct ShownCase {
    std::vector<std::string> args;  // "@" at the start stands for the test's directory
    std::string shown;              // what standard output or error holds; each "@/" as in args
};

// Every path the user gave (FILE, DIR, merge's files and OUT, the --line
// port) is shown escaped, as a name from the line is: no control byte of
// it reaches the terminal raw.
TEST(DeviceCommandLine, PathsTheUserGaveAreShownEscaped)
{
    // In args "\x1b" is one control byte; in shown "\\x1b" is the four characters the device must
    // print for it. A hex escape takes in every hex digit that follows, so a control byte in these
    // names is followed by a dot or the end of the string; a letter from a to f there would change
    // the byte. One merge command appears twice because two separate lines of its output are
    // checked.
    const ShownCase cases[] = {
        {{"extract", "@/in\x1b.tape"}, "cannot read @/in\\x1b.tape: No such file or directory"},
        {{"extract", "@/c\x1b.tape", "@/out\x1b"}, "saved as @/out\\x1b/HELLO\n"},
        {{"extract", "@/c\x1b.tape", "@/none\x07"}, "@/none\\x07: No such file or directory"},
        {{"extract", "@/c\x1b.tape", "@/c\x1b.tape"}, "@/c\\x1b.tape is not a directory"},
        {{"inspect", "@/t\x1b"}, "@/t\\x1b holds no tape stream"},
        {{"play", "--name", "X", "@/e\x1b"}, "@/e\\x1b cannot be played"},
        {{"play", "--stream", "2", "@/c\x1b.tape"}, "@/c\\x1b.tape holds 1 stream"},
        {{"play", "--line", "@/l\x1b", "@/c\x1b.tape"}, "Serial port @/l\\x1b cannot be opened."},
        {{"play", "--line", "@/p\x1b", "@/c\x1b.tape"}, "Serial line: @/p\\x1b\nPlayed: "},
        {{"record", "--once", "--line", "@/p\x1b", "@/out\x1b"}, "Saved: @/out\\x1b/HELLO.tape\n"},
        {{"record", "@/r\x07"}, "@/r\\x07: No such file or directory"},
        {{"erase\x1b", "@/c\x1b.tape"}, "quorvane-device: unknown mode erase\\x1b\n"},
        {{"merge", "@/c\x1b.tape", "-o", "@/m\x1b.tape"},
         "Recording 1: @/c\\x1b.tape, clean\n"},
        {{"merge", "@/c\x1b.tape", "-o", "@/m\x1b.tape"}, "Saved: @/m\\x1b.tape\n"},
        {{"merge", "@/c\x1b.tape", "-o", "@/c\x1b.tape"}, "@/c\\x1b.tape exists"},
        {{"merge", "@/two\x1b.tape", "-o", "@/m\x1b.tape"},
         "Recording 2: @/two\\x1b.tape stream 2, clean\n"},
        {{"merge", "@/c\x1b.tape", "@/o\x1b.tape", "-o", "@/m\x1b.tape"},
         "@/c\\x1b.tape and @/o\\x1b.tape are not recordings of the same program"},
    };
    const Bytes clean = Stream("HELLO", Payload(300), 0);
    for (const ShownCase &c : cases) {
        // Each case needs a directory of its own: several merges write the same output name, which
        // would be refused as existing the second time, and the symlink and mkdir below would
        // fail.
        std::string dir = TempDir();
        PtyDevice port;
        // The pseudo-terminal's own path cannot be chosen, so a link gives it a name with a
        // control byte in it. The names l, none and r are left uncreated, as their cases expect an
        // error.
        ASSERT_EQ(symlink(port.path.c_str(), (dir + "/p\x1b").c_str()), 0);
        WriteFile(dir + "/c\x1b.tape", AsString(clean));
        // The same payload under another name, which is enough for merge to refuse it as a
        // different program.
        WriteFile(dir + "/o\x1b.tape", AsString(Stream("OTHER", Payload(300), 0)));
        // Two copies of one stream in one file, so that merge has to name the second as "stream 2"
        // of that path.
        WriteFile(dir + "/two\x1b.tape", AsString(Cat({clean, clean})));
        WriteFile(dir + "/t\x1b", "text\n");
        WriteFile(dir + "/e\x1b", "");
        ASSERT_EQ(mkdir((dir + "/out\x1b").c_str(), 0755), 0);
        Process device(DeviceProgram(), WithDir(c.args, dir), OnLine(port));
        // The record case needs a stream to arrive, and the name HELLO inside it gives the
        // HELLO.tape it expects. The other cases simply go through the same call.
        device.Feed(AsString(clean));
        RunResult result = device.Finish(20s);
        // Some cases expect their text on standard output and some on standard error; joining them
        // lets one search serve both, and the control byte check covers both too.
        std::string all = result.out + result.err;
        std::string shown = c.shown;
        // Replaces just the "@" and keeps the slash, one occurrence a turn, so the message naming
        // two files takes two turns. The search restarts from the beginning each time, so the loop
        // ends only because dir itself contains no "@/".
        for (size_t at; (at = shown.find("@/")) != std::string::npos;)
            shown.replace(at, 1, dir);
        EXPECT_NE(all.find(shown), std::string::npos) << c.args[0] << " " << c.shown << "\n" << all;
        // Neither byte may appear anywhere, not just within the path, so an escape sequence the
        // device printed for its own purposes would fail here as well.
        EXPECT_EQ(all.find_first_of("\x1b\x07"), std::string::npos) << all;
    }
}

// Looks for each text anywhere in the help, so order and layout are free to change. A new option
// is covered only once its text is added to this list.
TEST(DeviceCommandLine, HelpNamesEveryOptionAndThePage)
{
    RunResult result = RunProgram(DeviceProgram(), {"--help"});
    EXPECT_EQ(result.status, 0);
    for (const char *text :
         {"record", "play", "inspect", "extract", "merge", "--once", "--fast", "--rate N",
          "--line DEV", "--stream N", "--name NAME", "--autostart HEX", "--damaged",
          "-o, --output OUT", "--force", "--records", "--json", "10 seconds", "Example:",
          "Result: clean"})
        EXPECT_NE(result.out.find(text), std::string::npos) << text;
    // The newlines on both sides require the reference to stand on a line of its own.
    EXPECT_NE(result.out.find("\nSee quorvane-device(1).\n"), std::string::npos);
}

// --list alone lists what quorvane --list lists; with anything else it is
// no mode.
TEST(DeviceCommandLine, ListAloneListsThePortsAsQuorvaneDoes)
{
    RunResult device = RunProgram(DeviceProgram(), {"--list"});
    RunResult host = RunProgram(Quorvane(), {"--list"});
    EXPECT_EQ(device.status, 0);
    EXPECT_EQ(device.err, "");
    EXPECT_EQ(device.out, host.out);
    // Two programs that both print nothing would also compare equal, so the list must hold
    // something.
    EXPECT_FALSE(device.out.empty());
    RunResult refused = RunProgram(DeviceProgram(), {"--list", "x"});
    EXPECT_EQ(refused.status, 1);
    // rfind with position 0 can match only at the very start, which makes this a "begins with"
    // test that does not search the rest of the text.
    EXPECT_EQ(refused.err.rfind("quorvane-device: --list must be the only argument\n" + kUsage, 0),
              0u)
        << refused.err;
}

// --list --json gives the document quorvane --list --json gives, under
// the device's own format.
TEST(DeviceJson, ListIsTheSameDocumentAsQuorvanes)
{
    // The two programs get the options in opposite orders, so the test also relies on either order
    // being accepted.
    RunResult device = RunProgram(DeviceProgram(), {"--list", "--json"});
    RunResult host = RunProgram(Quorvane(), {"--json", "--list"});
    EXPECT_EQ(device.status, 0);
    EXPECT_EQ(host.status, 0);
    // Text that is not valid JSON makes parse throw, which gtest reports as a failure of this
    // test.
    nlohmann::json deviceList = nlohmann::json::parse(device.out);
    nlohmann::json hostList = nlohmann::json::parse(host.out);
    EXPECT_EQ(deviceList["format"], "quorvane-device.list/1");
    EXPECT_EQ(hostList["format"], "quorvane.list/1");
    // The format names differ by design, so the documents cannot be compared whole. The ports are
    // compared as parsed values: spacing and the order of keys do not matter, but the order of
    // entries in an array does.
    EXPECT_EQ(deviceList["ports"], hostList["ports"]);
}

} // namespace
