// vote: one part of a program (a record, the length, the autostart
// address) decided from the copies that several recordings hold of it,
// and the evidence it stands on. Strongest first:
//   voted   three or more copies vote, byte by byte: every byte is held
//           alike by two or more copies (noise in one copy is no vote,
//           nor is a lost byte), and the bytes voted sum right. Where the
//           copies split between values each held alike (a dropout read
//           alike in two passes against two clean ones), each copy votes
//           for its side and the side that sums right is the vote; where
//           both do, there is none;
//   agreed  two or more good copies (whole, summing right), byte for
//           byte the same, and no good vote against them;
//   sum     one good copy, and nothing good against it: the other copies
//           are damaged, or their vote fails its own checksum. The 8-bit
//           sum alone stands behind it (a burst in 256 keeps the sum);
//   none    nothing to stand behind: no good copy and no good vote, or
//           good copies that differ with no good vote between them.
// A vote that fails its checksum is shown wrong by it, so it keeps no
// good copy out; a good vote outvotes every good copy that differs from
// it. A copy more, holding no good copy that differs, never weakens a
// part: counts of copies holding a byte alike only grow. Each copy is
// lined up once with one reference copy (so that one that lost or gained
// bytes is not read shifted): time linear in the copies.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Copy: what one recording holds of the part: its bytes, the checksum
// byte last, and whether they are whole and sum right. The bytes are the
// caller's, kept while the vote runs: copies alike may share them.
struct Copy {
    size_t recording;  // its number, from 0
    const std::vector<uint8_t> *bytes;
    bool good;
};

// Evidence: what a decided part stands on, weakest first.
enum Evidence : uint8_t { EVIDENCE_NONE, EVIDENCE_SUM, EVIDENCE_AGREED, EVIDENCE_VOTED };

// No recording: a part voted that no good copy holds, or one undecided.
constexpr long FROM_NONE = -1;

struct Decision {
    Evidence evidence = EVIDENCE_NONE;
    long from = FROM_NONE;         // the recording of the good copy used, or FROM_NONE
    size_t copies = 0;             // how many copies the recordings hold
    std::vector<uint8_t> bytes;    // the part's bytes, checksum last, when decided
    std::vector<size_t> voters;    // voted: the recordings whose copies voted;
                                   // agreed: those whose good copies agree
    std::vector<size_t> outvoted;  // voted: recordings whose good copy the vote outvoted
    std::vector<size_t> against;   // sum: recordings whose damaged copies stand against it
    std::vector<size_t> rivals;    // none: recordings whose good copies differ
    bool voteFailed = false;       // the copies' vote held every byte but fails its checksum
};

// Vote_Decide: the part of size bytes (its checksum last, the sum of the
// ones before it plus base) from copies, in the order of the recordings.
Decision Vote_Decide(const std::vector<Copy> &copies, size_t size, uint8_t base);
// Vote_Sure: nothing stood against the part: voted or agreed with no good
// copy outvoted, or sum from the only copy there is.
bool Vote_Sure(const Decision &decision);
// Vote_EvidenceName: "voted", "agreed", "sum" or "none".
const char *Vote_EvidenceName(Evidence evidence);

// Alignment: a copy lined up with a reference, as few bytes changed, lost
// or gained as can be.
struct Alignment {
    std::vector<int> bytes;    // for each byte of the reference, the copy's byte there,
                               // or -1 where the copy lost it
    std::vector<bool> gained;  // for each gap before, between and after the reference's
                               // bytes, whether the copy holds bytes there
};

// Vote_Align: copy lined up with reference; time grows with the size
// times the changes between them, not with the size squared.
Alignment Vote_Align(const std::vector<uint8_t> &reference, const std::vector<uint8_t> &copy);
