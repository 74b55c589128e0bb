#include "shelf_programs.h"

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <tuple>
#include <unordered_map>

#include "image.h"
#include "program.h"

// Print: a good record's bytes and offset, hashed: two copies of one
// record print alike, records of other programs almost never.
using Print = uint64_t;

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

// Group: a program as the copies gathered so far make it.
struct Group {
    bool named = false;
    std::string name;
    bool lengthKnown = false;
    uint16_t length = 0;
    std::vector<CopyAt> copies;
    std::vector<Print> prints;  // its copies' good records, each once
    long foldedInto = -1;       // the program it is a damaged name of
    bool hasClean = false;
    CopyAt clean{};  // its first clean copy
    uint16_t cleanAutostart = 0;
};

// ProgramKey: what tells the programs apart: the name, when it came
// whole; the length, when its checksum is good; and the print of a clean
// copy's whole content, so that two versions of a program, clean both,
// are two programs (0 for a program without a clean copy).
using ProgramKey = std::tuple<bool, std::string, bool, uint16_t, Print>;

// The gathering under way.
struct Gathering {
    Shelf *shelf;
    std::vector<size_t> streams;  // for each image, the streams it holds
    std::vector<Group> groups;
    std::map<ProgramKey, size_t> byKey;
    std::vector<Sighting> damaged;                     // until placed
    std::unordered_multimap<Print, uint32_t> holders;  // the groups holding each print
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
static void AddCopy(Gathering &gathering, size_t p, CopyAt at, bool clean, uint16_t autostart)
{
    Group &program = gathering.groups[p];
    program.copies.push_back(at);
    if (clean && !program.hasClean) {
        program.hasClean = true;
        program.clean = at;
        program.cleanAutostart = autostart;
    }
}

// AddPrints: prints held by program p.
static void AddPrints(Gathering &gathering, size_t p, const std::vector<Print> &prints)
{
    for (Print print : prints) {
        auto [first, last] = gathering.holders.equal_range(print);
        if (std::none_of(first, last, [&](const auto &held) { return held.second == p; })) {
            gathering.holders.emplace(print, static_cast<uint32_t>(p));
            gathering.groups[p].prints.push_back(print);
        }
    }
}

// ProgramOfKey: the program of key, new when none has it.
static size_t ProgramOfKey(Gathering &gathering, const ProgramKey &key)
{
    auto found = gathering.byKey.find(key);
    if (found != gathering.byKey.end())
        return found->second;
    Group program;
    program.named = std::get<0>(key);
    program.name = std::get<1>(key);
    program.lengthKnown = std::get<2>(key);
    program.length = std::get<3>(key);
    gathering.groups.push_back(std::move(program));
    gathering.byKey[key] = gathering.groups.size() - 1;
    return gathering.groups.size() - 1;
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
static void Sight(Gathering &gathering, CopyAt at, const StreamEvents &events)
{
    Program program = ProgramOf(events);
    std::vector<Print> prints = PrintsOf(program);
    if (!program.clean) {
        gathering.damaged.push_back({at, program.named, program.name, program.length.good,
                                   program.length.value, std::move(prints)});
        return;
    }
    uint16_t autostart = program.autostart.value;
    size_t p = ProgramOfKey(gathering, {true, program.name, true, program.length.value,
                                      ContentPrint(prints, autostart)});
    AddCopy(gathering, p, at, true, autostart);
    AddPrints(gathering, p, prints);
}

// ReadShelf: every stream of every image sighted; an image without one is
// left out.
static void ReadShelf(Gathering &gathering)
{
    const std::vector<ShelfImage> &images = gathering.shelf->images;
    for (size_t i = 0; i < images.size(); i++) {
        size_t number = 0;
        size_t found = Image_SplitOpened(
            Shelf_Open(images[i]), images[i].path.c_str(), [&](const ImagePart &part) {
                if (part.stream)
                    Sight(gathering, {i, ++number}, part.events);
            });
        gathering.streams.push_back(found);
        if (found == 0)
            gathering.shelf->leftOut.push_back({images[i].path, "no tape stream in it"});
    }
}

// Resolved: the program p is, past the programs folded into others.
static size_t Resolved(const Gathering &gathering, size_t p)
{
    while (gathering.groups[p].foldedInto >= 0)
        p = static_cast<size_t>(gathering.groups[p].foldedInto);
    return p;
}

// Matches: for each program, how many of prints it holds.
static std::map<size_t, size_t> Matches(const Gathering &gathering,
                                        const std::vector<Print> &prints)
{
    std::map<size_t, size_t> matches;
    for (Print print : prints) {
        auto [first, last] = gathering.holders.equal_range(print);
        std::set<size_t> holding;
        for (auto held = first; held != last; ++held)
            holding.insert(Resolved(gathering, held->second));
        for (size_t p : holding)
            matches[p]++;
    }
    return matches;
}

// Fold: program k into program into: its copies are those of into.
static void Fold(Gathering &gathering, size_t k, size_t into)
{
    Group &from = gathering.groups[k];
    for (const CopyAt &at : from.copies)
        AddCopy(gathering, into, at, false, 0);
    if (from.hasClean && !gathering.groups[into].hasClean) {
        gathering.groups[into].hasClean = true;
        gathering.groups[into].clean = from.clean;
        gathering.groups[into].cleanAutostart = from.cleanAutostart;
    }
    from.foldedInto = static_cast<long>(into);
    from.copies.clear();
}

// FoldDamagedNames: each program every good record of which a program of
// the same length and more copies holds is that program, its name
// damaged; the fewest copies first.
static void FoldDamagedNames(Gathering &gathering)
{
    std::vector<size_t> order(gathering.groups.size());
    for (size_t p = 0; p < order.size(); p++)
        order[p] = p;
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        return gathering.groups[a].copies.size() < gathering.groups[b].copies.size();
    });
    for (size_t k : order) {
        const Group &program = gathering.groups[k];
        const std::vector<Print> &prints = program.prints;
        long best = -1;
        for (const auto &[p, held] : Matches(gathering, prints)) {
            const Group &other = gathering.groups[p];
            bool holdsAll = p != k && held == prints.size() && other.length == program.length &&
                            other.copies.size() > program.copies.size();
            if (holdsAll && (best < 0 || other.copies.size() >
                                             gathering.groups[static_cast<size_t>(best)].copies.size()))
                best = static_cast<long>(p);
        }
        if (best >= 0)
            Fold(gathering, k, static_cast<size_t>(best));
    }
}

