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

#include "device_fail.h"
#include "image.h"
#include "json_out.h"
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

// Sighting: a damaged stream of the shelf, whose program is known once
// the clean copies are, with its good records' prints.
struct Sighting {
    CopyAt at;
    bool named;
    std::string name;
    bool lengthGood;
    uint16_t length;
    std::vector<Print> prints;
};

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

// ShelfProgram: a program of the shelf and its copies.
struct ShelfProgram {
    bool named = false;
    std::string name;
    bool lengthKnown = false;
    uint16_t length = 0;
    std::vector<CopyAt> copies;
    std::vector<Print> prints;  // its copies' good records, each once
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
    std::map<std::tuple<bool, std::string, bool, uint16_t, Print>, size_t> byKey;  // ProgramKey
    std::vector<Sighting> unknown;
    std::unordered_multimap<Print, uint32_t> holders;  // the programs holding each print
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
    for (Print print : prints) {
        auto [first, last] = catalog.holders.equal_range(print);
        if (std::none_of(first, last, [&](const auto &held) { return held.second == p; })) {
            catalog.holders.emplace(print, static_cast<uint32_t>(p));
            catalog.programs[p].prints.push_back(print);
        }
    }
}

// ProgramKey: what tells the programs apart: the name, when it came
// whole; the length, when its checksum is good; and the print of a clean
// copy's whole content, so that two versions of a program, clean both,
// are two programs (0 for a program without a clean copy).
using ProgramKey = std::tuple<bool, std::string, bool, uint16_t, Print>;

// ProgramOfKey: the program of key, new when none has it.
static size_t ProgramOfKey(Catalog &catalog, const ProgramKey &key)
{
    auto found = catalog.byKey.find(key);
    if (found != catalog.byKey.end())
        return found->second;
    ShelfProgram program;
    program.named = std::get<0>(key);
    program.name = std::get<1>(key);
    program.lengthKnown = std::get<2>(key);
    program.length = std::get<3>(key);
    catalog.programs.push_back(std::move(program));
    catalog.byKey[key] = catalog.programs.size() - 1;
    return catalog.programs.size() - 1;
}

// ContentPrint: the print of a clean copy's records and autostart address.
static Print ContentPrint(const std::vector<Print> &prints, uint16_t autostart)
{
    std::string bytes(reinterpret_cast<const char *>(prints.data()), prints.size() * sizeof(Print));
    bytes += {static_cast<char>(autostart), static_cast<char>(autostart >> 8)};
    return std::hash<std::string>{}(bytes) | 1;  // never 0, a program without a clean copy
}

// Sight: a stream of the shelf: a clean one into the program of its name,
// length and content; a damaged one kept aside until they are all known.
static void Sight(Catalog &catalog, CopyAt at, const StreamEvents &events)
{
    Program program = ProgramOf(events);
    std::vector<Print> prints = PrintsOf(program);
    if (!program.clean) {
        catalog.unknown.push_back({at, program.named, program.name, program.length.good,
                                   program.length.value, std::move(prints)});
        return;
    }
    uint16_t autostart = program.autostart.value;
    size_t p = ProgramOfKey(catalog, {true, program.name, true, program.length.value,
                                      ContentPrint(prints, autostart)});
    AddCopy(catalog, p, at, true, autostart);
    AddPrints(catalog, p, prints);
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
        auto [first, last] = catalog.holders.equal_range(print);
        std::set<size_t> holding;
        for (auto held = first; held != last; ++held)
            holding.insert(Resolved(catalog, held->second));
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
        const std::vector<Print> &prints = program.prints;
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

// SameKey: the programs of the name and length, whatever their content.
static std::vector<size_t> SameKey(const Catalog &catalog, const std::string &name,
                                   uint16_t length)
{
    std::vector<size_t> programs;
    for (auto it = catalog.byKey.lower_bound({true, name, true, length, 0});
         it != catalog.byKey.end() && std::get<1>(it->first) == name &&
         std::get<3>(it->first) == length && std::get<2>(it->first);
         ++it)
        programs.push_back(it->second);
    return programs;
}

// BestHolder: of the programs among, the one that holds most of the
// sighting's good records, of its name, of the most copies, at a tie; -1
// when there is none.
static long BestHolder(const Catalog &catalog, const Sighting &sighting,
                       const std::vector<size_t> &among)
{
    std::map<size_t, size_t> matches = Matches(catalog, sighting.prints);
    auto rank = [&](size_t p) {
        const ShelfProgram &program = catalog.programs[p];
        auto held = matches.find(p);
        return std::make_tuple(held == matches.end() ? 0 : held->second,
                               sighting.named && program.name == sighting.name,
                               program.copies.size());
    };
    long best = -1;
    auto consider = [&](size_t p) {
        if (best < 0 || rank(p) > rank(static_cast<size_t>(best)))
            best = static_cast<long>(p);
    };
    for (size_t p : among)
        consider(p);
    return best;
}

// Holders: the programs that hold any of the sighting's good records.
static std::vector<size_t> Holders(const Catalog &catalog, const Sighting &sighting)
{
    std::vector<size_t> holders;
    for (const auto &held : Matches(catalog, sighting.prints))
        holders.push_back(held.first);
    return holders;
}

// Place: a damaged stream into program p, or into one of its own name
// and length (keyed: its length is good) when p is -1.
static void Place(Catalog &catalog, const Sighting &sighting, long p, bool keyed)
{
    size_t into = p >= 0 ? static_cast<size_t>(p)
                         : ProgramOfKey(catalog, {sighting.named, sighting.name, keyed,
                                                  keyed ? sighting.length : uint16_t{0}, 0});
    AddCopy(catalog, into, sighting.at, false, 0);
    AddPrints(catalog, into, sighting.prints);
}

// PlaceDamaged: each damaged stream into a program. First those whose
// name and length came whole: into one of that name and length (the one
// that holds most of its good records), or one of their own. Then the
// others: into the program that holds most of its good records, or one
// of their own.
static void PlaceDamaged(Catalog &catalog)
{
    for (const Sighting &sighting : catalog.unknown)
        if (sighting.named && sighting.lengthGood)
            Place(catalog, sighting,
                  BestHolder(catalog, sighting, SameKey(catalog, sighting.name, sighting.length)),
                  true);
    for (const Sighting &sighting : catalog.unknown)
        if (!sighting.named || !sighting.lengthGood)
            Place(catalog, sighting, BestHolder(catalog, sighting, Holders(catalog, sighting)),
                  false);
    catalog.unknown.clear();
}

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

// Decide: what merge would make of the program's copies: each copy one
// recording of it, whatever name it carries. The one place the catalog
// meets merge's decision.
static Verdict Decide(std::vector<Program> copies, const ShelfProgram &program)
{
    Verdict verdict;
    if (!program.named) {
        verdict.lacking.push_back({PART_NAME, 0, LACK_BAD});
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
            program.verdict.payload = Bytes();  // its room given back, not kept
        }
    }
}

