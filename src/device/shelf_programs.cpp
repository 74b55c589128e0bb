#include "shelf_programs.h"

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <tuple>
#include <unordered_map>

#include "image.h"
#include "program.h"
#include "tape.h"

// Print: a good record's bytes and offset, hashed: two copies of one
// record print alike, records of other programs almost never.
using Print = uint64_t;

struct RecordPrint {
    uint16_t offset;
    Print print;
};

// Sighting: what the gathering keeps of a stream: where it lies, what
// tells its program, and its good parts.
struct Sighting {
    CopyAt at;
    bool named;
    std::string name;
    bool lengthGood;
    uint16_t length;
    bool clean;
    bool autostartGood;
    uint16_t autostart;
    std::vector<RecordPrint> prints;  // its good records'
};

// Group: a program as the copies gathered so far make it.
struct Group {
    bool named = false;
    std::string name;
    bool lengthKnown = false;
    uint16_t length = 0;
    std::vector<CopyAt> copies;
    std::vector<Print> atRecord;  // for each record, the print of its good copies (0: none yet)
    bool autostartSeen = false;   // a good autostart address came
    uint16_t autostart = 0;
    bool doubted = false;  // good copies of a part differ
    bool hasClean = false;
    CopyAt clean{};  // its first clean copy
    long foldedInto = -1;  // the program it is a damaged name of
};

// ProgramKey: what tells the programs apart: the name, when it came
// whole, and the length, when its checksum is good.
using ProgramKey = std::tuple<bool, std::string, bool, uint16_t>;

// The gathering under way.
struct Gathering {
    Shelf *shelf;
    std::vector<size_t> streams;  // for each image, the streams it holds
    std::vector<Group> groups;
    std::map<ProgramKey, size_t> byKey;
    std::vector<Sighting> unknown;  // name or length damaged: placed once the rest is read
    std::unordered_multimap<Print, uint32_t> holders;  // the groups holding each print
};

// PrintOf: a good record's print.
static Print PrintOf(const StreamEvent &record)
{
    std::string bytes(record.data.begin(), record.data.end());
    bytes += {static_cast<char>(record.checksum), static_cast<char>(record.value),
              static_cast<char>(record.value >> 8)};
    return std::hash<std::string>{}(bytes) | 1;  // never 0, no record
}

// SightingOf: what the gathering keeps of the stream at at.
static Sighting SightingOf(CopyAt at, const StreamEvents &events)
{
    Program program = ProgramOf(events);
    Sighting sighting{at,
                      program.named,
                      program.name,
                      program.length.good,
                      program.length.value,
                      program.clean,
                      program.autostart.good,
                      program.autostart.value,
                      {}};
    for (const StreamEvent &record : program.records)
        if (record.good)
            sighting.prints.push_back({record.value, PrintOf(record)});
    return sighting;
}

// NotePrint: a good record's print into group p, said doubted where
// another good copy of the record printed otherwise.
static void NotePrint(Gathering &gathering, size_t p, const RecordPrint &record)
{
    Group &group = gathering.groups[p];
    size_t index = record.offset / RECORD_SIZE;
    if (group.atRecord.size() <= index)
        group.atRecord.resize(index + 1, 0);
    if (group.atRecord[index] == record.print)
        return;
    group.doubted |= group.atRecord[index] != 0;
    group.atRecord[index] = record.print;
    auto [first, last] = gathering.holders.equal_range(record.print);
    if (std::none_of(first, last, [&](const auto &held) { return held.second == p; }))
        gathering.holders.emplace(record.print, static_cast<uint32_t>(p));
}

// NoteAutostart: a good autostart address into the group.
static void NoteAutostart(Group &group, uint16_t autostart)
{
    group.doubted |= group.autostartSeen && group.autostart != autostart;
    group.autostartSeen = true;
    group.autostart = autostart;
}

// Take: the copy sighted into group p.
static void Take(Gathering &gathering, size_t p, const Sighting &sighting)
{
    Group &group = gathering.groups[p];
    group.copies.push_back(sighting.at);
    if (sighting.clean && !group.hasClean) {
        group.hasClean = true;
        group.clean = sighting.at;
    }
    if (sighting.autostartGood)
        NoteAutostart(group, sighting.autostart);
    for (const RecordPrint &record : sighting.prints)
        NotePrint(gathering, p, record);
}

// GroupOfKey: the group of key, new when none has it.
static size_t GroupOfKey(Gathering &gathering, const ProgramKey &key)
{
    auto found = gathering.byKey.find(key);
    if (found != gathering.byKey.end())
        return found->second;
    Group group;
    group.named = std::get<0>(key);
    group.name = std::get<1>(key);
    group.lengthKnown = std::get<2>(key);
    group.length = std::get<3>(key);
    gathering.groups.push_back(std::move(group));
    gathering.byKey[key] = gathering.groups.size() - 1;
    return gathering.groups.size() - 1;
}

