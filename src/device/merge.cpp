#include "merge.h"

#include <algorithm>
#include <cstdio>
#include <map>

#include "tape.h"
#include "tape_frame.h"

// The recordings, in order across the files.
using Programs = std::vector<const Program *>;

// GoodRecords: how many good records a recording brings.
static size_t GoodRecords(const Program &program)
{
    return static_cast<size_t>(std::count_if(program.records.begin(), program.records.end(),
                                             [](const StreamEvent &r) { return r.good; }));
}

// FileVotes: for each file, the recording whose name it votes for: its
// stream of a whole name with the most good records, or, where none of
// its streams brings one, with the most records (the first of them where
// several tie); a file with no stream of a whole name votes for none.
static std::vector<size_t> FileVotes(const std::vector<std::vector<Program>> &files)
{
    std::vector<size_t> votes;
    size_t recording = 0;
    for (const std::vector<Program> &file : files) {
        std::pair<bool, size_t> most{false, 0};  // brings a good record; how many
        long best = -1;
        for (const Program &program : file) {
            size_t good = GoodRecords(program);
            std::pair<bool, size_t> weight{good > 0, good > 0 ? good : program.records.size()};
            if (program.named && (best < 0 || weight > most)) {
                most = weight;
                best = static_cast<long>(recording);
            }
            recording++;
        }
        if (best >= 0)
            votes.push_back(static_cast<size_t>(best));
    }
    return votes;
}

// ChooseName: the name more files vote for than any other, its evidence
// the number of files voting for it, the files that chose another name
// standing against it (their recordings take no part in the other parts);
// each recording's part. Where some stream brings a
// good record, only the votes of files that bring one choose the name:
// junk streams never outvote clean passes.
static void ChooseName(const Programs &programs, Merged &merged)
{
    bool anyGood = std::any_of(programs.begin(), programs.end(),
                               [](const Program *p) { return p->named && GoodRecords(*p) > 0; });
    std::map<std::string, std::vector<size_t>> choosers, voters;
    for (size_t recording : merged.nameVotes) {
        const Program &program = *programs[recording];
        voters[program.name].push_back(recording);
        if (!anyGood || GoodRecords(program) > 0)
            choosers[program.name].push_back(recording);
    }
    size_t most = 0, tied = 0;
    for (const auto &[name, files] : choosers) {
        if (files.size() > most) {
            most = files.size();
            tied = 0;
            merged.name = name;
        } else if (files.size() == most) {
            tied++;
        }
    }
    merged.named = most > 0 && tied == 0;
    if (merged.named) {
        Decision &name = merged.nameDecision;
        name.voters = voters[merged.name];
        name.copies = name.voters.size();
        name.from = static_cast<long>(name.voters[0]);
        name.bytes.assign(merged.name.begin(), merged.name.end());
        name.evidence = name.copies >= 3   ? EVIDENCE_VOTED
                        : name.copies == 2 ? EVIDENCE_AGREED
                                           : EVIDENCE_SUM;
        // A file that chose another name stands against this one: the
        // name has no checksum, so a name hurt alike in two passes can
        // outvote the intact one, whose records then take no part.
        // (More files choose this name than any rival, so it is never a
        // lone copy's, and the rivals are outvoted.)
        for (const auto &[other, files] : choosers)
            if (other != merged.name)
                name.outvoted.insert(name.outvoted.end(), files.begin(), files.end());
        std::sort(name.outvoted.begin(), name.outvoted.end());
    }
    for (const Program *each : programs) {
        const Program &program = *each;
        bool ours = program.named && merged.named && program.name == merged.name;
        bool vouched = !anyGood || GoodRecords(program) > 0;
        Taken taken = !program.named ? LEFT_NAMELESS
                      : ours         ? (vouched ? TAKEN : TAKEN_AS_DAMAGED)
                      : vouched      ? LEFT_OTHER_NAME
                                     : LEFT_NO_GOOD_RECORD;
        merged.taken.push_back(taken);
    }
}

// FieldCopies: the copies of a 16-bit field the recordings taken part hold.
static std::vector<Copy> FieldCopies(const Programs &programs, const Merged &merged,
                                     Field Program::*field)
{
    std::vector<Copy> copies;
    for (size_t i = 0; i < programs.size(); i++) {
        const Field &f = programs[i]->*field;
        if (Merge_Counts(merged.taken[i]) && f.read)
            copies.push_back({i,
                              {static_cast<uint8_t>(f.value), static_cast<uint8_t>(f.value >> 8),
                               f.checksum},
                              f.good && merged.taken[i] == TAKEN});
    }
    return copies;
}

// A record event of a recording.
using Held = std::pair<size_t, const StreamEvent *>;

// RecordsHeld: for each record of a program of length bytes, the events
// of it the recordings taken part hold, each record event read once.
static std::vector<std::vector<Held>> RecordsHeld(const Programs &programs, const Merged &merged,
                                                  size_t length)
{
    std::vector<std::vector<Held>> held((length + RECORD_SIZE - 1) / RECORD_SIZE);
    for (size_t i = 0; i < programs.size(); i++) {
        if (!Merge_Counts(merged.taken[i]))
            continue;
        for (const StreamEvent &record : programs[i]->records)
            if (record.value % RECORD_SIZE == 0 && record.value / RECORD_SIZE < held.size())
                held[record.value / RECORD_SIZE].push_back({i, &record});
    }
    return held;
}

