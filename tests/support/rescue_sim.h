// The rescue rate, measured: programs recorded in several passes, each
// pass damaged at random by a generator of its own (bytes changed, lost
// and gained, bursts of noise, and bursts whose 8-bit sum comes out the
// same, the kind a checksum lets through), then merged as quorvane-device
// merge merges them. Seeded, so a run repeats exactly.
#pragma once

#include <cstddef>
#include <cstdint>

struct RescueSettings {
    uint64_t seed = 1;
    size_t programs = 1000;
    size_t longest = 65535;  // programs are 1 to this many bytes long
};

struct RescueFigures {
    size_t programs = 0;
    size_t passes = 0;
    size_t faults = 0;
    size_t heldByMajority = 0;   // programs a strict majority of passes holds intact
    size_t rescuedOfThose = 0;   // of them, merged into the program itself
    size_t heldByFewer = 0;      // the others
    size_t rescuedOfFewer = 0;   // of them, merged into the program itself all the same
    size_t falseRescues = 0;     // merges that would be written, of another program
};

// SimulateRescue: the figures of a run.
RescueFigures SimulateRescue(const RescueSettings &settings);
