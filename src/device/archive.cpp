#include "archive.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

#include "common.h"
#include "image.h"
#include "save.h"
#include "tape.h"
#include "tape_frame.h"

// Word: a 16-bit field with its checksum, as it came.
struct Word {
    bool read = false;  // it came whole
    bool good = false;  // its checksum matched
    uint16_t value = 0;
};

// Program: what the report of one stream tells of the program it carries.
struct Program {
    bool named = false;  // the name came whole, to its terminator
    std::string name;    // its first NAME_KEPT bytes
    size_t nameBytes = 0;
    Word length;
    StreamEvents records;
    Word autostart;
    bool clean = false;
    std::string problems;  // what was wrong, when not clean
};

// What each byte of a damaged stream's payload holds.
enum ByteState : uint8_t { BYTE_MISSING, BYTE_BAD, BYTE_GOOD };

// ProgramOf: the program of a stream, from its report.
static Program ProgramOf(const StreamEvents &events)
{
    Program program;
    for (const StreamEvent &event : events) {
        switch (event.part) {
        case STREAM_NAME:
            program.named = true;
            program.name = event.text;
            program.nameBytes = event.count;
            break;
        case STREAM_LENGTH: program.length = Word{true, event.good, event.value}; break;
        case STREAM_RECORD: program.records.push_back(event); break;
        case STREAM_AUTOSTART: program.autostart = Word{true, event.good, event.value}; break;
        case STREAM_RESULT:
            program.clean = event.good;
            program.problems = event.text;
            break;
        default: break;
        }
    }
    return program;
}

// Shown: the program's name fit for a terminal.
static std::string Shown(const Program &program)
{
    if (!program.named)
        return "(no name)";
    char shown[4 * NAME_KEPT + 1];
    ShownName(program.name.c_str(), shown, sizeof shown);
    return shown;
}

// AutostartText: the autostart address as the report gives it.
static std::string AutostartText(const Program &program)
{
    if (!program.autostart.read)
        return "no autostart";
    char text[48];
    snprintf(text, sizeof text, "autostart %04X%s", static_cast<unsigned>(program.autostart.value),
             program.autostart.good ? "" : " (checksum bad)");
    return text;
}

// CleanPayload: the data of a clean stream's records, back to back.
static Bytes CleanPayload(const Program &program)
{
    Bytes payload;
    for (const StreamEvent &record : program.records)
        payload.insert(payload.end(), record.data.begin(), record.data.end());
    return payload;
}

