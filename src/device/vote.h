// vote: one part of a program (a record, the length, the autostart
// address) decided from the copies that several recordings hold of it.
//
// Where one or two recordings hold the part, a copy with a good checksum
// decides it; two good copies that differ decide nothing. Two copies
// never vote. Where three or more hold it, they vote, byte by byte, each
// copy lined up with the other (so that a copy that lost or gained bytes
// is not read shifted): a good copy that a strict majority outvotes (it
// holds another value at one of the copy's bytes, or bytes the copy
// lacks) is not used, nor one that the vote does not bear out at every
// byte (the checksum lets one burst in 256 through, and noise in two
// copies may agree by chance at a byte: a good copy that only noise
// stands against is not enough to go on). Failing a good copy, a vote in
// which every byte has a strict majority and the checksum comes out good
// decides the part.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Copy: what one recording holds of the part: its bytes, the checksum
// byte last, and whether they are whole and sum right.
struct Copy {
    size_t recording;  // its number, from 0
    std::vector<uint8_t> bytes;
    bool good;
};

// Where a decided part comes from.
constexpr long FROM_NONE = -1;  // nothing could be trusted
constexpr long FROM_VOTE = -2;  // the copies' vote

struct Decision {
    long from = FROM_NONE;             // a recording's number, FROM_VOTE or FROM_NONE
    size_t copies = 0;                 // how many recordings hold the part
    std::vector<uint8_t> bytes;        // the part's bytes, checksum last, when decided
    std::vector<size_t> outvoted;      // recordings whose good copy the majority outvoted
    std::vector<size_t> rivals;        // recordings whose good copies differ, none outvoted
    std::vector<size_t> unbacked;      // recordings whose good copy the vote does not bear out
    std::vector<size_t> voters;        // recordings whose copies voted, for FROM_VOTE
};

// Vote_Decide: the part of size bytes (its checksum last, the sum of the
// ones before it plus base) from copies, in the order of the recordings.
Decision Vote_Decide(const std::vector<Copy> &copies, size_t size, uint8_t base);

// Alignment: a copy lined up with a reference, as few bytes changed, lost
// or gained as can be.
struct Alignment {
    std::vector<int> bytes;    // for each byte of the reference, the copy's byte there,
                               // or -1 where the copy lost it
    std::vector<bool> gained;  // for each gap before, between and after the reference's
                               // bytes, whether the copy holds bytes there
};

// Vote_Align: copy lined up with reference.
Alignment Vote_Align(const std::vector<uint8_t> &reference, const std::vector<uint8_t> &copy);
