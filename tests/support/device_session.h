// device_session: the device's end-to-end tests' shared harness: the
// device program under test run as a process on its own pseudo-terminal,
// the line it names (WaitForLine, PaneLine), the test's own end of that
// line as a host (Host), quorvane as the host (Send), and the texts its
// reports are checked against.
#pragma once

#include <chrono>
#include <string>
#include <termios.h>
#include <vector>

#include "golden_stream.h"
#include "process.h"
#include "tmux_session.h"

// The device program under test.
const std::string &DeviceProgram();

// The texts below are inline, so that each is made before the tables of
// cases a test file builds from them.
// The first line of the device's output names its line after this.
inline const std::string kLinePrefix = "Serial line: ";
// The records of a stream of 300 bytes, as inspect and record report them.
inline const std::string kTwoRecords =
    "Record 0x0000: 256 bytes, checksum good\nRecord 0x0100: 44 bytes, checksum good\n";
// What play says of a host that let go before it had read the stream.
inline const std::string kPlayedAgain = "The host gave the line back before it had read the whole "
                                        "stream: the next host gets it whole\n";

// WaitForLine: pumps the device until it has named its line; the path.
std::string WaitForLine(Process &device);
// PaneLine: the line a device in a pane has named.
std::string PaneLine(TmuxSession &pane);
// PumpUntilSaid: serves the device until its output holds text; whether it did.
bool PumpUntilSaid(Process &device, const std::string &text);

// Host: the test's own end of the device's line, opened as the serial
// module opens it.
struct Host {
    int fd;
    explicit Host(const std::string &line);
    ~Host();

    // Set: raw at speed, as a host sets the line; with fromScratch, as
    // one that sets only the flags it knows, clearing all others.
    void Set(speed_t speed, bool fromScratch = false) const;
    // GiveBack: the line back to a terminal's settings, as a host leaves it.
    void GiveBack() const;
    // LineInputAndEcho: line-by-line input and echo back on, at the speed
    // the line has, as a program that takes a terminal for its own sets it.
    void LineInputAndEcho() const;
    void Write(const Bytes &bytes) const;
    // Read: up to size bytes, waiting at most timeout for them.
    Bytes Read(size_t size, std::chrono::milliseconds timeout) const;
};

// Send: quorvane -w of a file called name holding payload, on line.
RunResult Send(const std::string &line, const std::string &name, const Bytes &payload);

// Report: what inspect and record say of a stream of that name, records,
// length and result, its leader and trailer whole.
std::string Report(const std::string &name, const std::string &records, uint16_t length,
                   const std::string &result);
// WithDir: args with each "@" at its start replaced by dir.
std::vector<std::string> WithDir(const std::vector<std::string> &args, const std::string &dir);
// InDir: text with each "@/" in it standing for dir.
std::string InDir(std::string text, const std::string &dir);
// LineOf: the first row of the screen that starts with start, "" if none.
std::string LineOf(const std::string &screen, const std::string &start);
