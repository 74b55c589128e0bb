#include "archive.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "device_fail.h"
#include "image.h"
#include "json_out.h"
#include "merge.h"
#include "program.h"
#include "record_map.h"
#include "save.h"
#include "shown.h"
#include "stream_report.h"
#include "tape.h"
#include "tape_frame.h"

// Hex: a 16-bit value as the reports give it, marked: 0x012C.
static std::string Hex(unsigned value)
{
    char text[8];
    snprintf(text, sizeof text, "0x%04X", value);
    return text;
}

// FieldJson: a field's value, null when it never came.
static void FieldJson(const char *key, const Field &field)
{
    if (field.read)
        Json_Number(key, field.value);
    else
        Json_Null(key);
}

// NameJson: a program's name, null when it never came whole.
static void NameJson(const Program &program)
{
    if (program.named)
        Json_Name("name", program.name);
    else
        Json_Null("name");
}

// OutsideLine: the line of bytes that lie in no stream.
static void PrintOutside(const ImagePart &part)
{
    printf("Outside a stream: %s at byte %zu\n", Counted(part.size, "byte").c_str(), part.at);
}

// MissingJson: the payload bytes of the records marked missing, as
// [first, last] pairs, the last within the length.
static void MissingJson(const Program &program, const std::string &marks)
{
    Json_Array("missing");
    size_t end = program.length.good ? program.length.value : marks.size() * RECORD_SIZE;
    for (size_t at = 0, run; at < marks.size(); at = run) {
        for (run = at; run < marks.size() && marks[run] == marks[at];)
            run++;
        if (marks[at] != '-')
            continue;
        Json_Array(nullptr);
        Json_Number(nullptr, static_cast<long long>(at * RECORD_SIZE));
        Json_Number(nullptr, static_cast<long long>(std::min(end, run * RECORD_SIZE) - 1));
        Json_Close();
    }
    Json_Close();
}

// ReasonOf: why a record is not good, in the words of the schema.
static const char *ReasonOf(RecordFlaw flaw)
{
    switch (flaw) {
    case FLAW_CHECKSUM: return "checksum";
    case FLAW_SIZE: return "slipped";
    case FLAW_HEADER: return "header";
    case FLAW_NONE: break;
    }
    return "checksum";
}

// RecordJson: one record of a stream, with why when it is not good.
static void RecordJson(size_t offset, size_t bytes, bool good, const char *reason)
{
    Json_Object(nullptr);
    Json_Number("offset", static_cast<long long>(offset));
    Json_Number("bytes", static_cast<long long>(bytes));
    Json_Flag("good", good);
    if (!good)
        Json_Word("reason", reason);
    Json_Close();
}

// RecordsJson: the records the stream holds and those its map marks
// missing, in the order of their offsets.
static void RecordsJson(const Program &program, const std::string &marks)
{
    Json_Array("records");
    size_t slot = 0;
    auto missingUpTo = [&](size_t end) {
        for (; slot < std::min(end, marks.size()); slot++)
            if (marks[slot] == '-')
                RecordJson(slot * RECORD_SIZE, 0, false, "missing");
    };
    for (const StreamEvent &record : program.records) {
        missingUpTo(record.value / RECORD_SIZE);
        RecordJson(record.value, record.count, record.good, ReasonOf(record.flaw));
    }
    missingUpTo(marks.size());
    Json_Close();
}

// StreamJson: what inspect tells of one stream.
static void StreamJson(size_t number, const ImagePart &part)
{
    Program program = ProgramOf(part.events);
    std::string marks = StreamMarks(program);
    Json_Object(nullptr);
    Json_Word("kind", "stream");
    Json_Number("number", static_cast<long long>(number));
    Json_Number("at", static_cast<long long>(part.at));
    Json_Number("bytes", static_cast<long long>(part.size));
    NameJson(program);
    FieldJson("length", program.length);
    Json_Flag("length_good", program.length.good);
    FieldJson("autostart", program.autostart);
    Json_Flag("autostart_good", program.autostart.good);
    Json_Flag("clean", program.clean);
    RecordsJson(program, marks);
    MissingJson(program, marks);
    Json_Close();
}

