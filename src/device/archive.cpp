#include "archive.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>

#include "common.h"
#include "image.h"
#include "save.h"
#include "tape.h"
#include "tape_image.h"

// Program: what the report of one stream tells of the program it carries.
struct Program {
    bool named = false;  // the name came whole, to its terminator
    std::string name;    // its first NAME_KEPT bytes
    size_t nameBytes = 0;
    bool hasLength = false, lengthGood = false;
    uint16_t length = 0;
    StreamEvents records;
    bool hasAutostart = false, autostartGood = false;
    uint16_t autostart = 0;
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
        case STREAM_LENGTH:
            program.hasLength = true;
            program.length = event.value;
            program.lengthGood = event.good;
            break;
        case STREAM_RECORD: program.records.push_back(event); break;
        case STREAM_AUTOSTART:
            program.hasAutostart = true;
            program.autostart = event.value;
            program.autostartGood = event.good;
            break;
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
    if (!program.hasAutostart)
        return "no autostart";
    char text[48];
    snprintf(text, sizeof text, "autostart %04X%s", unsigned(program.autostart),
             program.autostartGood ? "" : " (checksum bad)");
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
    Bytes payload(program.length, 0x00);
    state.assign(program.length, BYTE_MISSING);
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
            printf("  %s: %04zX-%04zX\n", state[at] == BYTE_MISSING ? "Missing" : "From a bad record",
                   at, end - 1);
    }
}

// ExtractStream: one stream's payload saved and reported; 0 when it was
// clean and saved.
static int ExtractStream(unsigned number, const Program &program, const char *dir, bool damaged)
{
    std::string line = "Stream " + std::to_string(number) + ": " + Shown(program);
    std::string verdict = "damaged (" + program.problems + ")";
    if (!program.clean && (!damaged || !program.hasLength)) {
        printf("%s, %s, not saved%s\n", line.c_str(), verdict.c_str(),
               damaged ? ": its length never came" : "");
        return 1;
    }
    std::vector<uint8_t> state;
    Bytes payload = program.clean ? CleanPayload(program) : DamagedPayload(program, state);
    line += ", " + std::to_string(payload.size()) + " bytes, " + AutostartText(program);
    if (!program.clean)
        line += ", " + verdict;
    std::string path = Image_SaveAs(dir, program.name, program.clean ? "" : ".damaged", payload);
    printf("%s, %s\n", line.c_str(), path.empty() ? "not saved" : ("saved as " + path).c_str());
    PrintFlawedRanges(state);
    return program.clean && !path.empty() ? 0 : 1;
}

int Archive_Extract(const char *file, const char *dir, bool damaged)
{
    Image_RequireDirectory(dir);
    Bytes image;
    ImageParts parts = Image_Read(file, image);
    int status = 0;
    unsigned number = 0;
    for (const ImagePart &part : parts) {
        if (part.stream)
            status |= ExtractStream(++number, ProgramOf(part.events), dir, damaged);
        else
            printf("Outside a stream: %zu bytes at byte %zu\n", part.size, part.at);
    }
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
             file, streams);
    auto stream = std::find_if(parts.begin(), parts.end(),
                               [](const ImagePart &part) { return part.stream; });
    Program program = ProgramOf(stream->events);
    if (!program.named)
        Fail("quorvane-device: %s stops before the end of its name\n", file);
    if (program.nameBytes > program.name.size())
        Fail("quorvane-device: %s: a name of %zu bytes cannot be written again (at most %zu)\n",
             file, program.nameBytes, NAME_KEPT);
    return program;
}

