#include "catalog.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <unistd.h>
#include <unordered_map>
#include <unordered_set>

#include "device_fail.h"
#include "image.h"
#include "merge.h"
#include "program.h"
#include "save.h"
#include "shelf.h"
#include "tape.h"

// Print: a good record's bytes and offset, hashed: two copies of one
// record print alike, records of other programs almost never.
using Print = uint64_t;

// CopyAt: where a copy of a program lies: its image (in the shelf's
// order) and its stream there (from 1).
struct CopyAt {
    size_t image;
    size_t stream;
    bool operator<(const CopyAt &other) const
    {
        return image != other.image ? image < other.image : stream < other.stream;
    }
};

// Sighting: a stream of the shelf whose program is not known yet (its
// name never came whole or its length is bad), with its good records'
// prints.
struct Sighting {
    CopyAt at;
    bool named;
    std::string name;
    bool clean;
    uint16_t autostart;
    std::vector<Print> prints;
};

// Verdict: what merge of a program's copies would do.
struct Verdict {
    bool written = false;
    int status = 1;                    // merge's exit status
    std::vector<std::string> lacking;  // when not written: each part nothing stands behind
    bool autostartKnown = false;
    uint16_t autostart = 0;
    Bytes payload;  // when written
};

enum State { CLEAN, RESCUABLE, LOST };

// ShelfProgram: a program of the shelf and its copies.
struct ShelfProgram {
    bool named = false;
    std::string name;
    bool lengthKnown = false;
    uint16_t length = 0;
    std::vector<CopyAt> copies;
    std::unordered_set<Print> prints;  // its copies' good records
    long foldedInto = -1;              // the program it is a damaged name of
    bool hasClean = false;
    CopyAt clean{};  // its first clean copy
    uint16_t cleanAutostart = 0;
    // The second reading: the copies held until its last image is read.
    size_t lastImage = 0;
    std::vector<Program> held;
    Verdict verdict;
    std::string savedAs;  // where --write saved it, "" when not saved
};

// The catalog under way.
struct Catalog {
    Shelf shelf;
    std::vector<size_t> streams;  // for each image, the streams it holds
    std::vector<ShelfProgram> programs;
    std::map<std::tuple<bool, std::string, bool, uint16_t>, size_t> byKey;  // ProgramKey
    std::vector<Sighting> unknown;
    std::unordered_map<Print, std::vector<size_t>> holders;  // the programs holding each print
};

// PrintOf: a good record's print.
static Print PrintOf(const StreamEvent &record)
{
    std::string bytes(record.data.begin(), record.data.end());
    bytes += {static_cast<char>(record.checksum), static_cast<char>(record.value),
              static_cast<char>(record.value >> 8)};
    return std::hash<std::string>{}(bytes);
}

// PrintsOf: the prints of the program's good records.
static std::vector<Print> PrintsOf(const Program &program)
{
    std::vector<Print> prints;
    for (const StreamEvent &record : program.records)
        if (record.good)
            prints.push_back(PrintOf(record));
    return prints;
}

// AddCopy: a copy at at, clean or not, taken into program p.
static void AddCopy(Catalog &catalog, size_t p, CopyAt at, bool clean, uint16_t autostart)
{
    ShelfProgram &program = catalog.programs[p];
    program.copies.push_back(at);
    if (clean && !program.hasClean) {
        program.hasClean = true;
        program.clean = at;
        program.cleanAutostart = autostart;
    }
}

// AddPrints: prints held by program p.
static void AddPrints(Catalog &catalog, size_t p, const std::vector<Print> &prints)
{
    for (Print print : prints)
        if (catalog.programs[p].prints.insert(print).second)
            catalog.holders[print].push_back(p);
}

// ProgramKey: what tells the programs of the first reading apart: the
// name, when it came whole, and the length, when its checksum is good.
using ProgramKey = std::tuple<bool, std::string, bool, uint16_t>;

