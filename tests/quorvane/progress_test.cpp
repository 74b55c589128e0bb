// quorvane's status line of a transfer, the program run as a process on a
// pseudo-terminal as the line: drawn on standard error when it is a
// terminal, not a byte of it otherwise, and standard output the same byte
// for byte either way; on a terminal that both share, nothing the program
// prints lands on a status line.
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "golden_stream.h"
#include "process.h"
#include "pty_device.h"

namespace {

const std::string kErase = "\x1b[K";

// Terminal output split into the status lines drawn and everything else.
struct Split {
    std::vector<std::string> status;  // the text of each draw, "" for a clear
    std::string rest;                 // what is left once they are taken out
    bool overwritten = false;         // other output followed a draw on its line
};

// SplitStatus: takes out every "\r<text>\x1b[K"; after a draw with text
// the next output must be the "\r" of a redraw or a clear.
Split SplitStatus(const std::string &terminal)
{
    Split split;
    bool shown = false;
    for (size_t at = 0; at < terminal.size();) {
        size_t end = terminal[at] == '\r' ? terminal.find(kErase, at) : std::string::npos;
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
// outputs going where terminal says.
RunResult RunOnLine(const std::vector<std::string> &args, const std::string &dir, Terminal terminal,
              const std::string &bytes = "")
{
    PtyDevice device;
    std::vector<std::string> all = {"-d", device.path};
    all.insert(all.end(), args.begin(), args.end());
    RunOptions options = OnLine(device);
    options.cwd = dir;
    options.terminal = terminal;
    Process process(Quorvane(), all, options);
    process.Feed(bytes);
    return process.Finish();
}

struct SendCase {
    size_t length;
    std::string first;  // the status line once the first record has gone out
    std::string last;   // and once the last one has
};

void PrintTo(const SendCase &c, std::ostream *os)
{
    *os << c.length << " bytes";
}

class ProgressOfASend : public testing::TestWithParam<SendCase> {};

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
    ASSERT_GE(drawn.status.size(), 3u) << err.err;
    EXPECT_EQ(drawn.status.front().rfind(c.first, 0), 0u) << drawn.status.front();
    EXPECT_TRUE(Contains(drawn.status, c.last)) << err.err;
    EXPECT_TRUE(Contains(drawn.status, "Waiting for the line to drain: " +
                                           std::to_string(c.length) + " bytes sent"))
        << err.err;
    EXPECT_EQ(drawn.status.back(), "") << "the line is cleared at the end";

    EXPECT_EQ(shared.status, 0);
    Split screen = SplitStatus(shared.err);
    EXPECT_EQ(screen.rest, piped.out) << "the marks are held until the status line is cleared";
    EXPECT_FALSE(screen.overwritten) << shared.err;
}

INSTANTIATE_TEST_SUITE_P(
    Lengths, ProgressOfASend,
    testing::Values(
        SendCase{2, "Record 1 of 1: 2 of 2 bytes sent (100%), 0:00 elapsed, 0:00 left",
                 "Record 1 of 1:"},
        SendCase{700, "Record 1 of 3: 256 of 700 bytes sent (36%), 0:00 elapsed, 0:15 left",
                 "Record 3 of 3: 700 of 700 bytes sent (100%), "},
        SendCase{65535, "Record 1 of 256: 256 of 65535 bytes sent (0%), 0:00 elapsed, 36:16 left",
                 "Record 256 of 256: 65535 of 65535 bytes sent (100%), "}));

TEST(ProgressOfAReceive, WaitsThenCountsOnATerminalOnly)
{
    const Bytes payload = Payload(700);
    const std::string stream = AsString(Stream("rx", payload, 0x4000));
    const std::vector<std::string> args = {"-r", "x"};
    std::string dirs[3] = {TempDir(), TempDir(), TempDir()};
    RunResult piped = RunOnLine(args, dirs[0], Terminal::None, stream);
    RunResult err = RunOnLine(args, dirs[1], Terminal::Err, stream);
    RunResult shared = RunOnLine(args, dirs[2], Terminal::OutAndErr, stream);

    ASSERT_EQ(piped.status, 0) << piped.err;
    EXPECT_EQ(piped.err, "");
    EXPECT_EQ(err.out, piped.out);
    for (const auto &dir : dirs)
        EXPECT_EQ(ReadFile(dir + "/rx"), AsString(payload)) << dir;
    Split drawn = SplitStatus(err.err);
    EXPECT_EQ(drawn.rest, "");
    ASSERT_GE(drawn.status.size(), 3u) << err.err;
    EXPECT_EQ(drawn.status.front(), "Waiting for the device to play the tape (Ctrl-C cancels)");
    EXPECT_TRUE(Contains(drawn.status, "Bytes received: 1, "))
        << err.err;
    EXPECT_EQ(drawn.status.back(), "");

    Split screen = SplitStatus(shared.err);
    EXPECT_EQ(screen.rest, piped.out) << "the header lines come after the waiting line is cleared";
    EXPECT_FALSE(screen.overwritten) << shared.err;
}

} // namespace
