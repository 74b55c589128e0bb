// quorvane-device record end to end: the device records off its own
// pseudo-terminal what quorvane, or the test itself, sends on the line it
// names; what it saves and reports, against inspect of the same bytes.
#include <chrono>
#include <csignal>
#include <gtest/gtest.h>
#include <regex>
#include <sstream>
#include <string>
#include <termios.h>
#include <vector>

#include "case_name.h"
#include "device_session.h"
#include "golden_stream.h"
#include "process.h"
#include "stream_cases.h"

namespace {

using namespace std::chrono_literals;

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

} // namespace
