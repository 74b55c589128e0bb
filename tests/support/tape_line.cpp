/*
 * Plays the device on the master end of a pseudo-terminal while the tape module works on the
 * slave. SetUp must come first: it opens the pair, makes the slave raw and resets the module's
 * globals, whose Buffer TearDown frees. For a send, a second thread collects the line until it
 * falls silent. For a load, a second thread writes the stream, and what the module left unread is
 * drained afterwards.
 */
#include "tape_line.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

#include "common.h"
#include "process.h"
#include "tape.h"

namespace {

// ReadUntilQuiet: every byte from fd until `done` is set and the line has
// stayed silent for a while.
Bytes ReadUntilQuiet(int fd, const std::atomic<bool> &done)
{
    Bytes got;
    uint8_t chunk[4096];
    for (;;) {
        pollfd ready = {fd, POLLIN, 0};
        // done counts only after 100 ms without input, so bytes still queued when it is set are
        // read first.
        if (poll(&ready, 1, 100) > 0) {
            ssize_t n = read(fd, chunk, sizeof chunk);
            if (n <= 0)
                break;
            got.insert(got.end(), chunk, chunk + n);
        } else if (done) {
            break;
        }
    }
    return got;
}

void WriteAll(int fd, const Bytes &bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0)
            return;
        done += static_cast<size_t>(n);
    }
}

} // namespace

void TapeTest::SetUp()
{
    char name[64];
    ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
    slave_path = name;
    termios raw{};
    ASSERT_EQ(tcgetattr(slave, &raw), 0);
    // Raw mode stops echo and translation, so a 0x0D or 0x03 in a stream passes as data.
    cfmakeraw(&raw);
    ASSERT_EQ(tcsetattr(slave, TCSANOW, &raw), 0);

    sleep_log = TempDir() + "/sleeps";
    WriteFile(sleep_log, "");
    setenv("QUORVANE_SLEEP_LOG", sleep_log.c_str(), 1);

    // Exactly the size the front ends allocate, so that a store past its
    // end is a heap overflow under AddressSanitizer.
    Buffer = static_cast<char *>(malloc(BUFFER_SIZE));
    ASSERT_NE(Buffer, nullptr);
    memset(Buffer, 0xEE, BUFFER_SIZE);
    Begin.w = 0;
    Length.w = 0;
    Autostart.w = 0;
    Verbose_Flag = false;
}

void TapeTest::TearDown()
{
    free(Buffer);
    Buffer = nullptr;
    unsetenv("QUORVANE_SLEEP_LOG");
    close(master);
    close(slave);
}

std::vector<double> TapeTest::Pauses() const
{
    return SleepLog(sleep_log);
}

TapeTest::Sent TapeTest::Send(const Bytes &payload, const std::string &name)
{
    // payload must fit in Buffer, as copy checks nothing. Length has 16 bits: 65536 bytes would
    // set it to 0.
    std::copy(payload.begin(), payload.end(), Buffer);
    Length.w = static_cast<uint16_t>(payload.size());
    return Played([&] { Tape_Write(Buffer, name.c_str(), slave); });
}

TapeTest::Sent TapeTest::Played(const std::function<void()> &write)
{
    std::atomic<bool> written = false;
    Sent sent;
    std::thread reader([&] { sent.line = ReadUntilQuiet(master, written); });
    sent.out = StdoutOf(write);
    // Set only after write has returned: set earlier, a 100 ms pause between two blocks would cut
    // the recording short.
    written = true;
    reader.join();
    return sent;
}

TapeTest::Loaded TapeTest::Load(const Bytes &stream, char *file, char *buffer)
{
    Bytes line = Cat({stream, LaterBytes});
    std::thread device([&] { WriteAll(master, line); });
    Loaded loaded{};
    testing::internal::CaptureStderr();
    loaded.out = StdoutOf([&] { loaded.result = Tape_Load(file, buffer, slave); });
    loaded.err = testing::internal::GetCapturedStderr();
    device.join();
    // True from the start, so the drain ends at the first 100 ms of silence. A load that stops
    // exactly at the stream's end leaves A5 5A 3C.
    std::atomic<bool> done = true;
    loaded.left = ReadUntilQuiet(slave, done);
    return loaded;
}
