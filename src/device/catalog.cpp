#include "catalog.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <unistd.h>

#include "device_fail.h"
#include "image.h"
#include "json_out.h"
#include "merge.h"
#include "program.h"
#include "shelf.h"
#include "shelf_programs.h"
#include "shown.h"
#include "tape.h"

// The parts of a program, and why nothing stands behind one.
enum Part { PART_NAME, PART_LENGTH, PART_RECORD, PART_AUTOSTART };
enum LackWhy {
    LACK_BAD,     // no copy holds it good, and no good vote
    LACK_DIFFER,  // good copies differ, and no good vote between them
};

struct Lack {
    Part part;
    size_t offset;  // a record's
    LackWhy why;
};

// Verdict: what merge of a program's copies would do.
struct Verdict {
    bool written = false;
    int status = 1;                    // merge's exit status
    Evidence evidence = EVIDENCE_NONE;  // when written: the weakest of its parts' evidence
    std::vector<Lack> lacking;  // when not written: each part nothing stands behind
    bool autostartKnown = false;
    uint16_t autostart = 0;
    Bytes payload;  // when written
};

enum State { CLEAN, RESCUABLE, LOST };

// Entry: a program of the shelf as the catalog tells it.
struct Entry : ShelfProgram {
    // The second reading: the copies held until its last image is read,
    // those of each image one pass.
    size_t lastImage = 0;
    std::vector<std::vector<Program>> held;
    size_t heldImage = 0;  // the image of the last pass held
    Verdict verdict;
    std::string savedAs;  // where --write saved it, "" when not saved
};

// The catalog under way.
struct Catalog {
    bool saving = false;  // --write
    Shelf shelf;
    std::vector<size_t> streams;  // for each image, the streams it holds
    std::vector<Entry> programs;  // in the order of their first copies
};

// FieldLack: why a 16-bit field was decided by nothing.
static LackWhy FieldLack(const Decision &decision)
{
    if (!decision.rivals.empty())
        return LACK_DIFFER;
    return LACK_BAD;  // its vote, if any, fails its own checksum
}

// Lacking: the parts of merged that nothing stands behind, in order.
static std::vector<Lack> Lacking(const Merged &merged)
{
    std::vector<Lack> lacking;
    if (merged.length.evidence == EVIDENCE_NONE)
        lacking.push_back({PART_LENGTH, 0, FieldLack(merged.length)});
    for (size_t i = 0; i < merged.records.size(); i++)
        if (merged.records[i].evidence == EVIDENCE_NONE)
            lacking.push_back({PART_RECORD, i * RECORD_SIZE, FieldLack(merged.records[i])});
    if (merged.autostart.evidence == EVIDENCE_NONE)
        lacking.push_back({PART_AUTOSTART, 0, FieldLack(merged.autostart)});
    return lacking;
}

// Decide: what merge of the images that hold the program's copies makes
// of them, passes the copies of each image: the one place the catalog
// meets merge's decision. A copy whose name was hurt or never came whole
// is left out there, as merge leaves it out.
static Verdict Decide(const std::vector<std::vector<Program>> &passes)
{
    Verdict verdict;
    Merged merged = Merge_Programs(passes);
    if (!merged.named) {
        bool anyName = std::any_of(merged.taken.begin(), merged.taken.end(),
                                   [](Taken taken) { return taken != LEFT_NAMELESS; });
        verdict.lacking.push_back({PART_NAME, 0, anyName ? LACK_DIFFER : LACK_BAD});
        return verdict;
    }
    verdict.written = merged.complete && !merged.payload.empty();
    verdict.status = verdict.written ? Merge_Status(merged) : MERGE_NOTHING;
    verdict.evidence = std::min(merged.length.evidence, merged.autostart.evidence);
    for (const Decision &record : merged.records)
        verdict.evidence = std::min(verdict.evidence, record.evidence);
    verdict.autostartKnown = merged.autostart.evidence != EVIDENCE_NONE;
    verdict.autostart = Merge_FieldValue(merged.autostart);
    verdict.payload = std::move(merged.payload);
    if (!verdict.written)
        verdict.lacking = Lacking(merged);
    return verdict;
}

// CleanStands: a clean copy stands behind the program: one exists and no
// good copy of a part differs from another.
static bool CleanStands(const ShelfProgram &program)
{
    return program.hasClean && !program.doubted;
}

// StateOf: the program's state, once decided.
static State StateOf(const Entry &program)
{
    return CleanStands(program) ? CLEAN : program.verdict.written ? RESCUABLE : LOST;
}

