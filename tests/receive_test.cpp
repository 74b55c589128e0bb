// quorvane -r end to end: streams played on the master side into the
// program, each checked for its output, exit status and the files left
// in the working directory.
#include <dirent.h>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

#include "golden_stream.h"
#include "process.h"
#include "pty_device.h"

namespace {

using Files = std::map<std::string, std::string>;

// Printed at the start of each run's output in the tests below, whether the receive then succeeds
// or fails, so expected texts are built as kStart plus the rest.
const std::string kStart = "quorvane v1\n\nRead tape\n";

// FilesIn: every file in dir with its contents.
Files FilesIn(const std::string &dir)
{
    // The map sorts by name, so the order readdir happens to give does not matter. Comparing whole
    // maps also makes a leftover temporary file fail a test, not just a missing or wrong one.
    Files files;
    DIR *d = opendir(dir.c_str());
    while (dirent *entry = readdir(d)) {
        std::string name = entry->d_name;
        if (name != "." && name != "..")
            files[name] = ReadFile(dir + "/" + name);
    }
    closedir(d);
    return files;
}

// Records: payload cut into 256-byte records with offsets from 0.
Bytes Records(const Bytes &payload)
{
    // 300 bytes become two records: 256 at offset 0 and 44 at 0x0100. An empty payload gives no
    // records at all.
    Bytes records;
    for (size_t sent = 0; sent < payload.size(); sent += 256) {
        size_t count = std::min<size_t>(256, payload.size() - sent);
        Bytes data(payload.begin() + long(sent), payload.begin() + long(sent + count));
        // The cast loses nothing for the largest payload used here: 65535 bytes end with a record
        // of 255 bytes at offset 0xFF00.
        records = Cat({records, DataRecord(uint16_t(sent), data)});
    }
    return records;
}

// Framed: leader, sync, name and length field around records, then the
// end record and the trailer.
Bytes Framed(const std::string &name, uint16_t length, const Bytes &records, int wrongLength = 0,
             const Bytes &trailer = Zeros(72))
{
    // The length is not checked against the records, so a caller can declare more or less than it
    // sends. The autostart is fixed at 0x4000, which is why expectations for framed streams use
    // the StreamAutostart(0x4000) line.
    return Cat({Zeros(72), Sync, NameField(name), LengthField(length, wrongLength), records,
                EndRecord(0x4000), trailer});
}

struct Received {
    RunResult result;
    Files files;
};

// Receive: plays stream into quorvane -r with options, in a fresh directory.
Received Receive(const Bytes &stream, const std::vector<std::string> &options = {},
                 const std::string &typed = "", const Files &before = {})
{
    PtyDevice device;
    std::string dir = TempDir();
    // Files from before must be in place when the program starts, as they stand for what the
    // receive finds in its directory.
    for (const auto &[name, contents] : before)
        WriteFile(dir + "/" + name, contents);
    std::vector<std::string> args = {"-d", device.path};
    args.insert(args.end(), options.begin(), options.end());
    // The x after -r is not the name saved to: a stream named P ends up as P, and tests expect no
    // file x.
    args.insert(args.end(), {"-r", "x"});
    RunOptions run = OnLine(device, typed);
    run.cwd = dir;
    Process process(Quorvane(), args, run);
    process.Feed(AsString(stream));
    Received r;
    r.result = process.Finish();
    // The directory is read only after the program has ended, so the snapshot shows what a
    // finished run leaves behind.
    r.files = FilesIn(dir);
    return r;
}

// One row of the table; rows are filled by position, so the order of the fields matters. The text
// in what also becomes the test's name and must be unique once CaseName has replaced its
// punctuation.
struct StreamCase {
    const char *what;
    Bytes stream;
    std::vector<std::string> options;
    std::string out;  // after the banner and "Read tape"
    Files files;
    int status;       // 0: saved; 2: anything but Success, nothing saved
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// StreamCase. Without it a failing case would be shown as a dump of the object's raw bytes.
void PrintTo(const StreamCase &c, std::ostream *os)
{
    *os << c.what;
}

// 300 is 0x012C, the length seen in the expected headers. It needs a full and a partial record, so
// cases can damage one and leave the other whole.
const Bytes P300 = Payload(300);
const Bytes P8K = Payload(8192);

// Builds the rows from shared pieces. A checksum or sync error among the records is expected after
// the autostart line, as the receiver reads on to the end record before it reports; a bad end
// record gives no autostart line. With two errors, only the later one is reported.
std::vector<StreamCase> StreamCases()
{
    const Bytes clean = Stream("P", P300, 0x4000);
    const std::string header = Header("P", 0, 0x012C, 0);
    const std::string end = StreamAutostart(0x4000), endZero = StreamAutostart(0);
    const Bytes first(P300.begin(), P300.begin() + 256), rest(P300.begin() + 256, P300.end());
    // Non-zero trailer bytes are expected in the output as hex and zeros are left out, so this
    // gives "AB 05 ". Index 71 is the last of the 72 bytes, which shows that the trailer is read
    // to its end.
    Bytes noisyTrailer = Zeros(72);
    noisyTrailer[10] = 0xAB;
    noisyTrailer[71] = 0x05;
    const Bytes twenty = Payload(20);
    // Two rows sit on either side of the 64 KiB limit: 0xF000 + 0x2000 is 0x11000 and is refused,
    // while 0xFF00 + 0x0100 is exactly 0x10000 and fits. The latter also sends 65535 bytes of
    // records, of which just the declared 256 are saved.
    return {
        {"clean", clean, {}, header + end + "\nSuccess\n", {{"P", AsString(P300)}}, 0},
        {"no leader", Bytes(clean.begin() + 72, clean.end()), {}, header + end + "\nSuccess\n",
         {{"P", AsString(P300)}}, 0},
        {"long leader", Cat({Zeros(1000), clean}), {}, header + end + "\nSuccess\n",
         {{"P", AsString(P300)}}, 0},
        {"wrong sync", Cat({Zeros(5), {0x54}, Zeros(72)}), {}, "\nSync error\n", {}, 2},
        {"length checksum", Framed("P", 300, Records(P300), 1), {},
         header + end + "\nLength checksum error\n", {}, 2},
        {"data checksum",
         Framed("P", 300, Cat({DataRecord(0, first, 1), DataRecord(0x100, rest)})), {},
         header + end + "\nData checksum error\n", {}, 2},
        {"end checksum",
         Cat({Zeros(72), Sync, NameField("P"), LengthField(300), Records(P300), EndRecord(7, 1),
              Zeros(72)}),
         {}, header + "\nAstart checksum error\n", {}, 2},
        {"later error wins",
         Framed("P", 300, Cat({DataRecord(0, first), DataRecord(0x100, rest, 3)}), 1), {},
         header + end + "\nData checksum error\n", {}, 2},
        {"zero between records",
         Framed("P", 300, Cat({DataRecord(0, first), {0x00}, DataRecord(0x100, rest)})), {},
         header + end + "\nSync error\n", {}, 2},
        {"arbitrary offsets",
         Framed("P", 300, Cat({DataRecord(0x7777, first), DataRecord(0x0003, rest)})), {},
         header + end + "\nSuccess\n", {{"P", AsString(P300)}}, 0},
        {"more data than length", Framed("T", 10, DataRecord(0, twenty)), {},
         Header("T", 0, 10, 0) + end + "\nSuccess\n",
         {{"T", AsString(Bytes(twenty.begin(), twenty.begin() + 10))}}, 0},
        {"fewer data than length", Framed("F", 1000, DataRecord(0, first)), {},
         Header("F", 0, 1000, 0) + end + "Stream holds 256 of 1000 bytes: not saved\n"
                                         "\nReading header error\n",
         {}, 2},
        {"length zero", Framed("E", 0, {}), {},
         Header("E", 0, 0, 0) + end + "EOF reached\n\nSuccess\n", {{"E", ""}}, 0},
        {"trailer noise", Framed("P", 300, Records(P300), 0, noisyTrailer), {},
         header + end + "AB 05 \nSuccess\n", {{"P", AsString(P300)}}, 0},
        {"begin moves the data area", clean, {"-b", "1000"},
         Header("P", 0x1000, 0x012C, 0) + end + "\nSuccess\n", {{"P", AsString(P300)}}, 0},
        {"name climbing out", Stream("../evil", P300, 0), {},
         Header("../evil", 0, 0x012C, 0) + endZero + "Saved as evil\n\nSuccess\n",
         {{"evil", AsString(P300)}}, 0},
        {"absolute name", Stream("/tmp/abs", P300, 0), {},
         Header("/tmp/abs", 0, 0x012C, 0) + endZero + "Saved as abs\n\nSuccess\n",
         {{"abs", AsString(P300)}}, 0},
        {"long name", Stream(std::string(200, 'n'), P300, 0), {},
         Header(std::string(79, 'n'), 0, 0x012C, 0) + endZero + "\nSuccess\n",
         {{std::string(79, 'n'), AsString(P300)}}, 0},
        {"past the end of the buffer", Stream("B", P8K, 0), {"-b", "F000"},
         Header("B", 0xF000, 0x2000, 0) + endZero +
             "Stream of 8192 bytes does not fit in the buffer from F000: not saved\n"
             "\nReading header error\n",
         {}, 2},
        {"records far beyond the data area",
         Framed("R", 256, Records(Payload(65535))), {"-b", "FF00"},
         Header("R", 0xFF00, 0x0100, 0) + end + "\nSuccess\n",
         {{"R", AsString(Bytes(Payload(256)))}}, 0},
    };
}

class ReceiveStreams : public testing::TestWithParam<StreamCase> {};

// Runs once per row. Standard error must stay empty even for a bad stream, because those errors
// are expected on standard output. The files are compared inside EXPECT_TRUE so that a mismatch
// does not print their whole contents.
TEST_P(ReceiveStreams, OutputStatusAndFiles)
{
    const StreamCase &c = GetParam();
    Received r = Receive(c.stream, c.options);
    EXPECT_EQ(r.result.status, c.status);
    EXPECT_EQ(r.result.err, "");
    EXPECT_EQ(r.result.out, kStart + c.out);
    EXPECT_TRUE(r.files == c.files) << "files in the working directory differ";
}

// GoogleTest accepts only letters, digits and underscores in these names, so "no leader" becomes
// no_leader. The cast is needed because isalnum is undefined for negative char values.
std::string CaseName(const testing::TestParamInfo<StreamCase> &info)
{
    std::string name;
    for (const char *p = info.param.what; *p; p++)
        name += isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Streams, ReceiveStreams, testing::ValuesIn(StreamCases()), CaseName);

TEST(Receive, ExistingFileIsReplaced)
{
    // The old file is longer than the new one, so writing over it without cutting it off would
    // leave a tail of 'o' and fail the comparison.
    Received r = Receive(Stream("P", P300, 0), {}, "", {{"P", std::string(1000, 'o')}});
    EXPECT_EQ(r.result.status, 0);
    EXPECT_TRUE(r.files == Files({{"P", AsString(P300)}}));
}

TEST(Receive, UnusableNamesAreAskedFor)
{
    // None of these leaves a file name after the last slash: two are empty there, the others are
    // the directory itself and its parent. The header still shows the name as received, while the
    // prompt shows an empty one, hence its two spaces.
    for (const std::string name : {"", "sub/", ".", ".."}) {
        Received r = Receive(Stream(name, P300, 0), {}, "typed\n");
        EXPECT_EQ(r.result.status, 0) << name;
        EXPECT_EQ(r.result.out,
                  kStart + Header(name, 0, 0x012C, 0) + StreamAutostart(0) + "\nSuccess\n")
            << name;
        EXPECT_EQ(r.result.err, "No such file or directory: No such file or directory\n"
                                "Output file  cannot be opened. Enter new file name: ")
            << name;
        EXPECT_TRUE(r.files == Files({{"typed", AsString(P300)}})) << name;
    }
}

struct NameCase {
    std::string received;
    std::string shown;  // in the "Filename: " line
    std::string saved;
};

TEST(Receive, NamesFromTheLineAreShownEscapedAndSavedPlain)
{
    // For display each control or non-ASCII byte becomes \x and two hex digits. For saving,
    // everything up to the last slash is dropped, then each such byte and a leading dot become an
    // underscore: the three bytes after "caf" give "caf___".
    const NameCase cases[] = {
        {"\x1b]0;owned\x07\x1b[2J", "\\x1b]0;owned\\x07\\x1b[2J", "_]0;owned__[2J"},
        {"a\nFilename: b", "a\\x0aFilename: b", "a_Filename: b"},
        {"a\rb", "a\\x0db", "a_b"},
        {"tab\there", "tab\\x09here", "tab_here"},
        {"del\x7f", "del\\x7f", "del_"},
        {"caf\xc3\xa9\xff", "caf\\xc3\\xa9\\xff", "caf___"},
        {".bashrc", ".bashrc", "_bashrc"},
        {"sub/.profile", "sub/.profile", "_profile"},
    };
    for (const auto &c : cases) {
        // The .bashrc already there must survive a stream of the same name, which is saved as
        // _bashrc beside it.
        Received r = Receive(Stream(c.received, P300, 0), {}, "", {{".bashrc", "mine"}});
        EXPECT_EQ(r.result.status, 0) << c.shown;
        EXPECT_EQ(r.result.out, kStart + Header(c.shown, 0, 0x012C, 0) + StreamAutostart(0) +
                                    "Saved as " + c.saved + "\n\nSuccess\n");
        EXPECT_TRUE(r.files == Files({{".bashrc", "mine"}, {c.saved, AsString(P300)}}))
            << c.shown;
    }
}

TEST(Receive, FailedSaveKeepsTheOldFileAndSaysWhy)
{
    // The file size limit makes the write fail part way, as a full disk would.
    PtyDevice device;
    termios before = ApplyDistinctiveSettings(device);
    std::string dir = TempDir();
    WriteFile(dir + "/x", "old");
    RunOptions run = OnLine(device);
    run.cwd = dir;
    // An ignored signal stays ignored across exec, so passing the limit makes write fail with
    // "File too large" instead of killing the program. The 16 blocks are 8 or 16 KiB depending on
    // the shell, both well under the 40000 bytes sent. Through exec the program takes the shell's
    // place, so the status is its own.
    Process process("/bin/sh",
                    {"-c", "trap '' XFSZ; ulimit -f 16; exec \"$0\" \"$@\"", Quorvane(), "-d",
                     device.path, "-r", "x"},
                    run);
    const Bytes payload = Payload(40000);
    process.Feed(AsString(Stream("x", payload, 0)));
    RunResult r = process.Finish();
    // A save that fails gives 1, unlike the 2 expected for a stream that is itself bad.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, kStart + Header("x", 0, 40000, 0) + StreamAutostart(0) +
                         "Error occurred during writing file\n");
    EXPECT_EQ(r.err, "File too large: File too large\n");
    EXPECT_TRUE(FilesIn(dir) == Files({{"x", "old"}}));
    EXPECT_TRUE(SameSettings(device.Settings(), before));
}

TEST(Receive, WrongSyncConsumesExactlySeventyTwoBytes)
{
    PtyDevice device;
    Process process(Quorvane(), {"-d", device.path, "-r", "x"}, OnLine(device));
    // The wrong sync byte is not among the 72: after it come 71 bytes here, and the single byte
    // fed later completes the count. The expected output accordingly holds "22 " 72 times and no
    // 54.
    process.Feed(AsString(Cat({{0x54}, Bytes(71, 0x22)})));
    process.Pump(std::chrono::milliseconds(300));
    EXPECT_TRUE(process.Running()) << "returned before the 72nd byte";
    process.Feed(std::string(1, '\x22'));
    RunResult r = process.Finish(std::chrono::seconds(10));
    EXPECT_EQ(r.status, 2);
    std::string trailer;
    for (int i = 0; i < 72; i++)
        trailer += "22 ";
    EXPECT_EQ(r.out, kStart + trailer + "\nSync error\n");
}

TEST(Receive, LineIsRawWhileWaitingAndGivenBackAfter)
{
    PtyDevice device;
    termios before = ApplyDistinctiveSettings(device);
    std::string dir = TempDir();
    RunOptions run = OnLine(device);
    run.cwd = dir;
    Process process(Quorvane(), {"-d", device.path, "-r", "x"}, run);
    // Waits up to about two seconds for the program to set up the line. If that does not happen,
    // the comparison of settings below fails.
    for (int i = 0; i < 200 && !device.IsRaw300(); i++)
        process.Pump(std::chrono::milliseconds(10));
    // Derived from the earlier settings, so flags that cfmakeraw leaves alone must be kept by the
    // program too. CSTOPB is one of them and is checked by itself as well.
    termios expected = before;
    cfmakeraw(&expected);
    cfsetspeed(&expected, B300);
    termios waiting = device.Settings();
    EXPECT_TRUE(SameSettings(waiting, expected));
    EXPECT_TRUE(waiting.c_cflag & CSTOPB);
    EXPECT_TRUE(process.Running());
    process.Feed(AsString(Stream("P", P300, 0)));
    RunResult r = process.Finish();
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(SameSettings(device.Settings(), before));
}

TEST(Receive, LineLostMidStreamIsAFailStopWithNoFile)
{
    PtyDevice device;
    std::string dir = TempDir();
    RunOptions run = OnLine(device);
    run.cwd = dir;
    Process process(Quorvane(), {"-d", device.path, "-r", "x"}, run);
    Bytes stream = Stream("P", P300, 0);
    // 200 bytes cannot hold the 300-byte payload, so the line is lost while data is still due.
    process.Feed(AsString(Bytes(stream.begin(), stream.begin() + 200)));
    process.Pump(std::chrono::milliseconds(300));
    close(device.slave);
    close(device.master);
    // A closed descriptor's number can be given to the next file opened, so the old numbers are
    // cleared before anything else runs.
    device.slave = device.master = -1;
    RunResult r = process.Finish(std::chrono::seconds(10));
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.ends_with("Error reading file: Input/output error\n")) << r.err;
    EXPECT_TRUE(FilesIn(dir).empty());
}

TEST(Receive, WhatTheSenderPlaysTheReceiverSaves)
{
    std::string from = TempDir();
    // The largest length a 16-bit field can hold, 0xFFFF in the expected header.
    Bytes payload = Payload(65535);
    WriteFile(from + "/big.bin", AsString(payload));
    PtyDevice sendLine;
    RunOptions send = OnLine(sendLine);
    send.cwd = from;
    RunResult sent = RunProgram(Quorvane(), {"-d", sendLine.path, "-a", "1234", "-w", "big.bin"},
                                send);
    // Without a complete send there is no stream worth playing back, so the test stops here.
    ASSERT_EQ(sent.status, 0);

    // Receive works in a fresh directory, so the big.bin found there can only come from the stream
    // and not from the sender's copy. The 1234 given to -a must come back as autostart 0x1234.
    Received r = Receive(AsBytes(sent.line));
    EXPECT_EQ(r.result.status, 0);
    EXPECT_EQ(r.result.out,
              kStart + Header("big.bin", 0, 0xFFFF, 0) + StreamAutostart(0x1234) + "\nSuccess\n");
    EXPECT_TRUE(r.files == Files({{"big.bin", AsString(payload)}}));
}

} // namespace
