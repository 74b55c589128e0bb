// quorvane-device end to end: the device runs as a process on its own
// pseudo-terminal; quorvane, or the test itself, is the host on the line
// the device names.
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <sstream>
#include <sys/stat.h>
#include <string>
#include <termios.h>
#include <unistd.h>
#include <vector>

#include "archive_images.h"
#include "case_name.h"
#include "golden_stream.h"
#include "process.h"
#include "pty_device.h"
#include "stream_cases.h"
#include "tmux_session.h"

namespace {

using namespace std::chrono_literals;

const std::string &DeviceProgram()
{
    static const std::string path = QUORVANE_DEVICE_BIN;
    return path;
}

const std::string kLinePrefix = "Serial line: ";

// WaitForLine: pumps the device until it has named its line; the path.
std::string WaitForLine(Process &device)
{
    for (int i = 0; i < 500; i++) {
        size_t end = device.Out().find('\n');
        if (end != std::string::npos && device.Out().rfind(kLinePrefix, 0) == 0)
            return device.Out().substr(kLinePrefix.size(), end - kLinePrefix.size());
        device.Pump(10ms);
    }
    ADD_FAILURE() << "the device named no line: " << device.Out();
    return "";
}

// Host: the test's own end of the device's line, opened as the serial
// module opens it.
struct Host {
    int fd;
    explicit Host(const std::string &line) : fd(open(line.c_str(), O_RDWR | O_NOCTTY)) {}
    ~Host() { close(fd); }