// ProgramOfKey: the program of a name and length, new when none has them.
static size_t ProgramOfKey(Catalog &catalog, bool named, const std::string &name,
                           bool lengthKnown, uint16_t length)
{
    ProgramKey key{named, name, lengthKnown, length};
    auto found = catalog.byKey.find(key);
    if (found != catalog.byKey.end())
        return found->second;
    ShelfProgram program;
    program.named = named;
    program.name = name;
    program.lengthKnown = lengthKnown;
    program.length = length;
    catalog.programs.push_back(std::move(program));
    catalog.byKey[key] = catalog.programs.size() - 1;
    return catalog.programs.size() - 1;
}

// Sight: a stream of the shelf: into the program of its name and length,
// or kept aside while those are damaged.
static void Sight(Catalog &catalog, CopyAt at, const StreamEvents &events)
{
    Program program = ProgramOf(events);
    if (!program.named || !program.length.good) {
        catalog.unknown.push_back({at, program.named, program.name, program.clean,
                                   program.autostart.value, PrintsOf(program)});
        return;
    }
    size_t p = ProgramOfKey(catalog, true, program.name, true, program.length.value);
    AddCopy(catalog, p, at, program.clean, program.autostart.value);
    AddPrints(catalog, p, PrintsOf(program));
}

// ReadShelf: every stream of every image sighted; an image without one is
// left out.
static void ReadShelf(Catalog &catalog)
{
    const std::vector<ShelfImage> &images = catalog.shelf.images;
    for (size_t i = 0; i < images.size(); i++) {
        size_t number = 0;
        size_t found = Image_SplitOpened(
            Shelf_Open(images[i]), images[i].path.c_str(), [&](const ImagePart &part) {
                if (part.stream)
                    Sight(catalog, {i, ++number}, part.events);
            });
        catalog.streams.push_back(found);
        if (found == 0)
            catalog.shelf.leftOut.push_back({images[i].path, "no tape stream in it"});
    }
}

// Resolved: the program p is, past the programs folded into others.
static size_t Resolved(const Catalog &catalog, size_t p)
{
    while (catalog.programs[p].foldedInto >= 0)
        p = static_cast<size_t>(catalog.programs[p].foldedInto);
    return p;
}

// Matches: for each program, how many of prints it holds.
static std::map<size_t, size_t> Matches(const Catalog &catalog,
                                        const std::vector<Print> &prints)
{
    std::map<size_t, size_t> matches;
    for (Print print : prints) {
        auto found = catalog.holders.find(print);
        if (found == catalog.holders.end())
            continue;
        std::set<size_t> holding;
        for (size_t p : found->second)
            holding.insert(Resolved(catalog, p));
        for (size_t p : holding)
            matches[p]++;
    }
    return matches;
}

// Fold: program k into program into: its copies are those of into.
static void Fold(Catalog &catalog, size_t k, size_t into)
{
    ShelfProgram &from = catalog.programs[k];
    for (const CopyAt &at : from.copies)
        AddCopy(catalog, into, at, false, 0);
    if (from.hasClean && !catalog.programs[into].hasClean) {
        catalog.programs[into].hasClean = true;
        catalog.programs[into].clean = from.clean;
        catalog.programs[into].cleanAutostart = from.cleanAutostart;
    }
    from.foldedInto = static_cast<long>(into);
    from.copies.clear();
}

// FoldDamagedNames: each program every good record of which a program of
// the same length and more copies holds is that program, its name
// damaged; the fewest copies first.
static void FoldDamagedNames(Catalog &catalog)
{
    std::vector<size_t> order(catalog.programs.size());
    for (size_t p = 0; p < order.size(); p++)
        order[p] = p;
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        return catalog.programs[a].copies.size() < catalog.programs[b].copies.size();
    });
    for (size_t k : order) {
        const ShelfProgram &program = catalog.programs[k];
        std::vector<Print> prints(program.prints.begin(), program.prints.end());
        long best = -1;
        for (const auto &[p, held] : Matches(catalog, prints)) {
            const ShelfProgram &other = catalog.programs[p];
            bool holdsAll = p != k && held == prints.size() && other.length == program.length &&
                            other.copies.size() > program.copies.size();
            if (holdsAll && (best < 0 || other.copies.size() >
                                             catalog.programs[static_cast<size_t>(best)].copies.size()))
                best = static_cast<long>(p);
        }
        if (best >= 0)
            Fold(catalog, k, static_cast<size_t>(best));
    }
}

