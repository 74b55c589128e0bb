// quorvane-device play end to end: the device plays a stream on its own
// pseudo-terminal to the host on the line it names, quorvane or the test,
// at 300 baud or a pace, and waits for the host without spinning.
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <termios.h>
#include <unistd.h>
#include <vector>

#include "case_name.h"
#include "device_session.h"
#include "golden_stream.h"
#include "process.h"

namespace {

using namespace std::chrono_literals;

// Nothing goes out until the host holds the line raw at 300 baud; then
// the stream built from the file, byte for byte, and the device ends.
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

} // namespace
