// quorvane-menu end to end in a real terminal (MenuSession: a tmux pane per
// test, the serial device played on a pseudo-terminal): C's play and D's record
// of a stream, and either cut short by Ctrl-C or a lost line.

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <set>
#include <string>
#include <sys/ioctl.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "case_name.h"
#include "golden_stream.h"
#include "menu_session.h"
#include "process.h"
#include "pty_device.h"
#include "tmux_session.h"

namespace {

// The suites, one fixture.
using MenuTapeWrite = MenuSession;
using MenuTapeRead = MenuSession;

// --- C: playing the buffer ------------------------------------------------

TEST_F(MenuTapeWrite, SendsTheFileReadWithRAndTheAutostartOfTheCommandLine)
{
    // A value past sixteen bits: the menu keeps the low ones, 0100.
    ASSERT_TRUE(StartOnLine({"-a", "10100", "x"}));
    auto [menu, device] = Session();
    const Bytes payload = Payload(600);  // three records, two pauses
    WriteFile(menu.WorkDir() + "/prog.bin", AsString(payload));
    ASSERT_TRUE(ReadIntoBuffer(menu, "prog.bin"));
    ASSERT_TRUE(Send(menu));
    std::string screen = menu.Screen();
    EXPECT_NE(screen.find("\nFilename: prog.bin Begin: 0000 Length: 0258 Autostart: 0100\n"
                          "\nPlay tape file\n..\n" + kAnyKey),
              std::string::npos)
        << screen;
    EXPECT_EQ(Hex(AsBytes(menu.Line())), Hex(Stream("prog.bin", payload, 0x0100)));
    // 776 bytes on the line, 25.9 s: the drain waits the rest, 9.9 s
    EXPECT_TRUE(PausedThenDrained(menu.Sleeps(), {8, 8}, 9.867));
    ASSERT_TRUE(GoOn(menu));
    EXPECT_TRUE(Quit(menu));
}

// Resizes of the window and a child's end during a record pause (held by
// the seam) each break into the wait, which goes on: no second pause is
// asked until the first is over, and the summary's time, the line's, is
// the whole time: with a pause cut short, the drain's wait grows instead.
TEST_F(MenuTapeWrite, ResizesDuringAPauseLeaveItWhole)
{
    const std::string hold = TempDir() + "/pause over";
    ASSERT_TRUE(Start({"x"}, true, true, {"QUORVANE_SLEEP_HOLD=" + hold}));
    auto [menu, device] = Session();
    WriteFile(menu.WorkDir() + "/prog.bin", AsString(Payload(700)));
    ASSERT_TRUE(ReadIntoBuffer(menu, "prog.bin"));
    menu.SendKey("C");
    ASSERT_TRUE(menu.WaitFor([&] { return menu.Sleeps().size() == 1; }, "the first pause"));
    for (int columns : {90, 70, 80}) {
        menu.Resize(columns, 24);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    menu.Signal(SIGCHLD);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(menu.Sleeps(), std::vector<double>({8})) << "the first pause went on";
    WriteFile(hold, "");
    ASSERT_TRUE(menu.WaitForText(kAnyKey));
    // 876 bytes on the line, 29.2 s, the two pauses whole among them
    EXPECT_TRUE(menu.WaitForText("Sent 700 bytes in 0:29")) << menu.Screen();
    EXPECT_TRUE(PausedThenDrained(menu.Sleeps(), {8, 8}, 13.2));
    EXPECT_EQ(Hex(AsBytes(menu.Line())), Hex(Stream("prog.bin", Payload(700), 0)));
    ASSERT_TRUE(GoOn(menu));
    EXPECT_TRUE(Quit(menu));
}

TEST_F(MenuTapeWrite, LengthZeroSendsNothing)
{
    ASSERT_TRUE(StartOnLine());
    auto [menu, device] = Session();
    ASSERT_TRUE(Send(menu));
    EXPECT_TRUE(ShowsLine(menu, "Length is 0000: nothing to send (set it with B or R)"));
    ASSERT_TRUE(GoOn(menu));
    EXPECT_EQ(menu.Line(), "");
    EXPECT_TRUE(menu.Sleeps().empty());
    EXPECT_TRUE(Quit(menu));
}

TEST_F(MenuTapeWrite, CAndDWithoutADeviceSayChooseF)
{
    for (const char *key : {"C", "D"}) {
        ASSERT_TRUE(Start());
        auto [menu, device] = Session();
        WriteFile(menu.WorkDir() + "/p", AsString(Payload(10)));
        ASSERT_TRUE(ReadIntoBuffer(menu, "p"));
        menu.SendKey(key);
        EXPECT_TRUE(ShowsLine(menu, kNoDevice)) << key;
        ASSERT_TRUE(GoOn(menu));
        EXPECT_EQ(menu.Line(), "") << key;
        EXPECT_TRUE(Quit(menu));
    }
}

// --- D: recording a stream ------------------------------------------------

TEST_F(MenuTapeRead, StoresAtBeginAndCSendsFromOffsetZero)
{
    ASSERT_TRUE(StartOnLine());
    auto [menu, device] = Session();
    Bytes before(0x100);
    for (size_t i = 0; i < before.size(); i++)
        before[i] = static_cast<uint8_t>(0xFF - i);
    WriteFile(menu.WorkDir() + "/base.bin", AsString(before));
    const Bytes received = Payload(300);
    ASSERT_TRUE(ReadIntoBuffer(menu, "base.bin"));
    ASSERT_TRUE(SetParams(menu, {"1", "0", "0", "Enter", "Enter", "Enter"}));
    ASSERT_TRUE(GoOn(menu));

    menu.SendKey("D");
    ASSERT_TRUE(menu.WaitForText("Play tape file"));
    menu.Feed(AsString(Stream("rx", received, 0x1234)));
    ASSERT_TRUE(menu.WaitForText(kAnyKey));
    EXPECT_NE(menu.Screen().find(Header("rx", 0x0100, 0x012C, 0x0100) + StreamAutostart(0x1234) +
                                 "\nSuccess\n" + kAnyKey),
              std::string::npos)
        << menu.Screen();
    EXPECT_EQ(menu.Line(), "") << "a read sends nothing";
    ASSERT_TRUE(GoOn(menu));

    ASSERT_TRUE(SetParams(menu, {"1", "0", "0", "Enter", "2", "2", "C", "Enter", "Enter"}));
    ASSERT_TRUE(GoOn(menu));
    ASSERT_TRUE(Send(menu));
    EXPECT_EQ(Hex(AsBytes(menu.Line())), Hex(Stream("base.bin", Cat({before, received}), 0x0100)));
    // 732 bytes on the line, 24.4 s: the drain waits the rest, 8.4 s
    EXPECT_TRUE(PausedThenDrained(menu.Sleeps(), {8, 8}, 8.4));
    ASSERT_TRUE(GoOn(menu));
    EXPECT_TRUE(QuitUnwritten(menu));
}

// An end record cut short by the next stream's leader reads as autostart
// 0000 with a good checksum: it is no end record, and gives nothing.
struct EndRecordCase {
    std::string what;
    Bytes end;           // the end record and what follows it
    uint16_t autostart;  // in the stream C then sends
    const char *result;
};

std::vector<EndRecordCase> EndRecordRows()
{
    const Bytes payload = Payload(20);
    const EndRecordCase cases[] = {
        {"Good", Cat({EndRecord(0x8000), Zeros(72)}), 0x8000, "\nSuccess\n"},
        {"BadChecksum",
         Cat({EndRecord(0x8000, 1), Zeros(72)}), 0x0100, "\nAstart checksum error\n"},
        {"CutByTheNextLeader",
         Cat({Prefix(EndRecord(0x8000), 1), Stream("next", payload, 0)}), 0x0100,
         "\nReading header error\n"},
    };
    return {std::begin(cases), std::end(cases)};
}

class MenuTapeReadEnd : public MenuTapeRead, public testing::WithParamInterface<EndRecordCase> {};

TEST_P(MenuTapeReadEnd, AGoodEndRecordGivesCItsAutostart)
{
    const EndRecordCase &c = GetParam();
    const Bytes payload = Payload(20);
    ASSERT_TRUE(StartOnLine({"-a", "100", "x"}));
    auto [menu, device] = Session();
    menu.SendKey("D");
    ASSERT_TRUE(menu.WaitForText("Play tape file"));
    menu.Feed(AsString(
        Cat({Zeros(72), Sync, NameField("rx"), LengthField(20), DataRecord(0, payload), c.end})));
    ASSERT_TRUE(menu.WaitForText(kAnyKey));
    EXPECT_NE(menu.Screen().find(c.result), std::string::npos) << menu.Screen();
    EXPECT_EQ(menu.Screen().find("Autostart in the stream") != std::string::npos,
              c.autostart == 0x8000)
        << menu.Screen();
    ASSERT_TRUE(GoOn(menu));
    ASSERT_TRUE(Send(menu));
    EXPECT_EQ(Hex(AsBytes(menu.Line())), Hex(Stream("", payload, c.autostart)));
    ASSERT_TRUE(GoOn(menu));
    EXPECT_TRUE(QuitUnwritten(menu));
}

INSTANTIATE_TEST_SUITE_P(Ends, MenuTapeReadEnd, testing::ValuesIn(EndRecordRows()),
                         CaseName());

// A stream whose payload runs past the buffer's end: what was dropped is
// told, and the result is the one quorvane -r gives the same stream
// (PastTheEndOfTheBuffer in the table of streams), never Success.
TEST_F(MenuTapeRead, APayloadPastTheBuffersEndIsNoSuccess)
{
    ASSERT_TRUE(StartOnLine());
    auto [menu, device] = Session();
    ASSERT_TRUE(SetParams(menu, {"F", "F", "0", "0", "Enter", "Enter", "Enter"}));
    ASSERT_TRUE(GoOn(menu));
    const Bytes payload = Payload(0x200);
    ASSERT_TRUE(Receive(menu, Stream("rx", payload, 0)));
    const std::string screen = menu.Screen();
    EXPECT_NE(screen.find("256 bytes did not fit in the buffer from FF00 and were dropped\n"
                          "\nReading header error\n"),
              std::string::npos)
        << screen;
    EXPECT_EQ(screen.find("Success"), std::string::npos) << screen;
    ASSERT_TRUE(GoOn(menu));
    EXPECT_EQ(Row(menu.Screen(), kMenuLines.size() + 1), "Received: rx Reading header error");
    EXPECT_TRUE(QuitUnwritten(menu));
}

// A D that ends with an error still leaves its payload and, from a good
// end record, its autostart, and its name and result under the menu; a D
// cut short by Ctrl-C leaves all of them as they were, though its end
// record was good and its length another: C then sends what the failed D
// left.
TEST_F(MenuTapeRead, AFailedDKeepsItsAutostartACancelledOneNothing)
{
    ASSERT_TRUE(StartOnLine({"-a", "100", "x"}));
    auto [menu, device] = Session();
    const Bytes payload = Payload(20);
    ASSERT_TRUE(Receive(menu, Cat({Zeros(72), Sync, NameField("one"), LengthField(20),
                                   DataRecord(0, payload, 1), EndRecord(0x8000), Zeros(72)})));
    EXPECT_NE(menu.Screen().find(StreamAutostart(0x8000) + "\nData checksum error\n"),
              std::string::npos)
        << menu.Screen();
    ASSERT_TRUE(GoOn(menu));
    const std::string status =
        StatusOf(device.path, "(none)", "Begin: 0000  Length: 0014  Autostart: 8000");
    const std::string received = "Received: one Data checksum error";
    EXPECT_EQ(Status(menu.Screen()), status);
    EXPECT_EQ(Row(menu.Screen(), kMenuLines.size() + 1), received);

    const Bytes two = Stream("two", Payload(64), 0x9000);
    ASSERT_EQ(two.size(), 225u);
    menu.SendKey("D");
    ASSERT_TRUE(menu.WaitForText("Play tape file"));
    menu.Feed(AsString(Prefix(two, 153)));  // all but the trailer
    // its autostart shown only once the trailer bears it out: the header
    // lines shown tell the bytes went out, in one write
    ASSERT_TRUE(menu.WaitFor(
        [&] { return menu.Screen().find("Length: 0040") != std::string::npos && device.Unread() == 0; },
        "the end record read"));
    menu.SendKey("C-c");
    ASSERT_TRUE(ShowsLine(menu, "Cancelled after 64 of 64 bytes received (153 stream bytes): the "
                                "line stays open, the buffer as it was"));
    ASSERT_TRUE(GoOn(menu));
    EXPECT_EQ(Status(menu.Screen()), status);
    EXPECT_EQ(Row(menu.Screen(), kMenuLines.size() + 1), received);

    ASSERT_TRUE(Send(menu));
    EXPECT_EQ(Hex(AsBytes(menu.Line())), Hex(Stream("", payload, 0x8000)));
    ASSERT_TRUE(GoOn(menu));
    EXPECT_TRUE(QuitUnwritten(menu));
}

// The stream comes at once and the pauses are taken out: the times are 0:00.
TEST_F(MenuTapeRead, TheStatusLineWaitsForTheDeviceAndASummaryEndsCAndD)
{
    ASSERT_TRUE(Start({}, true, true));
    auto [menu, device] = Session();
    const std::string waiting = "Waiting for the device to play the tape (Ctrl-C cancels)";

    menu.SendKey("D");
    ASSERT_TRUE(ShowsLine(menu, waiting));
    menu.Feed(AsString(Stream("rx", Payload(300), 0x1234)));
    ASSERT_TRUE(menu.WaitForText(kAnyKey));
    std::string screen = menu.Screen();
    EXPECT_NE(screen.find("Play tape file\n" + Header("rx", 0, 0x012C, 0) + StreamAutostart(0x1234) +
                          "\nSuccess\nReceived 300 bytes in 0:00, in the buffer from 0000\n" +
                          kAnyKey),
              std::string::npos)
        << screen;
    EXPECT_EQ(screen.find(waiting), std::string::npos) << screen;
    ASSERT_TRUE(GoOn(menu));

    ASSERT_TRUE(Send(menu));
    screen = menu.Screen();
    // 463 bytes on the line: 15.4 s
    EXPECT_NE(screen.find("Play tape file\n.\nSent 300 bytes in 0:15\n" + kAnyKey),
              std::string::npos)
        << screen;
    EXPECT_EQ(screen.find("Record "), std::string::npos) << screen;
    EXPECT_EQ(menu.Line(), AsString(Stream("", Payload(300), 0x1234)));
    ASSERT_TRUE(GoOn(menu));
    EXPECT_TRUE(QuitUnwritten(menu));
}

// --- C and D cut short: Ctrl-C and a lost line ------------------------------

struct CutCase {
    const char *what;  // the row's name
    const char *key;   // C or D
    size_t fed;        // bytes of a stream played to D before the cut
    bool hangup;       // the device goes; otherwise Ctrl-C
    std::string says;
};

class MenuTransferEnd : public MenuSession, public testing::WithParamInterface<CutCase> {};

const std::string kStays = ": the line stays open";
const std::string kAsItWas = ", the buffer as it was";
const CutCase kCuts[] = {
    {"CtrlCWhileDWaits", "D", 0, false, "Cancelled after 0 bytes received" + kStays + kAsItWas},
    // the header's 79 bytes, the record's head of 4 and 117 of its data
    {"CtrlCMidStream", "D", 200, false,
     "Cancelled after 117 of 300 bytes received (200 stream bytes)" + kStays + kAsItWas},
    // the stop held back by the seam to the end of the first pause, 8 s
    // shortened: 240 bytes at 30 a second, 89 of them before the data
    {"CtrlCDuringC", "C", 0, false,
     "Stopped after 0 of 2 records (151 of 300 bytes) sent: the device holds an unfinished "
     "load; the line stays open"},
    {"LineLostUnderD", "D", 200, true,
     "Line lost after 117 of 300 bytes received (200 stream bytes) (hung up): the device is "
     "closed" + kAsItWas},
    {"LineLostUnderC", "C", 0, true,
     "Line lost after 0 of 2 records (151 of 300 bytes) sent (hung up): the device is closed"},
};

// A transfer cut short by Ctrl-C or by the loss of the line ends alone:
// one line says how far it came, and the menu comes back with the buffer,
// Length and Autostart as they were. After a Ctrl-C the line stays open
// and C sends the buffer as it was; a lost line is closed, and once F has
// opened another, C sends the same there. The record pause is a quarter
// of its length, and the cut of a send waits for its first record to be
// out, so that it lands in the first pause, after 345 bytes (leader, sync,
// name, length, a record without its sum).
TEST_P(MenuTransferEnd, CtrlCOrALostLineEndsTheTransferNotTheSession)
{
    const CutCase &c = GetParam();
    const Bytes base = Payload(300);
    const Bytes other(300, 0xA5);
    ASSERT_TRUE(Start({"-a", "100", "-d", kLine, "x"}, false, false, {"QUORVANE_SLEEP_SCALE=0.25"}));
    auto [menu, device] = Session();
    WriteFile(menu.WorkDir() + "/base.bin", AsString(base));
    ASSERT_TRUE(ReadIntoBuffer(menu, "base.bin"));
    const std::string status =
        StatusOf(device.path, "base.bin", "Begin: 0000  Length: 012C  Autostart: 0100");
    ASSERT_TRUE(menu.WaitForScreen([&](const std::string &screen) { return Status(screen) == status; },
                                   "the status after R"));

    menu.SendKey(c.key);
    ASSERT_TRUE(menu.WaitForText("Play tape file"));
    if (c.fed > 0) {
        Bytes stream = Stream("rx", other, 0x8000);
        menu.Feed(AsString(Bytes(stream.begin(), stream.begin() + c.fed)));
        ASSERT_TRUE(menu.WaitFor(
            [&] { return menu.Screen().find(Header("rx", 0, 300, 0x0100)) != std::string::npos &&
                         device.Unread() == 0; },
            "the bytes fed read"));
    }
    if (std::string(c.key) == "C") {  // the first record is out: the send is in its pause
        ASSERT_TRUE(menu.WaitFor([&] { return menu.Line().size() >= 345 && !menu.Sleeps().empty(); },
                                 "345 bytes sent and the pause begun"));
    }
    if (c.hangup)
        device.Hangup();
    else
        menu.SendKey("C-c");
    ASSERT_TRUE(ShowsLine(menu, c.says));
    ASSERT_TRUE(GoOn(menu));
    EXPECT_EQ(Status(menu.Screen()),
              c.hangup ? StatusOf("no device", "base.bin", "Begin: 0000  Length: 012C  Autostart: 0100")
                       : status);

    PtyDevice again;
    PtyDevice &line = c.hangup ? again : device;
    if (c.hangup) {
        ASSERT_TRUE(OpenDevice(menu, again));
    }
    size_t before = menu.Line().size();
    ASSERT_TRUE(Send(menu));
    std::string sent = c.hangup ? again.ReadAvailable() : menu.Line().substr(before);
    EXPECT_EQ(Hex(AsBytes(sent)), Hex(Stream("base.bin", base, 0x0100)));
    EXPECT_TRUE(line.IsRaw300());
    ASSERT_TRUE(GoOn(menu));
    EXPECT_TRUE(Quit(menu));
    EXPECT_EQ(menu.Err(), "");
}

INSTANTIATE_TEST_SUITE_P(Cuts, MenuTransferEnd, testing::ValuesIn(kCuts), CaseName());

// Ctrl-C during C drops what the send had queued on the line, and what
// the device had sent meanwhile: nothing of the cancelled stream goes out
// after it, and nothing of it waits for the next D. A pseudo-terminal
// hands each byte written to its far end at once, so the drop of the
// queue out is seen in the call seam's log, after the last write; the
// queue in is seen as it is. The session is not given the device, so that
// the test alone reads the line; the send's first pause lasts until the
// Ctrl-C.
TEST(MenuTransferCancel, NothingStaysQueuedOnTheLine)
{
    PtyDevice device;
    std::string dir = TempDir();
    TmuxOptions options;
    options.env = {"QUORVANE_SLEEP_HOLD=" + dir + "/never", "QUORVANE_CALL_LOG=" + dir + "/calls"};
    TmuxSession menu(kMenu, {"-d", device.path, "x"}, options);
    ASSERT_TRUE(MenuShown(menu));
    WriteFile(menu.WorkDir() + "/base.bin", AsString(Payload(300)));
    ASSERT_TRUE(ReadIntoBuffer(menu, "base.bin"));
    ASSERT_TRUE(MenuShown(menu));

    menu.SendKey("C");
    std::string sent;
    ASSERT_TRUE(menu.WaitFor([&] { return (sent += device.ReadAvailable()).size() == 345; },
                             "the first record sent"));
    // the Ctrl-C comes in the pause, which it ends, not before it
    ASSERT_TRUE(menu.WaitFor([&] { return menu.Sleeps() == std::vector<double>{8}; }, "the pause"));
    ASSERT_EQ(write(device.master, "\x55\x00", 2), 2);
    ASSERT_TRUE(menu.WaitFor([&] { return device.Unread() == 2; }, "the device's bytes queued"));
    menu.SendKey("C-c");
    // held at once in the pause: the line has carried a few bytes of the leader
    ASSERT_TRUE(ShowsLine(menu, "Stopped after 0 of 2 records (0 of 300 bytes) sent: the device "
                                "holds an unfinished load; the line stays open"));
    EXPECT_EQ(device.Unread(), 0) << "bytes from the device left for the next D";
    std::vector<LoggedCall> calls = CallLog(dir + "/calls");
    auto lastWrite = std::find_if(calls.rbegin(), calls.rend(),
                                  [](const LoggedCall &call) { return call.call == "write"; });
    ASSERT_NE(lastWrite, calls.rend());
    std::set<std::string> dropped;
    for (auto call = calls.rbegin(); call != lastWrite; call++)
        if (call->fd == lastWrite->fd && call->call.starts_with("tcflush:"))
            dropped.insert(call->call == "tcflush:both" ? "in out" : call->call.substr(8));
    EXPECT_TRUE(dropped.count("in out") || (dropped.count("in") && dropped.count("out")))
        << "the line's queues are not both dropped after the cancel";
    EXPECT_EQ(device.ReadAvailable(), "") << "nothing goes out after the cancel";
    ASSERT_TRUE(GoOn(menu));
    EXPECT_TRUE(Quit(menu));
}

} // namespace
