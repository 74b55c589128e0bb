// quorvane-device play and record on a terminal (a tmux pane): the status
// line of the stream under way, cleared at the end for a summary.
#include <chrono>
#include <gtest/gtest.h>
#include <regex>
#include <string>
#include <termios.h>
#include <vector>

#include "archive_images.h"
#include "device_session.h"
#include "golden_stream.h"
#include "process.h"
#include "tmux_session.h"

namespace {

using namespace std::chrono_literals;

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

} // namespace