// OutsideJson: bytes of the image in no stream.
static void OutsideJson(const ImagePart &part)
{
    Json_Object(nullptr);
    Json_Word("kind", "outside");
    Json_Number("at", static_cast<long long>(part.at));
    Json_Number("bytes", static_cast<long long>(part.size));
    Json_Close();
}

int Archive_Inspect(const char *file, bool records, bool json)
{
    bool clean = true;
    size_t number = 0;
    if (json) {
        Json_Begin("inspect");
        Json_Array("parts");
    }
    size_t found = Image_Split(file, [&](const ImagePart &part) {
        clean &= part.stream && part.events.back().good;
        if (!part.stream && json)
            OutsideJson(part);
        else if (!part.stream)
            PrintOutside(part);
        else if (json)
            StreamJson(++number, part);
        else {
            printf("Stream %zu at byte %zu\n", ++number, part.at);
            records ? PrintReport(part.events) : PrintSummary(part.events);
        }
    });
    Image_RequireStreams(file, found);
    if (json) {
        Json_Close();
        Json_End();
    }
    return clean ? 0 : 1;
}

// What each byte of a damaged stream's payload holds.
enum ByteState : uint8_t { BYTE_MISSING, BYTE_BAD, BYTE_GOOD };

// AutostartText: the autostart address as the report gives it.
static std::string AutostartText(const Program &program)
{
    if (!program.autostart.read)
        return "no autostart";
    return "autostart " + Hex(program.autostart.value) +
           (program.autostart.good ? "" : " (checksum bad)");
}

// DamagedPayload: the length's worth of bytes, each record's data at its
// offset (a record's own bytes only, whatever it lost or gained), a good
// record's over a bad one's; what each byte holds in state.
static Bytes DamagedPayload(const Program &program, std::vector<uint8_t> &state)
{
    Bytes payload(program.length.value, 0x00);
    state.assign(program.length.value, BYTE_MISSING);
    for (const StreamEvent &record : program.records) {
        for (size_t i = 0; i < std::min(record.data.size(), RECORD_SIZE); i++) {
            size_t at = record.value + i;
            if (at >= payload.size() || state[at] == BYTE_GOOD)
                continue;
            payload[at] = record.data[i];
            state[at] = record.good ? BYTE_GOOD : BYTE_BAD;
        }
    }
    return payload;
}

// A run of a damaged payload's bytes that are missing or from a bad record.
struct FlawedRange {
    size_t first, last;
    ByteState state;
};

// FlawedRanges: each run of bytes missing or from a bad record.
static std::vector<FlawedRange> FlawedRanges(const std::vector<uint8_t> &state)
{
    std::vector<FlawedRange> ranges;
    for (size_t at = 0, end; at < state.size(); at = end) {
        for (end = at; end < state.size() && state[end] == state[at];)
            end++;
        if (state[at] != BYTE_GOOD)
            ranges.push_back({at, end - 1, static_cast<ByteState>(state[at])});
    }
    return ranges;
}

// PrintFlawedRanges: each run of bytes missing or from a bad record.
static void PrintFlawedRanges(const std::vector<uint8_t> &state)
{
    for (const FlawedRange &range : FlawedRanges(state))
        printf("  %s: %s-%s\n", range.state == BYTE_MISSING ? "Missing" : "From a bad record",
               Hex(static_cast<unsigned>(range.first)).c_str(),
               Hex(static_cast<unsigned>(range.last)).c_str());
}

// Extraction: one stream's program as extract takes it out.
struct Extraction {
    bool saved = false;
    std::string path;
    std::vector<uint8_t> state;  // a damaged stream's bytes, what each holds
    size_t bytes = 0;
};

// Extract: the program's payload saved in the folder opened as folder, as
// a damaged one only with damaged and where its length came.
static Extraction Extract(const Program &program, const char *dir, int folder, bool damaged)
{
    Extraction done;
    if (!program.clean && (!damaged || !program.length.read))
        return done;
    Bytes payload = program.clean ? CleanPayloadOf(program) : DamagedPayload(program, done.state);
    done.bytes = payload.size();
    done.path = Image_SaveAs(dir, folder, program.name, program.clean ? "" : ".damaged", payload);
    done.saved = !done.path.empty();
    return done;
}