// RecordCopies: the copies of a record of count data bytes, from its
// events; one record's copies at a time, so that memory holds no second
// copy of the recordings.
static std::vector<Copy> RecordCopies(const std::vector<Held> &held, const Merged &merged,
                                      size_t count)
{
    std::vector<Copy> copies;
    for (const auto &[recording, record] : held) {
        std::vector<uint8_t> bytes = record->data;
        bytes.push_back(record->checksum);
        copies.push_back({recording, bytes,
                          merged.taken[recording] == TAKEN && record->flaw == FLAW_NONE &&
                              record->data.size() == count});
    }
    return copies;
}

bool Merge_Counts(Taken taken)
{
    return taken == TAKEN || taken == TAKEN_AS_DAMAGED;
}

uint16_t Merge_FieldValue(const Decision &field)
{
    return field.bytes.size() < 2 ? 0 : static_cast<uint16_t>(field.bytes[0] | field.bytes[1] << 8);
}

Merged Merge_Programs(const std::vector<std::vector<Program>> &files)
{
    Merged merged;
    Programs programs;
    for (const std::vector<Program> &file : files)
        for (const Program &program : file)
            programs.push_back(&program);
    merged.nameVotes = FileVotes(files);
    ChooseName(programs, merged);
    if (!merged.named)
        return merged;
    merged.length = Vote_Decide(FieldCopies(programs, merged, &Program::length), 3, 0);
    merged.autostart = Vote_Decide(FieldCopies(programs, merged, &Program::autostart), 3, 0);
    bool complete = merged.length.evidence != EVIDENCE_NONE &&
                    merged.autostart.evidence != EVIDENCE_NONE;
    size_t length = merged.length.evidence == EVIDENCE_NONE ? 0 : Merge_FieldValue(merged.length);
    std::vector<std::vector<Held>> held = RecordsHeld(programs, merged, length);
    for (size_t r = 0; r < held.size(); r++) {
        size_t offset = r * RECORD_SIZE, count = std::min(RECORD_SIZE, length - offset);
        uint8_t base = Tape_WordChecksum(static_cast<uint16_t>(offset));
        Decision record = Vote_Decide(RecordCopies(held[r], merged, count), count + 1, base);
        if (record.evidence == EVIDENCE_NONE)
            complete = false;
        else
            merged.payload.insert(merged.payload.end(), record.bytes.begin(), record.bytes.end() - 1);
        merged.records.push_back(record);
    }
    merged.complete = complete;
    if (!complete)
        merged.payload.clear();
    return merged;
}

MergeStatus Merge_Status(const Merged &merged)
{
    if (!merged.complete)
        return MERGE_NOTHING;
    bool sure = Vote_Sure(merged.nameDecision) && Vote_Sure(merged.length) &&
                Vote_Sure(merged.autostart) &&
                std::all_of(merged.records.begin(), merged.records.end(), Vote_Sure);
    return sure ? MERGE_SURE : MERGE_DOUBTED;
}

std::string Merge_Numbers(const std::vector<size_t> &recordings)
{
    std::string text;
    for (size_t i = 0; i < recordings.size(); i++) {
        if (i > 0)
            text += i + 1 == recordings.size() ? " and " : ", ";
        text += std::to_string(recordings[i] + 1);
    }
    return text;
}

// OutvotedText: "record 0400's good copy in recording 2 was outvoted".
static std::string OutvotedText(const std::string &part, const Decision &decision)
{
    bool one = decision.outvoted.size() == 1;
    return part + "'s good " + (one ? "copy in recording " : "copies in recordings ") +
           Merge_Numbers(decision.outvoted) + (one ? " was" : " were") + " outvoted";
}

std::string Merge_Doubts(const Merged &merged)
{
    std::vector<std::string> doubts, outvoted;
    auto field = [&](const char *part, const Decision &decision) {
        if (decision.evidence == EVIDENCE_SUM && !decision.against.empty())
            doubts.push_back(std::string(part) + " rests on its checksum alone");
        if (!decision.outvoted.empty())
            outvoted.push_back(OutvotedText(part, decision));
    };
    const std::vector<size_t> &named = merged.nameDecision.outvoted;
    if (!named.empty())
        doubts.push_back(std::string("the name differs in recording") +
                         (named.size() == 1 ? " " : "s ") + Merge_Numbers(named));
    field("the length", merged.length);
    size_t alone = 0;
    for (size_t r = 0; r < merged.records.size(); r++) {
        const Decision &record = merged.records[r];
        alone += record.evidence == EVIDENCE_SUM && !record.against.empty();
        char part[16];
        snprintf(part, sizeof part, "record %04zX", r * RECORD_SIZE);
        if (!record.outvoted.empty())
            outvoted.push_back(OutvotedText(part, record));
    }
    if (alone > 0)
        doubts.push_back(std::to_string(alone) +
                         (alone == 1 ? " record rests on its" : " records rest on their") +
                         " checksum alone");
    field("the autostart address", merged.autostart);
    doubts.insert(doubts.end(), outvoted.begin(), outvoted.end());
    std::string text;
    for (const std::string &doubt : doubts)
        text += (text.empty() ? "" : "; ") + doubt;
    return text;
}
