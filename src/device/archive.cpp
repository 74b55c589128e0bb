#include "archive.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <unistd.h>

#include "common.h"
#include "device_fail.h"
#include "image.h"
#include "merge.h"
#include "program.h"
#include "record_map.h"
#include "save.h"
#include "stream_report.h"
#include "tape.h"
#include "tape_frame.h"

using Json = nlohmann::ordered_json;

// Hex: a 16-bit value as the reports give it, marked: 0x012C.
static std::string Hex(unsigned value)
{
    char text[8];
    snprintf(text, sizeof text, "0x%04X", value);
    return text;
}

// PrintJson: the document on standard output, the run's only output there.
static void PrintJson(const Json &document)
{
    printf("%s\n", document.dump(2).c_str());
}

// FieldJson: a field's value, null when it never came.
static Json FieldJson(const Field &field)
{
    return field.read ? Json(field.value) : Json(nullptr);
}

// NameJson: a program's name as the reports show it, null when it never
// came whole.
static Json NameJson(const Program &program)
{
    return program.named ? Json(ShownText(program.name)) : Json(nullptr);
}

// OutsideLine: the line of bytes that lie in no stream.
static void PrintOutside(const ImagePart &part)
{
    printf("Outside a stream: %s at byte %zu\n", Counted(part.size, "byte").c_str(), part.at);
}

// MissingRanges: the payload bytes of the records marked missing, as
// [first, last] pairs.
static Json MissingRanges(const Program &program, const std::string &marks)
{
    Json ranges = Json::array();
    size_t end = program.length.good ? program.length.value : marks.size() * RECORD_SIZE;
    for (size_t at = 0, run; at < marks.size(); at = run) {
        for (run = at; run < marks.size() && marks[run] == marks[at];)
            run++;
        if (marks[at] == '-')
            ranges.push_back({at * RECORD_SIZE, std::min(end, run * RECORD_SIZE) - 1});
    }
    return ranges;
}

// StreamJson: what inspect tells of one stream.
static Json StreamJson(size_t number, const ImagePart &part)
{
    Program program = ProgramOf(part.events);
    Json records = Json::array();
    for (const StreamEvent &record : program.records)
        records.push_back(
            {{"offset", record.value}, {"bytes", record.count}, {"good", record.good}});
    return {{"number", number},
            {"at", part.at},
            {"name", NameJson(program)},
            {"length", FieldJson(program.length)},
            {"length_good", program.length.good},
            {"autostart", FieldJson(program.autostart)},
            {"autostart_good", program.autostart.good},
            {"clean", program.clean},
            {"records", records},
            {"missing", MissingRanges(program, StreamMarks(program))}};
}

int Archive_Inspect(const char *file, bool records, bool json)
{
    bool clean = true;
    size_t number = 0;
    Json streams = Json::array(), outside = Json::array();
    size_t found = Image_Split(file, [&](const ImagePart &part) {
        clean &= part.stream && part.events.back().good;
        if (!part.stream && json)
            outside.push_back({{"at", part.at}, {"bytes", part.size}});
        else if (!part.stream)
            PrintOutside(part);
        else if (json)
            streams.push_back(StreamJson(++number, part));
        else {
            printf("Stream %zu at byte %zu\n", ++number, part.at);
            records ? PrintReport(part.events) : PrintSummary(part.events);
        }
    });
    Image_RequireStreams(file, found);
    if (json)
        PrintJson({{"streams", streams}, {"outside", outside}});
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

// PrintFlawedRanges: each run of bytes missing or from a bad record.
static void PrintFlawedRanges(const std::vector<uint8_t> &state)
{
    for (size_t at = 0, end; at < state.size(); at = end) {
        for (end = at; end < state.size() && state[end] == state[at];)
            end++;
        if (state[at] != BYTE_GOOD)
            printf("  %s: %s-%s\n", state[at] == BYTE_MISSING ? "Missing" : "From a bad record",
                   Hex(static_cast<unsigned>(at)).c_str(),
                   Hex(static_cast<unsigned>(end - 1)).c_str());
    }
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

int Archive_Extract(const char *file, const char *dir, bool damaged, bool json)
{
    int folder = Image_OpenFolder(dir);
    int status = 0;
    size_t number = 0;
    Json programs = Json::array();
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
            programs.push_back(
                {{"stream", ++number},
                 {"name", NameJson(program)},
                 {"length", FieldJson(program.length)},
                 {"autostart", FieldJson(program.autostart)},
                 {"clean", program.clean},
                 {"saved_as", done.saved ? Json(ShownText(done.path)) : Json(nullptr)}});
    });
    close(folder);
    Image_RequireStreams(file, found);
    if (json)
        PrintJson({{"programs", programs}});
    return status;
}

// Recording: one stream of the files merged: where it came from, and
// its program.
struct Recording {
    const char *file;
    size_t stream;   // its number in the file, from 1
    size_t streams;  // the streams its file holds
};