// PrintExtraction: the stream's line, and a damaged one's flawed ranges.
static void PrintExtraction(size_t number, const Program &program, const Extraction &done,
                            bool damaged)
{
    std::string line = "Stream " + std::to_string(number) + ": " + ShownNameOf(program);
    std::string verdict = "damaged (" + program.problems + ")";
    if (!program.clean && (!damaged || !program.length.read)) {
        printf("%s, %s, not saved%s\n", line.c_str(), verdict.c_str(),
               damaged ? ": its length never came" : "");
        return;
    }
    line += ", " + Counted(done.bytes, "byte") + ", " + AutostartText(program);
    if (!program.clean)
        line += ", " + verdict;
    printf("%s, %s\n", line.c_str(),
           done.saved ? ("saved as " + std::string(ShownPath(done.path.c_str()).c_str())).c_str()
                      : "not saved");
    PrintFlawedRanges(done.state);
}

// ExtractionJson: what extract tells of one stream: where it went, and a
// damaged one's flawed ranges.
static void ExtractionJson(size_t number, const Program &program, const Extraction &done)
{
    Json_Object(nullptr);
    Json_Number("stream", static_cast<long long>(number));
    NameJson(program);
    FieldJson("length", program.length);
    FieldJson("autostart", program.autostart);
    Json_Flag("clean", program.clean);
    if (done.saved)
        Json_Name("saved_as", done.path);
    else
        Json_Null("saved_as");
    Json_Array("flawed");
    for (const FlawedRange &range : FlawedRanges(done.state)) {
        Json_Object(nullptr);
        Json_Number("first", static_cast<long long>(range.first));
        Json_Number("last", static_cast<long long>(range.last));
        Json_Word("reason", range.state == BYTE_MISSING ? "missing" : "bad");
        Json_Close();
    }
    Json_Close();
    Json_Close();
}

int Archive_Extract(const char *file, const char *dir, bool damaged, bool json)
{
    int folder = Image_OpenFolder(dir);
    int status = 0;
    size_t number = 0;
    if (json) {
        Json_Begin("extract");
        Json_Array("programs");
    }
    size_t found = Image_Split(file, [&](const ImagePart &part) {
        if (!part.stream) {
            if (!json)
                PrintOutside(part);
            return;
        }
        Program program = ProgramOf(part.events);
        Extraction done = Extract(program, dir, folder, damaged);
        status |= program.clean && done.saved ? 0 : 1;
        if (!json)
            PrintExtraction(++number, program, done, damaged);
        else
            ExtractionJson(++number, program, done);
    });
    close(folder);
    Image_RequireStreams(file, found);
    if (json) {
        Json_Close();
        Json_End();
    }
    return status;
}

// Recording: one stream of the files merged: where it came from.
struct Recording {
    const char *file;
    size_t stream;   // its number in the file, from 1
    size_t streams;  // the streams its file holds
};

// ReadRecordings: every stream of every file, in order, with their
// programs added to input as each stream ends, file by file; a file
// without one is said and left out, as long as another file has streams.
static std::vector<Recording> ReadRecordings(const std::vector<const char *> &files, bool json,
                                             MergeInput &input)
{
    std::vector<Recording> recordings;
    const char *empty = nullptr;
    for (const char *file : files) {
        size_t first = recordings.size();
        Merge_AddFile(input);
        size_t found = Image_Split(file, [&](const ImagePart &part) {
            if (!part.stream)
                return;
            recordings.push_back({file, recordings.size() - first + 1, 0});
            Merge_AddRecording(input, ProgramOf(part.events));
        });
        for (size_t i = first; i < recordings.size(); i++)
            recordings[i].streams = found;
        if (found == 0 && empty == nullptr)
            empty = file;
        if (found == 0 && !json)
            printf("%s: no tape stream in it, left out\n", ShownPath(file).c_str());
    }
    if (recordings.empty())
        Image_RequireStreams(empty, 0);
    return recordings;
}

// RecordingName: the recording as the report names it: its file, and
// which stream when the file holds several.
static std::string RecordingName(const Recording &recording)
{
    std::string name = ShownPath(recording.file).c_str();
    if (recording.streams > 1)
        name += " stream " + std::to_string(recording.stream);
    return name;
}