// DamagedPayload: the length's worth of bytes, each record's data at its
// offset, a good record's over a bad one's; what each byte holds in state.
static Bytes DamagedPayload(const Program &program, std::vector<uint8_t> &state)
{
    Bytes payload(program.length.value, 0x00);
    state.assign(program.length.value, BYTE_MISSING);
    for (const StreamEvent &record : program.records) {
        for (size_t i = 0; i < record.data.size(); i++) {
            size_t at = record.value + i;
            if (at >= payload.size() || state[at] == BYTE_GOOD)
                continue;
            if (record.good || state[at] == BYTE_MISSING) {
                payload[at] = record.data[i];
                state[at] = record.good ? BYTE_GOOD : BYTE_BAD;
            }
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
            printf("  %s: %04zX-%04zX\n",
                   state[at] == BYTE_MISSING ? "Missing" : "From a bad record", at, end - 1);
    }
}

// ExtractStream: one stream's payload saved and reported; 0 when it was
// clean and saved.
static int ExtractStream(unsigned number, const Program &program, const char *dir, int folder,
                         bool damaged)
{
    std::string line = "Stream " + std::to_string(number) + ": " + Shown(program);
    std::string verdict = "damaged (" + program.problems + ")";
    if (!program.clean && (!damaged || !program.length.read)) {
        printf("%s, %s, not saved%s\n", line.c_str(), verdict.c_str(),
               damaged ? ": its length never came" : "");
        return 1;
    }
    std::vector<uint8_t> state;
    Bytes payload = program.clean ? CleanPayload(program) : DamagedPayload(program, state);
    line += ", " + std::to_string(payload.size()) + " bytes, " + AutostartText(program);
    if (!program.clean)
        line += ", " + verdict;
    std::string path =
        Image_SaveAs(dir, folder, program.name, program.clean ? "" : ".damaged", payload);
    printf("%s, %s\n", line.c_str(),
           path.empty() ? "not saved"
                        : ("saved as " + std::string(ShownPath(path.c_str()).c_str())).c_str());
    PrintFlawedRanges(state);
    return program.clean && !path.empty() ? 0 : 1;
}

int Archive_Extract(const char *file, const char *dir, bool damaged)
{
    int folder = Image_OpenFolder(dir);
    Bytes image;
    ImageParts parts = Image_Read(file, image);
    int status = 0;
    unsigned number = 0;
    for (const ImagePart &part : parts) {
        if (part.stream)
            status |= ExtractStream(++number, ProgramOf(part.events), dir, folder, damaged);
        else
            printf("Outside a stream: %zu bytes at byte %zu\n", part.size, part.at);
    }
    close(folder);
    return status;
}

// RecordingOf: the program of the one stream in file, or the end of the
// run when it holds several or its name did not come whole.
static Program RecordingOf(const char *file)
{
    Bytes image;
    ImageParts parts = Image_Read(file, image);
    size_t streams = Image_Streams(parts);
    if (streams != 1)
        Fail("quorvane-device: %s holds %zu streams: merge takes recordings of one stream\n",
             ShownPath(file).c_str(), streams);
    auto stream = std::find_if(parts.begin(), parts.end(),
                               [](const ImagePart &part) { return part.stream; });
    Program program = ProgramOf(stream->events);
    if (!program.named)
        Fail("quorvane-device: %s stops before the end of its name\n", ShownPath(file).c_str());
    if (program.nameBytes > program.name.size())
        Fail("quorvane-device: %s: a name of %zu bytes cannot be written again (at most %zu)\n",
             ShownPath(file).c_str(), program.nameBytes, NAME_KEPT);
    return program;
}

// RequireSameProgram: every recording carries the name of the first and,
// where its length is good, the same length; or the end of the run.
static void RequireSameProgram(const std::vector<const char *> &files,
                               const std::vector<Program> &programs)
{
    size_t lengthOf = programs.size();  // the first with a good length
    for (size_t i = 0; i < programs.size(); i++) {
        const Program &program = programs[i];
        if (program.name != programs[0].name)
            Fail("quorvane-device: %s and %s are not recordings of the same program: named %s "
                 "and %s\n",
                 ShownPath(files[0]).c_str(), ShownPath(files[i]).c_str(),
                 Shown(programs[0]).c_str(), Shown(program).c_str());
        if (!program.length.good)
            continue;
        if (lengthOf == programs.size())
            lengthOf = i;
        unsigned first = programs[lengthOf].length.value, other = program.length.value;
        if (other != first)
            Fail("quorvane-device: %s and %s are not recordings of the same program: lengths "
                 "%04X and %04X\n",
                 ShownPath(files[lengthOf]).c_str(), ShownPath(files[i]).c_str(), first, other);
    }
}

// Lacking: a part no recording holds good: said, and added to lacking.
static void Lacking(const std::string &part, std::string &lacking)
{
    printf("%s: bad or missing in every recording\n", part.c_str());
    lacking += (lacking.empty() ? "" : ", ") + part;
}

// MergeWord: the field word of the first recording in which it is good,
// and which that was; lacking when it is good in none.
static uint16_t MergeWord(const std::vector<Program> &programs, Word Program::*word,
                          const char *part, std::string &lacking)
{
    for (size_t i = 0; i < programs.size(); i++) {
        const Word &field = programs[i].*word;
        if (field.good) {
            printf("%s: %04X, from recording %zu\n", part, static_cast<unsigned>(field.value),
                   i + 1);
            return field.value;
        }
    }
    Lacking(part, lacking);
    return 0;
}

// GoodRecord: the good record of program at offset with count bytes, or null.
static const StreamEvent *GoodRecord(const Program &program, uint16_t offset, size_t count)
{
    for (const StreamEvent &record : program.records)
        if (record.good && record.value == offset && record.count == count)
            return &record;
    return nullptr;
}

// MergeRecords: the payload of length bytes, record by record from the
// first recording that has it good; the records none has into lacking.
static Bytes MergeRecords(const std::vector<Program> &programs, uint16_t length,
                          std::string &lacking)
{
    Bytes payload;
    for (size_t offset = 0; offset < length; offset += RECORD_SIZE) {
        size_t count = std::min(RECORD_SIZE, length - offset);
        char part[16];
        snprintf(part, sizeof part, "Record %04zX", offset);
        const StreamEvent *found = nullptr;
        size_t from = 0;
        for (; from < programs.size() && found == nullptr; from++)
            found = GoodRecord(programs[from], static_cast<uint16_t>(offset), count);
        if (found == nullptr) {
            Lacking(part, lacking);
            payload.resize(payload.size() + count);
            continue;
        }
        printf("%s: from recording %zu\n", part, from);
        payload.insert(payload.end(), found->data.begin(), found->data.end());
    }
    return payload;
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

int Archive_Merge(const std::vector<const char *> &files, const char *out, bool force)
{
    std::vector<Program> programs;
    for (const char *file : files)
        programs.push_back(RecordingOf(file));
    RequireSameProgram(files, programs);
    for (size_t i = 0; i < files.size(); i++)
        printf("Recording %zu: %s, %s\n", i + 1, ShownPath(files[i]).c_str(),
               programs[i].clean ? "clean" : ("damaged (" + programs[i].problems + ")").c_str());
    printf("Name: %s\n", Shown(programs[0]).c_str());

    std::string lacking;
    uint16_t length = MergeWord(programs, &Program::length, "Length", lacking);
    Bytes payload = MergeRecords(programs, length, lacking);
    uint16_t autostart = MergeWord(programs, &Program::autostart, "Autostart", lacking);

    if (!lacking.empty()) {
        printf("Not merged, bad or missing in every recording: %s\n", lacking.c_str());
        return 1;
    }
    if (payload.empty())
        return Complain("the program holds no data: there is nothing to merge");
    Bytes merged = Tape_StreamBytes({programs[0].name.c_str(), payload.data(), payload.size(), autostart});
    SaveResult result = SaveMerged(out, merged, force);
    if (result == SAVE_CANNOT_CREATE && !force && errno == EEXIST)
        return Complain("%s exists: --force replaces it", ShownPath(out).c_str());
    if (result == SAVE_CANNOT_CREATE)
        return Complain("cannot save %s: %s", ShownPath(out).c_str(), strerror(errno));
    if (result != SAVE_OK)
        return 1;
    printf("Saved: %s\n", ShownPath(out).c_str());
    return 0;
}
