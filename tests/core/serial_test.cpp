// The serial line: configuration, restore, single-byte transfers and
// their fail-stops, on a pseudo-terminal.
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <vector>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <unistd.h>

#include "case_name.h"
#include "common.h"
#include "fail.h"
#include "golden_stream.h"
#include "process.h"
#include "pty_device.h"
#include "serial.h"
#include "signals.h"
#include "stop.h"
#include "tape.h"
#include "termios_seam.h"

namespace {

// What a port may keep from its last user: parity, seven data bits, two
// stop bits, hardware and XON/XOFF flow control both ways, no CLOCAL (the
// open would wait for carrier), no CREAD, line editing with echo, 9600 baud.
termios LeftByTheLastUser()
{
    termios t{};
    t.c_iflag = BRKINT | ICRNL | INPCK | ISTRIP | IXON | IXOFF | IXANY | IMAXBEL;
    t.c_oflag = OPOST | ONLCR;
    t.c_cflag = B9600 | CS7 | PARENB | PARODD | CSTOPB | CRTSCTS | HUPCL;
    t.c_lflag = ISIG | ICANON | ECHO | ECHOE | ECHOK | IEXTEN;
    t.c_cc[VINTR] = 0x03;
    t.c_cc[VEOF] = 0x04;
    t.c_cc[VSTART] = 0x11;
    t.c_cc[VSTOP] = 0x13;
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 7;
    t.c_ispeed = t.c_ospeed = B9600;
    return t;
}

// ExpectThreeWireLine: settings holds what the line needs, written out
// flag by flag: raw, 8 data bits, no parity, 300 baud, CLOCAL and CREAD,
// no flow control of either kind; the stop bits, PARODD, HUPCL and the
// flags raw mode leaves alone as the port had them; one byte per read.
void ExpectThreeWireLine(const termios &settings)
{
    EXPECT_EQ(settings.c_iflag, static_cast<tcflag_t>(INPCK | IMAXBEL));
    EXPECT_EQ(settings.c_oflag, static_cast<tcflag_t>(ONLCR));
    EXPECT_EQ(settings.c_cflag,
              static_cast<tcflag_t>(B300 | CS8 | PARODD | CSTOPB | HUPCL | CLOCAL | CREAD));
    EXPECT_EQ(settings.c_lflag, static_cast<tcflag_t>(ECHOE | ECHOK));
    EXPECT_EQ(cfgetispeed(&settings), static_cast<speed_t>(B300));
    EXPECT_EQ(cfgetospeed(&settings), static_cast<speed_t>(B300));
    cc_t expected[NCCS] = {};
    expected[VINTR] = 0x03;
    expected[VEOF] = 0x04;
    expected[VSTART] = 0x11;
    expected[VSTOP] = 0x13;
    expected[VMIN] = 1;
    expected[VTIME] = 0;
    for (int i = 0; i < NCCS; i++)
        EXPECT_EQ(settings.c_cc[i], expected[i]) << "c_cc[" << i << "]";
}

// The settings SetBaud hands to the driver, before the pseudo-terminal
// drops what it cannot hold (parity, seven data bits, no CREAD).
TEST(SerialLine, SetBaudBuildsAThreeWireLineFromWhatThePortReports)
{
    PtyDevice device;
    int fd = open(device.path.c_str(), O_RDWR | O_NOCTTY);
    PretendDeviceHolds(fd, LeftByTheLastUser());
    ASSERT_EQ(SetBaud(B300, fd), 0);
    std::optional<termios> built = LastApplied(fd);
    Forget();
    close(fd);

    ASSERT_TRUE(built.has_value());
    ExpectThreeWireLine(*built);
}

// On a real line: what the device holds during the run, and exactly what
// it held before once the line is closed.
TEST(SerialLine, SetBaudAppliesTheThreeWireLineAndCloseGivesBackTheRest)
{
    PtyDevice device;
    device.Apply(LeftByTheLastUser());
    termios before = device.Settings();
    ASSERT_TRUE(before.c_cflag & CRTSCTS) << "the pseudo-terminal keeps hardware flow control";
    ASSERT_FALSE(before.c_cflag & CLOCAL);
    int fd = open(device.path.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_EQ(SetBaud(B300, fd), 0);
    ExpectThreeWireLine(device.Settings());

    SerialClose(fd);
    EXPECT_TRUE(SameSettings(device.Settings(), before));
}

// The open never waits for carrier, and the transfers still block.
TEST(SerialLine, OpensWithoutWaitingForCarrierThenBlocks)
{
    PtyDevice device;
    Forget();
    int fd = SerialInit(device.path.c_str());
    ASSERT_GE(fd, 0);
    std::optional<int> flags = OpenFlags(device.path);
    ASSERT_TRUE(flags.has_value());
    EXPECT_EQ(*flags & (O_ACCMODE | O_NOCTTY | O_NONBLOCK), O_RDWR | O_NOCTTY | O_NONBLOCK);
    EXPECT_EQ(fcntl(fd, F_GETFL) & O_NONBLOCK, 0) << "transfers must block";
    SerialClose(fd);
    Forget();
}

TEST(SerialLine, EmptyPathOpensNothing)
{
    EXPECT_EQ(SerialInit(""), -1);
}

TEST(SerialLine, VerboseInitSaysTheRateChanged)
{
    PtyDevice device;
    for (bool verbose : {false, true}) {
        RunResult r = RunInChild([&] {
            Verbose_Flag = verbose;
            int fd = SerialInit(device.path.c_str());
            printf("[%d]", fd >= 0);
        });
        EXPECT_EQ(r.out, verbose ? "Baud rate changed to 300\n[1]" : "[1]");
        EXPECT_EQ(r.err, "");
    }
}

// Only a serial port is opened as one: anything but a character device is
// refused before any open, a character device that is no terminal is
// closed again at once; SerialInit stops there, SerialOpen goes on.
// TextPid, BinaryPid: a lock file's two forms of a process id.
std::string TextPid(pid_t pid)
{
    char text[16];
    snprintf(text, sizeof text, "%10d\n", static_cast<int>(pid));
    return text;
}

std::string BinaryPid(pid_t pid)
{
    int value = pid;
    return std::string(reinterpret_cast<const char *>(&value), sizeof value);
}

// MakeNode: the path of a node made under dir (or one of the system's),
// empty where none can be had here.
using MakeNode = std::string (*)(const std::string &dir);

struct NotSerialCase {
    std::string what;
    MakeNode make;
    bool init = false;  // SerialInit, which fail-stops, else SerialOpen
};

std::vector<NotSerialCase> NotSerialRows()
{
    const NotSerialCase nodes[] = {
        {"Plain",
         [](const std::string &dir) {
             WriteFile(dir + "/plain", "");
             return dir + "/plain";
         }},
        {"Fifo",
         [](const std::string &dir) {
             // a FIFO not made fails the row, as no node of that name is there
             return mkfifo((dir + "/fifo").c_str(), 0600) == 0 ? dir + "/fifo" : dir + "/no fifo";
         }},
        {"Folder", [](const std::string &dir) { return dir; }},
        {"NullDevice", [](const std::string &) { return std::string("/dev/null"); }},
        // a block node of its own where the tests may make one (as root),
        // else the system's first disk
        {"BlockDevice",
         [](const std::string &dir) {
             struct stat disk;
             if (mknod((dir + "/disk").c_str(), S_IFBLK | 0600, makedev(7, 0)) == 0)
                 return dir + "/disk";
             if (stat("/dev/loop0", &disk) == 0 && S_ISBLK(disk.st_mode))
                 return std::string("/dev/loop0");
             return std::string();
         }},
        {"NullDeviceOfAnotherName",
         [](const std::string &dir) {
             return mknod((dir + "/mynull").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0
                        ? dir + "/mynull"
                        : "";
         }},
    };
    std::vector<NotSerialCase> rows;
    for (const NotSerialCase &node : nodes)
        for (bool init : {true, false})
            rows.push_back({node.what + (init ? "ByInit" : "ByOpen"), node.make, init});
    return rows;
}

class SerialLineNotSerial : public testing::TestWithParam<NotSerialCase> {};

// Nothing but a terminal is opened, nor has its lock file looked at: a
// character device of another class (the null device, under its own name
// or another) is known by the kernel's account of it, unopened. A live
// lock file of each name shows that no lock was taken first.
TEST_P(SerialLineNotSerial, OnlyASerialDeviceIsOpened)
{
    const NotSerialCase &c = GetParam();
    const bool init = c.init;
    const std::string path = c.make(TempDir());
    if (path.empty())
        GTEST_SKIP() << "no such node can be had here";
    const std::string lock = "LCK.." + path.substr(path.rfind('/') + 1);
    WriteFile(LockFolder() + "/" + lock, TextPid(getpid()));
    RunResult r = RunInChild([&] {
        Forget();
        int free = dup(0);
        close(free);
        int fd = init ? SerialInit(path.c_str()) : SerialOpen(path.c_str());
        int next = dup(0);
        printf("[%d %d %d]", fd, OpenFlags(path).has_value(), next == free);
    });
    EXPECT_EQ(r.status, init ? 1 : 0) << path;
    EXPECT_EQ(r.out, init ? "" : "[-1 0 1]") << path;
    EXPECT_EQ(r.err, path + " is not a serial device.\n") << path;
    EXPECT_EQ(FilesIn(LockFolder()), (Files{{lock, TextPid(getpid())}})) << path;
    unlink((LockFolder() + "/" + lock).c_str());
}

INSTANTIATE_TEST_SUITE_P(Nodes, SerialLineNotSerial, testing::ValuesIn(NotSerialRows()),
                         CaseName());

TEST(SerialLine, DescriptorIsClosedAfterAFailedConfiguration)
{
    std::string path = TempDir() + "/plain";
    WriteFile(path, "");
    int fd = open(path.c_str(), O_RDWR);
    RunResult r = RunInChild([&] {
        int result = SetBaud(B300, fd);
        printf("%d %d", result, fcntl(fd, F_GETFD));
    });
    close(fd);
    EXPECT_EQ(r.out, "Error getting termios attributes1 -1");
}

// A line another program holds is refused whether its lock is exclusive
// or shared: a reader of the line would lose bytes to us all the same.
struct HeldCase {
    const char *what;
    int lock;  // flock's kind
};

class SerialLineHeld : public testing::TestWithParam<HeldCase> {};

TEST_P(SerialLineHeld, LineHeldByAnotherProgramIsRefusedUntouched)
{
    PtyDevice device;
    termios before = ApplyDistinctiveSettings(device);
    LineHolder holder(device, GetParam().lock);
    RunResult r = RunInChild([&] { SerialInit(device.path.c_str()); });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Serial port " + device.path + " is in use by another program.\n");
    EXPECT_TRUE(SameSettings(device.Settings(), before));
}

INSTANTIATE_TEST_SUITE_P(Locks, SerialLineHeld,
                         testing::Values(HeldCase{"Exclusive", LOCK_EX}, HeldCase{"Shared", LOCK_SH}),
                         CaseName());

struct OpenCase {
    const char *what;
    bool held;         // the test's own line, held by another program
    std::string path;  // else this one
    std::string err;   // what it reports, for a line not held
};

class SerialLineOpen : public testing::TestWithParam<OpenCase> {};

// SerialOpen reports as SerialInit does, and the caller goes on.
TEST_P(SerialLineOpen, OpenReportsARefusedLineAndGoesOn)
{
    const OpenCase &c = GetParam();
    PtyDevice device;
    termios before = ApplyDistinctiveSettings(device);
    auto holder = std::make_unique<LineHolder>(device);
    const std::string path = c.held ? device.path : c.path;
    const std::string err =
        c.held ? "Serial port " + device.path + " is in use by another program.\n" : c.err;
    RunResult r = RunInChild([&] { printf("[%d]", SerialOpen(path.c_str())); });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "[-1]");
    EXPECT_EQ(r.err, err);
    EXPECT_TRUE(SameSettings(device.Settings(), before));
    holder.reset();

    RunResult opened = RunInChild([&] {
        int fd = SerialOpen(device.path.c_str());
        printf("[%d %d]", fd >= 0, device.IsRaw300());
    });
    EXPECT_EQ(opened.out, "[1 1]");
}

INSTANTIATE_TEST_SUITE_P(
    Lines, SerialLineOpen,
    testing::Values(OpenCase{"Held", true, "", ""},
                    OpenCase{"Missing", false, "/nonexistent/ttyQ",
                             "No such file or directory: No such file or directory\n"
                             "Serial port /nonexistent/ttyQ cannot be opened.\n"},
                    OpenCase{"NoPath", false, "", ""}),
    CaseName());

// LockFile: the UUCP lock file of device, in the test's lock folder.
std::string LockFile(const PtyDevice &device)
{
    return LockFolder() + "/LCK.." + device.path.substr(device.path.rfind('/') + 1);
}

// DeadPid: the id of a process that has ended.
pid_t DeadPid()
{
    pid_t pid = fork();
    if (pid == 0)
        _exit(0);
    waitpid(pid, nullptr, 0);
    return pid;
}

// A UUCP lock file of a live process keeps the line shut, untouched, and
// names the process; one of a process that is gone, or one that names the
// opener itself (an earlier run's, whose number it got), is replaced by
// this process's own while it holds the line, which goes when the line
// does. A link to the port (as under /dev/serial/by-id) is locked as the
// port it leads to.
// The lock file's content for a row, made of the number of a live process
// (the test's: the line is opened in a child) and of one that has ended.
using LockContent = std::string (*)(pid_t live, pid_t dead);
std::string NoLockFile(pid_t, pid_t) { return ""; }
std::string LiveAsText(pid_t live, pid_t) { return TextPid(live); }
std::string LiveUnpadded(pid_t live, pid_t) { return std::to_string(live) + "\n"; }
std::string LiveAsInt(pid_t live, pid_t) { return BinaryPid(live); }
std::string DeadAsText(pid_t, pid_t dead) { return TextPid(dead); }
std::string DeadAsInt(pid_t, pid_t dead) { return BinaryPid(dead); }
std::string NotANumber(pid_t, pid_t) { return "minicom\n"; }
// no process's number, though kill(-1) reaches all
std::string NegativeInt(pid_t, pid_t) { return BinaryPid(-1); }

struct UucpCase {
    const char *what;
    LockContent lock;  // makes the lock file's content; empty: none
    bool refused;
    bool own = false;      // the lock file names the opener's own number
    bool viaLink = false;  // the line is opened through a link to the port
};

class SerialLineUucpLock : public testing::TestWithParam<UucpCase> {};

TEST_P(SerialLineUucpLock, UucpLockOfALiveProcessKeepsTheLineShutAStaleOneDoesNot)
{
    const UucpCase &c = GetParam();
    const pid_t live = getpid();  // the test's: the line is opened in a child
    const std::string content = c.lock(live, DeadPid());
    const bool namesNoProcess = c.lock == NotANumber || c.lock == NegativeInt;
    PtyDevice device;
    const termios before = ApplyDistinctiveSettings(device);
    const std::string lock = LockFile(device);
    if (!content.empty())
        WriteFile(lock, content);
    const std::string path = c.viaLink ? TempDir() + "/by-id-link" : device.path;
    if (c.viaLink) {
        ASSERT_EQ(symlink(device.path.c_str(), path.c_str()), 0);
    }
    RunResult r = RunInChild([&] {
        umask(077);  // the lock file is for every program to read all the same
        if (c.own)
            WriteFile(lock, TextPid(getpid()));
        int fd = SerialOpen(path.c_str());
        printf("[%d", fd >= 0);
        if (fd >= 0) {
            struct stat status;
            stat(lock.c_str(), &status);
            printf(" %s %o", ReadFile(lock) == TextPid(getpid()) ? "mine" : "not mine",
                   status.st_mode & 07777);
            SerialClose(fd);
            printf(" %d", FileExists(lock));
        }
        printf("]");
    });
    const std::string shown = "/run/lock/LCK.." + lock.substr(lock.rfind("..") + 2);
    std::string err;
    if (namesNoProcess)
        err = "Serial port " + path + " has a lock file, " + shown +
              ", that names no process: if no program uses the port, have root remove that "
              "file.\n";
    else if (c.refused)
        err = "Serial port " + path + " is in use by process " + std::to_string(live) +
              " (its lock file " + shown + ").\n";
    EXPECT_EQ(r.status, 0) << c.what;
    EXPECT_EQ(r.out, c.refused ? "[0]" : "[1 mine 644 0]") << c.what;
    EXPECT_EQ(r.err, err) << c.what;
    EXPECT_TRUE(SameSettings(device.Settings(), before)) << c.what;
    EXPECT_EQ(FileExists(lock), c.refused) << c.what;
    if (c.refused) {
        EXPECT_EQ(ReadFile(lock), content) << c.what;
    }
    unlink(lock.c_str());
}

INSTANTIATE_TEST_SUITE_P(
    Locks, SerialLineUucpLock,
    testing::Values(UucpCase{"None", NoLockFile, false}, UucpCase{"LiveAsText", LiveAsText, true},
                    UucpCase{"LiveAsTextWithoutPadding", LiveUnpadded, true},
                    UucpCase{"LiveAsABinaryInt", LiveAsInt, true},
                    UucpCase{"StaleAsText", DeadAsText, false},
                    UucpCase{"StaleAsABinaryInt", DeadAsInt, false},
                    UucpCase{"NamesNoProcess", NotANumber, true},
                    UucpCase{"NamesNoProcessANegativeBinaryInt", NegativeInt, true},
                    UucpCase{"TheOpenersOwnNumber", NoLockFile, false, true},
                    UucpCase{"LiveThePortOpenedThroughALink", LiveAsText, true, false, true}),
    CaseName());

// The lock file goes on every way out: a refused line (at once, for the
// menu's session goes on), a lost one (a fail-stop), any other fail-stop,
// the end of the process with the line still open. Each child makes its
// own device and names its lock file.
struct End {
    const char *what;
    std::function<void(PtyDevice &)> run;
    const char *says;  // what run prints
};

class SerialLineLockEnd : public testing::TestWithParam<End> {};

TEST_P(SerialLineLockEnd, OwnUucpLockGoesOnEveryWayOut)
{
    const End &end = GetParam();
    RunResult r = RunInChild([&] {
        PtyDevice device;
        printf("%s\n", LockFile(device).c_str());
        fflush(stdout);
        end.run(device);
    });
    std::string lock = r.out.substr(0, r.out.find('\n'));
    EXPECT_EQ(r.out, lock + "\n" + end.says) << r.err;
    EXPECT_FALSE(FileExists(lock)) << r.err;
}

INSTANTIATE_TEST_SUITE_P(
    WaysOut, SerialLineLockEnd,
    testing::Values(End{"RefusedLine",
                        [](PtyDevice &device) {
                            LineHolder holder(device);
                            SerialOpen(device.path.c_str());
                            printf("left %d", FileExists(LockFile(device)));
                        },
                        "left 0"},
                    End{"LostLine",
                        [](PtyDevice &device) {
                            int fd = SerialInit(device.path.c_str());
                            device.Hangup();
                            SerialGetChar(fd);
                        },
                        ""},
                    End{"FailStop",
                        [](PtyDevice &device) {
                            SerialInit(device.path.c_str());
                            Fail("stop\n");
                        },
                        ""},
                    End{"ProcessEndsWithTheLineOpen",
                        [](PtyDevice &device) { SerialInit(device.path.c_str()); }, ""}),
    CaseName());

TEST(SerialLine, OwnUucpLockIsThereWhileTheLineIsHeld)
{
    RunResult held = RunInChild([] {
        PtyDevice device;
        SerialInit(device.path.c_str());
        printf("%d", FileExists(LockFile(device)));
    });
    EXPECT_EQ(held.out, "1") << "the lock file while the line is held";
}

// NotRoot: this child process as nobody where the tests run as root, so
// that it has a user's rights only; exit status 2 where it cannot.
void NotRoot()
{
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
        exit(2);
}

// Nobody: a child as a user that is not root, who TIOCEXCL keeps out.
bool OpenAsNobody(const std::string &path, int *error)
{
    RunResult r = RunInChild([&] {
        NotRoot();
        int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        printf("%d", fd == -1 ? errno : 0);
    });
    *error = r.out.empty() ? -1 : std::stoi(r.out);
    return r.status == 0 && *error == 0;
}

// The open line is held with TIOCEXCL, so that the kernel refuses any
// other opener but root; given back, the port is open to all again. A
// line another program holds so is refused, its exclusive mode kept.
TEST(SerialLine, HeldExclusiveWhileOpenAndRefusedWhenAnotherHoldsItSo)
{
    PtyDevice device;
    ASSERT_EQ(chmod(device.path.c_str(), 0666), 0);
    int error;
    ASSERT_TRUE(OpenAsNobody(device.path, &error)) << "the port is open to all: " << error;
    int fd = SerialInit(device.path.c_str());
    ASSERT_GE(fd, 0);
    int exclusive = 0;
    ASSERT_EQ(ioctl(device.slave, TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 1);
    EXPECT_FALSE(OpenAsNobody(device.path, &error));
    EXPECT_EQ(error, EBUSY);
    SerialClose(fd);
    EXPECT_TRUE(OpenAsNobody(device.path, &error)) << error;

    // Root gets in and sees the mode; anyone else is refused by the open,
    // and leaves no lock file behind in a folder all may write.
    const termios before = ApplyDistinctiveSettings(device);
    ASSERT_EQ(ioctl(device.slave, TIOCEXCL), 0);
    ASSERT_EQ(chmod(LockFolder().c_str(), 01777), 0);
    for (bool root : {true, false}) {
        RunResult r = RunInChild([&] {
            if (!root)
                NotRoot();
            int fd = SerialOpen(device.path.c_str());
            printf("[%d %d]", fd, FileExists(LockFile(device)));
        });
        EXPECT_EQ(r.out, "[-1 0]") << root;
        EXPECT_EQ(r.err, "Serial port " + device.path + " is in use by another program.\n")
            << root;
    }
    EXPECT_TRUE(SameSettings(device.Settings(), before));
    ASSERT_EQ(ioctl(device.slave, TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 1) << "the holder's exclusive mode is its own";
}

// As a user who is not root, in a lock folder it may not write (as
// /var/lock is on some systems): a lock file root made for its live
// process, which kill may not signal, keeps the line shut all the same;
// with none, or a stale one that is not this user's to remove, the line
// opens, saying that no lock file was written, and the folder is left as
// it was.
struct UserLockCase {
    const char *what;
    LockContent lock;  // the lock file of init (alive, root's) or of an ended process
    std::string out;   // [opened, the lock file as it was while the line was open]
    std::string err;   // empty: refused, in use by process 1; STALE: the stale file's report
};

class SerialLineUserLock : public testing::TestWithParam<UserLockCase> {};

TEST_P(SerialLineUserLock, LocksAsAUserWhoIsNotRoot)
{
    const UserLockCase &c = GetParam();
    const pid_t init = 1;  // alive, and root's
    const pid_t dead = DeadPid();
    const std::string content = c.lock(init, dead);
    PtyDevice device;
    ASSERT_EQ(chmod(device.path.c_str(), 0666), 0);
    const std::string lock = LockFile(device);
    if (!content.empty())
        WriteFile(lock, content);
    std::string err = c.err;
    if (err == "STALE")
        err = "no UUCP lock written: /run/lock/" + lock.substr(lock.rfind('/') + 1) +
                " of ended process " + std::to_string(dead) + " cannot be removed";
    ASSERT_EQ(chmod(LockFolder().c_str(), 0555), 0);
    RunResult r = RunInChild([&] {
        NotRoot();
        int fd = SerialOpen(device.path.c_str());
        printf("[%d", fd >= 0);
        if (fd >= 0) {
            printf(" %d", content.empty() ? !FileExists(lock) : ReadFile(lock) == content);
            SerialClose(fd);
        }
        printf("]");
    });
    ASSERT_EQ(chmod(LockFolder().c_str(), 01777), 0);
    const std::string shown = "/run/lock/LCK.." + lock.substr(lock.rfind("..") + 2);
    EXPECT_EQ(r.status, 0) << c.what;
    EXPECT_EQ(r.out, c.out) << c.what;
    EXPECT_EQ(r.err, err.empty() ? "Serial port " + device.path + " is in use by process 1 "
                                     "(its lock file " + shown + ").\n"
                                   : err + "\n")
        << c.what;
    Files left;
    if (!content.empty())
        left[lock.substr(lock.rfind('/') + 1)] = content;
    EXPECT_EQ(FilesIn(LockFolder()), left) << c.what;
    unlink(lock.c_str());
}

INSTANTIATE_TEST_SUITE_P(
    Locks, SerialLineUserLock,
    testing::Values(UserLockCase{"AnotherUsersLiveProcess", LiveAsText, "[0]", ""},
                    UserLockCase{"NoLockFile", NoLockFile, "[1 1]",
                                 "no UUCP lock written: /run/lock not writable"},
                    UserLockCase{"AStaleLockFile", DeadAsText, "[1 1]", "STALE"}),
    CaseName());

// A lock file another user put in the lock folder, everyone's and sticky.
struct PlantedLockCase {
    std::string what;
    std::string lock;       // the lock file's content ("" with fifo)
    bool fifo = false;      // the lock file is a FIFO
    uid_t owner = 65534;    // the lock file's (nobody's)
    mode_t mode = 0644;
    bool opener = false;    // opened by nobody rather than root
    std::string err;        // what is said, LOCK standing for the lock file as shown
    std::string out;        // [opened, the lock file while the line is open]
    bool guessed = false;   // another user made the temporary name an opener once used
    bool unwritable = false;  // the lock folder is nobody's to write, opened twice
};

class PlantedLock : public testing::TestWithParam<PlantedLockCase> {};

// The lock folder is everyone's, so a lock file counts only when root made
// it or the user whose live process it names; any other is said and
// passed over, a FIFO never opened, and the port opens. A lock that could
// not be written is said, once; a temporary name made in advance by
// another user keeps no lock from being written.
TEST_P(PlantedLock, CountsOnlyWhenRootOrTheHolderMadeIt)
{
    const PlantedLockCase &c = GetParam();
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root, to have one user's lock file met by another";
    PtyDevice device;
    ASSERT_EQ(chmod(device.path.c_str(), 0666), 0);
    const std::string lock = LockFile(device);
    if (c.fifo) {
        ASSERT_EQ(mkfifo(lock.c_str(), c.mode), 0);
    } else if (!c.lock.empty()) {
        WriteFile(lock, c.lock);
    }
    if (c.fifo || !c.lock.empty()) {
        ASSERT_EQ(chown(lock.c_str(), c.owner, c.owner), 0);
        ASSERT_EQ(chmod(lock.c_str(), c.mode), 0);
    }
    if (c.unwritable) {
        ASSERT_EQ(chmod(LockFolder().c_str(), 0555), 0);
    }
    int opens = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);  // of the planted FIFO: none
    ASSERT_NE(opens, -1);
    if (c.fifo) {
        ASSERT_NE(inotify_add_watch(opens, lock.c_str(), IN_OPEN), -1);
    }
    RunResult r = RunInChild([&] {
        if (c.guessed)  // as the opener's temporary name once was: LTMP.PID
            WriteFile(LockFolder() + "/LTMP." + std::to_string(getpid()), "");
        if (c.opener)
            NotRoot();
        for (int run = 0; run < (c.unwritable ? 2 : 1); run++) {
            int fd = SerialOpen(device.path.c_str());
            printf("[%d", fd >= 0);
            if (fd >= 0) {
                // the planted one unread where it is a FIFO or not readable
                struct stat status;
                const char *now = "none";
                if (lstat(lock.c_str(), &status) == 0 && status.st_uid == c.owner &&
                    (c.fifo || c.mode == 0600 || ReadFile(lock) == c.lock))
                    now = "theirs";
                else if (FileExists(lock))
                    now = ReadFile(lock) == TextPid(getpid()) ? "mine" : "other";
                printf(" %s", now);
                SerialClose(fd);
            }
            printf("]");
        }
    });
    chmod(LockFolder().c_str(), 01777);
    std::string err = c.err;
    const std::string shown = "/run/lock/" + lock.substr(lock.rfind('/') + 1);
    if (size_t at = err.find("LOCK"); at != std::string::npos)
        err.replace(at, 4, shown);
    if (size_t at = err.find("PORT"); at != std::string::npos)
        err.replace(at, 4, device.path);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, err);
    EXPECT_EQ(FileExists(lock), c.fifo || !c.lock.empty()) << "another's lock file stays";
    alignas(inotify_event) char events[256];
    EXPECT_EQ(read(opens, events, sizeof events), -1) << "the FIFO was opened";
    close(opens);
    unlink(lock.c_str());
    for (const auto &[name, content] : FilesIn(LockFolder()))
        unlink((LockFolder() + "/" + name).c_str());
}

INSTANTIATE_TEST_SUITE_P(
    Locks, PlantedLock,
    testing::Values(
        PlantedLockCase{"OfProcessOneByAnotherUser", TextPid(1), false, 65534, 0644, false,
                        "ignoring LOCK: it names process 1 but belongs to user nobody\n",
                        "[1 theirs]"},
        PlantedLockCase{"OfProcessOneByAnotherUserMetByAUser", TextPid(1), false, 54321, 0644,
                        true, "ignoring LOCK: it names process 1 but belongs to user 54321\n",
                        "[1 theirs]"},
        PlantedLockCase{"GarbageOfAnotherUser", "minicom\n", false, 65534, 0644, false,
                        "ignoring LOCK: it names no process and belongs to user nobody\n",
                        "[1 theirs]"},
        PlantedLockCase{"FifoOfAnotherUser", "", true, 65534, 0644, false,
                        "ignoring LOCK: it is no regular file and belongs to user nobody\n",
                        "[1 theirs]"},
        PlantedLockCase{"UnreadableOfAnotherUser", TextPid(1), false, 54321, 0600, true,
                        "ignoring LOCK: it cannot be read and belongs to user 54321\n",
                        "[1 theirs]"},
        PlantedLockCase{"FifoOfRoot", "", true, 0, 0644, false,
                        "Serial port PORT has a lock file, LOCK, that is no regular file: if no "
                        "program uses the port, have root remove that file.\n",
                        "[0]"},
        PlantedLockCase{"GuessedTemporaryName", "", false, 65534, 0644, true, "", "[1 mine]",
                        true},
        PlantedLockCase{"UnwritableFolder", "", false, 65534, 0644, true,
                        "no UUCP lock written: /run/lock not writable\n", "[1 none][1 none]",
                        false, true}),
    CaseName());

TEST(SerialLine, BytesCrossUnchanged)
{
    PtyDevice device;
    int fd = SerialInit(device.path.c_str());
    ASSERT_GE(fd, 0);
    for (uint8_t c : {0x0A, 0x00, 0xFF, 0x0D})
        SerialPutChar(c, fd);
    SerialPutStr("", fd);
    SerialPutStr("AB\n", fd);
    EXPECT_EQ(device.ReadAvailable(), std::string("\x0A\x00\xFF\x0D" "AB\n", 7));

    const std::string control("\x03\x0D\x11\x13\x1A\x7F", 6);
    ASSERT_EQ(write(device.master, control.data(), control.size()), 6);
    std::string received;
    for (size_t i = 0; i < control.size(); i++)
        received += static_cast<char>(SerialGetChar(fd));
    EXPECT_EQ(received, control);
    SerialClose(fd);
}

TEST(SerialLine, EndOfInputIsAFailStop)
{
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    close(ends[1]);
    RunResult r = RunInChild([&] {
        Verbose_Flag = true;
        SerialGetChar(ends[0]);
        printf("returned");
    });
    close(ends[0]);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "\nSerialGetChar: 0, fd: " + std::to_string(ends[0]) + "\n");
    EXPECT_EQ(r.err, "Error reading file: hung up\n");
}

TEST(SerialLine, FailedWriteIsAFailStop)
{
    std::string path = TempDir() + "/readonly";
    WriteFile(path, "");
    int fd = open(path.c_str(), O_RDONLY);
    const std::string report =
        "Bad file descriptor: Bad file descriptor\nError writing to file: Bad file descriptor\n";
    RunResult one = RunInChild([&] { SerialPutChar('x', fd); printf("returned"); });
    RunResult str = RunInChild([&] { SerialPutStr("xy", fd); printf("returned"); });
    close(fd);
    EXPECT_EQ(one.status, 1);
    EXPECT_EQ(one.out, "");
    EXPECT_EQ(one.err, report);
    EXPECT_EQ(str.status, 1);
    EXPECT_EQ(str.err, report);
}

// InTheFrame: an object of a frame that a guarded transfer leaves when it
// ends; counts the destructors run.
int Destroyed;
struct InTheFrame {
    ~InTheFrame() { Destroyed++; }
};

struct GuardedCase {
    const char *what;
    bool send;         // the writer, else the reader
    size_t fed;        // bytes of a stream the device plays to the reader first
    bool hangup;       // the line is lost, else Ctrl-C
    const char *said;  // how it ended, as the child tells it
};

// A guarded transfer that Ctrl-C cancels or whose line is lost ends back
// where it began, through the tape reader's or writer's frames, every one
// of them unwound: the object of the frame that began it is destroyed,
// nothing after the serial call that met the end runs, and the process
// goes on. Ctrl-C is a real SIGINT through the stop signals' handler; the
// reader's comes, as its hang-up does, once it has read what was played
// and waits for more.
std::vector<GuardedCase> GuardedRows()
{
    const GuardedCase cases[] = {
        {"Ctrl-C while the reader waits", false, 100, false, "cancelled after 100 bytes, 1 destroyed\n"},
        {"reader's line lost", false, 100, true, "lost (hung up) after 100 bytes, 1 destroyed\n"},
        {"Ctrl-C before the writer's first byte", true, 0, false, "cancelled after 0 bytes, 1 destroyed\n"},
        {"writer's line lost", true, 0, true, "lost (hung up) after 0 bytes, 1 destroyed\n"},
    };
    return {std::begin(cases), std::end(cases)};
}

class SerialLineGuarded : public testing::TestWithParam<GuardedCase> {};

TEST_P(SerialLineGuarded, AGuardedTransferEndsByUnwindingEveryFrameItLeaves)
{
    const GuardedCase &c = GetParam();
    const Bytes stream = Stream("rx", Payload(300), 0x8000);
    RunResult r = RunInChild([&] {
        PtyDevice device;
        int fd = SerialInit(device.path.c_str());
        CatchStopSignals(nullptr);
        pthread_t transfer = pthread_self();
        auto end = [&] {
            if (c.hangup)
                device.Hangup();
            else
                pthread_kill(transfer, SIGINT);
        };
        [[maybe_unused]] ssize_t played = write(device.master, stream.data(), c.fed);
        while (static_cast<size_t>(device.Unread()) < c.fed)
            usleep(1000);
        std::thread trigger;
        char name[FILENAME_SIZE], area[RECORD_SIZE];
        SerialEnd ended = SerialGuarded([&] {
            InTheFrame frame;
            if (c.send) {
                end();
                Length.w = 10;
                Tape_Write(area, "tx", fd);
            } else {
                trigger = std::thread([&] {
                    while (device.Unread() > 0)
                        usleep(1000);
                    end();
                });
                Tape_Load(name, area, fd);
            }
            printf("the transfer went on");
        });
        if (trigger.joinable())
            trigger.join();
        const char *const ends[] = {"done", "cancelled", "lost"};
        std::string how = ends[ended];
        if (ended == SERIAL_LOST)
            how += std::string(" (") + SerialLostReason() + ")";
        fprintf(stderr, "%s after %zu bytes, %d destroyed\n", how.c_str(), SerialMoved(), Destroyed);
    });
    EXPECT_EQ(r.status, 0) << c.what;
    EXPECT_EQ(r.err, c.said) << c.what;
    EXPECT_EQ(r.out.find("the transfer went on"), std::string::npos) << c.what;
}

INSTANTIATE_TEST_SUITE_P(Transfers, SerialLineGuarded, testing::ValuesIn(GuardedRows()),
                         CaseName());

// A record pause is the device's time to take a record: a stop of the
// sender (Ctrl-Z) that outlasts it leaves none of it to wait once the
// sender goes on, and one that ends sooner leaves the rest. The kernel
// restarts a wait a stop broke into with the time it had left, the stop
// not counted, so only a wait that looks at the clock again keeps to it.
// Real waits of 1.2 s in a child: no seam stands in for the kernel here.
struct StopCase {
    const char *what;
    long stoppedMs;  // from 100 ms into the pause
    long endsMs;     // the pause's end, after the continue
};

std::vector<StopCase> StopRows()
{
    const StopCase cases[] = {
        {"a stop that outlasts the pause", 2000, 0},
        {"a stop within the pause", 400, 700},
    };
    return {std::begin(cases), std::end(cases)};
}

class SerialLineStoppedPause : public testing::TestWithParam<StopCase> {};

TEST_P(SerialLineStoppedPause, APauseKeepsToTheClockAcrossAStopOfTheProcess)
{
    const StopCase &c = GetParam();
    int line[2];
    ASSERT_EQ(pipe(line), 0);
    pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        volatile sig_atomic_t cancelled = 0;
        _exit(PauseOrCancel(line[0], MonotonicIn(1200), &cancelled) ? 0 : 1);
    }
    int status = 0;
    long long after = StoppedForMs(child, c.stoppedMs, &status);
    close(line[0]);
    close(line[1]);
    EXPECT_EQ(ExitStatus(status), 0) << c.what;
    EXPECT_GE(after, c.endsMs - 100) << c.what << ": the pause was cut short";
    EXPECT_LT(after, c.endsMs + 350) << c.what << ": the pause outlasted its end";
}

INSTANTIATE_TEST_SUITE_P(Stops, SerialLineStoppedPause, testing::ValuesIn(StopRows()),
                         CaseName());

} // namespace
