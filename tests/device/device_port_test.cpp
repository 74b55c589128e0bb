// quorvane-device on a real serial port, stood in for by two
// pseudo-terminals joined by socat: record and play through it, its lock,
// its settings given back, a port lost under the device.
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

#include "device_session.h"
#include "golden_stream.h"
#include "process.h"
#include "pty_device.h"
#include "tmux_session.h"

namespace {

using namespace std::chrono_literals;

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

} // namespace