// Sight: a stream of the shelf into the program of its name and length,
// or, where they are damaged, kept aside until the rest is read.
static void Sight(Gathering &gathering, CopyAt at, const StreamEvents &events)
{
    Sighting sighting = SightingOf(at, events);
    if (!sighting.named || !sighting.lengthGood)
        gathering.unknown.push_back(std::move(sighting));
    else
        Take(gathering, GroupOfKey(gathering, {true, sighting.name, true, sighting.length}),
             sighting);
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

// Resolved: the group p is, past the groups folded into others.
static size_t Resolved(const Gathering &gathering, size_t p)
{
    while (gathering.groups[p].foldedInto >= 0)
        p = static_cast<size_t>(gathering.groups[p].foldedInto);
    return p;
}

// Matches: for each group, how many of the prints it holds.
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

// PrintsOf: the prints a group holds, or a sighting.
static std::vector<Print> PrintsOf(const Group &group)
{
    std::vector<Print> prints;
    for (Print print : group.atRecord)
        if (print != 0)
            prints.push_back(print);
    return prints;
}

static std::vector<Print> PrintsOf(const Sighting &sighting)
{
    std::vector<Print> prints;
    for (const RecordPrint &record : sighting.prints)
        prints.push_back(record.print);
    return prints;
}

// Fold: group k into group into: its copies are those of into.
static void Fold(Gathering &gathering, size_t k, size_t into)
{
    Group &from = gathering.groups[k];
    Group &to = gathering.groups[into];
    to.copies.insert(to.copies.end(), from.copies.begin(), from.copies.end());
    if (from.hasClean && !to.hasClean) {
        to.hasClean = true;
        to.clean = from.clean;
    }
    if (from.autostartSeen)
        NoteAutostart(to, from.autostart);
    to.doubted |= from.doubted;
    from.foldedInto = static_cast<long>(into);
    from.copies.clear();
}

// FoldDamagedNames: each group every good record of which a group of the
// same length and more copies holds is that group, its name damaged; the
// fewest copies first.
static void FoldDamagedNames(Gathering &gathering)
{
    std::vector<size_t> order(gathering.groups.size());
    for (size_t p = 0; p < order.size(); p++)
        order[p] = p;
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        return gathering.groups[a].copies.size() < gathering.groups[b].copies.size();
    });
    for (size_t k : order) {
        const Group &group = gathering.groups[k];
        std::vector<Print> prints = PrintsOf(group);
        long best = -1;
        for (const auto &[p, held] : Matches(gathering, prints)) {
            const Group &other = gathering.groups[p];
            bool holdsAll = p != k && held == prints.size() && other.length == group.length &&
                            other.copies.size() > group.copies.size();
            if (holdsAll && (best < 0 || other.copies.size() >
                                             gathering.groups[static_cast<size_t>(best)].copies.size()))
                best = static_cast<long>(p);
        }
        if (best >= 0)
            Fold(gathering, k, static_cast<size_t>(best));
    }
}

// BestHolder: the group that holds most of the sighting's good records,
// of its name, of the most copies, at a tie; -1 when none holds any.
static long BestHolder(const Gathering &gathering, const Sighting &sighting)
{
    long best = -1;
    std::tuple<size_t, bool, size_t> most{};
    for (const auto &[p, held] : Matches(gathering, PrintsOf(sighting))) {
        const Group &group = gathering.groups[p];
        std::tuple<size_t, bool, size_t> rank{held, sighting.named && group.name == sighting.name,
                                              group.copies.size()};
        if (best < 0 || rank > most) {
            best = static_cast<long>(p);
            most = rank;
        }
    }
    return best;
}

// PlaceUnknown: each stream of damaged name or length into the group
// that holds most of its good records, or into one of its own name.
static void PlaceUnknown(Gathering &gathering)
{
    for (const Sighting &sighting : gathering.unknown) {
        long best = BestHolder(gathering, sighting);
        Take(gathering,
             best >= 0 ? static_cast<size_t>(best)
                       : GroupOfKey(gathering, {sighting.named, sighting.name, false, 0}),
             sighting);
    }
    gathering.unknown.clear();
}

// Listed: the programs gathered, in the order of their first copies,
// their copies in order; the groups folded into others left out.
static std::vector<ShelfProgram> Listed(Gathering &gathering)
{
    std::vector<ShelfProgram> listed;
    for (Group &group : gathering.groups) {
        if (group.foldedInto >= 0)
            continue;
        std::sort(group.copies.begin(), group.copies.end());
        listed.push_back({group.named, group.name, group.lengthKnown, group.length,
                          std::move(group.copies), group.hasClean, group.clean, group.autostart,
                          group.doubted});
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
    PlaceUnknown(gathering);
    FoldDamagedNames(gathering);
    std::sort(shelf.leftOut.begin(), shelf.leftOut.end(),
              [](const ShelfLeftOut &a, const ShelfLeftOut &b) { return a.path < b.path; });
    return {std::move(gathering.streams), Listed(gathering)};
}