// ReadRecordings: every stream of every file, in order, with their
// programs; a file without one is said and left out, as long as another
// file has streams.
static std::vector<Recording> ReadRecordings(const std::vector<const char *> &files, bool json,
                                             std::vector<Program> &programs)
{
    std::vector<Recording> recordings;
    const char *empty = nullptr;
    for (const char *file : files) {
        size_t first = recordings.size();
        size_t found = Image_Split(file, [&](const ImagePart &part) {
            if (!part.stream)
                return;
            recordings.push_back({file, recordings.size() - first + 1, 0});
            programs.push_back(ProgramOf(part.events));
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

// RequireOneName: a name carried by more recordings than any other, and
// one that can be written again; or the end of the run.
static void RequireOneName(const std::vector<Recording> &recordings,
                           const std::vector<Program> &programs, const Merged &merged)
{
    if (!merged.named) {
        size_t other = 1;
        while (other < programs.size() && programs[other].named == programs[0].named &&
               programs[other].name == programs[0].name)
            other++;
        if (other == programs.size())
            DeviceFail("%s: no name came whole", RecordingName(recordings[0]).c_str());
        DeviceFail("%s and %s are not recordings of the same program: named %s and %s",
                   RecordingName(recordings[0]).c_str(), RecordingName(recordings[other]).c_str(),
                   ShownNameOf(programs[0]).c_str(), ShownNameOf(programs[other]).c_str());
    }
    for (size_t i = 0; i < programs.size(); i++)
        if (merged.takenPart[i] && programs[i].nameBytes > NAME_KEPT)
            DeviceFail("%s: a name of %zu bytes cannot be written again (at most %zu)",
                       RecordingName(recordings[i]).c_str(), programs[i].nameBytes, NAME_KEPT);
}

// Numbers: recordings' numbers (from 0) as the report gives them, from 1.
static std::string Numbers(const std::vector<size_t> &recordings)
{
    std::string text;
    for (size_t i = 0; i < recordings.size(); i++) {
        if (i > 0)
            text += i + 1 == recordings.size() ? " and " : ", ";
        text += std::to_string(recordings[i] + 1);
    }
    return text;
}

// RecordingsWord: "recording" or "recordings" before the numbers of so many.
static std::string RecordingsWord(const std::vector<size_t> &recordings)
{
    return recordings.size() == 1 ? "recording " : "recordings ";
}

// Undecided: why a part could not be decided.
static std::string Undecided(const Decision &decision)
{
    if (!decision.rivals.empty())
        return "good copies in recordings " + Numbers(decision.rivals) +
               " differ, and nothing outvotes either";
    if (!decision.unbacked.empty())
        return "good in " + RecordingsWord(decision.unbacked) + Numbers(decision.unbacked) +
               ", but the other copies do not bear it out";
    if (!decision.outvoted.empty())
        return "no copy left that the vote bears out";
    return "bad or missing in every recording";
}

// SourceText: where a decided part came from.
static std::string SourceText(const Decision &decision)
{
    if (decision.from == FROM_VOTE)
        return "voted, from recordings " + Numbers(decision.voters);
    return "from recording " + std::to_string(decision.from + 1);
}

// PrintOutvoted: the good copies that the majority outvoted.
static void PrintOutvoted(const std::string &part, const Decision &decision)
{
    if (!decision.outvoted.empty())
        printf("%s: good in %s%s, outvoted: not used\n", part.c_str(),
               RecordingsWord(decision.outvoted).c_str(), Numbers(decision.outvoted).c_str());
}

// PrintField: a 16-bit field's decision, its value where it has one.
static void PrintField(const char *part, const Decision &decision)
{
    if (decision.from == FROM_NONE)
        printf("%s: %s\n", part, Undecided(decision).c_str());
    else
        printf("%s: %s, %s\n", part, Hex(Merge_FieldValue(decision)).c_str(),
               SourceText(decision).c_str());
    PrintOutvoted(part, decision);
}

// MergeMarks: the map of the merge: where each record came from.
static std::string MergeMarks(const Merged &merged)
{
    std::string marks;
    for (const Decision &record : merged.records) {
        if (record.from == FROM_VOTE)
            marks += 'v';
        else if (record.from >= 0)
            marks += RecordMap_Source(static_cast<size_t>(record.from));
        else
            marks += record.copies > 0 ? 'x' : '-';
    }
    return marks;
}

// PrintMergedRecords: how many records were decided, the map, and the
// records that were voted, outvoted or left undecided.
static void PrintMergedRecords(const Merged &merged)
{
    if (merged.length.from == FROM_NONE)
        return;
    std::string marks = MergeMarks(merged);
    size_t decided = static_cast<size_t>(std::count_if(
        merged.records.begin(), merged.records.end(),
        [](const Decision &record) { return record.from != FROM_NONE; }));
    printf("Records: %zu of %zu merged\n", decided, merged.records.size());
    RecordMap_Print(marks);
    for (size_t i = 0; i < merged.records.size(); i++) {
        const Decision &record = merged.records[i];
        std::string part = "Record " + Hex(static_cast<unsigned>(i * RECORD_SIZE));
        if (record.from == FROM_NONE)
            printf("%s: %s\n", part.c_str(), Undecided(record).c_str());
        else if (record.from == FROM_VOTE)
            printf("%s: %s\n", part.c_str(), SourceText(record).c_str());
        PrintOutvoted(part, record);
    }
}

// Lacking: the parts nothing could be stood behind for.
static std::string Lacking(const Merged &merged)
{
    std::string lacking;
    auto add = [&](const std::string &part) { lacking += (lacking.empty() ? "" : ", ") + part; };
    if (merged.length.from == FROM_NONE)
        add("Length");
    for (size_t i = 0; i < merged.records.size(); i++)
        if (merged.records[i].from == FROM_NONE)
            add("Record " + Hex(static_cast<unsigned>(i * RECORD_SIZE)));
    if (merged.autostart.from == FROM_NONE)
        add("Autostart");
    return lacking;
}

// PrintMerge: the report of the merge, up to the verdict.
static void PrintMerge(const std::vector<Recording> &recordings,
                       const std::vector<Program> &programs, const Merged &merged)
{
    for (size_t i = 0; i < recordings.size(); i++) {
        const Program &program = programs[i];
        std::string state = program.clean ? "clean" : "damaged (" + program.problems + ")";
        if (!merged.takenPart[i])
            state = (program.named ? "named " + ShownNameOf(program) : "no name") + ": left out";
        printf("Recording %zu: %s, %s\n", i + 1, RecordingName(recordings[i]).c_str(),
               state.c_str());
    }
    printf("Name: %s\n", ShownText(merged.name).c_str());
    PrintField("Length", merged.length);
    PrintMergedRecords(merged);
    PrintField("Autostart", merged.autostart);
    if (!merged.complete)
        printf("Not merged, nothing to stand behind for: %s\n", Lacking(merged).c_str());
}

// MergeJson: the document of the merge; saved the path written, or null.
static Json MergeJson(const std::vector<Recording> &recordings,
                      const std::vector<Program> &programs, const Merged &merged,
                      const Json &saved)
{
    Json list = Json::array(), records = Json::array(), disagreements = Json::array();
    for (size_t i = 0; i < recordings.size(); i++)
        list.push_back({{"file", ShownText(recordings[i].file)},
                        {"stream", recordings[i].stream},
                        {"clean", programs[i].clean},
                        {"taken", static_cast<bool>(merged.takenPart[i])}});
    for (size_t i = 0; i < merged.records.size(); i++) {
        const Decision &record = merged.records[i];
        Json from = record.from == FROM_VOTE ? Json("voted")
                    : record.from >= 0       ? Json(record.from + 1)
                                             : Json(nullptr);
        records.push_back({{"offset", i * RECORD_SIZE}, {"from", from}});
        if (!record.outvoted.empty())
            disagreements.push_back(i * RECORD_SIZE);
    }
    auto value = [](const Decision &field) {
        return field.from == FROM_NONE ? Json(nullptr) : Json(Merge_FieldValue(field));
    };
    return {{"recordings", list},       {"name", ShownText(merged.name)},
            {"length", value(merged.length)}, {"autostart", value(merged.autostart)},
            {"records", records},       {"disagreements", disagreements},
            {"saved", saved}};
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

// WriteMerged: the merged program as an image in out; the exit status.
static int WriteMerged(const Merged &merged, const char *out, bool force)
{
    if (merged.payload.empty())
        return Complain("the program holds no data: there is nothing to merge");
    Bytes image = Tape_StreamBytes({merged.name.c_str(), merged.payload.data(),
                                    merged.payload.size(), Merge_FieldValue(merged.autostart)});
    SaveResult result = SaveMerged(out, image, force);
    if (result == SAVE_CANNOT_CREATE && !force && errno == EEXIST)
        return Complain("%s exists: --force replaces it", ShownPath(out).c_str());
    if (result == SAVE_CANNOT_CREATE)
        return Complain("cannot save %s: %s", ShownPath(out).c_str(), strerror(errno));
    return result == SAVE_OK ? 0 : 1;
}

int Archive_Merge(const std::vector<const char *> &files, const char *out, bool force, bool json)
{
    std::vector<Program> programs;
    std::vector<Recording> recordings = ReadRecordings(files, json, programs);
    Merged merged = Merge_Programs(programs);
    RequireOneName(recordings, programs, merged);
    if (!json)
        PrintMerge(recordings, programs, merged);
    int status = merged.complete ? WriteMerged(merged, out, force) : 1;
    if (json)
        PrintJson(MergeJson(recordings, programs, merged,
                            status == 0 ? Json(ShownText(out)) : Json(nullptr)));
    else if (status == 0)
        printf("Saved: %s\n", ShownPath(out).c_str());
    return status;
}
