// quorvane's status line of a transfer, the program run as a process on a
// pseudo-terminal as the line: drawn on standard error when it is a
// terminal, not a byte of it otherwise, and standard output the same byte
// for byte either way; on a terminal that both share, nothing the program
// prints lands on a status line.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "case_name.h"
#include "golden_stream.h"
#include "process.h"
#include "pty_device.h"

namespace {

const std::string kErase = "\x1b[K";

// Terminal output split into the status lines drawn, the summary lines
// that stay, and everything else.
struct Split {
    std::vector<std::string> status;     // the text of each draw, "" for a clear
    std::vector<std::string> summaries;  // draws ended by a newline, to stay
    std::string rest;                    // what is left once they are taken out
    bool overwritten = false;            // other output followed a draw on its line
};

// SplitStatus: takes out every "\r<text>\x1b[K", and the newline that
// makes one a summary; after a draw with text the next output must be the
// "\r" of a redraw or a clear, or that newline.
Split SplitStatus(const std::string &terminal)
{
    Split split;
    bool shown = false;
    for (size_t at = 0; at < terminal.size();) {
        size_t end = terminal[at] == '\r' ? terminal.find(kErase, at) : std::string::npos;
        if (end == std::string::npos && shown && terminal[at] == '\n') {
            split.summaries.push_back(split.status.back());
            shown = false;
            at++;
            continue;
        }
        if (end == std::string::npos) {
            split.overwritten |= shown;
            shown = false;
            split.rest += terminal[at++];
            continue;
        }
        split.status.push_back(terminal.substr(at + 1, end - at - 1));
        shown = !split.status.back().empty();
        at = end + kErase.size();
    }
    split.overwritten |= shown;
    return split;
}

// Contains: some status line holds fragment.
bool Contains(const std::vector<std::string> &status, const std::string &fragment)
{
    for (const auto &line : status)
        if (line.find(fragment) != std::string::npos)
            return true;
    return false;
}

// RunOnLine: quorvane with args in dir on a fresh line fed with bytes, its
// outputs going where terminal says, env added to its environment.
RunResult RunOnLine(const std::vector<std::string> &args, const std::string &dir, Terminal terminal,
              const std::string &bytes = "", const std::vector<std::string> &env = {})
{
    PtyDevice device;
    std::vector<std::string> all = {"-d", device.path};
    all.insert(all.end(), args.begin(), args.end());
    RunOptions options = OnLineIn(device, dir);
    options.terminal = terminal;
    options.env = env;
    Process process(Quorvane(), all, options);
    process.Feed(bytes);
    return process.Finish();
}

struct SendCase {
    size_t length;
    std::string first;    // the status line as the first record pause begins
    std::string drained;  // and once the writer has handed the line the whole stream (its start)
    std::string summary;  // the line that stays: the line's time for the stream
};

void PrintTo(const SendCase &c, std::ostream *os)
{
    *os << c.length << " bytes";
}

class ProgressOfASend : public testing::TestWithParam<SendCase> {};

// The status line follows the line, which the pseudo-terminal cannot tell
// of: the bytes its 30 a second carry on the seam's clock, which only the
// pauses move on.
TEST_P(ProgressOfASend, OnATerminalOnlyAndStandardOutputUnchanged)
{
    const SendCase c = GetParam();
    std::string dir = TempDir();
    WriteFile(dir + "/prog.bin", AsString(Payload(c.length)));
    const std::vector<std::string> args = {"-w", "prog.bin"};
    RunResult piped = RunOnLine(args, dir, Terminal::None);
    RunResult err = RunOnLine(args, dir, Terminal::Err);
    RunResult shared = RunOnLine(args, dir, Terminal::OutAndErr);

    ASSERT_EQ(piped.status, 0) << piped.err;
    EXPECT_EQ(piped.err, "") << "nothing when standard error is not a terminal";
    EXPECT_EQ(err.status, 0);
    EXPECT_EQ(err.out, piped.out);
    EXPECT_EQ(Hex(AsBytes(err.line)), Hex(AsBytes(piped.line)));
    Split drawn = SplitStatus(err.err);
    EXPECT_EQ(drawn.rest, "") << "standard error holds the status line alone";
    ASSERT_GE(drawn.status.size(), 2u) << err.err;
    EXPECT_EQ(drawn.status.front(), c.first);
    EXPECT_TRUE(Contains(drawn.status, c.drained)) << err.err;
    ASSERT_EQ(drawn.summaries.size(), 1u) << err.err;
    EXPECT_EQ(drawn.summaries[0], c.summary);
    EXPECT_EQ(drawn.status.back(), drawn.summaries[0]) << "the summary ends it";

    EXPECT_EQ(shared.status, 0);
    Split screen = SplitStatus(shared.err);
    EXPECT_EQ(screen.rest, piped.out) << "the marks are held until the status line is cleared";
    EXPECT_FALSE(screen.overwritten) << shared.err;
    ASSERT_EQ(screen.summaries.size(), 1u);
    EXPECT_TRUE(shared.err.ends_with("\r" + screen.summaries[0] + kErase + "\n"))
        << "after all the rest";
}

// The streams: 2 bytes 168 on the line, 5.6 s; 700 bytes 876, 29.2 s;
// 65,535 bytes 66,976, 2,232.5 s. The writer hands a record to the line
// and pauses 8 s, less than the line takes to carry it.
INSTANTIATE_TEST_SUITE_P(
    Lengths, ProgressOfASend,
    testing::Values(
        SendCase{2, "Record 1 of 1: 0 of 2 bytes sent (0%), 0:00 elapsed, 0:06 left",
                 "Record 1 of 1: 0 of 2 bytes sent (0%), 0:00 elapsed, 0:06 left",
                 "Sent 2 bytes in 0:05"},
        SendCase{700, "Record 1 of 3: 0 of 700 bytes sent (0%), 0:00 elapsed, 0:30 left",
                 "Record 2 of 3: 386 of 700 bytes sent (55%), 0:16 elapsed, 0:14 left",
                 "Sent 700 bytes in 0:29"},
        SendCase{65535, "Record 1 of 256: 0 of 65535 bytes sent (0%), 0:00 elapsed, 37:13 left",
                 "Record 235 of 256: 599",  // the writes' own time on the clock too
                 "Sent 65,535 bytes in 37:12"}));

// Seconds: a status line's time, M:SS or H:MM:SS, as seconds.
long Seconds(const std::string &clock)
{
    long seconds = 0;
    for (size_t at = 0; at < clock.size();) {
        size_t colon = clock.find(':', at);
        seconds = seconds * 60 + std::stol(clock.substr(at, colon - at));
        at = colon == std::string::npos ? clock.size() : colon + 1;
    }
    return seconds;
}

// At every point of a 64 KiB send the time elapsed and the time left add
// up to the line's time for the stream, 66,976 bytes at 30 a second
// (2,232.5 s), within 2% of the time left or 2 s; the summary gives that
// time within 1 s.
TEST(SendEstimate, FollowsTheLineToWithinTwoPerCent)
{
    std::string dir = TempDir();
    WriteFile(dir + "/prog.bin", AsString(Payload(65535)));
    RunResult r = RunOnLine({"-w", "prog.bin"}, dir, Terminal::Err);
    ASSERT_EQ(r.status, 0) << r.err;
    const double lineTime = 66976 / 30.0;
    Split drawn = SplitStatus(r.err);
    size_t checked = 0;
    for (const auto &line : drawn.status) {
        size_t elapsedAt = line.find(" elapsed, "), leftAt = line.find(" left");
        if (elapsedAt == std::string::npos || leftAt == std::string::npos)
            continue;
        size_t clockAt = line.rfind(", ", elapsedAt) + 2;
        double elapsed = Seconds(line.substr(clockAt, elapsedAt - clockAt));
        double left = Seconds(line.substr(elapsedAt + 10, leftAt - elapsedAt - 10));
        double reallyLeft = lineTime - elapsed;
        EXPECT_LE(std::abs(left - reallyLeft), std::max(2.0, 0.02 * reallyLeft)) << line;
        checked++;
    }
    EXPECT_GE(checked, 255u) << "a line at each record pause";
    ASSERT_EQ(drawn.summaries.size(), 1u);
    std::string summary = drawn.summaries[0];
    ASSERT_TRUE(summary.starts_with("Sent 65,535 bytes in ")) << summary;
    EXPECT_LE(std::abs(Seconds(summary.substr(21)) - lineTime), 1.0) << summary;
}

// A line that can tell what it still holds (a real port: here the call
// seam's word, 200 bytes) is believed: the bytes sent are those handed to
// it less those, when its rate would allow more (each wait moves the clock
// on 100 s here).
TEST(SendProgress, CountsWhatTheLineStillHoldsAsNotSent)
{
    std::string dir = TempDir();
    WriteFile(dir + "/prog.bin", AsString(Payload(700)));
    RunResult r = RunOnLine({"-w", "prog.bin"}, dir, Terminal::Err, "",
                            {"QUORVANE_LINE_HOLDS=200", "QUORVANE_SLEEP_ADVANCES=100"});
    ASSERT_EQ(r.status, 0) << r.err;
    // 606 bytes handed over by the second pause, 406 of them gone: the
    // first record's 256 and 56 of the second's.
    EXPECT_TRUE(Contains(SplitStatus(r.err).status,
                         "Record 2 of 3: 312 of 700 bytes sent (44%), 1:40 elapsed, 0:17 left"))
        << r.err;
}

// A record is sent once its checksum has left: with the line holding the
// second record's header and data (260 bytes) at the second pause, the
// first is sent whole, and no byte of the second.
TEST(SendProgress, ARecordIsSentOnceItsChecksumHasLeft)
{
    std::string dir = TempDir();
    WriteFile(dir + "/prog.bin", AsString(Payload(700)));
    RunResult r = RunOnLine({"-w", "prog.bin"}, dir, Terminal::Err, "",
                            {"QUORVANE_LINE_HOLDS=260", "QUORVANE_SLEEP_ADVANCES=100"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(Contains(SplitStatus(r.err).status,
                         "Record 2 of 3: 256 of 700 bytes sent (36%), 1:40 elapsed, 0:18 left"))
        << r.err;
}

// A record pause is one wait of the seconds the writer asks, held by the
// sleep seam until the test has seen enough of it: all the while the
// status line goes on counting, every second, the time elapsed up and the
// time left down, as the line carries the stream's first bytes at 30 a
// second (the leader: no payload byte, or the first few, of the first record).
TEST(ProgressOfAPause, CountsTheTimeEverySecond)
{
    std::string dir = TempDir();
    WriteFile(dir + "/prog.bin", AsString(Payload(700)));
    PtyDevice device;
    RunOptions options = OnLineIn(device, dir);
    options.terminal = Terminal::Err;
    const std::string hold = dir + "/pause over";
    options.env = {"QUORVANE_SLEEP_HOLD=" + hold};
    Process process(Quorvane(), {"-d", device.path, "-w", "prog.bin"}, options);
    const std::string record = "Record 1 of 3: ";
    const std::string share = " of 700 bytes sent (0%), ";
    const std::vector<std::string> counted = {"0:00 elapsed, 0:30 left", "0:01 elapsed, 0:29 left",
                                              "0:02 elapsed, 0:28 left", "0:03 elapsed, 0:27 left"};
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (process.Err().find(counted.back()) == std::string::npos && process.Running() &&
           std::chrono::steady_clock::now() < end)
        process.Pump(std::chrono::milliseconds(20));
    WriteFile(hold, "");
    RunResult r = process.Finish();
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> drawn;
    for (const auto &line : SplitStatus(r.err).status) {
        size_t at = line.find(share);
        if (line.starts_with(record) && at != std::string::npos && drawn.size() < counted.size())
            drawn.push_back(line.substr(at + share.size()));
    }
    EXPECT_EQ(drawn, counted) << r.err;
    std::vector<double> sleeps = process.Sleeps();
    ASSERT_EQ(sleeps.size(), 3u) << "two record pauses and the drain's wait";
    EXPECT_EQ(sleeps[0], 8);
    EXPECT_EQ(sleeps[1], 8);
    EXPECT_EQ(Hex(AsBytes(r.line)), Hex(Stream("prog.bin", Payload(700), 0)));
}

// From an hour on the send's clock shows its hours: the two pauses of a
// send of three records each move the program's clock on by half an hour.
TEST(SendClock, ShowsTheHoursFromTheFirstHourOn)
{
    std::string dir = TempDir();
    WriteFile(dir + "/prog.bin", AsString(Payload(700)));
    RunResult r = RunOnLine({"-w", "prog.bin"}, dir, Terminal::Err, "",
                            {"QUORVANE_SLEEP_ADVANCES=1800"});
    ASSERT_EQ(r.status, 0) << r.err;
    Split drawn = SplitStatus(r.err);
    EXPECT_TRUE(Contains(drawn.status, "Record 2 of 3: 512 of 700 bytes sent (73%), 30:00 elapsed"))
        << r.err;
    EXPECT_TRUE(Contains(drawn.status, "Record 3 of 3: 700 of 700 bytes sent (100%), 1:00:00 "
                                       "elapsed, 0:00 left"))
        << r.err;
    ASSERT_EQ(drawn.summaries.size(), 1u) << r.err;
    EXPECT_EQ(drawn.summaries[0], "Sent 700 bytes in 1:00:00");
}

// On a terminal that no status line shares, each record's mark shows as
// the record goes, not at the end of the send: the pauses, logged to that
// terminal too, fall between the marks, and the drain's wait for the
// line's last 13.2 s after them.
TEST(RecordMarks, ReachATerminalOfTheirOwnAsEachRecordGoes)
{
    std::string dir = TempDir();
    WriteFile(dir + "/prog.bin", AsString(Payload(700)));
    RunResult r = RunOnLine({"-w", "prog.bin"}, dir, Terminal::Out, "",
                            {"QUORVANE_SLEEP_LOG=/dev/stdout"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Autostart: 0000\n8\n.8\n.\n13."), std::string::npos) << r.out;
}

struct ReceiveCase {
    const char *what;
    Bytes stream;
    std::string saved;    // the file the receive leaves, if any
    std::string first;    // the status line once the first data byte is in
    std::string summary;  // the line that stays
    std::string reason = "";  // on standard error, why a stream is no success
};

class ProgressOfAReceive : public testing::TestWithParam<ReceiveCase> {};

// The stream comes at once, so every time shown is 0:00; the time left is
// the rest of the length at 30 bytes a second, rounded up.
TEST_P(ProgressOfAReceive, WaitsCountsAndSumsUpOnATerminalOnly)
{
    const ReceiveCase &c = GetParam();
    const std::vector<std::string> args = {"-r", "x"};
    std::string dirs[3] = {TempDir(), TempDir(), TempDir()};
    RunResult piped = RunOnLine(args, dirs[0], Terminal::None, AsString(c.stream));
    RunResult err = RunOnLine(args, dirs[1], Terminal::Err, AsString(c.stream));
    RunResult shared = RunOnLine(args, dirs[2], Terminal::OutAndErr, AsString(c.stream));

    EXPECT_EQ(piped.err, c.reason) << "no status line when standard error is not a terminal";
    EXPECT_EQ(err.out, piped.out);
    EXPECT_EQ(err.status, piped.status);
    for (const auto &dir : dirs)
        EXPECT_EQ(FilesIn(dir).count(c.saved), c.saved.empty() ? 0u : 1u) << dir;
    Split drawn = SplitStatus(err.err);
    EXPECT_EQ(drawn.rest, c.reason);
    ASSERT_GE(drawn.status.size(), 3u) << err.err;
    EXPECT_EQ(drawn.status.front(), "Waiting for the device to play the tape (Ctrl-C cancels)");
    EXPECT_TRUE(Contains(drawn.status, c.first)) << err.err;
    EXPECT_EQ(drawn.summaries, std::vector<std::string>{c.summary}) << err.err;
    EXPECT_EQ(drawn.status.back(), c.summary);

    Split screen = SplitStatus(shared.err);
    size_t message = piped.out.rfind("\n\n") + 1;  // the result's, after what the read printed
    EXPECT_EQ(screen.rest, piped.out.substr(0, message) + c.reason + piped.out.substr(message))
        << "the header lines come after the waiting line is cleared, the reason after the read";
    EXPECT_FALSE(screen.overwritten) << shared.err;
    EXPECT_TRUE(shared.err.ends_with("\r" + c.summary + kErase + "\n")) << "the summary comes last";
}

const Bytes kPayload700 = Payload(700);
const std::string kFirstOf700 = "1 of 700 bytes received (0%), 0:00 elapsed, 0:24 left (Ctrl-C cancels)";

INSTANTIATE_TEST_SUITE_P(
    Streams, ProgressOfAReceive,
    testing::Values(
        ReceiveCase{"clean", Stream("rx", kPayload700, 0x4000), "rx", kFirstOf700,
                    "Received 700 bytes in 0:00, saved as rx"},
        ReceiveCase{"damaged",
                    Cat({Zeros(72), Sync, NameField("rx"), LengthField(700),
                         DataRecord(0, Bytes(kPayload700.begin(), kPayload700.begin() + 256)),
                         DataRecord(256, Bytes(kPayload700.begin() + 256, kPayload700.begin() + 512), 1),
                         DataRecord(512, Bytes(kPayload700.begin() + 512, kPayload700.end())),
                         EndRecord(0x4000), Zeros(72)}),
                    "", kFirstOf700, "Received 700 bytes in 0:00: Data checksum error, nothing saved"},
        ReceiveCase{"short", Cat({Zeros(72), Sync, NameField("rx"), LengthField(700),
                                  DataRecord(0, Bytes(kPayload700.begin(), kPayload700.begin() + 256)),
                                  EndRecord(0x4000), Zeros(72)}),
                    "", kFirstOf700,
                    "Received 256 bytes in 0:00: Reading header error, nothing saved",
                    "Stream damaged: records hold 256 of 700 bytes\n"},
        // The least there is: the first data byte is the last.
        ReceiveCase{"oneByte", Stream("rx", Payload(1), 0x4000), "rx",
                    "1 of 1 bytes received (100%), 0:00 elapsed, 0:00 left (Ctrl-C cancels)",
                    "Received 1 bytes in 0:00, saved as rx"},
        // More data than the length field says: no share of it to show.
        ReceiveCase{"beyondItsLength",
                    Cat({Zeros(72), Sync, NameField("rx"), LengthField(0),
                         DataRecord(0, Payload(10), 1), EndRecord(0x4000), Zeros(72)}),
                    "", "Bytes received: 1, 0:00 elapsed (Ctrl-C cancels)",
                    "Received 10 bytes in 0:00: Reading header error, nothing saved",
                    "Stream damaged: records hold 10 of 0 bytes\n"}),
    CaseName());

// The receive's clock counts the stream, not the wait: it starts again at
// the first byte after the leader. The device here waits a second and a
// quarter before it plays, and as long again between the leader and the
// rest of the stream; what follows comes at once.
TEST(ReceiveClock, StartsAtTheFirstByteAfterTheLeader)
{
    PtyDevice device;
    RunOptions options = OnLineIn(device, TempDir());
    options.terminal = Terminal::Err;
    Process process(Quorvane(), {"-d", device.path, "-r", "x"}, options);
    const Bytes stream = Stream("rx", Payload(1), 0);
    process.Pump(std::chrono::milliseconds(1250));
    process.Feed(AsString(Prefix(stream, 72)));
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while ((process.Unfed() > 0 || device.Unread() > 0) && std::chrono::steady_clock::now() < end)
        process.Pump(std::chrono::milliseconds(10));
    ASSERT_EQ(device.Unread(), 0) << "the leader read";
    process.Pump(std::chrono::milliseconds(1250));
    process.Feed(AsString(Bytes(stream.begin() + 72, stream.end())));
    RunResult r = process.Finish();

    ASSERT_EQ(r.status, 0) << r.err;
    Split drawn = SplitStatus(r.err);
    EXPECT_TRUE(Contains(drawn.status, "1 of 1 bytes received (100%), 0:00 elapsed, 0:00 left"))
        << r.err;
    EXPECT_EQ(drawn.summaries, std::vector<std::string>{"Received 1 bytes in 0:00, saved as rx"});
}

// The summary names the file the payload went to: the name the stream
// carries made safe, and numbered when a file has it already.
TEST(ReceiveSummary, NamesTheFileSavedTo)
{
    const struct {
        std::string name;  // the stream's
        std::string saved;
    } cases[] = {{"rx", "rx-1"}, {"a\x1b]0;x\x07", "a_]0;x_"}, {"../up.bin", "up-1.bin"}};
    for (const auto &c : cases) {
        std::string dir = TempDir();
        WriteFile(dir + "/rx", "taken");
        WriteFile(dir + "/up.bin", "taken");
        RunResult r = RunOnLine({"-r", "x"}, dir, Terminal::Err,
                                AsString(Stream(c.name, Payload(3), 0)));
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(SplitStatus(r.err).summaries,
                  std::vector<std::string>{"Received 3 bytes in 0:00, saved as " + c.saved})
            << c.saved;
        EXPECT_EQ(FilesIn(dir).count(c.saved), 1u) << c.saved;
    }
}

} // namespace