// RequireSameProgram: every recording carries the name of the first and,
// where its length is good, the same length; or the end of the run.
static void RequireSameProgram(const std::vector<const char *> &files,
                               const std::vector<Program> &programs)
{
    const Program *lengthOf = nullptr;
    for (size_t i = 0; i < programs.size(); i++) {
        const Program &program = programs[i];
        if (program.name != programs[0].name)
            Fail("quorvane-device: %s and %s are not recordings of the same program: named %s "
                 "and %s\n",
                 files[0], files[i], Shown(programs[0]).c_str(), Shown(program).c_str());
        if (!program.hasLength || !program.lengthGood)
            continue;
        if (lengthOf != nullptr && program.length != lengthOf->length)
            Fail("quorvane-device: %s and %s are not recordings of the same program: lengths "
                 "%04X and %04X\n",
                 files[size_t(lengthOf - programs.data())], files[i], unsigned(lengthOf->length),
                 unsigned(program.length));
        if (lengthOf == nullptr)
            lengthOf = &program;
    }
}

// FirstGood: the number (from 0) of the first recording whose part is
// good by the test, or -1.
template <typename Good>
static int FirstGood(const std::vector<Program> &programs, Good good)
{
    for (size_t i = 0; i < programs.size(); i++)
        if (good(programs[i]))
            return int(i);
    return -1;
}

// Lacking: a part no recording holds good: said, and added to lacking.
static void Lacking(const std::string &part, std::string &lacking)
{
    printf("%s: bad or missing in every recording\n", part.c_str());
    lacking += (lacking.empty() ? "" : ", ") + part;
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
        int from = FirstGood(programs, [&](const Program &program) {
            return (found = GoodRecord(program, uint16_t(offset), count)) != nullptr;
        });
        if (from < 0) {
            Lacking(part, lacking);
            payload.resize(payload.size() + count);
            continue;
        }
        printf("%s: from recording %d\n", part, from + 1);
        payload.insert(payload.end(), found->data.begin(), found->data.end());
    }
    return payload;
}

int Archive_Merge(const std::vector<const char *> &files, const char *out, bool force)
{
    struct stat status;
    if (!force && lstat(out, &status) == 0)
        return Complain("%s exists: --force replaces it", out);
    std::vector<Program> programs;
    for (const char *file : files)
        programs.push_back(RecordingOf(file));
    RequireSameProgram(files, programs);
    for (size_t i = 0; i < files.size(); i++)
        printf("Recording %zu: %s, %s\n", i + 1, files[i],
               programs[i].clean ? "clean" : ("damaged (" + programs[i].problems + ")").c_str());
    printf("Name: %s\n", Shown(programs[0]).c_str());

    std::string lacking;
    int lengthFrom = FirstGood(programs, [](const Program &p) { return p.hasLength && p.lengthGood; });
    uint16_t length = lengthFrom < 0 ? 0 : programs[size_t(lengthFrom)].length;
    if (lengthFrom < 0)
        Lacking("Length", lacking);
    else
        printf("Length: %04X, from recording %d\n", unsigned(length), lengthFrom + 1);
    Bytes payload = MergeRecords(programs, length, lacking);
    int autostartFrom =
        FirstGood(programs, [](const Program &p) { return p.hasAutostart && p.autostartGood; });
    uint16_t autostart = autostartFrom < 0 ? 0 : programs[size_t(autostartFrom)].autostart;
    if (autostartFrom < 0)
        Lacking("Autostart", lacking);
    else
        printf("Autostart: %04X, from recording %d\n", unsigned(autostart), autostartFrom + 1);

    if (!lacking.empty()) {
        printf("Not merged, bad or missing in every recording: %s\n", lacking.c_str());
        return 1;
    }
    if (payload.empty())
        return Complain("the program holds no data: there is nothing to merge");
    Bytes merged = TapeImage(programs[0].name.c_str(), payload.data(), payload.size(), autostart);
    SaveResult result = SaveFile(out, merged.data(), merged.size());
    if (result == SAVE_CANNOT_CREATE)
        return Complain("cannot save %s: %s", out, strerror(errno));
    if (result != SAVE_OK)
        return 1;
    printf("Saved: %s\n", out);
    return 0;
}