    // Set: raw at speed, as a host sets the line; with fromScratch, as
    // one that sets only the flags it knows, clearing all others.
    void Set(speed_t speed, bool fromScratch = false) const
    {
        termios s;
        tcgetattr(fd, &s);
        cfmakeraw(&s);
        if (fromScratch)
            s.c_lflag = 0;
        cfsetspeed(&s, speed);
        tcsetattr(fd, TCSANOW, &s);
    }
    // GiveBack: the line back to a terminal's settings, as a host leaves it.
    void GiveBack() const
    {
        termios s;
        tcgetattr(fd, &s);
        s.c_lflag |= ICANON | ECHO | ISIG;
        s.c_oflag |= OPOST;
        cfsetspeed(&s, B38400);
        tcsetattr(fd, TCSANOW, &s);
    }
    // LineInputAndEcho: line-by-line input and echo back on, at the speed
    // the line has, as a program that takes a terminal for its own sets it.
    void LineInputAndEcho() const
    {
        termios s;
        tcgetattr(fd, &s);
        s.c_lflag |= ICANON | ECHO;
        tcsetattr(fd, TCSANOW, &s);
    }
    void Write(const Bytes &bytes) const
    {
        ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    // Read: up to size bytes, waiting at most timeout for them.
    Bytes Read(size_t size, std::chrono::milliseconds timeout) const
    {
        Bytes bytes;
        auto end = std::chrono::steady_clock::now() + timeout;
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
        while (bytes.size() < size && std::chrono::steady_clock::now() < end) {
            uint8_t chunk[4096];
            ssize_t n = read(fd, chunk, std::min(sizeof chunk, size - bytes.size()));
            if (n > 0)
                bytes.insert(bytes.end(), chunk, chunk + n);
            else
                usleep(5000);
        }
        return bytes;
    }
};

// Send: quorvane -w of a file called name holding payload, on line.
RunResult Send(const std::string &line, const std::string &name, const Bytes &payload)
{
    std::string dir = TempDir();
    WriteFile(dir + "/" + name, AsString(payload));
    RunOptions options;
    options.cwd = dir;
    return RunProgram(Quorvane(), {"-d", line, "-w", name}, options);
}

// RecordedSend: quorvane, as the host on the line a recording device
// names, has sent HELLO of a payload, and the device's run has ended.
struct RecordedSend {
    std::string line;  // the line the device named
    RunResult host;    // quorvane's run
    RunResult device;  // the device's run
};

RecordedSend RecordASend(Process &device, const Bytes &payload)
{
    RecordedSend sent;
    sent.line = WaitForLine(device);
    sent.host = Send(sent.line, "HELLO", payload);
    sent.device = device.Finish(20s);
    return sent;
}

std::string Report(const std::string &name, const std::string &records, uint16_t length,
                   const std::string &result)
{
    char lengthLine[64];
    snprintf(lengthLine, sizeof lengthLine, "Length: 0x%04X (checksum good)\n", length);
    return "Leader: 72 bytes\nName: " + name + "\n" + lengthLine + records +
           "Autostart: 0x0000 (checksum good)\nTrailer: 72 bytes\nResult: " + result + "\n";
}

const std::string kTwoRecords =
    "Record 0x0000: 256 bytes, checksum good\nRecord 0x0100: 44 bytes, checksum good\n";

// WithDir: args with each "@" at its start replaced by dir.
std::vector<std::string> WithDir(const std::vector<std::string> &args, const std::string &dir)
{
    std::vector<std::string> out;
    for (const std::string &arg : args)
        out.push_back(!arg.empty() && arg[0] == '@' ? dir + arg.substr(1) : arg);
    return out;
}

// InDir: text with each "@/" in it standing for dir.
std::string InDir(std::string text, const std::string &dir)
{
    for (size_t at; (at = text.find("@/")) != std::string::npos;)
        text.replace(at, 1, dir);
    return text;
}

// The same run with the options in each of the forms and places they may
// take: before or after the operands, --rate N or --rate=N.
class DeviceRecordPaced : public testing::TestWithParam<std::vector<std::string>> {};

TEST_P(DeviceRecordPaced, OnceReportsAndSavesWhatQuorvaneSent)
{
    std::string dir = TempDir();
    Process device(DeviceProgram(), WithDir(GetParam(), dir));
    Bytes payload = Payload(300);

    RecordedSend sent = RecordASend(device, payload);

    EXPECT_EQ(sent.host.status, 0) << sent.host.err;
    EXPECT_EQ(sent.device.status, 0) << sent.device.err;
    EXPECT_EQ(sent.device.err, "") << "no status line through a pipe";
    EXPECT_EQ(sent.device.out, kLinePrefix + sent.line + "\n" +
                                   Report("HELLO", kTwoRecords, 300, "clean") + "Saved: " + dir +
                                   "/HELLO.tape\n");
    EXPECT_EQ(FilesIn(dir), (Files{{"HELLO.tape", AsString(Stream("HELLO", payload, 0))}}));
}

INSTANTIATE_TEST_SUITE_P(
    OptionForms, DeviceRecordPaced,
    testing::Values(std::vector<std::string>{"record", "--once", "--fast", "@"},
                    std::vector<std::string>{"record", "--once", "--rate", "3000", "@"},
                    std::vector<std::string>{"record", "@", "--once", "--rate=3000"},
                    std::vector<std::string>{"--fast", "record", "@", "--once"}));

struct DamagedCase {
    const char *what;
    Bytes stream;
    std::string result;  // the report's last line
    std::string saved;   // the file it is saved as
};

class DeviceRecordDamaged : public testing::TestWithParam<DamagedCase> {};

// Streams no quorvane would send, written on the line by the test: each
// still ends, is saved as it came under a safe name, and --once says 1.
TEST_P(DeviceRecordDamaged, EndsIsSavedAsItCameAndFailsTheRun)
{
    const DamagedCase &c = GetParam();
    std::string dir = TempDir();
    Process device(DeviceProgram(), {"record", "--once", "--fast", dir});
    Host host(WaitForLine(device));
    host.Set(B300);
    host.Write(c.stream);

    RunResult result = device.Finish(20s);

    EXPECT_EQ(result.status, 1);
    ASSERT_GE(result.out.size(), c.result.size() + 1);
    size_t saved = result.out.rfind("Saved: ");
    ASSERT_NE(saved, std::string::npos) << result.out;
    EXPECT_EQ(result.out.substr(saved - c.result.size() - 1), c.result + "\nSaved: " + dir + "/" +
                                                                  c.saved + "\n");
    EXPECT_EQ(FilesIn(dir), (Files{{c.saved, AsString(c.stream)}}));
}

const Bytes kData = Payload(300);
const Bytes kFirst(kData.begin(), kData.begin() + 256);
const Bytes kRest(kData.begin() + 256, kData.end());

INSTANTIATE_TEST_SUITE_P(
    Streams, DeviceRecordDamaged,
    testing::Values(
        DamagedCase{"BadChecksum",
                    Cat({Zeros(72), Sync, NameField("HELLO"), LengthField(300),
                         DataRecord(0, kFirst), DataRecord(256, kRest, 1), EndRecord(0),
                         Zeros(72)}),
                    "Result: damaged (record 0x0100 checksum bad)", "HELLO.tape"},
        // Ends only by the silence after it.
        DamagedCase{"CutOffInTheTrailer",
                    Cat({Zeros(72), Sync, NameField("HELLO"), LengthField(300),
                         DataRecord(0, kFirst), DataRecord(256, kRest), EndRecord(0),
                         Zeros(30)}),
                    "Result: damaged (cut off in the trailer after 30 of 72 bytes)",
                    "HELLO.tape"},
        DamagedCase{"HostileName",
                    Cat({Zeros(72), Sync, NameField("../.\x1b[2Jx"), LengthField(1),
                         DataRecord(0, {0x41}, 1), EndRecord(0), Zeros(72)}),
                    "Result: damaged (record 0x0000 checksum bad)", "__[2Jx.tape"},
        // One byte lost in the first record costs that record alone, and
        // its line says so as it comes.
        DamagedCase{"AByteLost",
                    Cat({Zeros(72), Sync, NameField("HELLO"), LengthField(300),
                         Slice(DataRecord(0, kFirst), 0, 100), Slice(DataRecord(0, kFirst), 101, 160),
                         DataRecord(256, kRest), EndRecord(0), Zeros(72)}),
                    "Record 0x0000: 255 bytes, bytes lost or gained\n"
                    "Record 0x0100: 44 bytes, checksum good\n"
                    "Autostart: 0x0000 (checksum good)\nTrailer: 72 bytes\n"
                    "Result: damaged (record 0x0000 lost or gained bytes)",
                    "HELLO.tape"}),
    CaseName());

// A name taken twice already: the next free one, the others untouched.
TEST(DeviceRecord, ANameTakenTwiceGetsTheNextFreeOne)
{
    std::string dir = TempDir();
    WriteFile(dir + "/HELLO.tape", "old");
    WriteFile(dir + "/HELLO-1.tape", "older");
    Process device(DeviceProgram(), {"record", "--once", "--fast", dir});
    Bytes payload = Payload(5);

    RecordedSend sent = RecordASend(device, payload);

    EXPECT_EQ(sent.host.status, 0) << sent.host.err;
    EXPECT_EQ(sent.device.status, 0) << sent.device.err;
    EXPECT_NE(sent.device.out.find("\nSaved: " + dir + "/HELLO-2.tape\n"), std::string::npos)
        << sent.device.out;
    EXPECT_EQ(FilesIn(dir), (Files{{"HELLO.tape", "old"},
                                   {"HELLO-1.tape", "older"},
                                   {"HELLO-2.tape", AsString(Stream("HELLO", payload, 0))}}));
}

// A stop signal the parent left blocked (as a supervisor or a shell's
// job may start it) still ends a record with that signal's status: the
// device lets each stop signal in while it waits, whatever mask it was
// given.
struct BlockedStop {
    const char *what;
    int signal;
};

class DeviceRecordBlockedStop : public testing::TestWithParam<BlockedStop> {};

TEST_P(DeviceRecordBlockedStop, StillEndsIt)
{
    const int signal = GetParam().signal;
    sigset_t blocked, old;
    sigemptyset(&blocked);
    sigaddset(&blocked, signal);
    sigprocmask(SIG_BLOCK, &blocked, &old);  // the child inherits the mask
    Process device(DeviceProgram(), {"record", "--fast", TempDir()});
    sigprocmask(SIG_SETMASK, &old, nullptr);
    WaitForLine(device);
    device.Signal(signal);
    RunResult result = device.Finish(5s);

    EXPECT_EQ(result.status, 128 + signal);
    EXPECT_EQ(result.err, "\nquorvane-device: interrupted\n");
}

INSTANTIATE_TEST_SUITE_P(Signals, DeviceRecordBlockedStop,
                         testing::Values(BlockedStop{"CtrlC", SIGINT}, BlockedStop{"Term", SIGTERM},
                                         BlockedStop{"Hangup", SIGHUP}),
                         CaseName());

// A sender pauses before a record's checksum while the line carries the
// record; a second and a half there does not end the stream.
TEST(DeviceRecord, APauseInsideARecordDoesNotEndTheStream)
{
    std::string dir = TempDir();
    Process device(DeviceProgram(), {"record", "--once", "--fast", dir});
    Host host(WaitForLine(device));
    host.Set(B300);
    Bytes stream = Stream("HELLO", kData, 0);
    size_t checksumAt = 72 + 1 + 6 + 3 + 4 + 256;
    host.Write(Prefix(stream, checksumAt));
    device.Pump(1500ms);
    host.Write(Bytes(stream.begin() + static_cast<long>(checksumAt), stream.end()));
    RunResult result = device.Finish(20s);

    EXPECT_EQ(result.status, 0) << result.out;
    EXPECT_EQ(FilesIn(dir), (Files{{"HELLO.tape", AsString(stream)}}));
}

// Before the first record no sender pauses: a second of silence there
// ends the stream, damaged, not the ten a record is given.
TEST(DeviceRecord, ASilenceBeforeTheRecordsEndsTheStreamAfterASecond)
{
    std::string dir = TempDir();
    Process device(DeviceProgram(), {"record", "--once", "--fast", dir});
    Host host(WaitForLine(device));
    host.Set(B300);
    Bytes head = Prefix(Stream("HELLO", kData, 0), 72 + 1 + 6 + 3);  // through the length
    auto sent = std::chrono::steady_clock::now();
    host.Write(head);
    RunResult result = device.Finish(20s);

    EXPECT_LT(std::chrono::steady_clock::now() - sent, 5s);
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.out.find("Result: damaged (cut off before the end record)\n"),
              std::string::npos)
        << result.out;
    EXPECT_EQ(FilesIn(dir), (Files{{"HELLO.tape", AsString(head)}}));
}

// A stream cut short in a record, the next one right after it on the
// line: the first ends where the second's leader begins, and the second
// is recorded whole, from its first leader byte.
TEST(DeviceRecord, AStreamCutShortThenAnotherAtOnce)
{
    std::string dir = TempDir();
    Process device(DeviceProgram(), {"record", "--fast", dir});
    Host host(WaitForLine(device));
    host.Set(B300);
    const Bytes first = Prefix(Stream("ONE", Payload(5), 0), 85);  // through a data byte
    const Bytes second = Stream("TWO", Payload(5), 0);
    host.Write(Cat({first, second}));
    for (int i = 0; i < 300 && device.Out().find("TWO.tape") == std::string::npos; i++)
        device.Pump(20ms);
    device.Signal(SIGTERM);
    RunResult result = device.Finish(20s);

    EXPECT_NE(result.out.find("Result: damaged (cut off in a record)\nSaved: " + dir +
                              "/ONE.tape\n\nLeader: 72 bytes\nName: TWO\n"),
              std::string::npos)
        << result.out;
    EXPECT_EQ(FilesIn(dir),
              (Files{{"ONE.tape", AsString(first)}, {"TWO.tape", AsString(second)}}));
}

// Each stream is told afresh: one cut off in its name is saved unnamed,
// not under the name of the stream before it.
TEST(DeviceRecord, AStreamCutOffInItsNameTakesNoNameFromTheOneBefore)
{
    std::string dir = TempDir();
    Process device(DeviceProgram(), {"record", "--fast", dir});
    Host host(WaitForLine(device));
    host.Set(B300);
    const Bytes first = Stream("ONE", Payload(5), 0);
    const Bytes cut = Cat({Zeros(72), Sync, AsBytes("TW")});
    host.Write(Cat({first, cut}));
    for (int i = 0; i < 300 && device.Out().find("unnamed.tape") == std::string::npos; i++)
        device.Pump(20ms);
    device.Signal(SIGTERM);
    RunResult result = device.Finish(20s);

    EXPECT_EQ(FilesIn(dir), (Files{{"ONE.tape", AsString(first)}, {"unnamed.tape", AsString(cut)}}))
        << result.out;
}

// Without --once the device goes on to the next stream while the host
// closes the line and opens it again; a stop signal between streams ends
// it, with the status of a process ended by it.
TEST(DeviceRecord, TwoRunsOfTheHostOnOneLineUntilInterrupted)
{
    std::string dir = TempDir();
    Process device(DeviceProgram(), {"record", "--fast", dir});
    std::string line = WaitForLine(device);
    Bytes first = Payload(300), second = Payload(5);

    RunResult host1 = Send(line, "HELLO", first);
    RunResult host2 = Send(line, "HELLO", second);
    device.Pump(300ms);
    device.Signal(SIGTERM);
    RunResult result = device.Finish(20s);

    EXPECT_EQ(host1.status, 0) << host1.err;
    EXPECT_EQ(host2.status, 0) << host2.err;
    EXPECT_EQ(result.status, 128 + SIGTERM);
    EXPECT_EQ(result.err, "\nquorvane-device: interrupted\n");
    EXPECT_EQ(result.out,
              kLinePrefix + line + "\n" + Report("HELLO", kTwoRecords, 300, "clean") + "Saved: " +
                  dir + "/HELLO.tape\n\n" +
                  Report("HELLO", "Record 0x0000: 5 bytes, checksum good\n", 5, "clean") +
                  "Saved: " + dir + "/HELLO-1.tape\n\n");
    EXPECT_EQ(FilesIn(dir), (Files{{"HELLO.tape", AsString(Stream("HELLO", first, 0))},
                                   {"HELLO-1.tape", AsString(Stream("HELLO", second, 0))}}));
}

// WithoutClock: text with each time of day as HH:MM:SS.
std::string WithoutClock(const std::string &text)
{
    return std::regex_replace(text, std::regex("[0-9]{2}:[0-9]{2}:[0-9]{2}"), "HH:MM:SS");
}

// A line of zeros or noise is no program: each run that never reaches a
// sync byte (1 MiB, or what came before a silence) is reported, how many
// bytes and from when to when, and not saved; a stream after it that
// reaches its sync byte is saved as ever, damaged or not.
TEST(DeviceRecord, ZerosAndNoiseAreReportedNotSaved)
{
    const size_t mebibyte = 1024 * 1024;
    const std::string notSaved = "Not saved: 1048576 bytes without a sync byte, from HH:MM:SS to "
                                 "HH:MM:SS\n\n";
    struct Case {
        const char *what;
        Bytes noise;
        std::string report;  // of the first 1 MiB
    };
    const Case cases[] = {
        {"zeros", Bytes(mebibyte + 100, 0x00),
         "Leader: 1048576 bytes\nResult: damaged (no sync byte in 1 MiB)\n" + notSaved +
             "Leader: 100 bytes\nResult: damaged (no sync byte)\n"},
        {"noise", Bytes(mebibyte + 100, 0x41),
         "Leader: 0 bytes\nSkipped: 1048576 bytes, the first 0x41\n"
         "Result: damaged (no sync byte: 0x41 after the leader, no sync byte in 1 MiB)\n" +
             notSaved +
             "Leader: 0 bytes\nSkipped: 100 bytes, the first 0x41\n"
             "Result: damaged (no sync byte: 0x41 after the leader)\n"},
    };
    const Bytes damaged = Cat({Zeros(72), Sync, NameField("HELLO"), LengthField(5),
                               DataRecord(0, Payload(5), 1), EndRecord(0), Zeros(72)});
    for (const Case &c : cases) {
        std::string dir = TempDir();
        Process device(DeviceProgram(), {"record", "--fast", dir});
        std::string line = WaitForLine(device);
        Host host(line);
        host.Set(B300);
        host.Write(c.noise);
        for (int i = 0; i < 300 && device.Out().find("Not saved: 100 ") == std::string::npos; i++)
            device.Pump(20ms);
        host.Write(damaged);
        for (int i = 0; i < 300 && device.Out().find("Saved: ") == std::string::npos; i++)
            device.Pump(20ms);
        device.Signal(SIGTERM);
        RunResult result = device.Finish(20s);

        EXPECT_EQ(WithoutClock(result.out),
                  kLinePrefix + line + "\n" + c.report +
                      "Not saved: 100 bytes without a sync byte, from HH:MM:SS to HH:MM:SS\n\n" +
                      "Leader: 72 bytes\nName: HELLO\nLength: 0x0005 (checksum good)\n"
                      "Record 0x0000: 5 bytes, checksum bad\nAutostart: 0x0000 (checksum good)\n"
                      "Trailer: 72 bytes\nResult: damaged (record 0x0000 checksum bad)\nSaved: " +
                      dir + "/HELLO.tape\n\n")
            << c.what;
        EXPECT_EQ(FilesIn(dir), (Files{{"HELLO.tape", AsString(damaged)}})) << c.what;
    }
}

// With --once, a run without a sync byte ends the recording, unsaved, with
// 1; the times it gives are its first byte's and its last's, over a second
// apart here.
TEST(DeviceRecord, OnceEndsOnNoiseWithNothingSaved)
{
    std::string dir = TempDir();
    Process device(DeviceProgram(), {"record", "--once", "--fast", dir});
    std::string line = WaitForLine(device);
    Host host(line);
    host.Set(B300);
    host.Write(Cat({Zeros(72), AsBytes("gar")}));
    device.Pump(600ms);
    host.Write(AsBytes("bag"));
    device.Pump(600ms);
    host.Write(AsBytes("e"));
    RunResult result = device.Finish(20s);

    std::smatch times;
    ASSERT_TRUE(std::regex_search(result.out, times, std::regex("from (\\S+) to (\\S+)\n")));
    EXPECT_NE(times[1], times[2]);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(WithoutClock(result.out),
              kLinePrefix + line + "\nLeader: 72 bytes\nSkipped: 7 bytes, the first 0x67\n"
                                   "Result: damaged (no sync byte: 0x67 after the leader)\n"
                                   "Not saved: 79 bytes without a sync byte, from HH:MM:SS to "
                                   "HH:MM:SS\n");
    EXPECT_TRUE(FilesIn(dir).empty());
}

// What the device made of bytes on the line, or inspect of an image of
// them: in order, a line "stream" and its report for each stream, with its
// bytes, and "outside: N" for the bytes between (those of one stretch
// added up).
struct Cut {
    std::vector<std::string> parts;
    std::vector<Bytes> streams;
};

void AddOutside(Cut &cut, size_t bytes)
{
    size_t before = 0;
    if (!cut.parts.empty() && cut.parts.back().rfind("outside: ", 0) == 0) {
        before = std::stoul(cut.parts.back().substr(9));
        cut.parts.pop_back();
    }
    cut.parts.push_back("outside: " + std::to_string(before + bytes));
}

// InspectCut: inspect --records of the image in file, of the bytes image.
Cut InspectCut(const std::string &file, const Bytes &image)
{
    RunResult run = RunProgram(DeviceProgram(), {"inspect", "--records", file});
    Cut cut;
    std::smatch m;
    std::vector<std::pair<size_t, bool>> starts;  // each part's first byte, a stream or not
    std::string report;
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);) {
        if (std::regex_match(line, m, std::regex("Stream [0-9]+ at byte ([0-9]+)"))) {
            starts.emplace_back(std::stoul(m[1]), true);
            cut.parts.push_back("stream");
        } else if (std::regex_match(line, m,
                                    std::regex("Outside a stream: ([0-9]+) bytes? at byte ([0-9]+)"))) {
            starts.emplace_back(std::stoul(m[2]), false);
            AddOutside(cut, std::stoul(m[1]));
        } else {
            cut.parts.back() += "\n" + line;
        }
    }
    if (starts.empty())
        AddOutside(cut, image.size());  // no stream in it: the image holds none
    for (size_t i = 0; i < starts.size(); i++) {
        size_t end = i + 1 < starts.size() ? starts[i + 1].first : image.size();
        if (starts[i].second)
            cut.streams.push_back(Slice(image, starts[i].first, end - starts[i].first));
    }
    return cut;
}

