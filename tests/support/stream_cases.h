// The streams a recording may bring, each described once: its bytes, what
// the reader must return and print, what the device's decoder makes of
// it, and what `quorvane -r` must leave (its standard output and error,
// exit status and files). The reader's tests, the decoder's and the
// program's end-to-end tests all run this table, so a new stream case is
// one row. The reader and the device agree on every row: Success exactly
// where the device finds the stream clean. Each row is a fuzz seed too:
// after a row is added, changed or renamed, `make corpus` writes the seeds
// again (a test fails until then).
#pragma once

#include <cstdint>
#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "case_name.h"
#include "golden_stream.h"
#include "process.h"

// Level: the reader's tests or the program's. A stream whose point lies
// at one level only (the program's safe names, say) stays there.
enum class Level { Reader, Program };

struct StreamCase {
    const char *what = "";           // the test's name
    Bytes stream = {};
    std::optional<Level> only = {};  // none: both levels
    uint16_t begin = 0x0100;         // the data area: Begin for the reader, -b for the program

    // The reader.
    uint8_t result = 0;                   // Tape_Load's code
    std::string file = {};                // the name it returns
    std::string shownFile = {};           // as the header shows it, when not file itself
    std::optional<uint16_t> length = {};  // from the length field; none: no header was read
    uint16_t autostart = 0;               // from the end record, good or not
    Bytes stored = {};                    // at the data area, back to back
    size_t dropped = 0;                   // beyond the buffer
    std::string shown = {};               // printed after the header lines
    std::string reason = {};              // on standard error: why it is no success
    size_t unread = 0;                    // bytes at the stream's end left on the line
    size_t nextAt = 0;  // another stream begun inside this one's bytes (0: none): where the
                        // device ends this one, to decode the next from there

    // The device's decoder: the last line of its report.
    std::string verdict = "Result: clean";

    // quorvane -r, after what the reader printed.
    std::string said = {};  // the rest of standard output
    int status = 0;         // 0: saved; 2: anything but Success, nothing saved
    Files before = {};      // the working directory before
    Files files = {};       // the working directory afterwards
};

// StreamCases: the rows that run at level; every row without one.
std::vector<StreamCase> StreamCases(std::optional<Level> level = {});

// StrayCase: bytes of no stream on the line (a stray byte, noise) before
// a clean stream, as a dropout or a burst leaves them. After a leader,
// what is not the sync byte is noise, and a stream begins at the next
// sync byte after a zero: the device and inspect cut them alike.
struct StrayCase {
    const char *what = "";
    Bytes bytes = {};
    size_t noise = 0;  // bytes before the stream found (all of them when none is)
    Bytes stream = {};  // the clean stream found after them, whole; empty: none
};

// StrayCases: a stray 0xFF or 00 00 01, noise of 1 to 200 bytes, before
// a clean stream.
std::vector<StrayCase> StrayCases();

// NameCase: a name a stream may carry, as it must be shown (in the
// "Filename: " line) and the name its file is saved under; empty when
// nothing usable is left and a name must be asked for.
struct NameCase {
    std::string what;
    std::string received;
    std::string shown;
    std::string saved;
};
// ReceivedNames: the hostile and odd names, for the save module's tests
// and for quorvane -r's.
const std::vector<NameCase> &ReceivedNames();