// ImagePath: the image's path as the catalog shows it.
static std::string ImagePath(const Catalog &catalog, size_t image)
{
    return ShownPath(catalog.shelf.images[image].path.c_str()).c_str();
}

// Save: the program's data saved in writeDir (open as folder), as
// extract saves a program.
static void Save(Entry &program, const Bytes &payload, const char *writeDir, int folder)
{
    program.savedAs = Image_SaveAs(writeDir, folder, program.name, "", payload);
}

// PlanSecondReading: which streams of which images the second reading
// takes, for which program; the programs to decide once each image is
// read. A clean program is read again only to be saved.
static std::vector<std::map<size_t, size_t>> PlanSecondReading(
    Catalog &catalog, std::vector<std::vector<size_t>> &endingAt)
{
    std::vector<std::map<size_t, size_t>> wanted(catalog.shelf.images.size());
    endingAt.assign(catalog.shelf.images.size(), {});
    for (size_t p = 0; p < catalog.programs.size(); p++) {
        Entry &program = catalog.programs[p];
        if (CleanStands(program) && !catalog.saving)
            continue;
        std::vector<CopyAt> needed =
            CleanStands(program) ? std::vector<CopyAt>{program.clean} : program.copies;
        for (const CopyAt &at : needed) {
            wanted[at.image][at.stream] = p;
            program.lastImage = std::max(program.lastImage, at.image);
        }
        if (!CleanStands(program))
            endingAt[program.lastImage].push_back(p);
    }
    return wanted;
}

// TakeAgain: a stream read the second time, for program p: a clean copy
// saved, another held until the program's last image.
static void TakeAgain(Catalog &catalog, size_t p, size_t image, const StreamEvents &events,
                      const char *writeDir, int folder)
{
    Entry &program = catalog.programs[p];
    Program copy = ProgramOf(events);
    if (!CleanStands(program)) {
        if (program.held.empty() || program.heldImage != image)
            program.held.emplace_back();
        program.held.back().push_back(std::move(copy));
        program.heldImage = image;
        return;
    }
    if (!copy.clean)
        DeviceFailOn(catalog.shelf.images[image].path.c_str(), "%s has changed since it was read",
                     ImagePath(catalog, image).c_str());
    Save(program, CleanPayloadOf(copy), writeDir, folder);
}

// DecideAll: the second reading: each program without a clean copy
// decided from its copies, and with writeDir every program that can be
// written saved.
static void DecideAll(Catalog &catalog, const char *writeDir, int folder)
{
    std::vector<std::vector<size_t>> endingAt;
    auto wanted = PlanSecondReading(catalog, endingAt);
    const std::vector<ShelfImage> &images = catalog.shelf.images;
    for (size_t i = 0; i < images.size(); i++) {
        if (wanted[i].empty())
            continue;
        size_t number = 0;
        Image_SplitOpened(Shelf_Open(images[i]), images[i].path.c_str(),
                          [&](const ImagePart &part) {
                              if (!part.stream)
                                  return;
                              auto found = wanted[i].find(++number);
                              if (found != wanted[i].end())
                                  TakeAgain(catalog, found->second, i, part.events, writeDir,
                                            folder);
                          });
        for (size_t p : endingAt[i]) {
            Entry &program = catalog.programs[p];
            program.verdict = Decide(program.held);
            program.held = {};  // the copies let go
            if (catalog.saving && program.verdict.written)
                Save(program, program.verdict.payload, writeDir, folder);
            program.verdict.payload = Bytes();  // its room given back, not kept
        }
    }
}

// ImagesOf: the images that hold the program's copies, in order.
static std::vector<size_t> ImagesOf(const Entry &program)
{
    std::vector<size_t> images;
    for (const CopyAt &at : program.copies)
        if (images.empty() || images.back() != at.image)
            images.push_back(at.image);
    return images;
}

// ImagesText: the images that hold the program's copies, "a.tape, b.tape".
static std::string ImagesText(const Catalog &catalog, const Entry &program)
{
    std::string text;
    for (size_t image : ImagesOf(program))
        text += (text.empty() ? "" : ", ") + ImagePath(catalog, image);
    return text;
}

// Hex4: an offset or address as the catalog gives it: 0400.
static std::string Hex4(unsigned value)
{
    char text[8];
    snprintf(text, sizeof text, "%04X", value);
    return text;
}

