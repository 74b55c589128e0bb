// quorvane -r end to end: streams played on the master side into the
// program, each checked for its output, exit status and the files left
// in the working directory.
#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <iostream>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <vector>

#include "golden_stream.h"
#include "process.h"
#include "pty_device.h"
#include "stream_cases.h"

namespace {

const std::string kStart = "quorvane v1\n\nRead tape\n";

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
    for (const auto &[name, contents] : before)
        WriteFile(dir + "/" + name, contents);
    std::vector<std::string> args = {"-d", device.path};
    args.insert(args.end(), options.begin(), options.end());
    args.insert(args.end(), {"-r", "x"});
    RunOptions run = OnLineIn(device, dir, typed);
    Process process(Quorvane(), args, run);
    process.Feed(AsString(stream));
    Received r;
    r.result = process.Finish();
    r.files = FilesIn(dir);
    return r;
}

const Bytes P300 = Payload(300);

class ReceiveStreams : public testing::TestWithParam<StreamCase> {};

TEST_P(ReceiveStreams, OutputStatusAndFiles)
{
    const StreamCase &c = GetParam();
    char begin[8];
    snprintf(begin, sizeof begin, "%X", c.begin);
    Received r = Receive(c.stream, {"-b", begin}, "", c.before);
    std::string shownFile = c.shownFile.empty() ? c.file : c.shownFile;
    std::string header = c.length ? Header(shownFile, c.begin, *c.length, 0) : "";
    EXPECT_EQ(r.result.status, c.status);
    EXPECT_EQ(r.result.err, c.reason);
    EXPECT_EQ(r.result.out, kStart + header + c.shown + c.said);
    EXPECT_TRUE(r.files == c.files) << "files in the working directory differ";
}

INSTANTIATE_TEST_SUITE_P(Streams, ReceiveStreams, testing::ValuesIn(StreamCases(Level::Program)),
                         CaseName());

