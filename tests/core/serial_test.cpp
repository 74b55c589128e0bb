// The serial line: configuration, restore, single-byte transfers and
// their fail-stops, on a pseudo-terminal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <unistd.h>

#include "common.h"
#include "process.h"
#include "pty_device.h"
#include "serial.h"
#include "termios_seam.h"

namespace {

TEST(SerialLine, SetBaudAppliesRawThreeHundredAndKeepsTheRest)
{
    PtyDevice device;
    termios before = ApplyDistinctiveSettings(device);
    int fd = open(device.path.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_EQ(SetBaud(B300, fd), 0);

    termios expected = before;
    cfmakeraw(&expected);
    cfsetspeed(&expected, B300);
    termios applied = device.Settings();
    EXPECT_TRUE(SameSettings(applied, expected));
    EXPECT_TRUE(applied.c_cflag & CSTOPB) << "stop bits must be kept";
    EXPECT_EQ(applied.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_FALSE(applied.c_cflag & PARENB);
    EXPECT_EQ(applied.c_cc[VMIN], 1);
    EXPECT_EQ(applied.c_cc[VTIME], 0);

    SerialClose(fd);
    EXPECT_TRUE(SameSettings(device.Settings(), before));
}

// The settings SetBaud hands to the driver, before the pseudo-terminal
// drops what it cannot hold: raw mode at 300 baud both ways, built from
// what the device reported, bit for bit.
TEST(SerialLine, SetBaudBuildsRawThreeHundredFromTheDevicesSettings)
{
    PtyDevice device;
    int fd = open(device.path.c_str(), O_RDWR | O_NOCTTY);
    termios reported = device.Settings();
    reported.c_cflag = (reported.c_cflag & ~CSIZE) | CS7 | PARENB | PARODD | CSTOPB | CRTSCTS;
    reported.c_iflag |= INPCK | ISTRIP | IXON | ICRNL;
    reported.c_oflag |= OPOST | ONLCR;
    reported.c_lflag |= ICANON | ECHO | ISIG | IEXTEN;
    cfsetspeed(&reported, B9600);
    PretendDeviceHolds(fd, reported);
    ASSERT_EQ(SetBaud(B300, fd), 0);
    std::optional<termios> built = LastApplied(fd);
    Forget();
    close(fd);

    ASSERT_TRUE(built.has_value());
    termios expected = reported;
    cfmakeraw(&expected);
    cfsetspeed(&expected, B300);
    EXPECT_EQ(built->c_iflag, expected.c_iflag);
    EXPECT_EQ(built->c_oflag, expected.c_oflag);
    EXPECT_EQ(built->c_cflag, expected.c_cflag);
    EXPECT_EQ(built->c_lflag, expected.c_lflag);
    EXPECT_TRUE(SameSettings(*built, expected));
    EXPECT_EQ(built->c_cflag & (CSIZE | PARENB), static_cast<tcflag_t>(CS8));
    EXPECT_EQ(built->c_cflag & (CSTOPB | CRTSCTS), static_cast<tcflag_t>(CSTOPB | CRTSCTS))
        << "stop bits and hardware flow control are the device's own";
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

TEST(SerialLine, RegularFileCannotBeConfigured)
{
    std::string path = TempDir() + "/plain";
    WriteFile(path, "");
    RunResult r = RunInChild([&] {
        Verbose_Flag = true;
        int fd = SerialInit(path.c_str());
        printf("[%d]", fd);
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Error getting termios attributes[-1]");
    EXPECT_EQ(r.err, "Inappropriate ioctl for device: Inappropriate ioctl for device\n");
}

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
TEST(SerialLine, LineHeldByAnotherProgramIsRefusedUntouched)
{
    for (int lock : {LOCK_EX, LOCK_SH}) {
        PtyDevice device;
        termios before = ApplyDistinctiveSettings(device);
        LineHolder holder(device, lock);
        RunResult r = RunInChild([&] { SerialInit(device.path.c_str()); });
        EXPECT_EQ(r.status, 1) << lock;
        EXPECT_EQ(r.out, "") << lock;
        EXPECT_EQ(r.err, "Serial port " + device.path + " is in use by another program.\n")
            << lock;
        EXPECT_TRUE(SameSettings(device.Settings(), before)) << lock;
    }
}

// SerialOpen reports as SerialInit does, and the caller goes on.
TEST(SerialLine, OpenReportsARefusedLineAndGoesOn)
{
    PtyDevice device;
    termios before = ApplyDistinctiveSettings(device);
    auto holder = std::make_unique<LineHolder>(device);
    struct Case {
        std::string path;
        std::string err;
    };
    const Case cases[] = {
        {device.path, "Serial port " + device.path + " is in use by another program.\n"},
        {"/nonexistent/ttyQ", "No such file or directory: No such file or directory\n"
                              "Serial port /nonexistent/ttyQ cannot be opened.\n"},
        {"", ""},
    };
    for (const auto &c : cases) {
        RunResult r = RunInChild([&] { printf("[%d]", SerialOpen(c.path.c_str())); });
        EXPECT_EQ(r.status, 0) << c.path;
        EXPECT_EQ(r.out, "[-1]") << c.path;
        EXPECT_EQ(r.err, c.err) << c.path;
    }
    EXPECT_TRUE(SameSettings(device.Settings(), before));
    holder.reset();

    RunResult opened = RunInChild([&] {
        int fd = SerialOpen(device.path.c_str());
        printf("[%d %d]", fd >= 0, device.IsRaw300());
    });
    EXPECT_EQ(opened.out, "[1 1]");
}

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
    EXPECT_EQ(r.err, "Success: Success\nError reading file: Success\n");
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

} // namespace
