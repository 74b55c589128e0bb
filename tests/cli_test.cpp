// quorvane's command line and run sequence, run as a process with a
// pseudo-terminal as the serial line.
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "process.h"
#include "pty_device.h"

namespace {

// Has to match, byte for byte, what usage in options.cpp writes once its %s is filled with
// quorvane, tabs included, so a change to either text needs the same change to the other.
const std::string kUsage =
    "\nusage: quorvane [OPTIONS] filename\nOptions:\n\t-a\t\t\tAutostart (default: 0000)"
    "\t-b\t\t\tBegin (default: 0000)\t-d dev\t\tSerial\t-r\t\t\tRead to file"
    "\t-w\t\t\tWrite from file  -v\t\t\tVerbose messages for debugging purposes\n";

// Joined: the arguments as the test's message shows them.
std::string Joined(const std::vector<std::string> &args)
{
    std::string shown;
    for (const auto &a : args)
        shown += a + " ";
    return shown;
}

TEST(CommandLine, RefusalsShowTheUsageBeforeTheBanner)
{
    // Each option must be an argument of its own, and a file name must be left after them. In -r
    // -d x, -d takes x as its value and no name remains; -ab joins two letters in one argument; -W
    // is not -w, since case counts.
    const std::vector<std::vector<std::string>> refused = {
        {"-w"},
        {"-r"},
        {"-v"},
        {"-a", "100"},
        {"-d", "/dev/null"},
        {"-a", "100", "-v"},
        {"-ab", "x"},
        {"-", "x"},
        {"--", "x"},
        {"-W", "x"},
        {"-x", "x"},
        {"-v", "-q", "x"},
        {"-v", "-abc", "x", "y"},
        {"-r", "-d", "x"},
    };
    for (const auto &args : refused) {
        RunResult r = RunProgram(Quorvane(), args);
        std::string shown = Joined(args);
        EXPECT_EQ(r.status, 1) << shown;
        // ParseCmdLineOptions runs before main prints its banner, so a refused command line leaves
        // standard output empty.
        EXPECT_EQ(r.out, "") << shown;
        EXPECT_EQ(r.err, kUsage) << shown;
    }
}

// With op still OP_NONE, main skips RequireDevice, OpenLine lets the absent device pass, and the
// default branch of RunOperation prints the hint and returns 0.
TEST(CommandLine, AcceptedFormsWithoutAnOperation)
{
    const std::vector<std::vector<std::string>> accepted = {
        {},
        {"file"},
        {"a", "-w", "b"},
        {"-a", "12345", "file"},
        {"-v", "-v", "file"},
        {"-a", "1", "-a", "2", "x", "-w"},
    };
    for (const auto &args : accepted) {
        RunResult r = RunProgram(Quorvane(), args);
        std::string shown = Joined(args);
        // The build line is expected only where -v comes first, so a new case with -v further
        // along needs this condition changed too.
        bool verbose = args.size() > 0 && args[0] == "-v";
        EXPECT_EQ(r.status, 0) << shown;
        EXPECT_EQ(r.err, "") << shown;
        EXPECT_EQ(r.out, std::string("quorvane v1\n") + (verbose ? "build: 1\n" : "") +
                             "Specify option: -w or -r\n")
            << shown;
    }
}

struct StopCase {
    std::vector<std::string> args;
    std::string out, err;
};

// Run in a directory holding "plain", an empty regular file that opens
// like a device but takes no line settings, and "f", a file to send.
TEST(CommandLine, RunsThatStopSayWhyWithStatusOne)
{
    const std::string noFile = "No such file or directory: No such file or directory\n";
    const std::string noDevice = "No serial device given: name it with -d.\n";
    // Standard output tells how far main got: a bad number stops inside the option parser, before
    // the banner, and the other cases stop after it. In -d -v x, -v is taken as the device path,
    // so no build line appears. The name of 80 letters is refused by GetFilename before OpenLine
    // runs, so the line settings that plain lacks never come into that case.
    const StopCase cases[] = {
        {{"-a", "zz", "file"}, "", "GetHex: some error occurred when parsing options.\n"},
        {{"-b", "-5", "file"}, "", "GetHex: some error occurred when parsing options.\n"},
        {{"-d", "-v", "x"}, "quorvane v1\n", noFile + "Serial port -v cannot be opened.\n"},
        {{"-w", "f"}, "quorvane v1\n", noDevice},
        {{"-r", "f"}, "quorvane v1\n", noDevice},
        {{"-d", "plain", "-w", std::string(80, 'f')}, "quorvane v1\n",
         "filename length exceeds 80 characters.\n"},
        {{"-d", "/dev/nonexistent", "x"}, "quorvane v1\n",
         noFile + "Serial port /dev/nonexistent cannot be opened.\n"},
        {{"-v", "-d", "plain", "x"}, "quorvane v1\nbuild: 1\nError getting termios attributes",
         "Inappropriate ioctl for device: Inappropriate ioctl for device\n"},
    };
    RunOptions run;
    run.cwd = TempDir();
    WriteFile(run.cwd + "/plain", "");
    WriteFile(run.cwd + "/f", "data");
    for (const auto &c : cases) {
        RunResult r = RunProgram(Quorvane(), c.args, run);
        std::string shown = Joined(c.args);
        EXPECT_EQ(r.status, 1) << shown;
        EXPECT_EQ(r.out, c.out) << shown;
        EXPECT_EQ(r.err, c.err) << shown;
    }
}

// DevicePath: a link of exactly length characters to the device, in a
// short-named directory of /tmp.
std::string DevicePath(const PtyDevice &device, size_t length)
{
    // The 12 characters and the terminator make 13 bytes, as many as the directory and its slash
    // take in the path, so a length of 19 leaves 6 letters for the link. The length must be above
    // 13, because the unsigned subtraction wraps below that. mkdtemp writes over the X's, hence an
    // array.
    char dir[] = "/tmp/qXXXXXX";
    EXPECT_NE(mkdtemp(dir), nullptr);
    std::string path = std::string(dir) + "/" + std::string(length - sizeof dir, 'd');
    EXPECT_EQ(symlink(device.path.c_str(), path.c_str()), 0);
    return path;
}

// RemoveDevicePath: the link and its directory.
void RemoveDevicePath(const std::string &path)
{
    // rmdir removes only an empty directory, so the link goes first.
    unlink(path.c_str());
    rmdir(path.substr(0, path.rfind('/')).c_str());
}

TEST(CommandLine, DevicePathOfNineteenCharactersIsTheLimit)
{
    PtyDevice device;
    std::string nineteen = DevicePath(device, 19);
    ASSERT_EQ(nineteen.size(), 19u);
    // No operation is needed to try the path: main opens the line whatever op is.
    RunResult ok = RunProgram(Quorvane(), {"-v", "-d", nineteen, "x"}, OnLine(device));
    EXPECT_EQ(ok.status, 0);
    EXPECT_EQ(ok.out, "quorvane v1\nbuild: 1\nBaud rate changed to 300\nSerial port opened\n"
                      "Specify option: -w or -r\n");

    std::string twenty = DevicePath(device, 20);
    RunResult refused = RunProgram(Quorvane(), {"-d", twenty, "x"}, OnLine(device));
    RemoveDevicePath(nineteen);
    RemoveDevicePath(twenty);
    EXPECT_EQ(refused.status, 1);
    // The path is refused by SetSerialDevice while the options are read, ahead of the banner.
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(refused.err,
              "Serial device path " + twenty + " is too long: at most 19 characters.\n");
}

TEST(RunSequence, LineIsGivenBackAsItWas)
{
    PtyDevice device;
    // The settings must differ from raw at 300 baud, or the comparison at the end would hold even
    // if quorvane restored nothing.
    termios before = ApplyDistinctiveSettings(device);
    RunResult r = RunProgram(Quorvane(), {"-d", device.path, "file"}, OnLine(device));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "quorvane v1\nSpecify option: -w or -r\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.line, "");
    EXPECT_TRUE(SameSettings(device.Settings(), before));
}

TEST(RunSequence, LineInUseIsLeftAlone)
{
    PtyDevice device;
    termios before = ApplyDistinctiveSettings(device);
    RunResult r;
    {
        // The holder keeps the line for the whole run and lets go at the closing brace, before the
        // settings are read back.
        LineHolder holder(device);
        r = RunProgram(Quorvane(), {"-d", device.path, "x"}, OnLine(device));
    }
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "quorvane v1\n");
    EXPECT_EQ(r.err, "Serial port " + device.path + " is in use by another program.\n");
    // A refused run must not leave the other program's line at quorvane's own speed and mode.
    EXPECT_TRUE(SameSettings(device.Settings(), before));
}

} // namespace
