// quorvane's command line and run sequence, run as a process with a
// pseudo-terminal as the serial line.
#include <gtest/gtest.h>
#include <grp.h>
#include <optional>
#include <pwd.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

#include "process.h"
#include "pty_device.h"

namespace {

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
        {"--help", "x"},
        {"-v", "--version"},
    };
    for (const auto &args : refused) {
        RunResult r = RunProgram(Quorvane(), args);
        std::string shown = Joined(args);
        EXPECT_EQ(r.status, 1) << shown;
        EXPECT_EQ(r.out, "") << shown;
        EXPECT_EQ(r.err, kUsage) << shown;
    }
}

TEST(CommandLine, HelpAndVersionAloneAnswerOnStandardOutput)
{
    RunResult help = RunProgram(Quorvane(), {"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.err, "");
    EXPECT_EQ(help.out.rfind("quorvane moves", 0), 0u) << "not after the banner";
    for (const char *line : {"usage: quorvane [OPTIONS] filename\n", "  -a hex ", "  -b hex ",
                             "  -d dev ", "  -r ", "  -w ", "  -v ", "Example: quorvane -d ",
                             "\nSee quorvane(1).\n"})
        EXPECT_NE(help.out.find(line), std::string::npos) << line;

    RunResult version = RunProgram(Quorvane(), {"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "quorvane 1.0\n");
    EXPECT_EQ(version.err, "");
}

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

// DevicePath: a link to the device named by exactly length characters,
// made in dir, the working directory of the runs that name it.
std::string DevicePath(const PtyDevice &device, const std::string &dir, size_t length)
{
    const std::string name(length, 'd');
    EXPECT_EQ(symlink(device.path.c_str(), (dir + "/" + name).c_str()), 0);
    return name;
}

TEST(CommandLine, DevicePathOfNineteenCharactersIsTheLimit)
{
    PtyDevice device;
    RunOptions run = OnLine(device);
    run.cwd = TempDir();
    std::string nineteen = DevicePath(device, run.cwd, 19);
    RunResult ok = RunProgram(Quorvane(), {"-v", "-d", nineteen, "x"}, run);
    EXPECT_EQ(ok.status, 0);
    EXPECT_EQ(ok.out, "quorvane v1\nbuild: 1\nBaud rate changed to 300\nSerial port opened\n"
                      "Specify option: -w or -r\n");

    std::string twenty = DevicePath(device, run.cwd, 20);
    RunResult refused = RunProgram(Quorvane(), {"-d", twenty, "x"}, run);
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(refused.err,
              "Serial device path " + twenty + " is too long: at most 19 characters.\n");
}

// Runner: a user the program runs as, and the command line that does it.
struct Runner {
    std::string user;
    std::string program;
    std::vector<std::string> prefix;  // arguments ahead of the program's own
};

// Unprivileged: nobody through setpriv when the tests run as root (who
// opens anything), the tester otherwise; nullopt when neither can be had.
std::optional<Runner> Unprivileged()
{
    if (geteuid() != 0) {
        const passwd *self = getpwuid(getuid());
        return self ? std::optional<Runner>({self->pw_name, Quorvane(), {}}) : std::nullopt;
    }
    const passwd *nobody = getpwnam("nobody");
    if (nobody == nullptr || access("/usr/bin/setpriv", X_OK) != 0)
        return std::nullopt;
    return Runner{"nobody", "/usr/bin/setpriv",
                  {"--reuid=" + std::to_string(nobody->pw_uid),
                   "--regid=" + std::to_string(nobody->pw_gid), "--clear-groups", "--",
                   Quorvane()}};
}

TEST(RunSequence, PermissionDeniedNamesTheGroupAndTheCommandThatJoinsIt)
{
    std::optional<Runner> runner = Unprivileged();
    if (!runner) {
        GTEST_SKIP() << "no unprivileged user: running as root without setpriv or a user nobody";
    }
    PtyDevice device;
    // Read and write for owner and group, as serial devices are; the
    // tester, who owns this one, is kept out with no rights at all.
    ASSERT_EQ(chmod(device.path.c_str(), geteuid() == 0 ? 0660 : 0), 0);
    struct stat status;
    ASSERT_EQ(stat(device.path.c_str(), &status), 0);
    const group *owner = getgrgid(status.st_gid);
    const std::string group = owner ? owner->gr_name : std::to_string(status.st_gid);

    std::vector<std::string> args = runner->prefix;
    for (const char *arg : {"-d", device.path.c_str(), "-r", "x"})
        args.push_back(arg);
    RunOptions run = OnLine(device);
    run.recordSleeps = false;
    RunResult r = RunProgram(runner->program, args, run);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "quorvane v1\n");
    EXPECT_EQ(r.err, "Permission denied: Permission denied\n"
                     "Serial port " + device.path + " cannot be opened.\n" +
                     device.path + " belongs to the group " + group +
                     ". To use it, add your user to that group:\n"
                     "    sudo usermod -aG " + group + " " + runner->user + "\n"
                     "then log out and in again: a new group counts from the next login.\n");
    EXPECT_FALSE(device.IsRaw300()) << "the line was never opened";
}

TEST(RunSequence, LineIsGivenBackAsItWas)
{
    PtyDevice device;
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
        LineHolder holder(device);
        r = RunProgram(Quorvane(), {"-d", device.path, "x"}, OnLine(device));
    }
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "quorvane v1\n");
    EXPECT_EQ(r.err, "Serial port " + device.path + " is in use by another program.\n");
    EXPECT_TRUE(SameSettings(device.Settings(), before));
}

} // namespace