// Ends: the streams saved and the bytes not saved so far in a record's output.
std::pair<size_t, size_t> Ends(const std::string &out)
{
    size_t saved = 0, unsaved = 0;
    std::smatch m;
    for (auto at = out.cbegin();
         std::regex_search(at, out.cend(), m, std::regex("\n(Saved: |Not saved: ([0-9]+))"));
         at = m[0].second)
        m[2].matched ? unsaved += std::stoul(m[2]) : saved++;
    return {saved, unsaved};
}

// RecordCut: the device recording bytes off its line, until it has told of
// as many streams and bytes outside them as inspect found (or a while).
Cut RecordCut(const Bytes &bytes, const Cut &inspected)
{
    size_t streams = inspected.streams.size(), outside = 0;
    for (const std::string &part : inspected.parts)
        if (part.rfind("outside: ", 0) == 0)
            outside += std::stoul(part.substr(9));
    std::string dir = TempDir();
    Process device(DeviceProgram(), {"record", "--fast", dir});
    Host host(WaitForLine(device));
    host.Set(B300);
    host.Write(bytes);
    for (int i = 0; i < 750 && Ends(device.Out()) != std::make_pair(streams, outside); i++)
        device.Pump(20ms);
    device.Signal(SIGTERM);
    RunResult run = device.Finish(20s);

    Cut cut;
    std::smatch m;
    std::string report;
    std::istringstream lines(run.out.substr(run.out.find('\n') + 1));
    for (std::string line; std::getline(lines, line);) {
        if (std::regex_match(line, m, std::regex("Saved: (.*)"))) {
            cut.parts.push_back("stream" + report);
            cut.streams.push_back(AsBytes(ReadFile(m[1])));
        } else if (std::regex_match(line, m, std::regex("Not saved: ([0-9]+) bytes? .*"))) {
            AddOutside(cut, std::stoul(m[1]));
        } else if (!line.empty()) {
            report += "\n" + line;
            continue;
        }
        report.clear();
    }
    return cut;
}

// LineBytes: bytes that come on the line; stream: the clean stream the
// device must save of them, when the row says so.
struct LineBytes {
    std::string what;
    Bytes bytes;
    Bytes stream;
};

std::vector<LineBytes> LineBytesCases()
{
    std::vector<LineBytes> cases;
    for (const StreamCase &c : StreamCases())
        cases.push_back({c.what, c.stream, {}});
    for (const StrayCase &c : StrayCases())
        cases.push_back({std::string("Stray") + c.what, c.bytes, c.stream});
    return cases;
}

// record reads the line as inspect reads an image: the same bytes give the
// same streams, with the same reports and bytes, and the same bytes
// outside them; a stray byte before a stream's sync byte never loses it.
class RecordAndInspect : public testing::TestWithParam<LineBytes> {};

TEST_P(RecordAndInspect, CutTheSameBytesAlike)
{
    const LineBytes &c = GetParam();
    std::string image = TempDir() + "/line.tape";
    WriteFile(image, AsString(c.bytes));

    Cut inspected = InspectCut(image, c.bytes);
    Cut recorded = RecordCut(c.bytes, inspected);

    EXPECT_EQ(recorded.parts, inspected.parts);
    EXPECT_EQ(recorded.streams, inspected.streams);
    if (!c.stream.empty()) {
        EXPECT_EQ(recorded.streams, std::vector<Bytes>{c.stream}) << "the stream after the noise";
    }
}

INSTANTIATE_TEST_SUITE_P(Lines, RecordAndInspect, testing::ValuesIn(LineBytesCases()), CaseName());

// With --once, a stray byte after a leader is told as noise, and the
// stream after it is the one recorded.
TEST(DeviceRecord, OnceTellsAStrayByteAndRecordsTheStreamAfterIt)
{
    std::string dir = TempDir();
    Process device(DeviceProgram(), {"record", "--once", "--fast", dir});
    std::string line = WaitForLine(device);
    Host host(line);
    host.Set(B300);
    const Bytes stream = Stream("HELLO", kData, 0);
    host.Write(Cat({Zeros(72), {0xFF}, stream}));
    RunResult result = device.Finish(20s);

    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(WithoutClock(result.out),
              kLinePrefix + line + "\nLeader: 72 bytes\nSkipped: 1 byte, the first 0xFF\n"
                                   "Result: damaged (no sync byte: 0xFF after the leader)\n"
                                   "Not saved: 73 bytes without a sync byte, from HH:MM:SS to "
                                   "HH:MM:SS\n\n" +
                  Report("HELLO", kTwoRecords, 300, "clean") + "Saved: " + dir + "/HELLO.tape\n");
    EXPECT_EQ(FilesIn(dir), (Files{{"HELLO.tape", AsString(stream)}}));
}

// Ctrl-C while a stream comes, at full speed or at a pace: the stream
// under way is reported and saved as damaged, said on standard error, and
// the status is that of a process ended by SIGINT. Before any stream, or
// before its sync byte, nothing is saved.
TEST(DeviceRecord, CtrlCKeepsTheStreamUnderWayAsDamaged)
{
    const Bytes header = Cat({Zeros(72), Sync, NameField("HELLO"), LengthField(300)});
    const std::string cut = "Leader: 72 bytes\nName: HELLO\nLength: 0x012C (checksum good)\n"
                            "Result: damaged (cut off before the end record)\nSaved: ";
    struct Case {
        const char *pace;
        Bytes sent;
        std::string said;  // the start of the report after the line; "@" the directory
        bool saved;
    };
    const Case cases[] = {
        {"--fast", header, cut + "@/HELLO.tape\n", true},
        {"--rate=1000", header, cut + "@/HELLO.tape\n", true},
        {"--fast", {}, "", false},
        {"--fast", Zeros(72),
         "Leader: 72 bytes\nResult: damaged (no sync byte)\nNot saved: 72 bytes without a sync ",
         false},
    };
    for (const Case &c : cases) {
        std::string dir = TempDir();
        Process device(DeviceProgram(), {"record", c.pace, dir});
        std::string line = WaitForLine(device);
        Host host(line);
        host.Set(B300);
        host.Write(c.sent);
        device.Pump(300ms);
        device.Signal(SIGINT);
        RunResult result = device.Finish(20s);

        std::string said = InDir(c.said, dir);
        EXPECT_EQ(result.status, 128 + SIGINT) << c.pace;
        EXPECT_EQ(result.out.rfind(kLinePrefix + line + "\n" + said, 0), 0u) << result.out;
        if (c.saved) {
            EXPECT_EQ(result.err, "\nquorvane-device: interrupted: the stream under way is "
                                  "saved as " + dir + "/HELLO.tape, damaged\n");
            EXPECT_EQ(FilesIn(dir), (Files{{"HELLO.tape", AsString(header)}})) << c.pace;
        } else {
            EXPECT_EQ(result.err, "\nquorvane-device: interrupted\n");
            EXPECT_TRUE(FilesIn(dir).empty());
        }
    }
}

