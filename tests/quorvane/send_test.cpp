// quorvane -w end to end: the file read, the stream on the line byte for
// byte against streams composed from the format, standard output, the
// record pauses asked, and the refusals that send nothing.
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "golden_stream.h"
#include "process.h"
#include "pty_device.h"

namespace {

// What one send leaves to check: the exit status, both outputs and the line's bytes in result, and
// in sleeps the waits the program asked for, in seconds and in order, the drain's wait last.
struct Send {
    RunResult result;
    std::vector<double> sleeps;
};

// SendFile: runs quorvane with options, -w and name in dir, on device.
Send SendFile(PtyDevice &device, const std::string &dir, const std::vector<std::string> &options,
              const std::string &name, const std::string &typed = "")
{
    std::vector<std::string> args = {"-d", device.path};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back("-w");
    args.push_back(name);
    RunOptions run = OnLineIn(device, dir, typed);
    Process process(Quorvane(), args, run);
    Send send;
    send.result = process.Finish();
    // Read after Finish, when the program has ended, so that the drain's wait is in the list as
    // well as the record pauses.
    send.sleeps = process.Sleeps();
    return send;
}

// Standard output of a run without -v, up to the end of the summary line. The caller appends what
// follows: one dot for each record but the last, then a newline. A refused file never gets as far
// as "EOF reached", so the refusal test spells out its shorter text.
std::string Summary(const std::string &name, const char *numbers)
{
    return "quorvane v1\n\nPlay tape file\nEOF reached\n\nFilename: " + name + " " + numbers + "\n";
}

TEST(Send, TwoByteExampleByteForByte)
{
    PtyDevice device;
    std::string dir = TempDir();
    WriteFile(dir + "/A", "\x12\x34");
    Send s = SendFile(device, dir, {"-a", "1000"}, "A");
    // Checks the composed example before the program is held to it: 153 fixed bytes, 1 of name, 2
    // of data and 5 around the single record make 161.
    ASSERT_EQ(TwoByteExample().size(), 161u);
    EXPECT_EQ(s.result.status, 0);
    EXPECT_EQ(s.result.err, "");
    EXPECT_EQ(Hex(AsBytes(s.result.line)), Hex(TwoByteExample()));
    EXPECT_EQ(s.result.out,
              Summary("A", "Begin: 0000 Length: 0002 Autostart: 1000") + "\n");
    ASSERT_EQ(s.sleeps.size(), 1u) << "no record pause, only the drain's wait";
    // At 30 bytes a second, 161 bytes take about 5.37 s. With no record pause before it, the drain
    // has to wait for all of that.
    EXPECT_NEAR(s.sleeps[0], 161 / 30.0, 0.05) << "the line's time for the stream";
}

struct LengthCase {
    size_t length;
    // The length divided by 256, rounded up: 256 gives 1, 257 gives 2. The stream's size, the dots
    // and the number of pauses are all worked out from it, so a new row needs the right value
    // here.
    unsigned records;
};

// GoogleTest finds this by the argument's type and uses it to print the parameter; it has to stay
// in the namespace of LengthCase to be found.
void PrintTo(const LengthCase &c, std::ostream *os)
{
    *os << "length " << c.length;
}

class SendLengths : public testing::TestWithParam<LengthCase> {};

TEST_P(SendLengths, StreamMarksAndPausesMatchTheFormat)
{
    const LengthCase c = GetParam();
    PtyDevice device;
    std::string dir = TempDir();
    Bytes payload = Payload(c.length);
    WriteFile(dir + "/prog.bin", AsString(payload));
    Send s = SendFile(device, dir, {"-a", "C000"}, "prog.bin");
    EXPECT_EQ(s.result.status, 0);
    // Compared inside EXPECT_TRUE, so a mismatch reports the length and not the bytes of the
    // stream.
    EXPECT_TRUE(AsBytes(s.result.line) == Stream("prog.bin", payload, 0xC000))
        << "stream differs for length " << c.length;
    // 8 is the length of the name "prog.bin", so another file name changes the sum. For 300 bytes
    // in 2 records it gives 153 + 8 + 300 + 10 = 471.
    EXPECT_EQ(s.result.line.size(), 153 + 8 + c.length + 5 * c.records);
    char numbers[64];
    snprintf(numbers, sizeof numbers, "Begin: 0000 Length: %04zX Autostart: C000", c.length);
    // A single record prints no dot, so its summary is followed by the bare newline; 65535 bytes
    // print 255 dots.
    EXPECT_EQ(s.result.out, Summary("prog.bin", numbers) + std::string(c.records - 1, '.') + "\n");
    // The record pauses, then the wait for what a pseudo-terminal, which
    // cannot tell what it holds, carries by its rate after them.
    ASSERT_EQ(s.sleeps.size(), c.records) << "a pause after each record but the last, the drain";
    // The drain's wait is left out by end() - 1, which is valid because the assertion above has
    // made sure of at least one entry.
    EXPECT_EQ(std::vector<double>(s.sleeps.begin(), s.sleeps.end() - 1),
              std::vector<double>(c.records - 1, 8));
    // The pauses already cover part of the line's time. For 300 bytes, 471 / 30 is 15.7 s, less
    // one pause of 8 s, which leaves about 7.7 s to wait.
    EXPECT_NEAR(s.sleeps.back(), s.result.line.size() / 30.0 - 8.0 * (c.records - 1), 1.0);
}

// The lengths sit on both sides of a record's end: 256 fills one record and 257 puts a single byte
// in a second. 4096 is 16 full records, and 65535, the longest that may be sent, is 255 full ones
// and one of 255 bytes.
INSTANTIATE_TEST_SUITE_P(Lengths, SendLengths,
                         testing::Values(LengthCase{1, 1}, LengthCase{255, 1},
                                         LengthCase{256, 1}, LengthCase{257, 2},
                                         LengthCase{300, 2}, LengthCase{4096, 16},
                                         LengthCase{65535, 256}));

// The line is given back its settings only once it has drained, after
// the last byte: a restore before the drain would change the speed under
// the bytes still queued. The call seam logs the line's calls in order.
TEST(Send, TheLineDrainsBeforeItIsGivenBack)
{
    PtyDevice device;
    std::string dir = TempDir();
    WriteFile(dir + "/prog.bin", AsString(Payload(300)));
    RunOptions run = OnLineIn(device, dir);
    run.env = {"QUORVANE_CALL_LOG=" + dir + "/calls"};
    Process process(Quorvane(), {"-d", device.path, "-w", "prog.bin"}, run);
    RunResult r = process.Finish();
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<LoggedCall> calls = CallLog(dir + "/calls");
    ASSERT_FALSE(calls.empty());
    // The descriptor's number is not known beforehand, so it is taken from the first call; the
    // comparison then demands the same one in all four entries.
    int line = calls[0].fd;
    EXPECT_EQ(calls, std::vector<LoggedCall>({{"tcsetattr", line},
                                              {"write", line},
                                              {"tcdrain", line},
                                              {"tcsetattr", line}}));
}

TEST(Send, BeginChangesOnlyTheSummaryAndAutostartKeepsLowBits)
{
    PtyDevice device;
    std::string dir = TempDir();
    Bytes payload = Payload(300);
    WriteFile(dir + "/p", AsString(payload));
    // 0x12345 keeps 0x2345. The begin address has no place in the composed stream, so 8000 may
    // show in the summary alone.
    Send s = SendFile(device, dir, {"-b", "8000", "-a", "12345"}, "p");
    EXPECT_EQ(s.result.status, 0);
    EXPECT_EQ(s.result.out, Summary("p", "Begin: 8000 Length: 012C Autostart: 2345") + ".\n");
    EXPECT_TRUE(AsBytes(s.result.line) == Stream("p", payload, 0x2345));
}

struct OptionValueCase {
    std::vector<std::string> options;
    const char *numbers;  // the summary's values
    Bytes endRecord;      // the stream's end record: the autostart kept
};

// GetHex gives the whole number; -a and -b keep its low sixteen bits.
TEST(OptionValues, HexKeepsLowSixteenBitsInCallers)
{
    // The end record holds 0x74, the autostart's low byte, its high byte and the low eight bits of
    // their sum: 0x45 + 0x23 is 0x68, and 0xFF + 0xFF is 0x1FE, kept as 0xFE. The -b row leaves
    // the autostart at zero.
    const OptionValueCase cases[] = {
        {{"-a", "12345"}, "Begin: 0000 Length: 0001 Autostart: 2345", {0x74, 0x45, 0x23, 0x68}},
        {{"-a", "10000"}, "Begin: 0000 Length: 0001 Autostart: 0000", {0x74, 0x00, 0x00, 0x00}},
        {{"-a", "FFFFFFFF"}, "Begin: 0000 Length: 0001 Autostart: FFFF", {0x74, 0xFF, 0xFF, 0xFE}},
        {{"-b", "1FFFF"}, "Begin: FFFF Length: 0001 Autostart: 0000", {0x74, 0x00, 0x00, 0x00}},
    };
    std::string dir = TempDir();
    WriteFile(dir + "/p", "\xAB");
    for (const auto &c : cases) {
        PtyDevice device;
        Send s = SendFile(device, dir, c.options, "p");
        const std::string shown = c.options[0] + " " + c.options[1];
        EXPECT_EQ(s.result.status, 0) << shown;
        EXPECT_EQ(s.result.out, Summary("p", c.numbers) + "\n") << shown;
        const Bytes line = AsBytes(s.result.line);
        // 153 + 1 of name + 1 of data + 5 is 160. It must be an assertion that stops the test,
        // since the next line counts back 76 bytes from the end.
        ASSERT_EQ(line.size(), 160u) << shown;
        // The four bytes of the end record stand just before the 72 bytes that close the stream.
        EXPECT_EQ(Bytes(line.end() - 76, line.end() - 72), c.endRecord) << shown;
    }
}

TEST(Send, VerboseTraceInStreamOrder)
{
    PtyDevice device;
    std::string dir = TempDir();
    // 258 bytes, 0102 in hex, make a record of 256 and one of 2, hence the one dot between "Data"
    // and "EOF" in the trace.
    WriteFile(dir + "/v", AsString(Payload(258)));
    Send s = SendFile(device, dir, {"-v"}, "v");
    EXPECT_EQ(s.result.status, 0);
    EXPECT_EQ(s.result.out,
              "quorvane v1\nbuild: 1\nBaud rate changed to 300\nSerial port opened\n"
              "\nPlay tape file\nEOF reached\n\nFilename: v Begin: 0000 Length: 0102 "
              "Autostart: 0000\nTape_Write\nLeader\nSend SYNC byte\nSend Filename\n"
              "Length: 0102\nData\n.EOF\nAutostart\nTrailer\n\n");
}

TEST(Send, NameFieldCarriesTheDirectoryPart)
{
    PtyDevice device;
    std::string dir = TempDir();
    mkdir((dir + "/sub").c_str(), 0755);
    Bytes payload = Payload(10);
    WriteFile(dir + "/sub/prog.bin", AsString(payload));
    Send s = SendFile(device, dir, {}, "sub/prog.bin");
    EXPECT_EQ(s.result.status, 0);
    EXPECT_TRUE(AsBytes(s.result.line) == Stream("sub/prog.bin", payload, 0));
}

TEST(Send, MissingFileIsAskedForAndTheTypedNameIsSent)
{
    PtyDevice device;
    std::string dir = TempDir();
    Bytes payload = Payload(5);
    WriteFile(dir + "/real", AsString(payload));
    // The typed name replaces the missing one everywhere: the summary and the stream's name field
    // both carry "real", not "gone".
    Send s = SendFile(device, dir, {}, "gone", "real\n");
    const std::string noFile = "No such file or directory";
    EXPECT_EQ(s.result.status, 0);
    EXPECT_EQ(s.result.err, "Error getting file stats: " + noFile + "\n" + noFile + ": " + noFile +
                                "\nInput file gone cannot be opened. Enter new filename: ");
    EXPECT_EQ(s.result.out, Summary("real", "Begin: 0000 Length: 0005 Autostart: 0000") + "\n");
    EXPECT_TRUE(AsBytes(s.result.line) == Stream("real", payload, 0));
}

TEST(Send, FilesThatCannotBeSentAreRefusedWithNothingSentAndTheLineGivenBack)
{
    PtyDevice device;
    termios before = ApplyDistinctiveSettings(device);
    std::string dir = TempDir();
    WriteFile(dir + "/empty", "");
    // One byte more than the four hex digits of the length can tell: cut to sixteen bits, 65536
    // would become 0 and the 70000 below 4464, which would pass for a valid length.
    WriteFile(dir + "/full", std::string(65536, 'x'));
    WriteFile(dir + "/more", std::string(70000, 'x'));
    mkdir((dir + "/dir").c_str(), 0755);
    auto sizeRefusal = [](const std::string &name) {
        return "File " + name + " cannot be sent: it must hold 1 to 65535 bytes.\n";
    };
    struct Case {
        std::string name, typed, refusal;  // the refusal ends standard error
    };
    const Case cases[] = {
        {"empty", "", sizeRefusal("empty")},
        {"full", "", sizeRefusal("full")},
        {"more", "", sizeRefusal("more")},
        {"gone", "empty\n", sizeRefusal("empty")},
        {"dir", "", "Is a directory: Is a directory\nFile dir cannot be read.\n"},
    };
    for (const auto &c : cases) {
        // All rows run on the same device, so each one also starts from the settings the run
        // before it gave back.
        Send s = SendFile(device, dir, {}, c.name, c.typed);
        EXPECT_EQ(s.result.status, 1) << c.name;
        EXPECT_EQ(s.result.line, "") << c.name;
        EXPECT_EQ(s.result.out, "quorvane v1\n\nPlay tape file\n") << c.name;
        // Only the end is compared, because the "gone" row has the missing file's errors and the
        // prompt ahead of the refusal.
        EXPECT_TRUE(s.result.err.ends_with(c.refusal)) << s.result.err;
        EXPECT_TRUE(SameSettings(device.Settings(), before)) << c.name;
    }
}

TEST(Send, LastOfReadAndWriteWinsAndTheLineIsGivenBack)
{
    PtyDevice device;
    termios before = ApplyDistinctiveSettings(device);
    std::string dir = TempDir();
    Bytes payload = Payload(3);
    WriteFile(dir + "/f", AsString(payload));
    RunOptions run = OnLineIn(device, dir);
    // -r comes first and -w last, so the file must be sent; a receive would put nothing on the
    // line.
    RunResult r = RunProgram(Quorvane(), {"-r", "-d", device.path, "-w", "f"}, run);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(AsBytes(r.line) == Stream("f", payload, 0));
    EXPECT_TRUE(SameSettings(device.Settings(), before));
}

} // namespace