// RequireOneName: a name more files vote for than any other, and one
// that can be written again; or the end of the run.
static void RequireOneName(const std::vector<Recording> &recordings,
                           const std::vector<Program> &programs, const Merged &merged)
{
    if (!merged.named) {
        const std::vector<size_t> &votes = merged.nameVotes;
        bool anyNamed = std::any_of(programs.begin(), programs.end(),
                                    [](const Program &p) { return p.named; });
        if (!anyNamed)
            DeviceFailOn(recordings[0].file, "%s: no name came whole",
                         RecordingName(recordings[0]).c_str());
        if (votes.empty())
            DeviceFail("no recording brings a good record: nothing to merge");
        size_t first = votes[0], other = votes[0];
        for (size_t vote : votes)
            if (programs[vote].name != programs[first].name && other == first)
                other = vote;
        DeviceFailOn(recordings[other].file,
                     "%s and %s are not recordings of the same program: named %s and %s",
                     RecordingName(recordings[first]).c_str(),
                     RecordingName(recordings[other]).c_str(), ShownNameOf(programs[first]).c_str(),
                     ShownNameOf(programs[other]).c_str());
    }
    for (size_t i = 0; i < programs.size(); i++)
        if (Merge_Counts(merged.taken[i]) && programs[i].nameBytes > NAME_KEPT)
            DeviceFailOn(recordings[i].file,
                         "%s: a name of %zu bytes cannot be written again (at most %zu)",
                         RecordingName(recordings[i]).c_str(), programs[i].nameBytes, NAME_KEPT);
}

// RecordingsWord: "recording " or "recordings " before the numbers of so many.
static std::string RecordingsWord(const std::vector<size_t> &recordings)
{
    return recordings.size() == 1 ? "recording " : "recordings ";
}

// Undecided: why a part could not be decided.
static std::string Undecided(const Decision &decision)
{
    if (!decision.rivals.empty())
        return "good copies in recordings " + Merge_Numbers(decision.rivals) +
               " differ, and nothing outvotes either";
    if (decision.voteFailed)
        return "bad in every recording, and their vote fails its checksum";
    return "bad or missing in every recording";
}

// EvidenceText: what a decided part stands on, and where it came from.
static std::string EvidenceText(const Decision &decision)
{
    switch (decision.evidence) {
    case EVIDENCE_VOTED: return "voted, from recordings " + Merge_Numbers(decision.voters);
    case EVIDENCE_AGREED: return "agreed, from recordings " + Merge_Numbers(decision.voters);
    case EVIDENCE_SUM: break;
    case EVIDENCE_NONE: return Undecided(decision);
    }
    std::string from = "from recording " + std::to_string(decision.from + 1);
    if (decision.against.empty())
        return from + (decision.copies == 1 ? ", the only copy" : ", the other copies alike");
    return from + ", on its checksum alone (" + RecordingsWord(decision.against) +
           Merge_Numbers(decision.against) + " damaged" +
           (decision.voteFailed ? ", their vote fails its checksum)" : ")");
}

// PrintOutvoted: the good copies that the vote outvoted.
static void PrintOutvoted(const std::string &part, const Decision &decision)
{
    if (!decision.outvoted.empty())
        printf("%s: good in %s%s, outvoted: not used\n", part.c_str(),
               RecordingsWord(decision.outvoted).c_str(), Merge_Numbers(decision.outvoted).c_str());
}

// PrintField: a 16-bit field's decision, its value where it has one.
static void PrintField(const char *part, const Decision &decision)
{
    if (decision.evidence == EVIDENCE_NONE)
        printf("%s: %s\n", part, Undecided(decision).c_str());
    else
        printf("%s: %s, %s\n", part, Hex(Merge_FieldValue(decision)).c_str(),
               EvidenceText(decision).c_str());
    PrintOutvoted(part, decision);
}

// MergeMark: a record's mark in the map of the merge: its evidence, or
// for a record only one copy holds the recording it came from.
static char MergeMark(const Decision &record)
{
    switch (record.evidence) {
    case EVIDENCE_VOTED: return 'v';
    case EVIDENCE_AGREED: return '=';
    case EVIDENCE_SUM:
        return record.against.empty() ? RecordMap_Source(static_cast<size_t>(record.from)) : 's';
    case EVIDENCE_NONE: break;
    }
    return record.copies > 0 ? 'x' : '-';
}