// Nothing goes out until the host holds the line raw at 300 baud; then
// the stream built from the file, byte for byte, and the device ends.
// LineOf: the first row of the screen that starts with start, "" if none.
std::string LineOf(const std::string &screen, const std::string &start)
{
    std::istringstream rows(screen);
    for (std::string row; std::getline(rows, row);)
        if (row.rfind(start, 0) == 0)
            return row;
    return "";
}

// PaneLine: the line a device in a pane has named.
std::string PaneLine(TmuxSession &pane)
{
    if (!pane.WaitForText(kLinePrefix))
        return "";
    return LineOf(pane.Screen(), kLinePrefix).substr(kLinePrefix.size());
}

// On a terminal play shows how far it has come, at 300 bytes a second
// here, clears it at the end and leaves its summary; --quiet shows none.
// The stream of 300 bytes is 468 on the line, a second and a half.
TEST(DeviceProgress, PlayShowsItsStatusLineOnATerminal)
{
    for (bool quiet : {false, true}) {
        std::string dir = TempDir();
        WriteFile(dir + "/prog", AsString(Payload(300)));
        TmuxOptions options;
        options.errOnScreen = true;
        std::vector<std::string> args = {"play", "--rate", "300", "--name", "HELLO", dir + "/prog"};
        if (quiet)
            args.insert(args.begin() + 1, "--quiet");
        TmuxSession pane(DeviceProgram(), args, options);
        std::string line = PaneLine(pane);
        ASSERT_FALSE(line.empty()) << pane.Screen();
        Host host(line);
        host.Set(B300);
        Bytes expected = Stream("HELLO", Payload(300), 0);
        if (!quiet) {
            EXPECT_TRUE(pane.WaitForScreen(
                [](const std::string &screen) {
                    return std::regex_search(screen, std::regex("Played [0-9]+ of 468 bytes \\([0-9]+%\\), "
                                                                "0:0[0-9] elapsed, 0:0[0-9] left"));
                },
                "the status line"));
        }
        EXPECT_EQ(host.Read(expected.size(), 10s), expected);
        ASSERT_TRUE(pane.WaitForText("Played: 468 bytes")) << pane.Screen();
        std::string screen = pane.Screen();
        EXPECT_EQ(LineOf(screen, "Played 468 bytes in 0:0").empty(), quiet) << screen;
        EXPECT_EQ(screen.find(" left"), std::string::npos) << "the status line cleared: " << screen;
        host.GiveBack();
        EXPECT_TRUE(pane.WaitForExit());
    }
}

// On a terminal record shows the stream under way: which of the run, its
// name, its records and damage so far, its bytes of its length; then its
// summary. At 600 bytes a second the stream of 1,000 bytes (1,162 on the
// line) takes two seconds.
TEST(DeviceProgress, RecordShowsTheStreamUnderWayOnATerminal)
{
    std::string dir = TempDir();
    TmuxOptions options;
    options.errOnScreen = true;
    TmuxSession pane(DeviceProgram(), {"record", "--once", "--rate", "600", dir}, options);
    std::string line = PaneLine(pane);
    ASSERT_FALSE(line.empty()) << pane.Screen();
    Host host(line);
    host.Set(B300);
    Bytes stream = Spoiled("PROG", Payload(1000), {0x0100});
    host.Write(stream);
    EXPECT_TRUE(pane.WaitForScreen(
        [](const std::string &screen) {
            return std::regex_search(
                screen, std::regex("Stream 1, PROG: [0-9] records?, [01] damaged, [0-9,]+ of "
                                   "1,000 bytes \\([0-9]+%\\), 0:0[0-9] elapsed, 0:0[0-9] left"));
        },
        "the status line"));
    ASSERT_TRUE(pane.WaitForExit());
    std::string screen = pane.Screen();
    std::string summary = LineOf(screen, "Recorded stream 1, PROG: ");
    EXPECT_TRUE(summary.starts_with("Recorded stream 1, PROG: 4 records, 1 damaged, 1,000 bytes in 0:0"))
        << screen;
    EXPECT_EQ(screen.find(" left"), std::string::npos) << "the status line cleared: " << screen;
}

TEST(DevicePlay, WaitsFor300BaudThenPlaysTheStreamOfAFile)
{
    std::string dir = TempDir();
    Bytes payload = Payload(300);
    WriteFile(dir + "/prog", AsString(payload));
    Process device(DeviceProgram(),
                   {"play", "--fast", "--name", "HELLO", "--autostart", "8000", dir + "/prog"});
    std::string line = WaitForLine(device);
    Host host(line);
    Bytes expected = Stream("HELLO", payload, 0x8000);

    device.Pump(200ms);
    host.Set(B9600);
    EXPECT_TRUE(host.Read(1, 300ms).empty()) << "played before the host chose 300 baud";
    host.Set(B300);
    EXPECT_EQ(host.Read(expected.size(), 5s), expected);
    EXPECT_TRUE(host.Read(1, 200ms).empty()) << "played more than the stream";
    host.GiveBack();
    RunResult result = device.Finish(20s);

    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "") << "no status line through a pipe";
    EXPECT_EQ(result.out, kLinePrefix + line + "\nPlayed: " +
                              std::to_string(expected.size()) + " bytes\n");
}

TEST(DevicePlay, QuorvaneSavesTheRecordingPlayed)
{
    std::string dir = TempDir(), work = TempDir();
    Bytes payload = Payload(600);
    WriteFile(dir + "/HELLO.tape", AsString(Stream("HELLO", payload, 0)));
    // At a pace, not at full speed: 2000 bytes a second, as a faster line.
    Process device(DeviceProgram(), {"play", "--rate", "2000", dir + "/HELLO.tape"});
    std::string line = WaitForLine(device);
    RunOptions options;
    options.cwd = work;

    auto started = std::chrono::steady_clock::now();
    RunResult host = RunProgram(Quorvane(), {"-d", line, "-r", "x"}, options);
    auto took = std::chrono::steady_clock::now() - started;
    RunResult result = device.Finish(20s);

    // The host cannot have had the bytes sooner than the pace lets them go.
    size_t streamSize = Stream("HELLO", payload, 0).size();
    EXPECT_GE(took, std::chrono::milliseconds((streamSize - 1) * 1000 / 2000));

    EXPECT_EQ(host.status, 0) << host.err;
    EXPECT_NE(host.out.find("\nSuccess\n"), std::string::npos) << host.out;
    EXPECT_EQ(FilesIn(work), (Files{{"HELLO", AsString(payload)}}));
    EXPECT_EQ(result.status, 0) << result.err;
}

// An image of two streams: the whole of it by default, one with --stream.
// After the play the line stays up while the host holds it, so that a
// host reading in blocks with a time-out meets no hang-up while it reads;
// once the host closes the line (or gives it back) the device ends.
struct LetGoCase {
    const char *what;
    bool close;  // the host closes the line; otherwise it gives it back
};

class DevicePlayLetGo : public testing::TestWithParam<LetGoCase> {};

TEST_P(DevicePlayLetGo, TheWholeImageThenTheLineStaysUpUntilTheHostLetsGo)
{
    std::string dir = TempDir();
    Bytes image = Cat({Stream("ONE", Payload(300), 0), Zeros(3), Stream("TWO", Payload(5), 0)});
    WriteFile(dir + "/two.tape", AsString(image));
    Process device(DeviceProgram(), {"play", "--fast", dir + "/two.tape"});
    Host host(WaitForLine(device));
    host.Set(B300);

    EXPECT_EQ(host.Read(image.size(), 3s), image);
    EXPECT_TRUE(host.Read(1, 200ms).empty()) << "played more than the image";
    device.Pump(1300ms);
    uint8_t byte;
    errno = 0;
    EXPECT_EQ(read(host.fd, &byte, 1), -1);
    EXPECT_EQ(errno, EAGAIN) << "the line hung up while the host still held it";
    EXPECT_TRUE(device.Running());
    auto letGo = std::chrono::steady_clock::now();
    if (GetParam().close) {
        close(host.fd);
        host.fd = -1;
    } else {
        host.GiveBack();
    }
    RunResult result = device.Finish(20s);

    // At once, not after the longest wait (10 s) for a host that keeps it.
    EXPECT_LT(std::chrono::steady_clock::now() - letGo, 5s);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.out.find("\nPlayed: " + std::to_string(image.size()) + " bytes\n"),
              std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Hosts, DevicePlayLetGo,
                         testing::Values(LetGoCase{"Closes", true}, LetGoCase{"GivesBack", false}),
                         CaseName());

// An image larger than the piece play holds at once (64 KiB), whole and
// one stream of it that straddles a piece's end: each byte as the image
// holds it, in order, and no more.
TEST(DevicePlay, AnImageOfManyPiecesPlaysExactly)
{
    std::string dir = TempDir();
    Bytes one = Stream("ONE", Payload(65535), 0), two = Stream("TWO", Payload(40000), 0x8000);
    Bytes image = Cat({one, Zeros(3), two, Stream("END", Payload(5), 0)});
    WriteFile(dir + "/big.tape", AsString(image));
    const struct {
        std::vector<std::string> args;
        Bytes played;
    } plays[] = {{{"play", "--fast", dir + "/big.tape"}, image},
                 {{"play", "--fast", "--stream", "2", dir + "/big.tape"}, Cat({Zeros(3), two})}};
    for (const auto &play : plays) {
        Process device(DeviceProgram(), play.args);
        Host host(WaitForLine(device));
        host.Set(B300);

        EXPECT_EQ(host.Read(play.played.size(), 10s), play.played) << play.args[2];
        EXPECT_TRUE(host.Read(1, 200ms).empty()) << "played more than asked: " << play.args[2];
        close(host.fd);
        host.fd = -1;
        EXPECT_EQ(device.Finish(20s).status, 0);
    }
}

