// SIGINT, SIGTERM and SIGHUP in the middle of a transfer: the line gets
// its settings back, nothing half saved is left, and the status says which
// signal ended the run.
#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "case_name.h"
#include "golden_stream.h"
#include "process.h"
#include "pty_device.h"

namespace fs = std::filesystem;

namespace {

const std::string kInterrupted =
    "Interrupted: the line is given back its settings; nothing was saved.\n";
const std::string kStoppedInTheLeader = "Stopped after 0 of 2 records ";
const std::string kUnfinished =
    " bytes) sent: the device holds an unfinished load; the line is given back its settings.\n";
const std::string kAskedForAName = "No such file or directory: No such file or directory\n"
                                   "Output file  cannot be opened. Enter new file name: ";

struct Phase {
    std::string what;
    std::vector<std::string> operation;
    Bytes fed;         // what the device plays before the signal
    bool realPauses;   // the send must still be in its first record pause
    std::string told;  // the stop's message
    std::string printed;  // what standard output holds by then, at least
    int signal = 0;       // the one sent, set for each row by EachSignal
};

// Names: every file in dir.
std::vector<std::string> Names(const std::string &dir)
{
    std::vector<std::string> names;
    for (const auto &entry : fs::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// SignalNames: the three signals that stop a run, each with the name its
// rows take.
struct NamedSignal {
    int number;
    const char *name;
};
const NamedSignal kSignals[] = {{SIGINT, "Int"}, {SIGTERM, "Term"}, {SIGHUP, "Hup"}};

// EachSignal: every row of table once for each signal, named after both.
template <typename Row>
std::vector<Row> EachSignal(const std::vector<Row> &table)
{
    std::vector<Row> rows;
    for (const Row &row : table)
        for (const NamedSignal &signal : kSignals) {
            Row r = row;
            r.what += signal.name;
            r.signal = signal.number;
            rows.push_back(r);
        }
    return rows;
}

const Bytes kPayload = Payload(300);

std::vector<Phase> Phases()
{
    const Bytes stream = Stream("P", kPayload, 0);
    return EachSignal<Phase>({
        // a fraction of a second in: the line has carried some of the leader
        {"Send", {"-w", "prog.bin"}, {}, true, kStoppedInTheLeader + "(0 of 300" + kUnfinished,
         "quorvane v1\n\nPlay tape file\nEOF reached\n\n"
         "Filename: prog.bin Begin: 0000 Length: 012C Autostart: 0000\n"},
        {"ReceiveWaiting", {"-r", "x"}, {}, false, kInterrupted, "quorvane v1\n\nRead tape\n"},
        {"ReceiveMidStream", {"-r", "x"}, Bytes(stream.begin(), stream.begin() + 200), false,
         kInterrupted,
         "quorvane v1\n\nRead tape\nFilename: P\nBegin: 0000\nLength: 012C\nAutostart: 0000\n"},
    });
}

class SignalsInAPhase : public testing::TestWithParam<Phase> {};

TEST_P(SignalsInAPhase, EndTheRunWithTheLineGivenBackAndNoFileTouched)
{
    const Phase &phase = GetParam();
    const int signal = phase.signal;
    PtyDevice device;
    termios before = ApplyDistinctiveSettings(device);
    std::string dir = TempDir();
    WriteFile(dir + "/P", "old");
    WriteFile(dir + "/prog.bin", AsString(kPayload));
    std::vector<std::string> args = {"-d", device.path};
    args.insert(args.end(), phase.operation.begin(), phase.operation.end());
    RunOptions run = OnLineIn(device, dir);
    run.recordSleeps = !phase.realPauses;
    Process process(Quorvane(), args, run);
    process.Feed(AsString(phase.fed));
    for (int i = 0; i < 200 && !device.IsRaw300(); i++)
        process.Pump(std::chrono::milliseconds(10));
    ASSERT_TRUE(device.IsRaw300());
    process.Pump(std::chrono::milliseconds(200));
    ASSERT_TRUE(process.Running());

    process.Signal(signal);
    RunResult r = process.Finish(std::chrono::seconds(10));
    EXPECT_EQ(r.status, 128 + signal);
    EXPECT_EQ(r.err, phase.told);
    // What was printed before the stop is kept, the output not a terminal
    EXPECT_EQ(r.out.substr(0, phase.printed.size()), phase.printed);
    EXPECT_TRUE(SameSettings(device.Settings(), before));
    EXPECT_EQ(Names(dir), std::vector<std::string>({"P", "prog.bin"}));
    EXPECT_EQ(ReadFile(dir + "/P"), "old");
    Bytes sent = AsBytes(r.line);
    Bytes whole = Stream("prog.bin", kPayload, 0);
    if (phase.realPauses) {
        EXPECT_TRUE(sent.size() < whole.size() &&
                    std::equal(sent.begin(), sent.end(), whole.begin()))
            << "the stream must stop where the signal came";
    } else {
        EXPECT_TRUE(sent.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Phases, SignalsInAPhase, testing::ValuesIn(Phases()), CaseName());

// A stop during a send says how much of the stream the line carried. The
// stop is sent during the second record pause, shortened by the seam,
// which holds it back to the pause's end: 16 s on the program's clock,
// 480 bytes at 30 a second, the first record and 130 bytes of the second
// (its head, then 126 of its data) gone.
TEST(Signals, AStopDuringASendSaysWhatTheLineCarried)
{
    PtyDevice device;
    std::string dir = TempDir();
    const Bytes payload = Payload(700);
    WriteFile(dir + "/prog.bin", AsString(payload));
    RunOptions run = OnLineIn(device, dir);
    run.env = {"QUORVANE_SLEEP_SCALE=0.25"};
    Process process(Quorvane(), {"-d", device.path, "-w", "prog.bin"}, run);
    for (int i = 0; i < 1000 && process.Sleeps().size() < 2; i++)
        process.Pump(std::chrono::milliseconds(10));
    ASSERT_EQ(process.Sleeps().size(), 2u) << process.Err();
    process.Signal(SIGINT);
    RunResult r = process.Finish(std::chrono::seconds(10));
    EXPECT_EQ(r.status, 128 + SIGINT);
    EXPECT_EQ(r.err, "Stopped after 1 of 3 records (386 of 700" + kUnfinished);
    Bytes whole = Stream("prog.bin", payload, 0);
    EXPECT_EQ(Hex(AsBytes(r.line)), Hex(Bytes(whole.begin(), whole.begin() + 606)))
        << "up to the second record's pause";
}

// A signal that lands in the middle of the save's write finds nothing
// saved; one that lands after the save's commit point finds the file saved
// and says so: the link to a new name, or for a name typed at the prompt
// the rename over it. The call seam puts the signal exactly there. The
// stream's name is taken, or is none: the file beside it is kept.
struct Point {
    std::string what;
    const char *at;
    const char *name;   // the stream's
    const char *typed;  // at the prompt for another name
    const char *saved;  // the file saved; nullptr: none
    int signal = 0;
};

class SignalsAtASavePoint : public testing::TestWithParam<Point> {};

TEST_P(SignalsAtASavePoint, TellWhetherTheSaveHadPassedItsCommitPoint)
{
    const Point &point = GetParam();
    const int signal = point.signal;
    PtyDevice device;
    termios before = ApplyDistinctiveSettings(device);
    std::string dir = TempDir();
    WriteFile(dir + "/P", "old");
    RunOptions run = OnLineIn(device, dir, point.typed);
    run.env = {"QUORVANE_SIGNAL_AT=" + std::string(point.at) + ":" + std::to_string(signal)};
    Process process(Quorvane(), {"-d", device.path, "-r", "x"}, run);
    process.Feed(AsString(Stream(point.name, kPayload, 0)));
    RunResult r = process.Finish(std::chrono::seconds(20));
    EXPECT_EQ(r.status, 128 + signal);
    std::vector<std::string> names = {"P"};
    // a stream without a usable name asks for one first
    const std::string asked = *point.typed == '\0' ? "" : kAskedForAName;
    if (point.saved != nullptr) {
        EXPECT_EQ(r.err, asked + "Interrupted: " + point.saved +
                             " was saved; the line is given back its settings.\n");
        EXPECT_EQ(ReadFile(dir + "/" + point.saved), AsString(kPayload));
        names.push_back(point.saved);
    } else {
        EXPECT_EQ(r.err, kInterrupted);
    }
    EXPECT_EQ(Names(dir), names) << "no temporary file";
    EXPECT_EQ(ReadFile(dir + "/P"), "old");
    EXPECT_TRUE(SameSettings(device.Settings(), before));
}

INSTANTIATE_TEST_SUITE_P(Points, SignalsAtASavePoint,
                         testing::ValuesIn(EachSignal<Point>({
                             {"Write", "write", "P", "", nullptr},
                             {"Link", "link", "P", "", "P-1"},
                             {"Rename", "rename", "..", "typed\n", "typed"},
                         })),
                         CaseName());

// A stop that comes while the line is being given back its settings at
// the end waits until they are, so that the message saying so is true;
// the call seam sends it just before the restore's tcsetattr. A save done
// before is named as saved.
struct Restore {
    std::string what;
    bool receive;
    int signal = 0;
};

class SignalsInTheRestore : public testing::TestWithParam<Restore> {};

TEST_P(SignalsInTheRestore, AStopInsideTheRestoreWaitsUntilTheLineIsGivenBack)
{
    const bool receive = GetParam().receive;
    const int signal = GetParam().signal;
    PtyDevice device;
    termios before = ApplyDistinctiveSettings(device);
    std::string dir = TempDir();
    RunOptions run = OnLineIn(device, dir);
    run.env = {"QUORVANE_SIGNAL_AT=restore:" + std::to_string(signal)};
    std::vector<std::string> args = {"-d", device.path, "x"};
    if (receive)
        args.insert(args.begin() + 2, "-r");
    Process process(Quorvane(), args, run);
    process.Feed(receive ? AsString(Stream("P", kPayload, 0)) : "");
    RunResult r = process.Finish(std::chrono::seconds(20));
    EXPECT_EQ(r.status, 128 + signal);
    EXPECT_EQ(r.err, receive ? "Interrupted: P was saved; the line is given back its "
                               "settings.\n"
                             : kInterrupted);
    EXPECT_TRUE(SameSettings(device.Settings(), before));
    EXPECT_EQ(Names(dir), receive ? std::vector<std::string>({"P"}) : std::vector<std::string>());
}

INSTANTIATE_TEST_SUITE_P(Restores, SignalsInTheRestore,
                         testing::ValuesIn(EachSignal<Restore>({{"NoTransfer", false},
                                                                {"Receive", true}})),
                         CaseName());

// A program of one record: the stop counts it as one record, not "records".
TEST(Signals, AStopDuringASendOfOneRecordSaysOneRecord)
{
    PtyDevice device;
    std::string dir = TempDir();
    WriteFile(dir + "/prog.bin", AsString(Payload(5)));
    RunOptions run = OnLineIn(device, dir);
    run.recordSleeps = false;
    Process process(Quorvane(), {"-d", device.path, "-w", "prog.bin"}, run);
    for (int i = 0; i < 200 && !device.IsRaw300(); i++)
        process.Pump(std::chrono::milliseconds(10));
    process.Pump(std::chrono::milliseconds(200));
    ASSERT_TRUE(process.Running());
    process.Signal(SIGINT);
    RunResult r = process.Finish(std::chrono::seconds(10));
    EXPECT_EQ(r.status, 128 + SIGINT);
    EXPECT_EQ(r.err, "Stopped after 0 of 1 record (0 of 5" + kUnfinished);
}

// On a terminal the stop's message starts a line of its own: the status
// line of the transfer is taken off first, also when it is being drawn
// again every second during a record pause (held here until the signal).
struct StatusCase {
    const char *what;
    std::vector<std::string> operation;
    std::string drawn;  // the status line shown once the signal may come
    std::string told;   // the stop's message
};

class SignalsOnATerminal : public testing::TestWithParam<StatusCase> {};

TEST_P(SignalsOnATerminal, MessageNeverEndsTheStatusLine)
{
    const StatusCase &c = GetParam();
    PtyDevice device;
    std::string dir = TempDir();
    WriteFile(dir + "/prog.bin", AsString(Payload(700)));
    RunOptions run = OnLineIn(device, dir);
    run.terminal = Terminal::Err;
    run.env = {"QUORVANE_SLEEP_HOLD=" + dir + "/never"};
    std::vector<std::string> args = {"-d", device.path};
    args.insert(args.end(), c.operation.begin(), c.operation.end());
    Process process(Quorvane(), args, run);
    for (int i = 0; i < 1000 && process.Err().find(c.drawn) == std::string::npos; i++)
        process.Pump(std::chrono::milliseconds(10));
    ASSERT_NE(process.Err().find(c.drawn), std::string::npos) << process.Err();
    ASSERT_TRUE(process.Running());
    process.Signal(SIGINT);
    RunResult r = process.Finish(std::chrono::seconds(10));
    EXPECT_EQ(r.status, 128 + SIGINT);
    EXPECT_TRUE(r.err.ends_with("\x1b[K\r\x1b[K" + c.told)) << r.err;
}

INSTANTIATE_TEST_SUITE_P(
    Transfers, SignalsOnATerminal,
    testing::Values(StatusCase{"Receive", {"-r", "x"}, "Waiting for the device", kInterrupted},
                    StatusCase{"SendInARecordPause", {"-w", "prog.bin"}, "0:01 elapsed, 0:29 left",
                               "Stopped after 0 of 3 records (0 of 700" + kUnfinished}),
    CaseName());

} // namespace