// PrintMergedRecords: how many records were decided, the map, and the
// records something stood against or nothing decided.
static void PrintMergedRecords(const Merged &merged)
{
    if (merged.length.evidence == EVIDENCE_NONE)
        return;
    std::string marks;
    for (const Decision &record : merged.records)
        marks += MergeMark(record);
    size_t decided = static_cast<size_t>(std::count_if(
        merged.records.begin(), merged.records.end(),
        [](const Decision &record) { return record.evidence != EVIDENCE_NONE; }));
    printf("Records: %zu of %zu merged\n", decided, merged.records.size());
    RecordMap_Print(marks);
    for (size_t i = 0; i < merged.records.size(); i++) {
        const Decision &record = merged.records[i];
        std::string part = "Record " + Hex(static_cast<unsigned>(i * RECORD_SIZE));
        if (!Vote_Sure(record))
            printf("%s: %s\n", part.c_str(), EvidenceText(record).c_str());
        PrintOutvoted(part, record);
    }
}

// Lacking: the parts nothing could be stood behind for.
static std::string Lacking(const Merged &merged)
{
    std::string lacking;
    auto add = [&](const std::string &part) { lacking += (lacking.empty() ? "" : ", ") + part; };
    if (merged.length.evidence == EVIDENCE_NONE)
        add("Length");
    for (size_t i = 0; i < merged.records.size(); i++)
        if (merged.records[i].evidence == EVIDENCE_NONE)
            add("Record " + Hex(static_cast<unsigned>(i * RECORD_SIZE)));
    if (merged.autostart.evidence == EVIDENCE_NONE)
        add("Autostart");
    return lacking;
}

// TakenText: a recording's state in the merge's report.
static std::string TakenText(const Program &program, Taken taken)
{
    switch (taken) {
    case TAKEN: break;
    case LEFT_NAMELESS: return "no name: left out";
    case LEFT_OTHER_NAME: return "named " + ShownNameOf(program) + ": left out";
    case LEFT_NO_GOOD_RECORD: return "no good record: left out";
    case TAKEN_AS_DAMAGED:
        return "damaged (" + program.problems + "), no good record: no vote";
    }
    return program.clean ? "clean" : "damaged (" + program.problems + ")";
}

// PrintMerge: the report of the merge, up to the verdict.
static void PrintMerge(const std::vector<Recording> &recordings,
                       const std::vector<Program> &programs, const Merged &merged)
{
    for (size_t i = 0; i < recordings.size(); i++)
        printf("Recording %zu: %s, %s\n", i + 1, RecordingName(recordings[i]).c_str(),
               TakenText(programs[i], merged.taken[i]).c_str());
    printf("Name: %s, %s\n", ShownText(merged.name).c_str(),
           EvidenceText(merged.nameDecision).c_str());
    PrintField("Length", merged.length);
    PrintMergedRecords(merged);
    PrintField("Autostart", merged.autostart);
    if (!merged.complete)
        printf("Not merged, nothing to stand behind for: %s\n", Lacking(merged).c_str());
}

// SourceJson: where a part came from (the number of the recording whose
// good copy was used, from 1, or null where none was) and on what it
// stands.
static void SourceJson(const Decision &decision)
{
    if (decision.from >= 0)
        Json_Number("from", decision.from + 1);
    else
        Json_Null("from");
    Json_Word("evidence", Vote_EvidenceName(decision.evidence));
}

// FieldDecisionJson: a 16-bit field's decision: its value (null when
// undecided) and its source.
static void FieldDecisionJson(const char *key, const Decision &field)
{
    Json_Object(key);
    if (field.evidence == EVIDENCE_NONE)
        Json_Null("value");
    else
        Json_Number("value", Merge_FieldValue(field));
    SourceJson(field);
    Json_Close();
}