// The first or the second stream of an image, and only it: quorvane
// reads it all and leaves nothing unread on the line.
TEST(DevicePlay, OneStreamOfAnImageToQuorvane)
{
    std::string dir = TempDir();
    Bytes one = Payload(300), two = Payload(40);
    WriteFile(dir + "/two.tape", AsString(Cat({Stream("ONE", one, 0), Stream("TWO", two, 0)})));
    const Files expected[] = {{{"ONE", AsString(one)}}, {{"TWO", AsString(two)}}};
    for (int stream : {1, 2}) {
        std::string work = TempDir();
        Process device(DeviceProgram(), {"play", dir + "/two.tape",
                                         "--stream=" + std::to_string(stream), "--fast"});
        std::string line = WaitForLine(device);
        RunOptions options;
        options.cwd = work;

        RunResult host = RunProgram(Quorvane(), {"-d", line, "-r", "x"}, options);
        RunResult result = device.Finish(20s);

        EXPECT_EQ(host.status, 0) << host.err;
        EXPECT_EQ(FilesIn(work), expected[stream - 1]);
        EXPECT_EQ(result.status, 0) << stream << ": " << result.err;
    }
}

// Over a play of some seconds, no byte reaches the host before it is due
// at the pace set (the pace counted from the host's choosing 300 baud,
// which the device can only follow), and the bytes are the image's.
TEST(DevicePlay, NoByteGoesOutBeforeItsTimeOverAWholePlay)
{
    const size_t rate = 20000;
    std::string dir = TempDir();
    Bytes image = Stream("BIG", Payload(40000), 0);
    WriteFile(dir + "/big.tape", AsString(image));
    Process device(DeviceProgram(), {"play", "--rate", std::to_string(rate), dir + "/big.tape"});
    Host host(WaitForLine(device));
    fcntl(host.fd, F_SETFL, fcntl(host.fd, F_GETFL) | O_NONBLOCK);

    Bytes received;
    auto chose = std::chrono::steady_clock::now();
    host.Set(B300);
    auto end = chose + 20s;
    while (received.size() < image.size() && std::chrono::steady_clock::now() < end) {
        uint8_t chunk[4096];
        ssize_t n = read(host.fd, chunk, sizeof chunk);
        auto now = std::chrono::steady_clock::now();
        if (n <= 0) {
            usleep(1000);
            continue;
        }
        received.insert(received.end(), chunk, chunk + n);
        double seconds = std::chrono::duration<double>(now - chose).count();
        ASSERT_LE(received.size(), static_cast<size_t>(seconds * rate) + 1)
            << "ahead of the pace after " << seconds << " s";
    }
    host.GiveBack();
    RunResult result = device.Finish(20s);

    EXPECT_EQ(received, image);
    EXPECT_EQ(result.status, 0) << result.err;
}

// Idles: the device, served for time, woke up at most wakeups times and
// used almost no processor time: it neither looked again and again nor
// spun without sleeping.
testing::AssertionResult Idles(Process &device, std::chrono::milliseconds time, long wakeups)
{
    long woke = device.Wakeups();
    double cpu = device.CpuTime();
    device.Pump(time);
    woke = device.Wakeups() - woke;
    cpu = device.CpuTime() - cpu;
    if (woke <= wakeups && cpu < 0.05)
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << "in " << time.count() << " ms: " << woke
                                       << " wake-ups, " << cpu << " s of processor time";
}

// PumpUntilSaid: serves the device until its output holds text; whether it did.
bool PumpUntilSaid(Process &device, const std::string &text)
{
    for (int i = 0; i < 500 && device.Out().find(text) == std::string::npos; i++)
        device.Pump(10ms);
    return device.Out().find(text) != std::string::npos;
}

// What play says of a host that let go before it had read the stream.
const std::string kPlayedAgain = "The host gave the line back before it had read the whole "
                                 "stream: the next host gets it whole\n";

// FilePlay: quorvane-device play, at pace (--fast, --rate=N), of a stream
// named name built from a file of size bytes; the stream it plays, and
// the line, once WaitForLine has named it.
struct FilePlay {
    std::string dir = TempDir();
    Bytes stream;
    Process device;
    std::string line;

    FilePlay(const std::string &name, size_t size, const std::string &pace)
        : stream(Stream(name, Payload(size), 0)),
          device(DeviceProgram(), {"play", pace, "--name", name, WrittenFile(size)})
    {
    }

private:
    std::string WrittenFile(size_t size)
    {
        WriteFile(dir + "/prog", AsString(Payload(size)));
        return dir + "/prog";
    }
};

// ExpectPlayedAt300: the host sets its line raw at 300 baud, reads the whole
// stream and lets go; the device, having said once what it waited for,
// ends with status 0 and says what it played.
void ExpectPlayedAt300(FilePlay &play, Host &host, const std::string &line,
                       const std::string &waiting)
{
    host.Set(B300);
    EXPECT_EQ(host.Read(play.stream.size(), 5s), play.stream);
    host.GiveBack();
    RunResult result = play.device.Finish(20s);

    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, kLinePrefix + line + "\n" + waiting + "Played: " +
                              std::to_string(play.stream.size()) + " bytes\n");
}

// While no host holds its line the device waits without waking up; a host
// that holds it at another rate is told, once, what the device waits for,
// and costs no wake-ups either; at 300 baud the stream comes.
TEST(DevicePlay, WaitsForTheHostWithoutWakingAndSaysWhatItWaitsFor)
{
    FilePlay play("HELLO", 300, "--fast");
    Process &device = play.device;
    std::string line = WaitForLine(device);
    device.Pump(200ms);
    EXPECT_TRUE(Idles(device, 1000ms, 1)) << "waiting for a host to open the line";

    Host host(line);
    host.Set(B9600);
    const std::string waiting = "waiting for the host to set 300 baud; the line is at 9600\n";
    ASSERT_TRUE(PumpUntilSaid(device, waiting)) << device.Out();
    EXPECT_TRUE(Idles(device, 1000ms, 1)) << "waiting for the host to set 300 baud";
    host.Set(B1200);  // told once only: not again for another rate
    device.Pump(200ms);
    ExpectPlayedAt300(play, host, line, waiting);
}

// A host that sets the line up from scratch, clearing the flag through
// which the device hears of each change of the settings, is looked at a
// few times a second instead: its 300 baud is still seen.
TEST(DevicePlay, AHostThatClearsEveryOtherFlagIsStillSeenAt300Baud)
{
    FilePlay play("HELLO", 300, "--fast");
    Process &device = play.device;
    Host host(WaitForLine(device));
    host.Set(B9600, true);
    ASSERT_TRUE(PumpUntilSaid(device, "waiting for the host to set 300 baud")) << device.Out();
    EXPECT_TRUE(Idles(device, 1000ms, 10)) << "looking at the settings";
    host.Set(B300, true);
    EXPECT_EQ(host.Read(play.stream.size(), 5s), play.stream);
    host.GiveBack();
    EXPECT_EQ(device.Finish(20s).status, 0);
}

// A host that holds the line raw but stops reading: the device waits for
// it without spinning, and goes on when it reads again; one that closes
// the line instead, leaving it raw, leaves the whole stream to the next.
TEST(DevicePlay, AHostThatStopsReadingIsWaitedForWithoutSpinning)
{
    for (bool reads : {true, false}) {
        FilePlay play("BIG", 60000, "--fast");
        Process &device = play.device;
        const Bytes &expected = play.stream;
        play.line = WaitForLine(device);
        Host host(play.line);
        host.Set(B300);
        Bytes received = host.Read(100, 5s);
        ASSERT_EQ(received.size(), 100u);
        device.Pump(300ms);
        EXPECT_TRUE(Idles(device, 2000ms, 6)) << "a host that reads nothing";
        if (!reads) {
            close(host.fd);
            host.fd = -1;
            EXPECT_TRUE(PumpUntilSaid(device, kPlayedAgain)) << device.Out();
            Host next(play.line);
            next.Set(B300);
            EXPECT_EQ(next.Read(expected.size(), 10s), expected);
            next.GiveBack();
            EXPECT_EQ(device.Finish(20s).status, 0);
            continue;
        }
        Bytes rest = host.Read(expected.size() - 100, 10s);
        received.insert(received.end(), rest.begin(), rest.end());
        EXPECT_EQ(received, expected);
        host.GiveBack();
        EXPECT_EQ(device.Finish(20s).status, 0);
    }
}

// At a pace the bytes due go out together: a play at 3,000 bytes a second
// takes far fewer writes and wake-ups than bytes; a record at that pace
// far fewer reads.
TEST(DevicePlay, APaceMovesTheBytesDueTogether)
{
    FilePlay play("PACED", 2800, "--rate=3000");
    Process &device = play.device;
    const Bytes &expected = play.stream;
    Host host(WaitForLine(device));
    device.Pump(100ms);
    long writes = device.Calls("syscw"), wakeups = device.Wakeups();
    host.Set(B300);
    EXPECT_EQ(host.Read(expected.size(), 10s), expected);
    writes = device.Calls("syscw") - writes;
    wakeups = device.Wakeups() - wakeups;
    EXPECT_LE(writes * 8, static_cast<long>(expected.size())) << writes << " writes";
    EXPECT_LE(wakeups * 8, static_cast<long>(expected.size())) << wakeups << " wake-ups";
    host.GiveBack();
    EXPECT_EQ(device.Finish(20s).status, 0);

    std::string tapes = TempDir();
    Process recorder(DeviceProgram(), {"record", "--rate", "3000", tapes});
    Host sender(WaitForLine(recorder));
    sender.Set(B300);
    recorder.Pump(100ms);
    long reads = recorder.Calls("syscr");
    sender.Write(expected);
    ASSERT_TRUE(PumpUntilSaid(recorder, "Saved: ")) << recorder.Out();
    reads = recorder.Calls("syscr") - reads;
    EXPECT_LE(reads * 8, static_cast<long>(expected.size())) << reads << " reads";
    recorder.Signal(SIGTERM);
    recorder.Finish(20s);
    EXPECT_EQ(FilesIn(tapes), (Files{{"PACED.tape", AsString(expected)}}));
}

