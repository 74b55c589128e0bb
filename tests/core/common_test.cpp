// The fail-stop wrappers, the open prompt and the option value parsers.
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include <unistd.h>

#include "command_line.h"
#include "common.h"
#include "fail.h"
#include "files.h"
#include "open_io.h"
#include "process.h"
#include "values.h"

namespace {

// The report expected ahead of the program's own message when an open fails with ENOENT; the error
// text stands twice, as in the close and allocation reports further down.
const std::string kNoFile = "No such file or directory: No such file or directory\n";

// The parser is a function pointer, so that one table drives GetHex, GetDec and GetBin. The result
// is an int, which is why FFFFFFFF is expected as -1.
struct NumberCase {
    int (*parse)(const char *);
    const char *text;
    int value;
};

TEST(OptionValues, NumbersParseAsScanned)
{
    // Scanning skips leading blanks and stops at the first character that is no digit: "  7fg"
    // gives 0x7F. Nothing is cut to 16 bits here; the option readers do that with a cast, so -a
    // 12345 sets Autostart to 0x2345. The GetBin rows agree with the low bit of a decimal number:
    // 10 gives 0, 3 gives 1.
    const NumberCase cases[] = {
        {GetHex, "ff", 255},       {GetHex, "0x1F", 31},     {GetHex, "C000", 49152},
        {GetHex, "12345", 0x12345}, {GetHex, "  7fg", 0x7F}, {GetHex, "0XaB", 0xAB},
        {GetHex, "FFFFFFFF", -1},  {GetDec, "42abc", 42},    {GetDec, " 9", 9},
        {GetBin, "10", 0},         {GetBin, "1", 1},         {GetBin, "3", 1},
        {GetBin, "0", 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.parse(c.text), c.value) << c.text;
}

// The message is the whole of standard error, compared for equality, so a refusal that says
// anything more fails too.
struct RefusalCase {
    int (*parse)(const char *);
    const char *text;
    const char *message;
};

TEST(OptionValues, RefusalsStopWithTheParsersMessage)
{
    const char *hex = "GetHex: some error occurred when parsing options.\n";
    const char *dec = "GetDec: some error occurred when parsing options.\n";
    const char *bin = "GetBin: some error occurred when parsing options.\n";
    // The limit is 32 bits: 100000000 in hex and 4294967296 in decimal are both 2^32, the first
    // value too large, while FFFFFFFF passes in the test above. A minus sign is refused, and so is
    // text without a leading digit.
    const RefusalCase cases[] = {
        {GetHex, "zz", hex},  {GetHex, "", hex},         {GetHex, "-1", hex},
        {GetHex, "100000000", hex}, {GetDec, "abc", dec}, {GetDec, "4294967296", dec},
        {GetDec, "-5", dec},  {GetBin, "", bin},
    };
    for (const auto &c : cases) {
        // A refusal ends the process, so each one runs in a child and is judged by its exit status
        // and output.
        RunResult r = RunInChild([&] { c.parse(c.text); });
        EXPECT_EQ(r.status, 1) << c.text;
        EXPECT_EQ(r.err, c.message) << c.text;
        EXPECT_EQ(r.out, "") << c.text;
    }
}

TEST(OptionValues, BooleanTakesTheFirstCharacterOnly)
{
    EXPECT_TRUE(GetBoolean("T"));
    EXPECT_TRUE(GetBoolean("tomato"));
    EXPECT_FALSE(GetBoolean("f"));
    EXPECT_FALSE(GetBoolean("Fred"));
    // The blank before the t is refused: unlike the number parsers, GetBoolean skips no leading
    // space.
    for (const char *text : {"yes", "", " t"}) {
        RunResult r = RunInChild([&] { GetBoolean(text); });
        EXPECT_EQ(r.status, 1) << text;
        EXPECT_EQ(r.err, "GetBoolean: some error occurred when parsing options.\n") << text;
    }
}

TEST(GetFilenameTest, CopiesUpToSeventyNineCharacters)
{
    char dest[FILENAME_SIZE + 4];
    // The fill makes a stray write visible: 79 characters and their terminator take dest[0] to
    // dest[79], so dest[80] must still hold '#'.
    memset(dest, '#', sizeof dest);
    std::string name(79, 'n');
    GetFilename(dest, name.c_str());
    EXPECT_EQ(std::string(dest), name);
    EXPECT_EQ(dest[80], '#') << "wrote past length + 1 bytes";

    // The second copy goes over the first on purpose: dest[1] keeps the 'n' of the long name only
    // if the rest of the buffer is not padded with zeros.
    GetFilename(dest, "");
    EXPECT_EQ(dest[0], '\0');
    EXPECT_EQ(dest[1], 'n') << "an empty name writes one byte only";
}

TEST(GetFilenameTest, RefusesEightyCharactersAndLeavesDest)
{
    std::string name(80, 'n');
    RunResult r = RunInChild([&] {
        char dest[FILENAME_SIZE] = "kept";
        GetFilename(dest, name.c_str());
        // Reached only if GetFilename returns, so the empty output checked below shows that it
        // ended the process instead.
        printf("returned with %s", dest);
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "filename length exceeds 80 characters.\n");
    EXPECT_EQ(r.out, "");
}

TEST(FileSize, ReportsSizeOrMinusOne)
{
    std::string dir = TempDir();
    WriteFile(dir + "/empty", "");
    WriteFile(dir + "/three", "abc");
    EXPECT_EQ(get_file_size_stat((dir + "/empty").c_str()), 0);
    EXPECT_EQ(get_file_size_stat((dir + "/three").c_str()), 3);
    // Status 0 shows that a missing file is reported but does not stop the run. quorvane's main
    // relies on this: its size is a first guess, and WriteTape sets Length again from the bytes it
    // has read.
    RunResult r = RunInChild([&] {
        printf("%ld", get_file_size_stat((dir + "/missing").c_str()));
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "-1");
    EXPECT_EQ(r.err, "Error getting file stats: No such file or directory\n");
}

TEST(Close, NullDoesNothingAndAFailedCloseIsReported)
{
    RunResult r = RunInChild([] {
        printf("%d", NoFailClose(nullptr));
        // On /dev/full the fputs succeeds because the data only reaches the stream's buffer;
        // ENOSPC appears when the close flushes it. That is the failure NoFailClose answers with
        // 0, against 1 for a null stream.
        FILE *full = fopen("/dev/full", "w");
        fputs("data", full);
        printf(" %d", NoFailClose(full));
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "1 0");
    EXPECT_EQ(r.err, "No space left on device: No space left on device\n");
}

TEST(OpenFiles, OutputFileIsEmptiedBeforeWriting)
{
    std::string dir = TempDir();
    std::string path = dir + "/old";
    WriteFile(path, "old contents");
    char name[FILENAME_SIZE];
    snprintf(name, sizeof name, "%s", path.c_str());
    FILE *out = NoFailOpenOutputFile(name);
    ASSERT_NE(out, nullptr);
    // Read while the stream is still open and unwritten, so it is the open itself that must have
    // emptied the file.
    EXPECT_EQ(ReadFile(path), "");
    NoFailClose(out);
}

// OpenAndShow: opens name with open in a child and prints the name it
// ended with and the file's first line, or "(none)" when nothing opened.
RunResult OpenAndShow(FILE *(*open)(char *), const std::string &name, const std::string &typed,
                      bool batch = false)
{
    return RunInChild(
        [&] {
            // Set inside the child, so that batch mode does not carry over into the tests that
            // follow.
            Batch_Mode = batch;
            char buffer[FILENAME_SIZE];
            snprintf(buffer, sizeof buffer, "%s", name.c_str());
            FILE *f = open(buffer);
            // Printed after the open, because the open functions replace the name in the buffer
            // with the one typed at the prompt.
            printf("[%s]", buffer);
            char line[64] = "";
            if (f == nullptr)
                printf("(none)");
            else if (fgets(line, sizeof line, f))
                printf("%s", line);
            // Also reached with a null stream, which NoFailClose accepts.
            NoFailClose(f);
        },
        typed);
}

TEST(OpenPrompt, AsksAgainUntilATypedNameOpens)
{
    std::string dir = TempDir();
    WriteFile(dir + "/there", "content");
    std::string missing = dir + "/missing";
    std::string other = dir + "/other";
    RunResult r = OpenAndShow(NoFailOpenInputFile, missing, other + "\n" + dir + "/there\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "[" + dir + "/there]content");
    // Each failed try gives its own report and prompt, naming the file just tried: first the name
    // passed in, then the first answer.
    EXPECT_EQ(r.err, kNoFile + "Input file " + missing + " cannot be opened. Enter new filename: " +
                         kNoFile + "Input file " + other +
                         " cannot be opened. Enter new filename: ");
}

TEST(OpenPrompt, OutputPromptHasItsOwnWording)
{
    std::string dir = TempDir();
    RunResult r = OpenAndShow(NoFailOpenOutputFile, dir + "/no/such", dir + "/made\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, kNoFile + "Output file " + dir +
                         "/no/such cannot be opened. Enter new file name: ");
    // The open fails at first because the directory "no" does not exist; the typed name must then
    // have been created on disk.
    EXPECT_TRUE(FileExists(dir + "/made"));
}

TEST(OpenPrompt, KeepsSeventyNineCharactersAndDropsTheRestOfTheLine)
{
    std::string dir = TempDir();
    std::string target = dir + "/t";
    WriteFile(target, "x");
    // Of the 100 characters 79 become the next name. The other 21 must be discarded, or they would
    // be taken as a further answer and add a third prompt. The last answer has no newline, so a
    // line ended by the end of input counts as well.
    std::string longAnswer = std::string(100, 'a');
    RunResult r = OpenAndShow(NoFailOpenInputFile, dir + "/missing", longAnswer + "\n" + target);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "[" + target + "]x");
    std::string prompt = " cannot be opened. Enter new filename: ";
    EXPECT_EQ(r.err, kNoFile + "Input file " + dir + "/missing" + prompt + kNoFile +
                         "Input file " + std::string(79, 'a') + prompt);
}

TEST(OpenPrompt, EmptyAnswerIsAskedAgain)
{
    std::string dir = TempDir();
    WriteFile(dir + "/t", "y");
    RunResult r = OpenAndShow(NoFailOpenInputFile, dir + "/missing", "\n" + dir + "/t\n");
    EXPECT_EQ(r.status, 0);
    // The empty answer is tried as a name and fails, hence the two spaces where the name would
    // stand.
    EXPECT_NE(r.err.find("Input file  cannot be opened. Enter new filename: "), std::string::npos);
}

// TypedLine: an answer as the menu's prompt would take it: the prompt on
// standard error, a line of standard input without its newline.
bool TypedLine(const char *prompt, char *answer, size_t size)
{
    fputs(prompt, stderr);
    // End of input becomes an empty answer, which OpenInputFileOrCancel takes as giving up.
    if (fgets(answer, static_cast<int>(size), stdin) == nullptr)
        answer[0] = '\0';
    // Without a newline strcspn gives the string's length, so the write only replaces the
    // terminator.
    answer[strcspn(answer, "\n")] = '\0';
    return true;
}

// GivenUp: a prompt given up (the menu's Ctrl-C), the answer untouched.
bool GivenUp(const char *prompt, char *, size_t)
{
    // The parameters for the answer are unnamed because it must stay untouched: the test expects
    // the old name to survive.
    fputs(prompt, stderr);
    return false;
}

// OrCancel: OpenInputFileOrCancel with ask, its descriptor as a stream
// for OpenAndShow to read.
template <AskName ask>
FILE *OrCancel(char *name)
{
    // The prompt is a template argument because OpenAndShow takes a plain function pointer, which
    // has no room for a second parameter.
    int fd = OpenInputFileOrCancel(name, ask);
    // The stream takes over the descriptor, so closing it in OpenAndShow closes both.
    return fd == -1 ? nullptr : fdopen(fd, "r");
}

TEST(OpenPrompt, OrCancelGivesUpOnAnEmptyOrGivenUpAnswerAndOpensATypedName)
{
    std::string dir = TempDir();
    WriteFile(dir + "/t", "y");
    struct Case {
        FILE *(*open)(char *);
        std::string typed;
        std::string out;
    };
    // An empty answer leaves the name empty, even after a failed typed name, whereas a prompt
    // given up keeps the name passed in.
    const Case cases[] = {
        {OrCancel<TypedLine>, "\n" + dir + "/t\n", "[](none)"},
        {OrCancel<TypedLine>, dir + "/gone\n\n", "[](none)"},
        {OrCancel<TypedLine>, dir + "/gone\n" + dir + "/t\n", "[" + dir + "/t]y"},
        {OrCancel<GivenUp>, dir + "/t\n", "[" + dir + "/missing](none)"},
    };
    for (const auto &c : cases) {
        RunResult r = OpenAndShow(c.open, dir + "/missing", c.typed);
        EXPECT_EQ(r.status, 0) << c.typed;
        EXPECT_EQ(r.out, c.out) << c.typed;
        // Only the start is compared, because the rows differ in how many prompts follow.
        EXPECT_TRUE(r.err.starts_with(kNoFile + "Input file " + dir +
                                      "/missing cannot be opened. Enter new filename: "))
            << r.err;
    }
    // Batch mode comes before the prompt function: the run ends with status 1 and the question is
    // never written.
    RunResult batch = OpenAndShow(OrCancel<TypedLine>, dir + "/missing", "\n", true);
    EXPECT_EQ(batch.status, 1);
    EXPECT_EQ(batch.err, kNoFile + "Input file " + dir + "/missing cannot be opened.\n");
}

TEST(OpenPrompt, EndOfInputStops)
{
    RunResult r = OpenAndShow(NoFailOpenInputFile, "/nonexistent/x", "");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    // Without this stop the prompt would repeat for ever on an exhausted input. The message starts
    // with a newline because the prompt has left its line open.
    EXPECT_EQ(r.err, kNoFile + "Input file /nonexistent/x cannot be opened. Enter new filename: " +
                         "\nNo file name given: end of input.\n");
}

TEST(OpenPrompt, BatchModeStopsWithoutAsking)
{
    // An answer is waiting on standard input, yet the text ends at "cannot be opened.", which
    // shows that nothing was asked.
    RunResult in = OpenAndShow(NoFailOpenInputFile, "/nonexistent/x", "/etc/hostname\n", true);
    EXPECT_EQ(in.status, 1);
    EXPECT_EQ(in.err, kNoFile + "Input file /nonexistent/x cannot be opened.\n");
    RunResult out = OpenAndShow(NoFailOpenOutputFile, "/nonexistent/x", "", true);
    EXPECT_EQ(out.status, 1);
    EXPECT_EQ(out.err, kNoFile + "Output file /nonexistent/x cannot be opened.\n");
}

TEST(Wrappers, DeviceThatCannotBeOpenedStopsOrIsReported)
{
    const std::string report = kNoFile + "Serial port /nonexistent/ttyQ cannot be opened.\n";
    RunResult r = RunInChild([] { NoFailOpenIO("/nonexistent/ttyQ"); });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, report);
    // OpenIO writes the same report as NoFailOpenIO but returns -1, leaving the decision to its
    // caller.
    RunResult reported = RunInChild([] { printf("[%d]", OpenIO("/nonexistent/ttyQ")); });
    EXPECT_EQ(reported.status, 0);
    EXPECT_EQ(reported.out, "[-1]");
    EXPECT_EQ(reported.err, report);
}

TEST(Wrappers, MemoryThatCannotBeHadStops)
{
    // Half of the address range is more than malloc can grant, so it fails with ENOMEM without
    // using up memory.
    RunResult r = RunInChild([] { NoFailMalloc(SIZE_MAX / 2); });
    EXPECT_EQ(r.status, 1);
    // A sanitizer runtime may warn first; the report and message end the text.
    EXPECT_TRUE(r.err.ends_with("Cannot allocate memory: Cannot allocate memory\n"
                                "Can't allocate memory.\n"))
        << r.err;
}

TEST(HelpOrVersion, AnsweredOnlyWhenTheOnlyArgument)
{
    struct Case {
        std::vector<std::string> args;
        int status;  // -1: returned to the caller
        std::string out;
    };
    const Case cases[] = {
        {{"prog", "--help"}, 0, "Help text.\n"},
        {{"prog", "--version"}, 0, std::string("prog ") + QUORVANE_VERSION + "\n"},
        {{"prog", "--help", "x"}, -1, ""},
        {{"prog", "-h"}, -1, ""},
        {{"prog"}, -1, ""},
    };
    for (const auto &c : cases) {
        RunResult r = RunInChild([&] {
            std::vector<char *> argv;
            for (const auto &a : c.args)
                argv.push_back(const_cast<char *>(a.c_str()));
            AnswerHelpOrVersion(static_cast<int>(argv.size()), argv.data(), "prog", "Help text.\n");
            // Reached only when AnswerHelpOrVersion returns; 255 stands for that, since an
            // answered option exits with 0. The table writes it as -1.
            exit(255);
        });
        EXPECT_EQ(r.status, c.status == -1 ? 255 : c.status) << c.args.back();
        EXPECT_EQ(r.out, c.out) << c.args.back();
    }
}

} // namespace