// MergeJson: the document of the merge; saved the path written, or null;
// failure, where it is not empty, why out could not be written.
static void MergeJson(const std::vector<Recording> &recordings,
                      const std::vector<Program> &programs, const Merged &merged,
                      const char *saved, const char *out, const std::string &failure)
{
    Json_Begin("merge");
    Json_Array("recordings");
    for (size_t i = 0; i < recordings.size(); i++) {
        Json_Object(nullptr);
        Json_Number("number", static_cast<long long>(i + 1));
        Json_Name("file", recordings[i].file);
        Json_Number("stream", static_cast<long long>(recordings[i].stream));
        Json_Flag("clean", programs[i].clean);
        Json_Flag("taken", Merge_Counts(merged.taken[i]));
        Json_Close();
    }
    Json_Close();
    Json_Name("name", merged.name);
    Json_Word("name_evidence", Vote_EvidenceName(merged.nameDecision.evidence));
    FieldDecisionJson("length", merged.length);
    FieldDecisionJson("autostart", merged.autostart);
    Json_Array("records");
    for (size_t i = 0; i < merged.records.size(); i++) {
        Json_Object(nullptr);
        Json_Number("offset", static_cast<long long>(i * RECORD_SIZE));
        SourceJson(merged.records[i]);
        Json_Close();
    }
    Json_Close();
    Json_Array("disagreements");
    for (size_t i = 0; i < merged.records.size(); i++)
        if (!merged.records[i].outvoted.empty())
            Json_Number(nullptr, static_cast<long long>(i * RECORD_SIZE));
    Json_Close();
    if (saved != nullptr)
        Json_Name("saved", saved);
    else
        Json_Null("saved");
    if (failure.empty())
        Json_End();
    else
        Json_Failure(failure, out);
}

// SaveMerged: merged saved as out; over whatever has that name only with
// force, otherwise not at all when something has it, even something that
// came while the recordings were merged.
static SaveResult SaveMerged(const char *out, const Bytes &merged, bool force)
{
    if (force)
        return SaveFile(out, merged.data(), merged.size());
    NewName onlyOut = {out, "", "", 1};
    std::string path;
    return Image_SaveNew(onlyOut, merged, path);
}

// WriteMerged: the merged program as an image in out; false, said and
// kept in failure, when it could not be.
static bool WriteMerged(const Merged &merged, const char *out, bool force, std::string &failure)
{
    if (merged.payload.empty()) {
        failure = "the program holds no data: there is nothing to merge";
        Complain("%s", failure.c_str());
        return false;
    }
    Bytes image = Tape_StreamBytes({merged.name.c_str(), merged.payload.data(),
                                    merged.payload.size(), Merge_FieldValue(merged.autostart)});
    SaveResult result = SaveMerged(out, image, force);
    if (result == SAVE_CANNOT_CREATE && !force && errno == EEXIST)
        failure = std::string(ShownPath(out).c_str()) + " exists: --force replaces it";
    else if (result != SAVE_OK)
        failure = "cannot save " + std::string(ShownPath(out).c_str()) + ": " + strerror(errno);
    if (result == SAVE_CANNOT_CREATE)  // a later step's failure the save has said
        Complain("%s", failure.c_str());
    return result == SAVE_OK;
}

// RefuseExistingOut: out is there and may not be replaced: the end of the
// run, before any image is read.
static void RefuseExistingOut(const char *out, bool force)
{
    struct stat status;
    if (!force && lstat(out, &status) == 0)
        DeviceFailOn(out, "%s exists: --force replaces it", ShownPath(out).c_str());
}

int Archive_Merge(const std::vector<const char *> &files, const char *out, bool force, bool json)
{
    RefuseExistingOut(out, force);
    MergeInput input;
    std::vector<Recording> recordings = ReadRecordings(files, json, input);
    Merged merged = Merge_Decide(input);
    const std::vector<Program> &programs = input.programs;  // their records are the input's
    RequireOneName(recordings, programs, merged);
    if (!json)
        PrintMerge(recordings, programs, merged);
    std::string failure;
    bool written = merged.complete && WriteMerged(merged, out, force, failure);
    if (json)
        MergeJson(recordings, programs, merged, written ? out : nullptr, out, failure);
    else if (written)
        printf("Saved: %s\n", ShownPath(out).c_str());
    if (!written)
        return MERGE_NOTHING;
    MergeStatus status = Merge_Status(merged);
    if (status == MERGE_DOUBTED)
        Complain("written: %s", Merge_Doubts(merged).c_str());
    return status;
}
