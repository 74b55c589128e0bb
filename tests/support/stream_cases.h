// The streams a recording may bring, each described once: its bytes, what
// the reader must return and print, and what `quorvane -r` must leave (its
// standard output, exit status and files). The reader's tests and the
// program's end-to-end tests both run this table, so a new stream case is
// one row.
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
    std::optional<uint16_t> length = {};  // from the length field; none: no header was read
    uint16_t autostart = 0;               // from the end record, good or not
    Bytes stored = {};                    // at the data area, back to back
    size_t dropped = 0;                   // beyond the buffer
    std::string shown = {};               // printed after the header lines

    // quorvane -r, after what the reader printed.
    std::string said = {};  // the rest of standard output
    int status = 0;         // 0: saved; 2: anything but Success, nothing saved
    Files files = {};       // the working directory afterwards
};

// StreamCases: the rows that run at level.
std::vector<StreamCase> StreamCases(Level level);

// NameCase: a name a stream may carry, as it must be shown (in the
// "Filename: " line) and the name its file is saved under; empty when
// nothing usable is left and a name must be asked for.
struct NameCase {
    std::string received;
    std::string shown;
    std::string saved;
};
// ReceivedNames: the hostile and odd names, for the save module's tests
// and for quorvane -r's.
const std::vector<NameCase> &ReceivedNames();