// Listed: the programs in the order of their first copies, their copies
// in order; the programs folded into others left out. The files left out
// in the order of their names.
static std::vector<const ShelfProgram *> Listed(Catalog &catalog)
{
    std::vector<ShelfLeftOut> &leftOut = catalog.shelf.leftOut;
    std::sort(leftOut.begin(), leftOut.end(),
              [](const ShelfLeftOut &a, const ShelfLeftOut &b) { return a.path < b.path; });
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
            add("no copy's name came whole");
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
static std::string StateText(const Catalog &catalog, const ShelfProgram &program)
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
    std::string lacking = LackingText(verdict.lacking);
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
static void PrintCatalog(const Catalog &catalog, const std::vector<const ShelfProgram *> &listed)
{
    for (const ShelfLeftOut &left : catalog.shelf.leftOut)
        printf("%s: %s, left out\n", ShownPath(left.path.c_str()).c_str(), left.why.c_str());
    size_t count[3] = {0, 0, 0};
    for (const ShelfProgram *program : listed) {
        printf("%s\n", ProgramLine(catalog, *program).c_str());
        count[StateOf(*program)]++;
    }
    printf("%s: %zu clean, %zu rescuable, %zu lost\n", Counted(listed.size(), "program").c_str(),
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
        Json_Word("reason", lack.part == PART_NAME ? "no_name" : whys[lack.why]);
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
static void ProgramJson(const Catalog &catalog, const ShelfProgram &program)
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
    NumberOrNull("autostart", program.hasClean || verdict.autostartKnown,
                 program.hasClean ? program.cleanAutostart : verdict.autostart);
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
static void PrintCatalogJson(const Catalog &catalog,
                             const std::vector<const ShelfProgram *> &listed)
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
    for (const ShelfProgram *program : listed) {
        ProgramJson(catalog, *program);
        count[StateOf(*program)]++;
    }
    Json_Close();
    Json_Object("summary");
    Json_Number("programs", static_cast<long long>(listed.size()));
    Json_Number("clean", static_cast<long long>(count[CLEAN]));
    Json_Number("rescuable", static_cast<long long>(count[RESCUABLE]));
    Json_Number("lost", static_cast<long long>(count[LOST]));
    Json_Close();
    Json_End();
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
    int folder = writeDir != nullptr ? Image_OpenFolder(writeDir) : -1;
    Catalog catalog;
    catalog.shelf = Shelf_Find(operands);
    if (catalog.shelf.images.empty())
        DeviceFail("no image to catalog: no *.tape file in %s",
                   ShownPath(operands.back()).c_str());
    ReadShelf(catalog);
    PlaceDamaged(catalog);
    FoldDamagedNames(catalog);
    if (catalog.programs.empty())
        DeviceFail("no tape stream in any image");
    DecideAll(catalog, writeDir, folder);
    if (folder != -1)
        close(folder);
    std::vector<const ShelfProgram *> listed = Listed(catalog);
    if (json)
        PrintCatalogJson(catalog, listed);
    else
        PrintCatalog(catalog, listed);
    return StatusOf(listed, writeDir != nullptr);
}