// At a pace the first byte goes as soon as the host is ready, the next
// only once it is due (a second later at 1 byte a second).
TEST(DevicePlay, AtAPaceTheFirstByteGoesAtOnce)
{
    FilePlay play("SLOW", 5, "--rate=1");
    Host host(WaitForLine(play.device));
    play.device.Pump(100ms);
    host.Set(B300);

    EXPECT_EQ(host.Read(2, 500ms), Prefix(play.stream, 1));
    play.device.Signal(SIGTERM);
    EXPECT_EQ(play.device.Finish(20s).status, 1);
}

// A host that gives the line back after 100 bytes ends no play, while
// the device still writes (a big file) and once it has written it all
// into the host's queue (a small one): the next host gets the whole
// stream, none of the first one's bytes before it.
TEST(DevicePlay, AHostThatGivesTheLineBackEarlyLeavesTheWholeStreamToTheNext)
{
    for (size_t size : {60000, 300}) {
        FilePlay play("P", size, "--fast");
        play.line = WaitForLine(play.device);
        {
            Host host(play.line);
            host.Set(B300);
            EXPECT_EQ(host.Read(100, 5s).size(), 100u);
            play.device.Pump(100ms);
            host.GiveBack();
        }
        EXPECT_TRUE(PumpUntilSaid(play.device, kPlayedAgain)) << play.device.Out();
        Host next(play.line);
        next.Set(B300);
        EXPECT_EQ(next.Read(play.stream.size() + 1, 10s), play.stream) << size;
        next.GiveBack();
        RunResult result = play.device.Finish(20s);

        EXPECT_EQ(result.status, 0) << size;
        EXPECT_EQ(result.err, "") << size;
    }
}

// A host that turns line-by-line input and echo back on in the middle of
// a play has let go of the line, though it holds it open at 300 baud: the
// device stops there (an echo would bring its bytes back) and says that
// the next host gets the stream whole.
TEST(DevicePlay, AHostThatTurnsLineInputAndEchoBackOnHasLetGo)
{
    FilePlay play("P", 60000, "--fast");
    play.line = WaitForLine(play.device);
    Host host(play.line);
    host.Set(B300);
    EXPECT_EQ(host.Read(100, 5s).size(), 100u);
    host.LineInputAndEcho();
    EXPECT_TRUE(PumpUntilSaid(play.device, kPlayedAgain)) << play.device.Out();
    play.device.Signal(SIGTERM);
    EXPECT_EQ(play.device.Finish(20s).status, 1);  // a play stopped ends so
}

// A host that goes without giving the line back (killed, say) leaves it
// raw at 300 baud: the next finds it as the device made it, and nothing
// is played until that one sets it.
TEST(DevicePlay, TheNextHostFindsTheLineAsTheDeviceMadeIt)
{
    FilePlay play("P", 300, "--fast");
    play.line = WaitForLine(play.device);
    {
        Host host(play.line);
        host.Set(B300);
        EXPECT_EQ(host.Read(100, 5s).size(), 100u);
    }
    EXPECT_TRUE(PumpUntilSaid(play.device, kPlayedAgain)) << play.device.Out();
    Host next(play.line);
    play.device.Pump(300ms);
    EXPECT_TRUE(next.Read(1, 300ms).empty()) << "played before the host set the line";
    next.Set(B300);
    EXPECT_EQ(next.Read(play.stream.size() + 1, 10s), play.stream);
    next.GiveBack();
    EXPECT_EQ(play.device.Finish(20s).status, 0);
}

// OutlivedHost: the device and its hosts (quorvane) run as a user who is
// not root, whom an exclusive hold a killed host left would shut out, in
// folders that user may write.
struct OutlivedHost {
    std::optional<Runner> device = Unprivileged(DeviceProgram());
    std::optional<Runner> host = Unprivileged(Quorvane());
    std::string dir = TempDir();

    OutlivedHost() { chmod(dir.c_str(), 0777); }
    bool Possible() const { return device && host; }
    // Folder: a new folder in dir, that user's to write.
    std::string Folder(const std::string &name) const
    {
        std::string folder = dir + "/" + name;
        mkdir(folder.c_str(), 0777);
        chmod(folder.c_str(), 0777);
        return folder;
    }
    // Args: a runner's command line with args after its prefix.
    static std::vector<std::string> Args(const Runner &runner, std::vector<std::string> args)
    {
        std::vector<std::string> all = runner.prefix;
        all.insert(all.end(), args.begin(), args.end());
        return all;
    }
    RunOptions In(const std::string &folder, std::vector<std::string> env = {}) const
    {
        RunOptions options;
        options.cwd = folder;
        options.env = std::move(env);
        return options;
    }
};

// A host killed with -9 in the middle of a play gives nothing back (its
// exclusive hold, its raw line, the bytes it did not read): the device
// goes on, and the next host gets the whole stream, as a user who is not
// root whom that hold would keep out.
TEST(DeviceOutlivesItsHost, AHostKilledMidPlayLeavesTheWholeStreamToTheNext)
{
    OutlivedHost run;
    if (!run.Possible())
        GTEST_SKIP() << "no unprivileged user: running as root without setpriv or a user nobody";
    const Bytes payload = Payload(6000);
    WriteFile(run.dir + "/prog", AsString(payload));
    chmod((run.dir + "/prog").c_str(), 0644);
    Process device(run.device->program,
                   OutlivedHost::Args(*run.device, {"play", "--rate=2000", "--name", "P",
                                                    run.dir + "/prog"}),
                   run.In(run.dir));
    const std::string line = WaitForLine(device);
    {
        Process killed(run.host->program,
                       OutlivedHost::Args(*run.host, {"-d", line, "-r", "x"}),
                       run.In(run.Folder("first")));
        for (int i = 0; i < 1000 && killed.Calls("syscr") < 300; i++) {
            killed.Pump(10ms);
            device.Pump(0ms);
        }
        ASSERT_GE(killed.Calls("syscr"), 300) << "the first host reads the stream";
        killed.Signal(SIGKILL);
        EXPECT_EQ(killed.Finish().status, 128 + SIGKILL);
    }
    ASSERT_TRUE(PumpUntilSaid(device, kPlayedAgain)) << device.Out() << device.Err();
    const std::string second = run.Folder("second");
    RunResult next = RunProgram(run.host->program,
                                OutlivedHost::Args(*run.host, {"-d", line, "-r", "x"}),
                                run.In(second));
    RunResult played = device.Finish(20s);

    EXPECT_EQ(next.status, 0) << next.out << next.err;
    EXPECT_EQ(FilesIn(second), (Files{{"P", AsString(payload)}}));
    EXPECT_EQ(played.status, 0) << played.out << played.err;
    EXPECT_EQ(played.err, "");
    EXPECT_NE(played.out.find("Played: "), std::string::npos) << played.out;
}

// A host killed with -9 in the middle of a send, in the pause after its
// first record: the device saves what came as damaged and goes on
// recording, and the next host's whole stream is saved clean.
TEST(DeviceOutlivesItsHost, AHostKilledMidRecordLeavesTheLineToTheNext)
{
    OutlivedHost run;
    if (!run.Possible())
        GTEST_SKIP() << "no unprivileged user: running as root without setpriv or a user nobody";
    const Bytes payload = Payload(600);
    const std::string tapes = run.Folder("tapes"), sent = run.Folder("sent");
    WriteFile(sent + "/P", AsString(payload));
    chmod((sent + "/P").c_str(), 0644);
    Process device(run.device->program, OutlivedHost::Args(*run.device, {"record", "--fast", tapes}),
                   run.In(run.dir));
    const std::string line = WaitForLine(device);
    {
        // the pauses logged where that user may write
        const std::string sleeps = run.dir + "/sleeps";
        Process killed(run.host->program, OutlivedHost::Args(*run.host, {"-d", line, "-w", "P"}),
                       run.In(sent, {"QUORVANE_SLEEP_HOLD=" + run.dir + "/never",
                                     "QUORVANE_SLEEP_LOG=" + sleeps}));
        for (int i = 0; i < 1000 && SleepLog(sleeps).empty(); i++) {
            killed.Pump(10ms);
            device.Pump(0ms);
        }
        ASSERT_FALSE(SleepLog(sleeps).empty()) << "the first host pauses after a record";
        killed.Signal(SIGKILL);
        EXPECT_EQ(killed.Finish().status, 128 + SIGKILL);
    }
    // the silence inside a record ends the stream cut short
    for (int i = 0; i < 2000 && device.Out().find("Saved: ") == std::string::npos; i++)
        device.Pump(10ms);
    ASSERT_NE(device.Out().find("Saved: "), std::string::npos) << device.Out() << device.Err();
    RunResult next = RunProgram(run.host->program,
                                OutlivedHost::Args(*run.host, {"-d", line, "-w", "P"}),
                                run.In(sent));
    for (int i = 0; i < 500 && FilesIn(tapes).size() < 2; i++)
        device.Pump(10ms);
    device.Signal(SIGTERM);
    RunResult recorded = device.Finish(20s);

    EXPECT_EQ(next.status, 0) << next.out << next.err;
    Files files = FilesIn(tapes);
    ASSERT_EQ(files.size(), 2u) << recorded.out << recorded.err;
    EXPECT_EQ(files["P-1.tape"], AsString(Stream("P", payload, 0))) << recorded.out;
    EXPECT_NE(files["P.tape"], files["P-1.tape"]) << "the first stream, cut short";
}

struct NotRawCase {
    const char *what;
    tcflag_t lflag;  // left set in a line raw at 300 baud
    tcflag_t oflag;
};

class DevicePlayNotRaw : public testing::TestWithParam<NotRawCase> {};

// A host at 300 baud whose line is not yet raw would have the stream
// changed on its way in (ISIG takes Ctrl-C's byte for a signal, ICANON
// holds bytes for a line, ECHO sends them back, OPOST changes its own):
// nothing goes out until it is raw, and the device says what it waits for.
TEST_P(DevicePlayNotRaw, AHostAt300BaudIsWaitedForUntilItsLineIsRaw)
{
    const NotRawCase &c = GetParam();
    FilePlay play("HELLO", 300, "--fast");
    Process &device = play.device;
    std::string line = WaitForLine(device);
    Host host(line);
    termios settings;
    ASSERT_EQ(tcgetattr(host.fd, &settings), 0);
    cfmakeraw(&settings);
    cfsetspeed(&settings, B300);
    settings.c_lflag |= c.lflag;
    settings.c_oflag |= c.oflag;
    ASSERT_EQ(tcsetattr(host.fd, TCSANOW, &settings), 0);

    const std::string waiting = "waiting for the host to set the line raw; it is at 300 baud\n";
    ASSERT_TRUE(PumpUntilSaid(device, waiting)) << device.Out();
    EXPECT_TRUE(host.Read(1, 200ms).empty()) << "played to a line that is not raw";
    ExpectPlayedAt300(play, host, line, waiting);
}