// LackingText: the parts nothing stands behind, the records of one
// reason together: "record 0400, 0500 bad in every copy; autostart bad in
// every copy".
static std::string LackingText(const std::vector<Lack> &lacking)
{
    static const char *const whyText[] = {" bad in every copy", ": good copies differ"};
    std::string text;
    auto add = [&](const std::string &part) { text += (text.empty() ? "" : "; ") + part; };
    auto addField = [&](Part part, const char *field) {
        for (const Lack &lack : lacking)
            if (lack.part == part)
                add(field + std::string(whyText[lack.why]));
    };
    for (const Lack &lack : lacking)
        if (lack.part == PART_NAME)
            add(lack.why == LACK_BAD ? "no copy's name came whole" : "the copies' names differ");
    addField(PART_LENGTH, "length");
    for (LackWhy why : {LACK_BAD, LACK_DIFFER}) {
        std::string records;
        for (const Lack &lack : lacking)
            if (lack.part == PART_RECORD && lack.why == why)
                records += (records.empty() ? "record " : ", ") +
                           Hex4(static_cast<unsigned>(lack.offset));
        if (!records.empty())
            add(records + whyText[why]);
    }
    addField(PART_AUTOSTART, "autostart");
    return text;
}

// StateText: the program's state as its line ends.
static std::string StateText(const Catalog &catalog, const Entry &program)
{
    const Verdict &verdict = program.verdict;
    switch (StateOf(program)) {
    case CLEAN:
        return "clean, " + ImagePath(catalog, program.clean.image) + " stream " +
               std::to_string(program.clean.stream);
    case RESCUABLE:
        return "rescuable, merge exit " + std::to_string(verdict.status) + " (evidence " +
               Vote_EvidenceName(verdict.evidence) + "): " + ImagesText(catalog, program);
    case LOST: break;
    }
    if (verdict.lacking.empty())  // every part decided, and no data: merge writes nothing either
        return "lost: the program holds no data: there is nothing to merge (" +
               ImagesText(catalog, program) + ")";
    std::string lacking = LackingText(verdict.lacking);
    return "lost: " + lacking + ": play this tape again (" + ImagesText(catalog, program) + ")";
}

// ProgramLine: the program's line.
static std::string ProgramLine(const Catalog &catalog, const Entry &program)
{
    std::string line = program.named ? ShownText(program.name) : "(no name)";
    line += ", " + (program.lengthKnown ? Counted(program.length, "byte") : "length unknown");
    bool known = CleanStands(program) || program.verdict.autostartKnown;
    uint16_t autostart = CleanStands(program) ? program.cleanAutostart : program.verdict.autostart;
    line += ", " + (known ? "autostart 0x" + Hex4(autostart) : "autostart unknown");
    size_t copies = program.copies.size();
    line += ", " + std::to_string(copies) + (copies == 1 ? " copy" : " copies") + " in " +
            Counted(ImagesOf(program).size(), "image") + ": " + StateText(catalog, program);
    if (!program.savedAs.empty())
        line += ", saved as " + std::string(ShownPath(program.savedAs.c_str()).c_str());
    else if (catalog.saving && StateOf(program) != LOST)
        line += ", not saved";
    return line;
}

// PrintCatalog: the images left out, a line a program, and the count.
static void PrintCatalog(const Catalog &catalog)
{
    for (const ShelfLeftOut &left : catalog.shelf.leftOut)
        printf("%s: %s, left out\n", ShownPath(left.path.c_str()).c_str(), left.why.c_str());
    size_t count[3] = {0, 0, 0};
    for (const Entry &program : catalog.programs) {
        printf("%s\n", ProgramLine(catalog, program).c_str());
        count[StateOf(program)]++;
    }
    printf("%s: %zu clean, %zu rescuable, %zu lost\n", Counted(catalog.programs.size(), "program").c_str(),
           count[CLEAN], count[RESCUABLE], count[LOST]);
}

// CopyJson: where a copy lies, as a member named key.
static void CopyJson(const Catalog &catalog, const char *key, const CopyAt &at)
{
    Json_Object(key);
    Json_Name("file", catalog.shelf.images[at.image].path);
    Json_Number("stream", static_cast<long long>(at.stream));
    Json_Close();
}

// LackingJson: each part nothing stands behind.
static void LackingJson(const std::vector<Lack> &lacking)
{
    static const char *const parts[] = {"name", "length", "record", "autostart"};
    static const char *const whys[] = {"bad", "differ"};
    Json_Array("lacking");
    for (const Lack &lack : lacking) {
        Json_Object(nullptr);
        Json_Word("part", parts[lack.part]);
        if (lack.part == PART_RECORD)
            Json_Number("offset", static_cast<long long>(lack.offset));
        else
            Json_Null("offset");
        Json_Word("reason", lack.part == PART_NAME && lack.why == LACK_BAD ? "no_name" : whys[lack.why]);
        Json_Close();
    }
    Json_Close();
}

