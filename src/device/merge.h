// merge: several recordings of one program made into one program that
// can be stood behind, every part (the name, the length, each record, the
// autostart address) decided with the evidence it stands on (vote.h), and
// the exit status that evidence earns. The one way to decide a program
// from its copies: merge and catalog both call Merge_Programs and
// Merge_Status. Pure: reports and files are the callers'.
//
// A pass is a file; every stream of it is a recording, numbered from 0
// across the files in order (passes joined with cat are recordings each).
// Each file votes once on the name: for that of its stream with the most
// good records, or, where none of its streams brings one, with the most
// records. Where some stream brings a good record, only files that bring
// one choose the name (junk streams decoded out of a damaged pass never
// outvote clean passes); the others add to its evidence when they agree.
// Where none does (every record of every pass hurt), every file chooses.
// The name more files choose than any other is the program's, a file
// that chose another standing against it (the name has no checksum: a
// name hurt alike in two passes must not make a sure merge of the copies
// it leaves out); only its recordings take part in the other parts' votes, and there the copies
// of one that brings no good record, where others do, stand as damaged
// ones (against a lone good copy, beside the others in a vote).
#pragma once

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "program.h"
#include "vote.h"

// A recording's part in the merge.
enum Taken : uint8_t {
    TAKEN,                // of the program: its copies count
    TAKEN_AS_DAMAGED,     // of the program's name, but brings no good record: no vote
                          // on the name, and its copies count as damaged ones
    LEFT_NAMELESS,        // its name never came whole
    LEFT_OTHER_NAME,      // of another name
    LEFT_NO_GOOD_RECORD,  // of another name, and brings no good record
};

struct Merged {
    std::vector<Taken> taken;       // for each recording
    std::vector<size_t> nameVotes;  // for each file that votes, the recording it votes with
    bool named = false;             // more files vote for one name than for any other
    std::string name;
    Decision nameDecision;          // bytes: the name's; evidence by the files voting for it
    Decision length;
    std::vector<Decision> records;  // one for each record the length calls for
    Decision autostart;
    bool complete = false;          // every part at least on its sum: the program can be written
    std::vector<uint8_t> payload;   // the records' data, when complete
};

// A record event of a recording, as the merge keeps it.
struct KeptRecord {
    const std::vector<uint8_t> *bytes;  // its data, its checksum last (MergeInput::bytes)
    size_t size;                        // of its data
    uint16_t offset;
    bool good;
    RecordFlaw flaw;
};

// MergeInput: the recordings a merge decides from, gathered stream by
// stream as the images are split. Copies of a record alike keep their
// bytes once, so that memory grows with the copies that differ and the
// number of recordings, not with the recordings' bytes. Moved, never
// copied: its records point into its bytes.
struct MergeInput {
    std::vector<size_t> files;                     // for each file, its first recording
    std::vector<Program> programs;                 // each recording's, its records taken out
    std::vector<std::vector<KeptRecord>> records;  // each recording's record events
    std::set<std::vector<uint8_t>> bytes;          // every record's bytes, each once
};

// Merge_AddFile: the recordings added next are a new file's (a pass).
void Merge_AddFile(MergeInput &input);
// Merge_AddRecording: the program of the file's next stream.
void Merge_AddRecording(MergeInput &input, Program program);
// Merge_Decide: the program the recordings of input hold, decided part
// by part.
Merged Merge_Decide(const MergeInput &input);
// Merge_Programs: the program files hold, files[f] the programs of file
// f's streams in order, decided part by part.
Merged Merge_Programs(const std::vector<std::vector<Program>> &files);
// Merge_Counts: a recording's copies count in the parts' votes (taken,
// or taken as damaged).
bool Merge_Counts(Taken taken);
// Merge_FieldValue: the value of a decided 16-bit field (the length, the
// autostart address).
uint16_t Merge_FieldValue(const Decision &field);

// What a merge's evidence earns, as its exit status.
enum MergeStatus : int {
    MERGE_SURE = 0,      // written, nothing stood against any part
    MERGE_NOTHING = 1,   // a part decided by nothing: nothing written
    MERGE_DOUBTED = 3,   // written, but something stood against a part
};

// Merge_Status: MERGE_SURE where every part is sure (Vote_Sure),
// MERGE_DOUBTED where the program is complete all the same,
// MERGE_NOTHING where it is not.
MergeStatus Merge_Status(const Merged &merged);
// Merge_Doubts: what stood against the parts of a complete merge, for
// its report: "2 records rest on their checksum alone; record 0400's good
// copy in recording 2 was outvoted" (recordings numbered from 1); empty
// when nothing did.
std::string Merge_Doubts(const Merged &merged);
// Merge_Numbers: recordings (numbered from 0) as the reports give them,
// from 1: "1, 2 and 3".
std::string Merge_Numbers(const std::vector<size_t> &recordings);