// PlaceUnknown: each stream of damaged name or length into the program
// that holds most of its good records (of its name, of the most copies,
// at a tie), or into one of its own name.
static void PlaceUnknown(Catalog &catalog)
{
    for (const Sighting &sighting : catalog.unknown) {
        long best = -1;
        size_t most = 0;
        auto better = [&](size_t p, size_t held) {
            const ShelfProgram &other = catalog.programs[p];
            if (held != most)
                return held > most;
            const ShelfProgram &was = catalog.programs[static_cast<size_t>(best)];
            bool sameName = sighting.named && other.name == sighting.name;
            bool wasSameName = sighting.named && was.name == sighting.name;
            if (sameName != wasSameName)
                return sameName;
            return other.copies.size() > was.copies.size();
        };
        for (const auto &[p, held] : Matches(catalog, sighting.prints))
            if (best < 0 || better(p, held)) {
                best = static_cast<long>(p);
                most = held;
            }
        size_t p = best >= 0 ? static_cast<size_t>(best)
                             : ProgramOfKey(catalog, sighting.named, sighting.name, false, 0);
        AddCopy(catalog, p, sighting.at, sighting.clean, sighting.autostart);
        AddPrints(catalog, p, sighting.prints);
    }
    catalog.unknown.clear();
}

// Hex4: an offset or address as the catalog gives it: 0400.
static std::string Hex4(unsigned value)
{
    char text[8];
    snprintf(text, sizeof text, "%04X", value);
    return text;
}

// RecordsText: the records at offsets, "record 0400, 0500".
static std::string RecordsText(const std::vector<size_t> &offsets)
{
    std::string text = "record ";
    for (size_t i = 0; i < offsets.size(); i++)
        text += (i > 0 ? ", " : "") + Hex4(static_cast<unsigned>(offsets[i]));
    return text;
}

// FieldLacking: why a 16-bit field was decided by nothing.
static std::string FieldLacking(const char *field, const Decision &decision)
{
    if (!decision.rivals.empty())
        return std::string(field) + ": the copies' good values differ";
    if (decision.voteFailed)
        return std::string(field) + " bad in every copy, and their vote fails its checksum";
    return std::string(field) + " bad in every copy";
}

// Lacking: the parts of merged that nothing stands behind, said.
static std::vector<std::string> Lacking(const Merged &merged)
{
    std::vector<std::string> lacking;
    if (merged.length.evidence == EVIDENCE_NONE)
        lacking.push_back(FieldLacking("length", merged.length));
    std::vector<size_t> bad, differ;
    for (size_t i = 0; i < merged.records.size(); i++) {
        const Decision &record = merged.records[i];
        if (record.evidence != EVIDENCE_NONE)
            continue;
        (!record.rivals.empty() ? differ : bad).push_back(i * RECORD_SIZE);
    }
    if (!bad.empty())
        lacking.push_back(RecordsText(bad) + " bad in every copy");
    if (!differ.empty())
        lacking.push_back(RecordsText(differ) + ": the copies' good ones differ");
    if (merged.autostart.evidence == EVIDENCE_NONE)
        lacking.push_back(FieldLacking("autostart", merged.autostart));
    return lacking;
}

// Decide: what merge would make of the program's copies: each copy one
// recording of it, whatever name it carries. The one place the catalog
// meets merge's decision.
static Verdict Decide(std::vector<Program> copies, const ShelfProgram &program)
{
    Verdict verdict;
    if (!program.named) {
        verdict.lacking.push_back("no copy's name came whole");
        return verdict;
    }
    // each copy a pass of its own, voting once on the name
    std::vector<std::vector<Program>> passes;
    for (Program &copy : copies) {
        copy.named = true;
        copy.name = program.name;
        passes.push_back({copy});
    }
    Merged merged = Merge_Programs(passes);
    verdict.written = merged.complete && !merged.payload.empty();
    verdict.status = verdict.written ? Merge_Status(merged) : MERGE_NOTHING;
    verdict.autostartKnown = merged.autostart.evidence != EVIDENCE_NONE;
    verdict.autostart = Merge_FieldValue(merged.autostart);
    verdict.payload = std::move(merged.payload);
    if (!verdict.written)
        verdict.lacking = Lacking(merged);
    return verdict;
}