// NumberOrNull: a member that holds value when known, null otherwise.
static void NumberOrNull(const char *key, bool known, long long value)
{
    if (known)
        Json_Number(key, value);
    else
        Json_Null(key);
}

// ProgramJson: what the catalog tells of a program.
static void ProgramJson(const Catalog &catalog, const Entry &program)
{
    static const char *const states[] = {"clean", "rescuable", "lost"};
    const Verdict &verdict = program.verdict;
    State state = StateOf(program);
    Json_Object(nullptr);
    if (program.named)
        Json_Name("name", program.name);
    else
        Json_Null("name");
    NumberOrNull("length", program.lengthKnown, program.length);
    NumberOrNull("autostart", CleanStands(program) || verdict.autostartKnown,
                 CleanStands(program) ? program.cleanAutostart : verdict.autostart);
    Json_Array("copies");
    for (const CopyAt &at : program.copies)
        CopyJson(catalog, nullptr, at);
    Json_Close();
    Json_Number("images", static_cast<long long>(ImagesOf(program).size()));
    Json_Word("state", states[state]);
    if (state == CLEAN)
        CopyJson(catalog, "clean_copy", program.clean);
    else
        Json_Null("clean_copy");
    NumberOrNull("merge_status", state != CLEAN, verdict.status);
    if (state == RESCUABLE)
        Json_Word("evidence", Vote_EvidenceName(verdict.evidence));
    else
        Json_Null("evidence");
    LackingJson(verdict.lacking);
    if (program.savedAs.empty())
        Json_Null("saved_as");
    else
        Json_Name("saved_as", program.savedAs);
    Json_Close();
}

// PrintCatalogJson: the catalog as one document.
static void PrintCatalogJson(const Catalog &catalog)
{
    Json_Begin("catalog");
    Json_Array("images");
    for (size_t i = 0; i < catalog.shelf.images.size(); i++) {
        if (catalog.streams[i] == 0)
            continue;
        Json_Object(nullptr);
        Json_Name("file", catalog.shelf.images[i].path);
        Json_Number("streams", static_cast<long long>(catalog.streams[i]));
        Json_Close();
    }
    Json_Close();
    Json_Array("left_out");
    for (const ShelfLeftOut &left : catalog.shelf.leftOut) {
        Json_Object(nullptr);
        Json_Name("file", left.path);
        Json_Name("reason", left.why);
        Json_Close();
    }
    Json_Close();
    size_t count[3] = {0, 0, 0};
    Json_Array("programs");
    for (const Entry &program : catalog.programs) {
        ProgramJson(catalog, program);
        count[StateOf(program)]++;
    }
    Json_Close();
    Json_Object("summary");
    Json_Number("programs", static_cast<long long>(catalog.programs.size()));
    Json_Number("clean", static_cast<long long>(count[CLEAN]));
    Json_Number("rescuable", static_cast<long long>(count[RESCUABLE]));
    Json_Number("lost", static_cast<long long>(count[LOST]));
    Json_Close();
    Json_End();
}

// StatusOf: the run's exit status.
static int StatusOf(const Catalog &catalog)
{
    int status = 0;
    for (const Entry &program : catalog.programs) {
        State state = StateOf(program);
        if (state == LOST || (catalog.saving && program.savedAs.empty()))
            return 1;
        if (state == RESCUABLE && program.verdict.status != 0)
            status = program.verdict.status;
    }
    return status;
}

int Catalog_Run(const std::vector<const char *> &operands, bool json, const char *writeDir)
{
    int folder = writeDir != nullptr ? Image_OpenFolder(writeDir) : -1;
    Catalog catalog;
    catalog.saving = writeDir != nullptr;
    catalog.shelf = Shelf_Find(operands);
    if (catalog.shelf.images.empty())
        DeviceFail("no image to catalog: no *.tape file in %s",
                   ShownPath(operands.back()).c_str());
    ShelfPrograms found = ShelfPrograms_Gather(catalog.shelf);
    catalog.streams = std::move(found.streams);
    for (ShelfProgram &program : found.programs) {
        catalog.programs.emplace_back();
        static_cast<ShelfProgram &>(catalog.programs.back()) = std::move(program);
    }
    if (catalog.programs.empty())
        DeviceFail("no tape stream in any image");
    DecideAll(catalog, writeDir, folder);
    if (folder != -1)
        close(folder);
    if (json)
        PrintCatalogJson(catalog);
    else
        PrintCatalog(catalog);
    return StatusOf(catalog);
}