// SameKey: the programs of the name and length, whatever their content.
static std::vector<size_t> SameKey(const Gathering &gathering, const std::string &name,
                                   uint16_t length)
{
    std::vector<size_t> programs;
    for (auto it = gathering.byKey.lower_bound({true, name, true, length, 0});
         it != gathering.byKey.end() && std::get<1>(it->first) == name &&
         std::get<3>(it->first) == length && std::get<2>(it->first);
         ++it)
        programs.push_back(it->second);
    return programs;
}

// BestHolder: of the programs among, the one that holds most of the
// sighting's good records, of its name, of the most copies, at a tie; -1
// when there is none.
static long BestHolder(const Gathering &gathering, const Sighting &sighting,
                       const std::vector<size_t> &among)
{
    std::map<size_t, size_t> matches = Matches(gathering, sighting.prints);
    auto rank = [&](size_t p) {
        const Group &program = gathering.groups[p];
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
static std::vector<size_t> Holders(const Gathering &gathering, const Sighting &sighting)
{
    std::vector<size_t> holders;
    for (const auto &held : Matches(gathering, sighting.prints))
        holders.push_back(held.first);
    return holders;
}

// Place: a damaged stream into program p, or into one of its own name
// and length (keyed: its length is good) when p is -1.
static void Place(Gathering &gathering, const Sighting &sighting, long p, bool keyed)
{
    size_t into = p >= 0 ? static_cast<size_t>(p)
                         : ProgramOfKey(gathering, {sighting.named, sighting.name, keyed,
                                                  keyed ? sighting.length : uint16_t{0}, 0});
    AddCopy(gathering, into, sighting.at, false, 0);
    AddPrints(gathering, into, sighting.prints);
}

// PlaceDamaged: each damaged stream into a program. First those whose
// name and length came whole: into one of that name and length (the one
// that holds most of its good records), or one of their own. Then the
// others: into the program that holds most of its good records, or one
// of their own.
static void PlaceDamaged(Gathering &gathering)
{
    for (const Sighting &sighting : gathering.damaged)
        if (sighting.named && sighting.lengthGood)
            Place(gathering, sighting,
                  BestHolder(gathering, sighting, SameKey(gathering, sighting.name, sighting.length)),
                  true);
    for (const Sighting &sighting : gathering.damaged)
        if (!sighting.named || !sighting.lengthGood)
            Place(gathering, sighting, BestHolder(gathering, sighting, Holders(gathering, sighting)),
                  false);
    gathering.damaged.clear();
}

// Listed: the programs gathered, in the order of their first copies,
// their copies in order; those folded into others left out.
static std::vector<ShelfProgram> Listed(Gathering &gathering)
{
    std::vector<ShelfProgram> listed;
    for (Group &group : gathering.groups) {
        if (group.foldedInto >= 0)
            continue;
        std::sort(group.copies.begin(), group.copies.end());
        listed.push_back({group.named, group.name, group.lengthKnown, group.length,
                          std::move(group.copies), group.hasClean, group.clean,
                          group.cleanAutostart});
    }
    std::sort(listed.begin(), listed.end(), [](const ShelfProgram &a, const ShelfProgram &b) {
        return a.copies.front() < b.copies.front();
    });
    return listed;
}

ShelfPrograms ShelfPrograms_Gather(Shelf &shelf)
{
    Gathering gathering;
    gathering.shelf = &shelf;
    ReadShelf(gathering);
    PlaceDamaged(gathering);
    FoldDamagedNames(gathering);
    std::sort(shelf.leftOut.begin(), shelf.leftOut.end(),
              [](const ShelfLeftOut &a, const ShelfLeftOut &b) { return a.path < b.path; });
    return {std::move(gathering.streams), Listed(gathering)};
}