// StateOf: the program's state, once decided.
static State StateOf(const ShelfProgram &program)
{
    return program.hasClean ? CLEAN : program.verdict.written ? RESCUABLE : LOST;
}

// ImagePath: the image's path as the catalog shows it.
static std::string ImagePath(const Catalog &catalog, size_t image)
{
    return ShownPath(catalog.shelf.images[image].path.c_str()).c_str();
}

// Save: the program's data saved in writeDir (open as folder), as
// extract saves a program.
static void Save(ShelfProgram &program, const Bytes &payload, const char *writeDir, int folder)
{
    program.savedAs = Image_SaveAs(writeDir, folder, program.name, "", payload);
}

// PlanSecondReading: which streams of which images the second reading
// takes, for which program; the programs to decide once each image is
// read. A clean program is read again only to be saved.
static std::vector<std::map<size_t, size_t>> PlanSecondReading(
    Catalog &catalog, bool saving, std::vector<std::vector<size_t>> &endingAt)
{
    std::vector<std::map<size_t, size_t>> wanted(catalog.shelf.images.size());
    endingAt.assign(catalog.shelf.images.size(), {});
    for (size_t p = 0; p < catalog.programs.size(); p++) {
        ShelfProgram &program = catalog.programs[p];
        if (program.foldedInto >= 0 || (program.hasClean && !saving))
            continue;
        std::vector<CopyAt> needed =
            program.hasClean ? std::vector<CopyAt>{program.clean} : program.copies;
        for (const CopyAt &at : needed) {
            wanted[at.image][at.stream] = p;
            program.lastImage = std::max(program.lastImage, at.image);
        }
        if (!program.hasClean)
            endingAt[program.lastImage].push_back(p);
    }
    return wanted;
}

// TakeAgain: a stream read the second time, for program p: a clean copy
// saved, another held until the program's last image.
static void TakeAgain(Catalog &catalog, size_t p, size_t image, const StreamEvents &events,
                      const char *writeDir, int folder)
{
    ShelfProgram &program = catalog.programs[p];
    Program copy = ProgramOf(events);
    if (!program.hasClean) {
        program.held.push_back(std::move(copy));
        return;
    }
    if (!copy.clean)
        DeviceFail("%s has changed since it was read", ImagePath(catalog, image).c_str());
    Save(program, CleanPayloadOf(copy), writeDir, folder);
}

// DecideAll: the second reading: each program without a clean copy
// decided from its copies, and with writeDir every program that can be
// written saved.
static void DecideAll(Catalog &catalog, const char *writeDir, int folder)
{
    std::vector<std::vector<size_t>> endingAt;
    auto wanted = PlanSecondReading(catalog, writeDir != nullptr, endingAt);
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
            ShelfProgram &program = catalog.programs[p];
            program.verdict = Decide(std::move(program.held), program);
            program.held.clear();
            if (writeDir != nullptr && program.verdict.written)
                Save(program, program.verdict.payload, writeDir, folder);
            program.verdict.payload.clear();
        }
    }
}

// Listed: the programs in the order of their first copies, their copies
// in order; the programs folded into others left out.
static std::vector<const ShelfProgram *> Listed(Catalog &catalog)
{
    std::vector<const ShelfProgram *> listed;
    for (ShelfProgram &program : catalog.programs) {
        std::sort(program.copies.begin(), program.copies.end());
        if (program.foldedInto < 0)
            listed.push_back(&program);
    }
    std::sort(listed.begin(), listed.end(), [](const ShelfProgram *a, const ShelfProgram *b) {
        return a->copies.front() < b->copies.front();
    });
    return listed;
}

// ImagesOf: the images that hold the program's copies, in order.
static std::vector<size_t> ImagesOf(const ShelfProgram &program)
{
    std::vector<size_t> images;
    for (const CopyAt &at : program.copies)
        if (images.empty() || images.back() != at.image)
            images.push_back(at.image);
    return images;
}

