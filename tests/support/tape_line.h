// The tape module's own line in its tests: a pseudo-terminal pair, the
// module working on the raw slave while the test plays the device on the
// master, a 64 KiB Buffer as the front ends allocate it, and the pause log
// of the sleep recorder linked into the test program.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "golden_stream.h"

class TapeTest : public ::testing::Test {
protected:
    int master = -1;  // the device's end
    int slave = -1;   // the module's serial line
    std::string slave_path;
    std::string sleep_log;

    void SetUp() override;
    void TearDown() override;

    // Pauses: the seconds of every sleep asked for so far.
    std::vector<double> Pauses() const;

    struct Sent {
        Bytes line;       // every byte put on the line
        std::string out;  // standard output meanwhile
    };

    // Send: Tape_Write of payload from the start of Buffer, Length set to
    // its size, as Played.
    Sent Send(const Bytes &payload, const std::string &name);
    // Played: what write puts on the line; the line is read on a second
    // thread so the writer never blocks on a full pseudo-terminal.
    Sent Played(const std::function<void()> &write);

    struct Loaded {
        uint8_t result;
        std::string out;  // standard output of the read
        std::string err;  // its standard error
        Bytes left;       // bytes still on the line after it returned
    };

    // Load: plays stream, followed by LaterBytes meant for a later reader,
    // into the line while Tape_Load reads it into file and buffer.
    Loaded Load(const Bytes &stream, char *file, char *buffer);

    const Bytes LaterBytes = {0xA5, 0x5A, 0x3C};
};