INSTANTIATE_TEST_SUITE_P(Flags, DevicePlayNotRaw,
                         testing::Values(NotRawCase{"Isig", ISIG, 0},
                                         NotRawCase{"Icanon", ICANON, 0},
                                         NotRawCase{"Echo", ECHO, 0},
                                         NotRawCase{"Opost", 0, OPOST}),
                         CaseName());

RunOptions WithoutSleepRecorder()
{
    RunOptions options;
    options.recordSleeps = false;
    return options;
}

// PortPair: two pseudo-terminals joined by socat, standing in for a real
// serial port with a machine at its far end: the device works on a, the
// host on b.
struct PortPair {
    std::string dir = TempDir();
    Process socat;
    std::string a, b;  // the two ends as /dev/pts/N

    PortPair()
        : socat(SOCAT_BIN,
                {"pty,raw,echo=0,link=" + dir + "/a", "pty,raw,echo=0,link=" + dir + "/b"},
                WithoutSleepRecorder())
    {
        namespace fs = std::filesystem;
        for (int i = 0; i < 500 && !(fs::exists(dir + "/a") && fs::exists(dir + "/b")); i++)
            socat.Pump(10ms);
        std::error_code error;
        a = fs::read_symlink(dir + "/a", error).string();
        b = fs::read_symlink(dir + "/b", error).string();
        EXPECT_FALSE(a.empty() || b.empty())
            << "no pair from socat (" SOCAT_BIN "): " << socat.Out();
    }
    ~PortPair()
    {
        socat.Signal(SIGTERM);
        socat.Finish(std::chrono::seconds(5));
    }
};

// Settings: the terminal settings of the device at path.
termios Settings(const std::string &path)
{
    termios settings = {};
    int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    tcgetattr(fd, &settings);
    close(fd);
    return settings;
}

// IsRaw300: the device at path is set as the serial module sets a line.
bool IsRaw300(const std::string &path)
{
    termios settings = Settings(path);
    return (settings.c_lflag & ICANON) == 0 && cfgetispeed(&settings) == B300;
}

// Distinctive: gives the device at path settings no program would choose
// by chance, to tell a restore from a coincidence; returns them.
termios Distinctive(const std::string &path)
{
    int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    termios settings;
    tcgetattr(fd, &settings);
    settings.c_lflag |= ICANON | ECHO;
    settings.c_cflag |= CSTOPB;
    cfsetspeed(&settings, B9600);
    tcsetattr(fd, TCSANOW, &settings);
    tcgetattr(fd, &settings);
    close(fd);
    return settings;
}

// A machine's tape recorded through a port: quorvane plays the part of
// the machine on the far end; the port gets its settings back at the end.
TEST(DeviceOnAPort, RecordsWhatTheFarEndSendsAndGivesThePortBack)
{
    PortPair pair;
    termios before = Distinctive(pair.a);
    std::string dir = TempDir();
    Process device(DeviceProgram(), {"record", "--line", pair.a, "--once", dir});
    EXPECT_EQ(WaitForLine(device), pair.a);
    Bytes payload = Payload(300);

    auto started = std::chrono::steady_clock::now();
    RunResult host = Send(pair.b, "HELLO", payload);
    RunResult result = device.Finish(20s);

    // Read as it comes, not at the 30 bytes a second of a pseudo-terminal
    // of its own: the port's baud rate is the pace (some 23 s at 30).
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    EXPECT_EQ(host.status, 0) << host.err;
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, kLinePrefix + pair.a + "\n" + Report("HELLO", kTwoRecords, 300, "clean") +
                              "Saved: " + dir + "/HELLO.tape\n");
    EXPECT_EQ(FilesIn(dir), (Files{{"HELLO.tape", AsString(Stream("HELLO", payload, 0))}}));
    EXPECT_TRUE(SameSettings(Settings(pair.a), before));
}

// On a terminal a play to a port shows its status line and its summary
// too, the bytes counted as they leave the port.
TEST(DeviceOnAPort, APlayShowsItsProgressOnATerminal)
{
    PortPair pair;
    std::string dir = TempDir();
    Bytes stream = Stream("HELLO", Payload(600), 0x8000);
    WriteFile(dir + "/HELLO.tape", AsString(stream));
    Host host(pair.b);
    TmuxOptions options;
    options.errOnScreen = true;
    TmuxSession pane(DeviceProgram(), {"play", "--line", pair.a, dir + "/HELLO.tape"}, options);
    EXPECT_EQ(host.Read(stream.size(), 10s), stream);
    ASSERT_TRUE(pane.WaitForExit());
    std::string screen = pane.Screen();
    EXPECT_TRUE(LineOf(screen, "Played 773 bytes in 0:0").size() > 0) << screen;
    EXPECT_NE(screen.find("Played: 773 bytes"), std::string::npos) << screen;
    EXPECT_EQ(screen.find(" left"), std::string::npos) << "the status line cleared: " << screen;
}

// Another program that puts the port into canonical mode (line-by-line
// input, echo, CR read as NL) while record waits: record sets it raw again
// within a second, says so, and what comes after is recorded as sent (CRs
// and an end-of-file byte among it), not a line lost.
TEST(DeviceOnAPort, ACanonicalModeSetByAnotherProgramIsUndoneAndSaid)
{
    PortPair pair;
    std::string dir = TempDir();
    Process device(DeviceProgram(), {"record", "--line", pair.a, "--once", dir});
    EXPECT_EQ(WaitForLine(device), pair.a);
    termios raw = Settings(pair.a);
    {
        int other = open(pair.a.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        ASSERT_NE(other, -1);
        termios cooked = raw;
        cooked.c_lflag |= ICANON | ECHO | ISIG | IEXTEN;
        cooked.c_iflag |= ICRNL;
        tcsetattr(other, TCSANOW, &cooked);
        close(other);
    }
    device.Pump(1500ms);
    EXPECT_TRUE(SameSettings(Settings(pair.a), raw));
    Bytes payload(300, 0x0D);  // CRs, which canonical input reads as NLs
    payload[100] = 0x04;       // and an end-of-file byte, which ends a read there
    RunResult host = Send(pair.b, "HELLO", payload);
    RunResult result = device.Finish(20s);

    EXPECT_EQ(host.status, 0) << host.err;
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "quorvane-device: another program changed the settings of " + pair.a +
                              ": set raw again; what came meanwhile may be damaged\n");
    EXPECT_EQ(FilesIn(dir), (Files{{"HELLO.tape", AsString(Stream("HELLO", payload, 0))}}));
}

// An image played to a machine: at once, without waiting for the far end
// to set anything, and ended once the port has sent it all.
TEST(DeviceOnAPort, PlaysAnImageToTheFarEnd)
{
    PortPair pair;
    std::string dir = TempDir(), work = TempDir();
    Bytes payload = Payload(600);
    Bytes stream = Stream("HELLO", payload, 0x8000);
    WriteFile(dir + "/HELLO.tape", AsString(stream));
    RunOptions inWork;
    inWork.cwd = work;
    Process host(Quorvane(), {"-d", pair.b, "-r", "x"}, inWork);
    for (int i = 0; i < 500 && !IsRaw300(pair.b); i++)
        host.Pump(10ms);

    RunResult result = RunProgram(DeviceProgram(), {"play", "--line", pair.a, dir + "/HELLO.tape"});
    RunResult received = host.Finish(20s);

    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, kLinePrefix + pair.a + "\nPlayed: " + std::to_string(stream.size()) +
                              " bytes\n");
    EXPECT_EQ(received.status, 0) << received.err;
    EXPECT_EQ(FilesIn(work), (Files{{"HELLO", AsString(payload)}}));
}

// The port is the device's alone while it works on it: its UUCP lock file
// names it, and quorvane and a second device are refused with its process
// id; an interrupt gives the port back and removes the lock file.
TEST(DeviceOnAPort, TheLockRefusesASecondProgram)
{
    PortPair pair;
    termios before = Distinctive(pair.a);
    std::string dir = TempDir();
    Process device(DeviceProgram(), {"record", "--line", pair.a, dir});
    WaitForLine(device);
    const std::string name = "LCK.." + pair.a.substr(pair.a.rfind('/') + 1);
    char pid[16];
    snprintf(pid, sizeof pid, "%10d\n", static_cast<int>(device.Pid()));
    EXPECT_EQ(ReadFile(LockFolder() + "/" + name), pid);

    // Each would wait on the line for ever if it were let in.
    RunResult quorvane = Process(Quorvane(), {"-d", pair.a, "-r", "x"}).Finish(5s);
    RunResult second = Process(DeviceProgram(), {"record", "--line", pair.a, dir}).Finish(5s);
    device.Signal(SIGTERM);
    RunResult result = device.Finish(20s);

    const std::string inUse = "Serial port " + pair.a + " is in use by process " +
                              std::to_string(device.Pid()) + " (its lock file /run/lock/" + name +
                              ").\n";
    EXPECT_EQ(quorvane.status, 1);
    EXPECT_EQ(quorvane.err, inUse);
    EXPECT_EQ(second.status, 1);
    EXPECT_EQ(second.err, inUse);
    EXPECT_EQ(second.out, "");
    EXPECT_EQ(result.status, 128 + SIGTERM);
    EXPECT_TRUE(SameSettings(Settings(pair.a), before));
    EXPECT_FALSE(FileExists(LockFolder() + "/" + name));
    EXPECT_TRUE(FilesIn(dir).empty());
}

// A stop that comes while the port is being given back its settings at
// the end waits until they are; the call seam sends it just before the
// restore's tcsetattr.
TEST(DeviceOnAPort, AStopInsideTheRestoreWaitsUntilThePortIsGivenBack)
{
    PortPair pair;
    termios before = Distinctive(pair.a);
    std::string dir = TempDir();
    WriteFile(dir + "/HELLO.tape", AsString(Stream("HELLO", Payload(300), 0)));
    RunOptions run;
    run.env = {"QUORVANE_SIGNAL_AT=restore:" + std::to_string(SIGTERM)};
    RunResult result =
        RunProgram(DeviceProgram(), {"play", "--line", pair.a, dir + "/HELLO.tape"}, run);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "\nquorvane-device: interrupted\n");
    EXPECT_TRUE(SameSettings(Settings(pair.a), before));
}