// ImagesText: the images that hold the program's copies, "a.tape, b.tape".
static std::string ImagesText(const Catalog &catalog, const ShelfProgram &program)
{
    std::string text;
    for (size_t image : ImagesOf(program))
        text += (text.empty() ? "" : ", ") + ImagePath(catalog, image);
    return text;
}

// StateText: the program's state as its line ends.
static std::string StateText(const Catalog &catalog, const ShelfProgram &program)
{
    const Verdict &verdict = program.verdict;
    switch (StateOf(program)) {
    case CLEAN:
        return "clean, " + ImagePath(catalog, program.clean.image) + " stream " +
               std::to_string(program.clean.stream);
    case RESCUABLE:
        return "rescuable, merge exit " + std::to_string(verdict.status) + ": " +
               ImagesText(catalog, program);
    case LOST: break;
    }
    std::string lacking;
    for (const std::string &part : verdict.lacking)
        lacking += (lacking.empty() ? "" : "; ") + part;
    return "lost: " + lacking + ": play this tape again (" + ImagesText(catalog, program) + ")";
}

// ProgramLine: the program's line.
static std::string ProgramLine(const Catalog &catalog, const ShelfProgram &program)
{
    std::string line = program.named ? ShownText(program.name) : "(no name)";
    line += ", " + (program.lengthKnown ? Counted(program.length, "byte") : "length unknown");
    bool known = program.hasClean || program.verdict.autostartKnown;
    uint16_t autostart = program.hasClean ? program.cleanAutostart : program.verdict.autostart;
    line += ", " + (known ? "autostart 0x" + Hex4(autostart) : "autostart unknown");
    size_t copies = program.copies.size();
    line += ", " + std::to_string(copies) + (copies == 1 ? " copy" : " copies") + " in " +
            Counted(ImagesOf(program).size(), "image") + ": " + StateText(catalog, program);
    if (!program.savedAs.empty())
        line += ", saved as " + std::string(ShownPath(program.savedAs.c_str()).c_str());
    return line;
}

// PrintCatalog: the images left out, a line a program, and the count.
static void PrintCatalog(Catalog &catalog, const std::vector<const ShelfProgram *> &listed)
{
    std::vector<ShelfLeftOut> &leftOut = catalog.shelf.leftOut;
    std::sort(leftOut.begin(), leftOut.end(),
              [](const ShelfLeftOut &a, const ShelfLeftOut &b) { return a.path < b.path; });
    for (const ShelfLeftOut &left : leftOut)
        printf("%s: %s, left out\n", ShownPath(left.path.c_str()).c_str(), left.why.c_str());
    size_t count[3] = {0, 0, 0};
    for (const ShelfProgram *program : listed) {
        printf("%s\n", ProgramLine(catalog, *program).c_str());
        count[StateOf(*program)]++;
    }
    printf("%s: %zu clean, %zu rescuable, %zu lost\n", Counted(listed.size(), "program").c_str(),
           count[CLEAN], count[RESCUABLE], count[LOST]);
}

// StatusOf: the run's exit status.
static int StatusOf(const std::vector<const ShelfProgram *> &listed, bool saving)
{
    int status = 0;
    for (const ShelfProgram *program : listed) {
        State state = StateOf(*program);
        if (state == LOST || (saving && program->savedAs.empty()))
            return 1;
        if (state == RESCUABLE && program->verdict.status != 0)
            status = program->verdict.status;
    }
    return status;
}

int Catalog_Run(const std::vector<const char *> &operands, bool json, const char *writeDir)
{
    (void)json;
    int folder = writeDir != nullptr ? Image_OpenFolder(writeDir) : -1;
    Catalog catalog;
    catalog.shelf = Shelf_Find(operands);
    if (catalog.shelf.images.empty())
        DeviceFail("no image to catalog: no *.tape file in %s",
                   ShownPath(operands.back()).c_str());
    ReadShelf(catalog);
    FoldDamagedNames(catalog);
    PlaceUnknown(catalog);
    if (catalog.programs.empty())
        DeviceFail("no tape stream in any image");
    DecideAll(catalog, writeDir, folder);
    if (folder != -1)
        close(folder);
    std::vector<const ShelfProgram *> listed = Listed(catalog);
    PrintCatalog(catalog, listed);
    return StatusOf(listed, writeDir != nullptr);
}
