// The rescue rate, measured: programs recorded in several passes, then
// merged as quorvane-device merge merges them. Passes are damaged in one
// of three ways: each at random by a generator of its own (bytes changed,
// lost and gained, bursts of noise, and bursts whose 8-bit sum comes out
// the same, the kind a checksum lets through); or at the same spots of
// the tape in every pass but one (a crease, a dropout), alike in each
// (the same bytes) or unlike. Seeded, so a run repeats exactly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "bytes.h"
#include "merge.h"

enum RescueDamage { DAMAGE_INDEPENDENT, DAMAGE_SAME_SPOT_ALIKE, DAMAGE_SAME_SPOT_UNLIKE };

struct RescueSettings {
    uint64_t seed = 1;
    size_t programs = 1000;
    size_t longest = 65535;  // programs are 1 to this many bytes long
    size_t passes = 0;       // passes of each program; 0 for 3 to 5 at random
    RescueDamage damage = DAMAGE_INDEPENDENT;
};

// A spot of the tape hurt in every pass but one.
struct RescueSpot {
    size_t at, size;  // in the clean stream
    bool keepsSum;    // inside one record's data, its 8-bit sum kept
    Bytes noise;      // what an alike hurt reads there
};

// One program and its passes.
struct RescueCase {
    std::string name;
    Bytes payload;
    uint16_t autostart = 0;
    Bytes clean;  // its stream, as the writer plays it
    std::vector<RescueSpot> spots;
    std::vector<Bytes> passes;
};

struct RescueFigures {
    size_t programs = 0;
    size_t passes = 0;
    size_t spots = 0;          // spots hurt in every pass but one
    size_t rescuable = 0;      // every part intact in some pass, no two good copies differ
    size_t rescued = 0;        // of them, merged into the program itself
    size_t status[4] = {};     // merges by exit status: 0, 1 and 3
    size_t wrongWithZero = 0;  // another program written, with status 0
    size_t wrongWithThree = 0; // another program written, with status 3
};

// SimulateRescue: the figures of a run.
RescueFigures SimulateRescue(const RescueSettings &settings);

// RescueStart: the generator set to the run's seed; RescueNext then gives
// each program of the run in turn, and RescuePass one more pass of one,
// damaged as the settings say (hurt at its spots, for those kinds).
void RescueStart(const RescueSettings &settings);
RescueCase RescueNext(const RescueSettings &settings);
Bytes RescuePass(const RescueSettings &settings, const RescueCase &program);
// RescueMerged: passes merged as merge merges files, each pass a file.
Merged RescueMerged(const std::vector<Bytes> &passes);