TEST(Receive, UnusableNamesAreAskedFor)
{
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

// A payload fits when it ends at the buffer's last byte, and not one byte
// further: -b is where it starts.
TEST(Receive, APayloadFitsUpToTheBuffersLastByte)
{
    const Bytes payload = Payload(0x1000);
    const struct {
        const char *begin;
        uint16_t at;
        bool fits;
    } cases[] = {{"F000", 0xF000, true}, {"F001", 0xF001, false}};
    for (const auto &c : cases) {
        Received r = Receive(Stream("B", payload, 0), {"-b", c.begin});
        const std::string said =
            c.fits ? "\nSuccess\n"
                   : std::string("Stream of 4096 bytes does not fit in the buffer from ") + c.begin +
                         ": not saved\n\nReading header error\n";
        EXPECT_EQ(r.result.status, c.fits ? 0 : 2) << c.begin;
        EXPECT_EQ(r.result.out, kStart + Header("B", c.at, 0x1000, 0) + StreamAutostart(0) + said)
            << c.begin;
        EXPECT_TRUE(r.files == (c.fits ? Files({{"B", AsString(payload)}}) : Files()))
            << c.begin;
    }
}

TEST(Receive, NamesFromTheLineAreShownEscapedAndSavedPlain)
{
    for (const auto &c : ReceivedNames()) {
        if (c.saved.empty())
            continue;  // a name is asked for: the prompt's own tests
        Received r = Receive(Stream(c.received, P300, 0), {}, "", {{".bashrc", "mine"}});
        EXPECT_EQ(r.result.status, 0) << c.shown;
        EXPECT_EQ(r.result.out, kStart + Header(c.shown, 0, 0x012C, 0) + StreamAutostart(0) +
                                    (c.saved != c.received ? "Saved as " + c.saved + "\n" : "") +
                                    "\nSuccess\n")
            << c.shown;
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
    RunOptions run = OnLineIn(device, dir);
    Process process("/bin/sh",
                    {"-c", "trap '' XFSZ; ulimit -f 16; exec \"$0\" \"$@\"", Quorvane(), "-d",
                     device.path, "-r", "x"},
                    run);
    const Bytes payload = Payload(40000);
    process.Feed(AsString(Stream("x", payload, 0)));
    RunResult r = process.Finish();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, kStart + Header("x", 0, 40000, 0) + StreamAutostart(0) +
                         "Error occurred during writing file\n");
    EXPECT_EQ(r.err, "File too large: File too large\n");
    EXPECT_TRUE(FilesIn(dir) == Files({{"x", "old"}}));
    EXPECT_TRUE(SameSettings(device.Settings(), before));
}

// A name typed at the prompt is the user's own path, used as typed: its
// directory part is kept, and a device node it names is written into, so
// a full one fails the save with its reason and exit status 1.
TEST(Receive, ATypedNameIsUsedAsTyped)
{
    const std::string prompt = "No such file or directory: No such file or directory\n"
                               "Output file  cannot be opened. Enter new file name: ";
    const std::string received = kStart + Header("", 0, 0x012C, 0) + StreamAutostart(0);
    struct Case {
        std::string typed;  // below the test's directory, which is put in front of an "/";
                            // "/full": a full device node
        int status;
        std::string out;  // after what was received
        std::string err;  // after the prompt
    };
    const Case cases[] = {
        {"keep/prog.bin", 0, "\nSuccess\n", ""},
        {"/abs.bin", 0, "\nSuccess\n", ""},
        {"/full", 1, "Error occurred during writing file\n",
         "No space left on device: No space left on device\n"},
    };
    for (const auto &c : cases) {
        PtyDevice device;
        std::string dir = TempDir();
        mkdir((dir + "/keep").c_str(), 0755);
        // A full device of the test's own where it may make one (as root),
        // else the system's, which a user who is not root cannot replace.
        std::string full = dir + "/full";
        if (mknod(full.c_str(), S_IFCHR | 0666, makedev(1, 7)) != 0)
            full = "/dev/full";
        std::string typed = c.typed == "/full" ? full
                            : c.typed[0] == '/' ? dir + c.typed
                                                : c.typed;
        RunOptions run = OnLineIn(device, dir, typed + "\n");
        Process process(Quorvane(), {"-d", device.path, "-r", "x"}, run);
        process.Feed(AsString(Stream("", P300, 0)));
        RunResult r = process.Finish();
        EXPECT_EQ(r.status, c.status) << c.typed;
        EXPECT_EQ(r.out, received + c.out) << c.typed;
        EXPECT_EQ(r.err, prompt + c.err) << c.typed;
        struct stat status;
        EXPECT_EQ(lstat(full.c_str(), &status), 0);
        EXPECT_TRUE(S_ISCHR(status.st_mode)) << c.typed << ": the node must stay";
        if (c.status == 0) {
            EXPECT_EQ(ReadFile(dir + "/" + (c.typed[0] == '/' ? c.typed.substr(1) : c.typed)),
                      AsString(P300))
                << c.typed;
            EXPECT_FALSE(FileExists(dir + "/prog.bin")) << c.typed;
        }
    }
}

// Whatever has the name a stream carries, a FIFO, a link, a device node
// or an executable file, is left as it was: the payload goes to the next
// free name, with the mode the umask gives, and nothing into the FIFO.
TEST(Receive, WhatHasTheReceivedNameIsLeftAsItWas)
{
    struct Case {
        const char *what;
        std::function<bool(const std::string &path)> make;  // false: cannot here
        mode_t kind;
    };
    const Case cases[] = {
        {"FIFO", [](const std::string &p) { return mkfifo(p.c_str(), 0666) == 0; }, S_IFIFO},
        {"link", [](const std::string &p) { return symlink("elsewhere", p.c_str()) == 0; },
         S_IFLNK},
        // The null device where the test may make one (as root), else a
        // whiteout (device 0, 0), the one node any user may make.
        {"device node",
         [](const std::string &p) {
             return mknod(p.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0 ||
                    mknod(p.c_str(), S_IFCHR | 0666, makedev(0, 0)) == 0;
         },
         S_IFCHR},
        {"executable file",
         [](const std::string &p) {
             WriteFile(p, "echo mine\n");
             return chmod(p.c_str(), 0755) == 0;
         },
         S_IFREG},
    };
    for (const Case &c : cases) {
        PtyDevice device;
        std::string dir = TempDir();
        if (!c.make(dir + "/run.sh")) {
            std::cout << "[  SKIPPED ] " << c.what << ": cannot be made here\n";
            continue;
        }
        int reader = open((dir + "/run.sh").c_str(), O_RDONLY | O_NONBLOCK);
        RunOptions run = OnLineIn(device, dir);
        Process process("/bin/sh", {"-c", "umask 022; exec \"$0\" \"$@\"", Quorvane(), "-d",
                                    device.path, "-r", "x"},
                        run);
        process.Feed(AsString(Stream("run.sh", P300, 0)));
        RunResult r = process.Finish();
        EXPECT_EQ(r.status, 0) << c.what;
        EXPECT_EQ(r.err, "") << c.what;
        EXPECT_EQ(r.out, kStart + Header("run.sh", 0, 300, 0) + StreamAutostart(0) +
                             "Saved as run-1.sh\n\nSuccess\n")
            << c.what;
        struct stat status;
        ASSERT_EQ(lstat((dir + "/run.sh").c_str(), &status), 0) << c.what;
        EXPECT_EQ(status.st_mode & S_IFMT, c.kind) << c.what;
        if (c.kind == S_IFREG) {
            EXPECT_EQ(ReadFile(dir + "/run.sh"), "echo mine\n");
            EXPECT_EQ(status.st_mode & 07777, 0755u);
        }
        if (c.kind == S_IFIFO) {
            char byte;
            EXPECT_LE(read(reader, &byte, 1), 0) << "bytes went into the FIFO";
        }
        if (reader != -1)
            close(reader);
        EXPECT_EQ(ReadFile(dir + "/run-1.sh"), AsString(P300)) << c.what;
        ASSERT_EQ(lstat((dir + "/run-1.sh").c_str(), &status), 0) << c.what;
        EXPECT_EQ(status.st_mode & 07777, 0644u) << c.what << ": the umask's mode";
        EXPECT_FALSE(FileExists(dir + "/elsewhere")) << c.what;
    }
}

TEST(Receive, WrongSyncConsumesExactlySeventyTwoBytes)
{
    PtyDevice device;
    Process process(Quorvane(), {"-d", device.path, "-r", "x"}, OnLine(device));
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

// From a port left with flow control of both kinds and without CLOCAL:
// while the receive waits, a three-wire line that keeps the stop bits.
TEST(Receive, LineIsAThreeWireLineWhileWaitingAndGivenBackAfter)
{
    PtyDevice device;
    termios before = ApplyDistinctiveSettings(device);
    ASSERT_EQ(before.c_cflag & (CRTSCTS | CLOCAL), static_cast<tcflag_t>(CRTSCTS));
    std::string dir = TempDir();
    RunOptions run = OnLineIn(device, dir);
    Process process(Quorvane(), {"-d", device.path, "-r", "x"}, run);
    for (int i = 0; i < 200 && !device.IsRaw300(); i++)
        process.Pump(std::chrono::milliseconds(10));
    termios waiting = device.Settings();
    EXPECT_TRUE(device.IsRaw300());
    EXPECT_EQ(waiting.c_cflag & (CSIZE | PARENB | CSTOPB | CLOCAL | CREAD | CRTSCTS),
              static_cast<tcflag_t>(CS8 | CSTOPB | CLOCAL | CREAD));
    EXPECT_EQ(waiting.c_iflag & (IXON | IXOFF | IXANY | ICRNL), 0u);
    EXPECT_EQ(waiting.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_EQ(waiting.c_cc[VMIN], 1);
    EXPECT_EQ(waiting.c_cc[VTIME], 0);
    EXPECT_TRUE(process.Running());
    process.Feed(AsString(Stream("P", P300, 0)));
    RunResult r = process.Finish();
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(SameSettings(device.Settings(), before));
}

// How a hang-up of the line meets quorvane.
enum class HangUpMeets {
    BlockedRead,  // waiting in a read: it fails with EIO
    LaterRead,    // stopped meanwhile: the read after it meets the end of input
    Write,        // a send: the next write fails with EIO
};

struct HangUpCase {
    const char *what;
    HangUpMeets meets;
    std::string err;
};

// A device that goes away mid-stream (the master closed, as an adapter
// pulled out) ends the run with status 1 and one reason, whichever way
// the system tells the hang-up; nothing is saved.
TEST(Receive, ALineThatHangsUpIsToldSoHoweverTheSystemSaysIt)
{
    const HangUpCase cases[] = {
        {"blocked read", HangUpMeets::BlockedRead, "Error reading file: hung up\n"},
        {"later read", HangUpMeets::LaterRead, "Error reading file: hung up\n"},
        {"write", HangUpMeets::Write, "Error writing to file: hung up\n"},
    };
    for (const HangUpCase &c : cases) {
        PtyDevice device;
        std::string dir = TempDir();
        RunOptions run = OnLineIn(device, dir);
        bool send = c.meets == HangUpMeets::Write;
        // A send of many records with its pauses shortened, not removed,
        // so that the hang-up falls in the middle of it.
        WriteFile(dir + "/big", AsString(Payload(20000)));
        if (send)
            run.env = {"QUORVANE_SLEEP_SCALE=0.01"};
        Process process(Quorvane(), {"-d", device.path, send ? "-w" : "-r", send ? "big" : "x"},
                        run);
        for (int i = 0; i < 200 && !device.IsRaw300(); i++)
            process.Pump(std::chrono::milliseconds(10));
        ASSERT_TRUE(device.IsRaw300()) << c.what << ": the line was never opened";
        if (!send) {
            Bytes stream = Stream("P", P300, 0);
            process.Feed(AsString(Bytes(stream.begin(), stream.begin() + 200)));
        }
        process.Pump(std::chrono::milliseconds(300));
        if (c.meets == HangUpMeets::LaterRead) {
            process.Signal(SIGSTOP);
            for (int i = 0; i < 200 && process.State() != 'T'; i++)
                process.Pump(std::chrono::milliseconds(5));
            ASSERT_EQ(process.State(), 'T') << c.what;
        }
        device.Hangup();
        if (c.meets == HangUpMeets::LaterRead)
            process.Signal(SIGCONT);
        RunResult r = process.Finish(std::chrono::seconds(10));
        EXPECT_EQ(r.status, 1) << c.what;
        EXPECT_EQ(r.err, c.err) << c.what;
        EXPECT_EQ(FilesIn(dir), (Files{{"big", AsString(Payload(20000))}})) << c.what;
    }
}

TEST(Receive, WhatTheSenderPlaysTheReceiverSaves)
{
    std::string from = TempDir();
    Bytes payload = Payload(65535);
    WriteFile(from + "/big.bin", AsString(payload));
    PtyDevice sendLine;
    RunOptions send = OnLineIn(sendLine, from);
    RunResult sent = RunProgram(Quorvane(), {"-d", sendLine.path, "-a", "1234", "-w", "big.bin"},
                                send);
    ASSERT_EQ(sent.status, 0);

    Received r = Receive(AsBytes(sent.line));
    EXPECT_EQ(r.result.status, 0);
    EXPECT_EQ(r.result.out,
              kStart + Header("big.bin", 0, 0xFFFF, 0) + StreamAutostart(0x1234) + "\nSuccess\n");
    EXPECT_TRUE(r.files == Files({{"big.bin", AsString(payload)}}));
}

} // namespace
