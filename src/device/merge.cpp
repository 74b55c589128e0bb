#include "merge.h"

#include <algorithm>
#include <cstdio>
#include <map>

#include "tape.h"
#include "tape_frame.h"

// GoodRecords: how many good records recording i of input brings.
static size_t GoodRecords(const MergeInput &input, size_t i)
{
    const std::vector<KeptRecord> &records = input.records[i];
    return static_cast<size_t>(std::count_if(records.begin(), records.end(),
                                             [](const KeptRecord &r) { return r.good; }));
}

// FileVotes: for each file, the recording whose name it votes for: its
// stream of a whole name with the most good records, or, where none of
// its streams brings one, with the most records (the first of them where
// several tie); a file with no stream of a whole name votes for none.
static std::vector<size_t> FileVotes(const MergeInput &input)
{
    std::vector<size_t> votes;
    for (size_t f = 0; f < input.files.size(); f++) {
        size_t end = f + 1 < input.files.size() ? input.files[f + 1] : input.programs.size();
        std::pair<bool, size_t> most{false, 0};  // brings a good record; how many
        long best = -1;
        for (size_t recording = input.files[f]; recording < end; recording++) {
            size_t good = GoodRecords(input, recording);
            std::pair<bool, size_t> weight{good > 0,
                                           good > 0 ? good : input.records[recording].size()};
            if (input.programs[recording].named && (best < 0 || weight > most)) {
                most = weight;
                best = static_cast<long>(recording);
            }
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
static void ChooseName(const MergeInput &input, Merged &merged)
{
    const std::vector<Program> &programs = input.programs;
    bool anyGood = false;
    for (size_t i = 0; i < programs.size() && !anyGood; i++)
        anyGood = programs[i].named && GoodRecords(input, i) > 0;
    std::map<std::string, std::vector<size_t>> choosers, voters;
    for (size_t recording : merged.nameVotes) {
        const Program &program = programs[recording];
        voters[program.name].push_back(recording);
        if (!anyGood || GoodRecords(input, recording) > 0)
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
    for (size_t i = 0; i < programs.size(); i++) {
        const Program &program = programs[i];
        bool ours = program.named && merged.named && program.name == merged.name;
        bool vouched = !anyGood || GoodRecords(input, i) > 0;
        Taken taken = !program.named ? LEFT_NAMELESS
                      : ours         ? (vouched ? TAKEN : TAKEN_AS_DAMAGED)
                      : vouched      ? LEFT_OTHER_NAME
                                     : LEFT_NO_GOOD_RECORD;
        merged.taken.push_back(taken);
    }
}

// FieldDecision: a 16-bit field decided from the copies the recordings
// taken part hold, their bytes kept in held while the vote runs.
static Decision FieldDecision(const MergeInput &input, const Merged &merged,
                              Field Program::*field)
{
    std::vector<Bytes> held;
    held.reserve(input.programs.size());
    std::vector<Copy> copies;
    for (size_t i = 0; i < input.programs.size(); i++) {
        const Field &f = input.programs[i].*field;
        if (!Merge_Counts(merged.taken[i]) || !f.read)
            continue;
        held.push_back({static_cast<uint8_t>(f.value), static_cast<uint8_t>(f.value >> 8),
                        f.checksum});
        copies.push_back({i, &held.back(), f.good && merged.taken[i] == TAKEN});
    }
    return Vote_Decide(copies, 3, 0);
}

// RecordCopies: the copies of the record at offset, of count data bytes,
// the recordings taken part hold; their bytes are the input's, shared by
// the copies alike. One record's copies at a time, so that memory holds
// no list of every record's copies.
static std::vector<Copy> RecordCopies(const MergeInput &input, const Merged &merged,
                                      size_t offset, size_t count)
{
    std::vector<Copy> copies;
    for (size_t i = 0; i < input.records.size(); i++) {
        if (!Merge_Counts(merged.taken[i]))
            continue;
        for (const KeptRecord &record : input.records[i])
            if (record.offset == offset)
                copies.push_back({i, record.bytes,
                                  merged.taken[i] == TAKEN && record.flaw == FLAW_NONE &&
                                      record.size == count});
    }
    return copies;
}

bool Merge_Counts(Taken taken)
{
    return taken == TAKEN || taken == TAKEN_AS_DAMAGED;
}

uint16_t Merge_FieldValue(const Decision &field)
{
    // Low byte first, as FieldCopies lays it out: 0x34, 0x12 gives 0x1234.
    return field.bytes.size() < 2 ? 0 : static_cast<uint16_t>(field.bytes[0] | field.bytes[1] << 8);
}

void Merge_AddFile(MergeInput &input)
{
    input.files.push_back(input.programs.size());
}

void Merge_AddRecording(MergeInput &input, Program program)
{
    std::vector<KeptRecord> &kept = input.records.emplace_back();
    for (StreamEvent &record : program.records) {
        size_t size = record.data.size();
        Bytes bytes;
        bytes.reserve(size + 1);  // the checksum added without doubling the data's room
        bytes.assign(record.data.begin(), record.data.end());
        bytes.push_back(record.checksum);
        const Bytes &shared = *input.bytes.insert(std::move(bytes)).first;
        kept.push_back({&shared, size, record.value, record.good, record.flaw});
    }
    kept.shrink_to_fit();
    program.records = StreamEvents();  // its memory let go: "= {}" would keep it
    input.programs.push_back(std::move(program));
}

Merged Merge_Decide(const MergeInput &input)
{
    Merged merged;
    merged.nameVotes = FileVotes(input);
    ChooseName(input, merged);
    if (!merged.named)
        return merged;
    merged.length = FieldDecision(input, merged, &Program::length);
    merged.autostart = FieldDecision(input, merged, &Program::autostart);
    bool complete = merged.length.evidence != EVIDENCE_NONE &&
                    merged.autostart.evidence != EVIDENCE_NONE;
    size_t length = merged.length.evidence == EVIDENCE_NONE ? 0 : Merge_FieldValue(merged.length);
    for (size_t offset = 0; offset < length; offset += RECORD_SIZE) {
        size_t count = std::min(RECORD_SIZE, length - offset);
        uint8_t base = Tape_WordChecksum(static_cast<uint16_t>(offset));
        Decision record =
            Vote_Decide(RecordCopies(input, merged, offset, count), count + 1, base);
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

Merged Merge_Programs(const std::vector<std::vector<Program>> &files)
{
    MergeInput input;
    for (const std::vector<Program> &file : files) {
        Merge_AddFile(input);
        for (const Program &program : file)
            Merge_AddRecording(input, program);
    }
    return Merge_Decide(input);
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
