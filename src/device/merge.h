// merge: several recordings of one program made into one program that
// can be stood behind: the name most of them carry, and each part (the
// length, every record, the autostart address) decided by vote from the
// copies the recordings hold. Pure: reports and files are archive's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "program.h"
#include "vote.h"

struct Merged {
    bool named = false;             // one name is carried by more recordings than any other
    std::string name;
    std::vector<bool> takenPart;    // for each recording: of the program, so its copies count
    Decision length;
    std::vector<Decision> records;  // one for each record the length calls for
    Decision autostart;
    bool complete = false;          // every part decided: the program can be written
    std::vector<uint8_t> payload;   // the records' data, when complete
};

// Merge_Programs: the program the recordings hold, each recording's
// program one of programs, decided part by part.
Merged Merge_Programs(const std::vector<Program> &programs);
// Merge_FieldValue: the value of a decided 16-bit field (the length, the
// autostart address).
uint16_t Merge_FieldValue(const Decision &field);
