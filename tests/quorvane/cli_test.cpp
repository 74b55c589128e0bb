// quorvane's command line and run sequence, run as a process with a
// pseudo-terminal as the serial line.
#include <gtest/gtest.h>
#include <grp.h>
#include <optional>
#include <pwd.h>
#include <sstream>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>
#include <vector>

#include "case_name.h"
#include "golden_stream.h"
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

// Each refusal names the argument and says what is wrong with it in one
// line, then the usage, before the banner.
TEST(CommandLine, RefusalsSayWhyThenShowTheUsageBeforeTheBanner)
{
    const std::string last = ": the last argument is the file name";
    const std::string oneLetter = ": each option is one letter, an argument of its own";
    struct Case {
        std::vector<std::string> args;
        std::string why;
    };
    const Case cases[] = {
        {{"-w"}, "-w needs a file name after it" + last},
        {{"-r"}, "-r needs a file name after it" + last},
        {{"-v"}, "-v needs a file name after it" + last},
        {{"-d", "/dev/ttyUSB0", "-r"}, "-r needs a file name after it" + last},
        {{"-a", "100", "-v"}, "-v needs a file name after it" + last},
        {{"-a", "100"}, "-a needs a value and a file name after it" + last},
        {{"-d", "/dev/null"}, "-d needs a value and a file name after it" + last},
        {{"-r", "-d", "x"}, "-d needs a value and a file name after it" + last},
        {{"-d", "/dev/null", "--list"}, "--list must be the only argument"},
        {{"-x"}, "unknown option -x"},
        {{"-h"}, "unknown option -h"},
        {{"-x", "x"}, "unknown option -x"},
        {{"-W", "x"}, "unknown option -W"},
        {{"-", "x"}, "unknown option -"},
        {{"--", "x"}, "unknown option --"},
        {{"-v", "-q", "x"}, "unknown option -q"},
        {{"-ab", "x"}, "unknown option -ab" + oneLetter},
        {{"-wd", "/dev/ttyUSB0", "f"}, "unknown option -wd" + oneLetter},
        {{"-v", "-abc", "x", "y"}, "unknown option -abc" + oneLetter},
        {{"--bogus", "x"}, "unknown option --bogus"},
        {{"--help", "x"}, "--help must be the only argument"},
        {{"-v", "--version"}, "--version must be the only argument"},
        {{"--list", "x"}, "--list must be the only argument"},
    };
    for (const auto &c : cases) {
        RunResult r = RunProgram(Quorvane(), c.args);
        std::string shown = Joined(c.args);
        EXPECT_EQ(r.status, 1) << shown;
        EXPECT_EQ(r.out, "") << shown;
        EXPECT_EQ(r.err, "quorvane: " + c.why + "\n" + kUsage) << shown;
    }
}

// Arguments between the options and the file name: refused before the
// banner, the first of them named, the line neither opened nor touched.
TEST(CommandLine, ArgumentsLeftOverAreRefusedByName)
{
    PtyDevice device;
    const termios before = ApplyDistinctiveSettings(device);
    const std::string line = device.path;
    struct Case {
        std::vector<std::string> args;
        std::string first;  // the argument named
    };
    const Case cases[] = {
        {{"-d", line, "-w", "guess.bas", "-a", "8000"}, "guess.bas"},
        {{"-w", "guess.bas", "-d", line}, "guess.bas"},
        {{"-d", line, "-w", "a", "b", "c"}, "a"},
        {{"a", "-w", "b"}, "a"},
        {{"-a", "1", "-a", "2", "x", "-w"}, "x"},
        {{"x", "y"}, "x"},
        {{"-r", "", "x"}, ""},
    };
    for (const auto &c : cases) {
        RunResult r = RunProgram(Quorvane(), c.args, OnLine(device));
        std::string shown = Joined(c.args);
        EXPECT_EQ(r.status, 1) << shown;
        EXPECT_EQ(r.out, "") << shown;
        EXPECT_EQ(r.err, "Argument \"" + c.first + "\" is neither an option nor the file name: "
                         "options come first, the file name last.\n" + kUsage)
            << shown;
        EXPECT_EQ(r.line, "") << shown;
        EXPECT_TRUE(SameSettings(device.Settings(), before)) << shown;
    }
}