// A port that goes away (an adapter pulled out) ends the run, said.
TEST(DeviceOnAPort, ALostPortEndsTheRun)
{
    PortPair pair;
    std::string dir = TempDir();
    Process device(DeviceProgram(), {"record", "--line", pair.a, dir});
    WaitForLine(device);

    pair.socat.Signal(SIGTERM);
    RunResult result = device.Finish(5s);

    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find(pair.a + ": the line was lost\n"), std::string::npos) << result.err;
    EXPECT_TRUE(FilesIn(dir).empty());
}

// A port lost under the device says which port, what the device was
// doing with it and the system's reason: lost while record waits on it
// (seen by the wait, or by the read it wakes), or under a play's writes
// (the far end stopped, so that they block, then gone).
TEST(DeviceOnAPort, ALostPortSaysWhatWasLostAndWhy)
{
    for (bool playing : {false, true}) {
        PortPair pair;
        std::string dir = TempDir();
        WriteFile(dir + "/big", AsString(Payload(60000)));
        std::vector<std::string> args = {"record", "--line", pair.a, dir + "/tapes"};
        if (playing)
            args = {"play", "--line", pair.a, "--name", "BIG", dir + "/big"};
        ASSERT_EQ(mkdir((dir + "/tapes").c_str(), 0755), 0);
        if (playing)
            pair.socat.Signal(SIGSTOP);
        Process device(DeviceProgram(), args);
        WaitForLine(device);
        device.Pump(300ms);

        pair.socat.Signal(SIGKILL);
        RunResult result = device.Finish(5s);

        const std::string lost = ": the line was lost\n";
        const std::string reason = "Input/output error: Input/output error\nquorvane-device: ";
        EXPECT_EQ(result.status, 1) << playing;
        EXPECT_EQ(result.out, kLinePrefix + pair.a + "\n") << "nothing played or recorded";
        if (playing) {
            EXPECT_EQ(result.err, reason + "cannot write " + pair.a + lost);
        } else {
            EXPECT_TRUE(result.err == reason + "cannot use " + pair.a + lost ||
                        result.err == reason + "cannot read " + pair.a + lost)
                << result.err;
        }
        EXPECT_TRUE(FilesIn(dir + "/tapes").empty());
    }
}

// Only a serial port is worked on: a path that names none, or none at
// all, is refused before anything is opened or said on standard output,
// for record as for play.
TEST(DeviceOnAPort, APathThatIsNoPortIsRefused)
{
    std::string dir = TempDir();
    WriteFile(dir + "/plain", "");
    WriteFile(dir + "/HELLO.tape", AsString(Stream("HELLO", Payload(5), 0)));
    ASSERT_EQ(mkdir((dir + "/tapes").c_str(), 0755), 0);
    const struct {
        std::string path;
        std::string err;
    } cases[] = {
        {"", "quorvane-device: --line needs a value\nusage: quorvane-device "},
        {dir + "/plain", dir + "/plain is not a serial device.\n"},
        {dir + "/tapes", dir + "/tapes is not a serial device.\n"},
        {"/dev/null", "/dev/null is not a serial device.\n"},
    };
    for (const auto &c : cases) {
        for (const char *mode : {"record", "play"}) {
            std::string operand =
                std::string(mode) == "record" ? dir + "/tapes" : dir + "/HELLO.tape";
            RunResult result = RunProgram(DeviceProgram(), {mode, "--line", c.path, operand});
            EXPECT_EQ(result.status, 1) << mode << " " << c.path;
            EXPECT_EQ(result.out, "") << mode << " " << c.path;
            // the refusal's usage follows it; a path's line stands alone
            std::string err = c.path.empty() ? result.err.substr(0, c.err.size()) : result.err;
            EXPECT_EQ(err, c.err) << mode << " " << c.path;
            EXPECT_TRUE(FilesIn(dir + "/tapes").empty()) << mode << " " << c.path;
        }
    }
}

// A play on a port gives the port back only once the last byte has left
// it: written, then drained, then the settings restored. The call seam
// logs the port's calls in order.
TEST(DeviceOnAPort, ThePortDrainsBeforeItIsGivenBack)
{
    PortPair pair;
    std::string dir = TempDir();
    WriteFile(dir + "/HELLO.tape", AsString(Stream("HELLO", Payload(300), 0)));
    RunOptions run;
    run.env = {"QUORVANE_CALL_LOG=" + dir + "/calls"};
    RunResult result =
        RunProgram(DeviceProgram(), {"play", "--line", pair.a, dir + "/HELLO.tape"}, run);
    ASSERT_EQ(result.status, 0) << result.err;
    std::vector<LoggedCall> calls = CallLog(dir + "/calls");
    ASSERT_FALSE(calls.empty());
    int port = calls[0].fd;
    EXPECT_EQ(calls, std::vector<LoggedCall>({{"tcsetattr", port},
                                              {"write", port},
                                              {"tcdrain", port},
                                              {"tcsetattr", port}}));
}

struct LineCase {
    const char *what;
    std::vector<std::string> args;  // "@" stands for the test's directory
    int status;
    std::string out;
    std::string err;  // the start of standard error
};

class DeviceCommandLine : public testing::TestWithParam<LineCase> {};

// Runs with no line, or refused before one is opened: each says why on
// standard error, and only a clean single stream is status 0.
TEST_P(DeviceCommandLine, ReportsAndStatus)
{
    const LineCase &c = GetParam();
    std::string dir = TempDir();
    Bytes clean = Stream("HELLO", Payload(300), 0);
    WriteFile(dir + "/clean.tape", AsString(clean));
    WriteFile(dir + "/damaged.tape", AsString(Bytes(clean.begin(), clean.end() - 10)));
    WriteFile(dir + "/extra.tape", AsString(Cat({clean, Zeros(5)})));
    WriteFile(dir + "/text", "not a stream\n");
    WriteFile(dir + "/empty", "");
    WriteFile(dir + "/64k", std::string(65536, 'x'));
    WriteFile(dir + "/-dash.tape", AsString(clean));
    RunOptions inDir;
    inDir.cwd = dir;

    RunResult result = RunProgram(DeviceProgram(), WithDir(c.args, dir), inDir);

    std::string err = InDir(c.err, dir);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err.substr(0, err.size()), err);
    EXPECT_EQ(result.err.empty(), c.err.empty()) << result.err;
}

// Inspect's summary of the clean stream: its records mapped.
const std::string kCleanSummary =
    Report("HELLO", "Records: 2 of 2 good\n  0x0000 ..\n", 300, "clean");
const std::string kHeading = "Stream 1 at byte 0\n";
const std::string kUsage =
    "usage: quorvane-device record [--once] [--fast | --rate N | --line DEV] DIR\n";

// Fails: a run that ends with status 1 and err on standard error, nothing
// on standard output.
LineCase Fails(const char *what, std::vector<std::string> args, std::string err)
{
    return {what, std::move(args), 1, "", std::move(err)};
}

// Refused: a command line turned down before any work: one line naming
// the argument and what is wrong with it, then the usage.
LineCase Refused(const char *what, std::vector<std::string> args, const std::string &why)
{
    return Fails(what, std::move(args), "quorvane-device: " + why + "\n" + kUsage);
}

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

struct ShownCase {
    std::vector<std::string> args;  // "@" at the start stands for the test's directory
    std::string shown;              // what standard output or error holds; each "@/" as in args
};

// Every path the user gave (FILE, DIR, merge's files and OUT, the --line
// port) is shown escaped, as a name from the line is: no control byte of
// it reaches the terminal raw.
TEST(DeviceCommandLine, PathsTheUserGaveAreShownEscaped)
{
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
        std::string dir = TempDir();
        PtyDevice port;
        ASSERT_EQ(symlink(port.path.c_str(), (dir + "/p\x1b").c_str()), 0);
        WriteFile(dir + "/c\x1b.tape", AsString(clean));
        WriteFile(dir + "/o\x1b.tape", AsString(Stream("OTHER", Payload(300), 0)));
        WriteFile(dir + "/two\x1b.tape", AsString(Cat({clean, clean})));
        WriteFile(dir + "/t\x1b", "text\n");
        WriteFile(dir + "/e\x1b", "");
        ASSERT_EQ(mkdir((dir + "/out\x1b").c_str(), 0755), 0);
        Process device(DeviceProgram(), WithDir(c.args, dir), OnLine(port));
        device.Feed(AsString(clean));
        RunResult result = device.Finish(20s);
        std::string all = result.out + result.err;
        std::string shown = c.shown;
        for (size_t at; (at = shown.find("@/")) != std::string::npos;)
            shown.replace(at, 1, dir);
        EXPECT_NE(all.find(shown), std::string::npos) << c.args[0] << " " << c.shown << "\n" << all;
        EXPECT_EQ(all.find_first_of("\x1b\x07"), std::string::npos) << all;
    }
}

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
    EXPECT_FALSE(device.out.empty());
    RunResult refused = RunProgram(DeviceProgram(), {"--list", "x"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err.rfind("quorvane-device: --list must be the only argument\n" + kUsage, 0),
              0u)
        << refused.err;
}

// --list --json gives the document quorvane --list --json gives, under
// the device's own format.
TEST(DeviceJson, ListIsTheSameDocumentAsQuorvanes)
{
    RunResult device = RunProgram(DeviceProgram(), {"--list", "--json"});
    RunResult host = RunProgram(Quorvane(), {"--json", "--list"});
    EXPECT_EQ(device.status, 0);
    EXPECT_EQ(host.status, 0);
    nlohmann::json deviceList = nlohmann::json::parse(device.out);
    nlohmann::json hostList = nlohmann::json::parse(host.out);
    EXPECT_EQ(deviceList["format"], "quorvane-device.list/1");
    EXPECT_EQ(hostList["format"], "quorvane.list/1");
    EXPECT_EQ(deviceList["ports"], hostList["ports"]);
}

} // namespace
