// program: what the report of one stream tells of the program it carries,
// gathered for the tools that take programs out of images and merge them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "bytes.h"
#include "stream_decoder.h"

// A 16-bit field with its checksum, as it came.
struct Field {
    bool read = false;  // it came whole
    bool good = false;  // its checksum matched
    uint16_t value = 0;
    uint8_t checksum = 0;
};

struct Program {
    bool named = false;  // the name came whole, to its terminator
    std::string name;    // its first NAME_KEPT bytes
    size_t nameBytes = 0;
    Field length;
    StreamEvents records;  // its record events, in order
    Field autostart;
    bool clean = false;
    std::string problems;  // what was wrong, when not clean
};

// ProgramOf: the program of a stream, from its report.
Program ProgramOf(const StreamEvents &events);
// CleanPayloadOf: the data of a clean stream's records, back to back.
Bytes CleanPayloadOf(const Program &program);
// ShownNameOf: the program's name as the reports give it, "(no name)"
// when its name never came whole.
std::string ShownNameOf(const Program &program);