TEST(CommandLine, HelpAndVersionAloneAnswerOnStandardOutput)
{
    RunResult help = RunProgram(Quorvane(), {"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.err, "");
    EXPECT_EQ(help.out.rfind("quorvane moves", 0), 0u) << "not after the banner";
    for (const char *line : {"usage: quorvane [OPTIONS] filename\n", "  -a hex ", "  -b hex ",
                             "  -d dev ", "  -r ", "  -w ", "  -v ", "  --list ",
                             "Example: quorvane -d ",
                             "\nSee quorvane(1).\n"})
        EXPECT_NE(help.out.find(line), std::string::npos) << line;

    RunResult version = RunProgram(Quorvane(), {"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "quorvane 1.0\n");
    EXPECT_EQ(version.err, "");
}

// --list alone, on this machine's own /dev and /sys: a port a line, its
// path first, or the line that says there is none; nothing opened.
TEST(CommandLine, ListAloneNamesThePortsOfThisMachine)
{
    RunResult r = RunProgram(Quorvane(), {"--list"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    ASSERT_TRUE(r.out.ends_with("\n")) << r.out;
    if (r.out != "No serial ports found.\n") {
        std::istringstream lines(r.out);
        for (std::string line; std::getline(lines, line);)
            EXPECT_EQ(line.rfind("/dev/", 0), 0u) << line;
    }
}

TEST(CommandLine, AcceptedFormsWithoutAnOperation)
{
    const std::vector<std::vector<std::string>> accepted = {
        {},
        {"file"},
        {"-a", "12345", "file"},
        {"-v", "-v", "file"},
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

// Run in a directory holding "plain", an empty regular file, which is no
// serial device, and "f", a file to send. A path is shown escaped.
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
        {{"-v", "-d", "plain", "x"}, "quorvane v1\nbuild: 1\n", "plain is not a serial device.\n"},
        {{"-d", "/dev/null", "-r", "x"}, "quorvane v1\n", "/dev/null is not a serial device.\n"},
        {{"-d", "bad\x1b[2J", "x"}, "quorvane v1\n",
         noFile + "Serial port bad\\x1b[2J cannot be opened.\n"},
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

struct ShownCase {
    std::vector<std::string> args;  // "@" stands for the device's path
    std::string typed;              // standard input
    std::string shown;              // what out or err holds, escaped
    bool terminal = false;          // standard error on a terminal, for the summary line
};

// Every path the user gave is shown escaped, as a name from the line is:
// no control byte of it reaches the terminal raw.
TEST(CommandLine, PathsTheUserGaveAreShownEscaped)
{
    const ShownCase cases[] = {
        {{"-d", "@", "-w", "m\x1b"}, "",
         "Input file m\\x1b cannot be opened. Enter new filename: "},
        {{"-d", "@", "-w", "e\x1b"}, "",
         "File e\\x1b cannot be sent: it must hold 1 to 65535 bytes."},
        {{"-d", "@", "-w", "d\x07"}, "", "File d\\x07 cannot be read."},
        {{"-d", "@", "-w", "p\x1b[2J"}, "", "Filename: p\\x1b[2J Begin: 0000 Length: 0003"},
        {{"-d", "@", "-r", "x"}, "n\x1b/x\n", "Output file n\\x1b/x cannot be opened."},
        {{"-d", "@", "-r", "x"}, "t\x1bu\n", ", saved as t\\x1bu", true},
        {{"-d", "/dev/ttyUSB\x1b[2J\x1b[2J\x1b", "x"}, "",
         "Serial device path /dev/ttyUSB\\x1b[2J\\x1b[2J\\x1b is too long"},
        {{"-d", "@", "a\x1b", "f"}, "",
         "Argument \"a\\x1b\" is neither an option nor the file name"},
        {{"-q\x1b", "x"}, "", "quorvane: unknown option -q\\x1b"},
    };
    for (const ShownCase &c : cases) {
        PtyDevice device;
        RunOptions run = OnLineIn(device, TempDir(), c.typed);
        run.terminal = c.terminal ? Terminal::Err : Terminal::None;
        WriteFile(run.cwd + "/e\x1b", "");
        ASSERT_EQ(mkdir((run.cwd + "/d\x07").c_str(), 0755), 0);
        WriteFile(run.cwd + "/p\x1b[2J", "abc");
        std::vector<std::string> args = c.args;
        for (auto &arg : args)
            if (arg == "@")
                arg = device.path;
        Process process(Quorvane(), args, run);
        process.Feed(AsString(Stream("", Payload(3), 0)));  // an empty name: the prompt's
        RunResult r = process.Finish();
        std::string all = r.out + r.err, shown = Joined(c.args);
        EXPECT_NE(all.find(c.shown), std::string::npos) << shown << all;
        if (c.terminal) {  // the status line's own control sequences are there
            EXPECT_EQ(all.find("t\x1bu"), std::string::npos) << shown;
        } else {
            EXPECT_EQ(all.find_first_of("\x1b\x07"), std::string::npos) << shown;
        }
    }
}

// DevicePath: a link to target named by exactly length characters of
// letter, made in dir, the working directory of the runs that name it.
std::string DevicePath(const std::string &target, const std::string &dir, size_t length,
                       char letter = 'd')
{
    const std::string name(length, letter);
    EXPECT_EQ(symlink(target.c_str(), (dir + "/" + name).c_str()), 0);
    return name;
}

// A path of up to 19 characters is used as given; a longer one, such as
// a stable name under /dev/serial/by-id, is used through the path it
// resolves to, said in one line, and never cut short: the 19 characters
// at its start name another device, which hears nothing.
TEST(CommandLine, ALongDevicePathIsUsedThroughThePathItResolvesTo)
{
    PtyDevice device, other;
    RunOptions run = OnLineIn(device, TempDir());
    WriteFile(run.cwd + "/f", "data");
    std::string nineteen = DevicePath(device.path, run.cwd, 19);
    RunResult asGiven = RunProgram(Quorvane(), {"-v", "-d", nineteen, "x"}, run);
    EXPECT_EQ(asGiven.status, 0);
    EXPECT_EQ(asGiven.out, "quorvane v1\nbuild: 1\nBaud rate changed to 300\n"
                           "Serial port opened\nSpecify option: -w or -r\n");

    ASSERT_EQ(unlink((run.cwd + "/" + nineteen).c_str()), 0);
    DevicePath(other.path, run.cwd, 19);
    const std::string twenty = DevicePath(device.path, run.cwd, 20);
    const std::string byId = run.cwd + "/" + DevicePath(device.path, run.cwd, 60, 'i');
    for (const std::string &path : {twenty, byId}) {
        RunResult sent = RunProgram(Quorvane(), {"-d", path, "-w", "f"}, run);
        EXPECT_EQ(sent.status, 0) << path;
        EXPECT_EQ(sent.out.rfind("using " + device.path + " for " + path + "\nquorvane v1\n", 0),
                  0u)
            << sent.out;
        EXPECT_EQ(sent.err, "") << path;
        EXPECT_EQ(Hex(AsBytes(sent.line)), Hex(Stream("f", AsBytes("data"), 0))) << path;
        EXPECT_EQ(other.ReadAvailable(), "") << path;
    }
}

// A long path that resolves to no device, or to a path that is too long
// as well, is refused before the banner, and nothing is opened.
TEST(CommandLine, ALongDevicePathThatStaysTooLongIsRefused)
{
    const std::string dir = TempDir();
    const std::string file = dir + "/a-plain-file-of-a-long-name";
    WriteFile(file, "");
    const std::string link = dir + "/" + DevicePath(file, dir, 25, 'l');
    const std::string missing = dir + "/no-such-device-here";
    const std::string tooLong = " is too long: at most 19 characters";
    struct Case {
        std::string path, err;
    };
    const Case cases[] = {
        {file, "Serial device path " + file + tooLong + ".\n"},
        {link, "Serial device path " + link + tooLong + ", as is " + file +
                   ", the path it resolves to.\n"},
        {missing, "Serial device path " + missing + tooLong +
                      ", and it cannot be resolved: No such file or directory.\n"},
    };
    for (const auto &c : cases) {
        RunResult r = RunProgram(Quorvane(), {"-d", c.path, "x"});
        EXPECT_EQ(r.status, 1) << c.path;
        EXPECT_EQ(r.out, "") << c.path;
        EXPECT_EQ(r.err, c.err) << c.path;
    }
}

// OwnerOf, GroupOf: the names ls -l shows for a file's owner and group.
std::string OwnerOf(const struct stat &status)
{
    const passwd *owner = getpwuid(status.st_uid);
    return owner ? owner->pw_name : std::to_string(status.st_uid);
}

std::string GroupOf(const struct stat &status)
{
    const group *owner = getgrgid(status.st_gid);
    return owner ? owner->gr_name : std::to_string(status.st_gid);
}

struct DeniedCase {
    mode_t mode;
    std::optional<gid_t> group;  // the device's group, where the test may set it
    std::string shown;           // the mode as ls -l shows it
    std::string who;             // who may open it; empty: its group may
    std::string why = "joining its group would not help";
    std::string groupName = "";  // the name the system gives every group, if any
    std::string groupShown = ""; // the same, as the hint shows it
};

// ForeignGroup: why the hint does not join group, which may open the device.
std::string ForeignGroup(const std::string &group)
{
    return group + " is no group made for serial ports: joining it would give far more than "
                   "the port";
}

// A device the user may not open: the hint joins its group only where the
// group may read and write it and is one made for serial ports, never tty
// (which writes to other users' terminals), root's or one such as disk,
// which opens far more than a port. Names are shown escaped.
TEST(RunSequence, PermissionDeniedSaysWhoMayOpenTheDeviceAndHow)
{
    std::optional<Runner> runner = Unprivileged(Quorvane());
    if (!runner) {
        GTEST_SKIP() << "no unprivileged user: running as root without setpriv or a user nobody";
    }
    std::vector<DeniedCase> cases;
    if (geteuid() == 0) {
        // The device as root owns it; nobody is in none of its groups.
        for (const char *serial : {"dialout", "uucp"})
            if (const group *g = getgrnam(serial))
                cases.push_back({0660, g->gr_gid, "crw-rw----", ""});
        if (const group *tty = getgrnam("tty"))
            cases.push_back({0660, tty->gr_gid, "crw-rw----", "its owner root and the group tty",
                             ForeignGroup("tty")});
        // A serial group that may only read it, or only write it, cannot open it.
        if (const group *dialout = getgrnam("dialout")) {
            cases.push_back({0640, dialout->gr_gid, "crw-r-----", "its owner root"});
            cases.push_back({0620, dialout->gr_gid, "crw--w----", "its owner root"});
        }
        if (const group *disk = getgrnam("disk"))
            cases.push_back({0660, disk->gr_gid, "crw-rw----",
                             "its owner root and the group disk", ForeignGroup("disk")});
        cases.push_back({0600, 0, "crw-------", "its owner root"});
        cases.push_back({0660, 0, "crw-rw----", "its owner root and the group root",
                         ForeignGroup("root")});
        // A group whose name steers the terminal, shown escaped wherever it is named.
        const std::string evil = "evil\x1b]0;PWNED\x07\x1b[2J";
        const std::string evilShown = "evil\\x1b]0;PWNED\\x07\\x1b[2J";
        cases.push_back({0660, 0, "crw-rw----", "its owner root and the group " + evilShown,
                         ForeignGroup(evilShown), evil, evilShown});
        cases.push_back({0600, 0, "crw-------", "its owner root",
                         "joining its group would not help", evil, evilShown});
        // The setuid, setgid and sticky bits as ls -l shows them, over an
        // execute bit or none.
        cases.push_back({07600, 0, "crwS--S--T", "its owner root"});
        cases.push_back({07711, 0, "crws--s--t", "its owner root"});
    } else {
        // The tester owns the device and is kept out with no rights at all.
        cases.push_back({0, std::nullopt, "c---------", "root"});
        cases.push_back({0040, std::nullopt, "c---r-----", "root"});
    }
    for (const DeniedCase &c : cases) {
        PtyDevice device;
        if (c.group) {
            ASSERT_EQ(chown(device.path.c_str(), 0, *c.group), 0);
        }
        ASSERT_EQ(chmod(device.path.c_str(), c.mode), 0);
        struct stat status;
        ASSERT_EQ(stat(device.path.c_str(), &status), 0);
        const std::string owner = OwnerOf(status);
        const std::string group = c.groupShown.empty() ? GroupOf(status) : c.groupShown;

        std::vector<std::string> args = runner->prefix;
        for (const char *arg : {"-d", device.path.c_str(), "-r", "x"})
            args.push_back(arg);
        RunOptions run = OnLine(device);
        run.recordSleeps = false;
        if (!c.groupName.empty())
            run.env = {"QUORVANE_GROUP_NAME=" + c.groupName};
        RunResult r = RunProgram(runner->program, args, run);
        const std::string hint =
            c.who.empty()
                ? device.path + " belongs to the group " + group +
                      ". To use it, add your user to that group:\n"
                      "    sudo usermod -aG " + group + " " + runner->user + "\n"
                      "then log out and in again: a new group counts from the next login.\n"
                : device.path + " is " + c.shown + " " + owner + " " + group +
                      " (as ls -l shows it): only " + c.who + " may open it, and " + c.why +
                      ".\n"
                      "To use it, have a udev rule give it a group with read and write access "
                      "(such as dialout) and join that group, or work from the owner's account.\n";
        EXPECT_EQ(r.status, 1) << c.shown << " " << group;
        EXPECT_EQ(r.out, "quorvane v1\n");
        EXPECT_EQ(r.err, "Permission denied: Permission denied\n"
                         "Serial port " + device.path + " cannot be opened.\n" + hint);
        EXPECT_FALSE(device.IsRaw300()) << "the line was never opened";
    }
}

// Accountless: how the program is run as a user that no account names,
// and the device that keeps that user out through a group for serial lines.
struct Accountless {
    std::string group;                // the device's group, as the hint names it
    gid_t deviceGroup;                // the same, as this process gives it
    mode_t mode;                      // the device's
    std::string program;
    std::vector<std::string> prefix;  // arguments ahead of quorvane's path and its own
};

// AsAccountless: as root, setpriv to uid, who is in no group of the
// device's, a device of root and the group dialout; anyone else, a user
// namespace in which the tester is uid and its own group is seen as dialout,
// kept out of its own device by having no rights as the owner. nullopt
// where neither can be had.
std::optional<Accountless> AsAccountless(uid_t uid)
{
    const std::string id = std::to_string(uid);
    if (geteuid() == 0) {
        const group *dialout = getgrnam("dialout");
        if (dialout == nullptr || access("/usr/bin/setpriv", X_OK) != 0)
            return std::nullopt;
        return Accountless{"dialout", dialout->gr_gid, 0660, "/usr/bin/setpriv",
                           {"--reuid=" + id, "--regid=" + id, "--clear-groups", "--"}};
    }
    const group *dialout = getgrnam("dialout");
    if (dialout == nullptr)
        return std::nullopt;
    Accountless inNamespace{
        "dialout", getegid(), 0060, "/usr/bin/unshare",
        {"--user", "--map-user=" + id, "--map-group=" + std::to_string(dialout->gr_gid), "--"}};
    std::vector<std::string> probe = inNamespace.prefix;
    probe.push_back("/bin/true");
    RunOptions plain;
    plain.recordSleeps = false;
    plain.callSeam = false;
    if (RunProgram(inNamespace.program, probe, plain).status != 0)
        return std::nullopt;
    return inNamespace;
}

// The user's name in the command to type is one word for the shell, and
// shown escaped: without an account it comes from the environment.
TEST(RunSequence, PermissionHintQuotesTheUserNameForTheShell)
{
    const uid_t nobodyKnows = 54321;
    ASSERT_EQ(getpwuid(nobodyKnows), nullptr);
    const std::optional<Accountless> runner = AsAccountless(nobodyKnows);
    if (!runner) {
        GTEST_SKIP() << "needs root, setpriv and a group dialout, or else user namespaces "
                        "(unshare) and a group dialout, to run as a user without an account";
    }
    struct Case {
        std::string user;   // $USER
        std::string shown;  // the last word of the command
    };
    const Case cases[] = {
        {"ann", "ann"},
        {"a b;rm -rf ~", "'a b;rm -rf ~'"},
        {"it's", "'it'\"'\"'s'"},
        {"x\x1b[2Jy", "'x\\x1b[2Jy'"},
    };
    for (const Case &c : cases) {
        PtyDevice device;
        ASSERT_EQ(chown(device.path.c_str(), static_cast<uid_t>(-1), runner->deviceGroup), 0);
        ASSERT_EQ(chmod(device.path.c_str(), runner->mode), 0);
        RunOptions run = OnLine(device);
        run.recordSleeps = false;
        run.env = {"USER=" + c.user};
        std::vector<std::string> args = runner->prefix;
        args.insert(args.end(), {Quorvane(), "-d", device.path, "x"});
        RunResult r = RunProgram(runner->program, args, run);
        EXPECT_EQ(r.status, 1) << c.user;
        EXPECT_NE(r.err.find("\n    sudo usermod -aG " + runner->group + " " + c.shown +
                             "\nthen log out"),
                  std::string::npos)
            << r.err;
    }
}

struct BorrowedRightsCase {
    std::string what;
    std::string program;
    mode_t bits;                    // S_ISUID or S_ISGID
    std::vector<std::string> args;  // what the copy would do with the rights
};

class BorrowedRights : public testing::TestWithParam<BorrowedRightsCase> {};

// A copy installed setuid or setgid root, as some guides do to reach a
// port, refuses a user who is not root before it opens or reads anything:
// else it would play /etc/shadow out to the user's own line, or read it.
TEST_P(BorrowedRights, ACopyWithRightsTheUserLacksRefusesToRun)
{
    const BorrowedRightsCase &c = GetParam();
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root, to give a copy root's rights and run it as another user";
    const std::string dir = TempDir();
    struct statvfs mount;
    ASSERT_EQ(statvfs(dir.c_str(), &mount), 0);
    if (mount.f_flag & ST_NOSUID)
        GTEST_SKIP() << dir << " lies on a file system mounted nosuid";
    const std::string copy = dir + "/" + c.what;
    std::filesystem::copy_file(c.program, copy);
    ASSERT_EQ(chown(copy.c_str(), 0, 0), 0);
    ASSERT_EQ(chmod(copy.c_str(), 0755 | c.bits), 0);
    ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
    std::optional<Runner> runner = Unprivileged(copy);
    if (!runner)
        GTEST_SKIP() << "no unprivileged user: setpriv or a user nobody missing";
    PtyDevice device;
    ASSERT_EQ(chmod(device.path.c_str(), 0666), 0);  // the user's own line
    std::vector<std::string> args = runner->prefix;
    for (const std::string &arg : c.args)
        args.push_back(arg == "LINE" ? device.path : arg);
    RunOptions run = OnLine(device);
    run.recordSleeps = false;
    run.callSeam = false;  // a setuid program loads no preloaded library
    RunResult r = RunProgram(runner->program, args, run);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "quorvane is not made to run setuid: add the user to the port's group "
                     "(dialout) instead\n");
    EXPECT_EQ(r.line, "") << "nothing went out on the line";
}

INSTANTIATE_TEST_SUITE_P(
    Programs, BorrowedRights,
    testing::Values(
        BorrowedRightsCase{"QuorvaneSetuid", Quorvane(), S_ISUID, {"-d", "LINE", "-w", "/etc/shadow"}},
        BorrowedRightsCase{"QuorvaneSetgid", Quorvane(), S_ISGID, {"-d", "LINE", "-w", "/etc/shadow"}},
        BorrowedRightsCase{"MenuSetuid", QUORVANE_MENU_BIN, S_ISUID, {"-d", "LINE", "/etc/shadow"}},
        BorrowedRightsCase{"DeviceSetuid", QUORVANE_DEVICE_BIN, S_ISUID, {"inspect", "/etc/shadow"}},
        BorrowedRightsCase{"DeviceSetgid", QUORVANE_DEVICE_BIN, S_ISGID, {"inspect", "/etc/shadow"}}),
    CaseName());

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
