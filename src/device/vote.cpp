#include "vote.h"

#include <algorithm>

#include "bytes.h"

// What a lost byte is in an aligned copy, and where no byte has a majority.
constexpr int NO_BYTE = -1;

// SumsRight: bytes end in the sum of the ones before them plus base.
static bool SumsRight(const Bytes &bytes, uint8_t base)
{
    uint8_t sum = base;
    for (size_t i = 0; i + 1 < bytes.size(); i++)
        sum = static_cast<uint8_t>(sum + bytes[i]);
    return !bytes.empty() && sum == bytes.back();
}

// Steps of a best way from a reference to a copy.
enum Step : uint8_t { STEP_KEPT, STEP_LOST, STEP_GAINED };

Alignment Vote_Align(const Bytes &reference, const Bytes &copy)
{
    size_t n = reference.size(), m = copy.size();
    // The fewest changes from reference to copy, row by row, and the step
    // that ends each best way.
    std::vector<uint8_t> step((n + 1) * (m + 1));
    std::vector<unsigned> above(m + 1), row(m + 1);
    for (size_t j = 0; j <= m; j++) {
        above[j] = static_cast<unsigned>(j);
        step[j] = STEP_GAINED;
    }
    for (size_t i = 1; i <= n; i++) {
        row[0] = static_cast<unsigned>(i);
        step[i * (m + 1)] = STEP_LOST;
        for (size_t j = 1; j <= m; j++) {
            unsigned kept = above[j - 1] + (reference[i - 1] != copy[j - 1]);
            unsigned lost = above[j] + 1, gained = row[j - 1] + 1;
            unsigned best = std::min({kept, lost, gained});
            row[j] = best;
            step[i * (m + 1) + j] = best == kept ? STEP_KEPT : best == lost ? STEP_LOST : STEP_GAINED;
        }
        above.swap(row);
    }
    Alignment aligned{std::vector<int>(n, NO_BYTE), std::vector<bool>(n + 1, false)};
    for (size_t i = n, j = m; i > 0 || j > 0;) {
        uint8_t s = step[i * (m + 1) + j];
        if (s == STEP_KEPT)
            aligned.bytes[--i] = copy[--j];
        else if (s == STEP_LOST)
            i--;
        else
            aligned.gained[i] = (j--, true);
    }
    return aligned;
}

// Aligned: every copy lined up with frame.
static std::vector<Alignment> Aligned(const std::vector<Copy> &copies, const Bytes &frame)
{
    std::vector<Alignment> aligned;
    for (const Copy &copy : copies)
        aligned.push_back(Vote_Align(frame, copy.bytes));
    return aligned;
}

// MajorityAt: the value (a byte, or NO_BYTE for one lost) a strict
// majority of the aligned copies holds at byte i of their frame; absent
// when none does.
static bool MajorityAt(const std::vector<Alignment> &aligned, size_t i, int *value)
{
    for (const Alignment &copy : aligned) {
        size_t same = static_cast<size_t>(
            std::count_if(aligned.begin(), aligned.end(),
                          [&](const Alignment &a) { return a.bytes[i] == copy.bytes[i]; }));
        if (2 * same > aligned.size()) {
            *value = copy.bytes[i];
            return true;
        }
    }
    return false;
}

// GainedByMajority: a strict majority of the aligned copies holds bytes
// in gap g of their frame.
static bool GainedByMajority(const std::vector<Alignment> &aligned, size_t g)
{
    size_t gained = static_cast<size_t>(std::count_if(
        aligned.begin(), aligned.end(), [&](const Alignment &a) { return a.gained[g]; }));
    return 2 * gained > aligned.size();
}

// Outvoted: the copies, lined up with good, outvote it: a strict
// majority holds another value at one of its bytes, or bytes it lacks.
static bool Outvoted(const Bytes &good, const std::vector<Copy> &copies)
{
    std::vector<Alignment> aligned = Aligned(copies, good);
    for (size_t i = 0; i < good.size(); i++) {
        int value;
        if (MajorityAt(aligned, i, &value) && value != good[i])
            return true;
    }
    for (size_t g = 0; g <= good.size(); g++)
        if (GainedByMajority(aligned, g))
            return true;
    return false;
}

// Backed: the copies, lined up with good, hold its value by a strict
// majority at every one of its bytes, and no bytes it lacks.
static bool Backed(const Bytes &good, const std::vector<Copy> &copies)
{
    std::vector<Alignment> aligned = Aligned(copies, good);
    for (size_t i = 0; i < good.size(); i++) {
        int value;
        if (!MajorityAt(aligned, i, &value) || value != good[i])
            return false;
    }
    for (size_t g = 0; g <= good.size(); g++)
        if (GainedByMajority(aligned, g))
            return false;
    return true;
}

// Voted: the part as a strict majority holds every byte of it, lined up
// with each copy of its size in turn; empty when no frame gives one.
static Bytes Voted(const std::vector<Copy> &copies, size_t size, uint8_t base)
{
    for (const Copy &frame : copies) {
        if (frame.bytes.size() != size)
            continue;
        std::vector<Alignment> aligned = Aligned(copies, frame.bytes);
        Bytes voted;
        int value;
        for (size_t i = 0; i < size && MajorityAt(aligned, i, &value) && value != NO_BYTE; i++)
            voted.push_back(static_cast<uint8_t>(value));
        bool gainedSomewhere = false;
        for (size_t g = 0; g <= size; g++)
            gainedSomewhere |= GainedByMajority(aligned, g);
        if (voted.size() == size && !gainedSomewhere && SumsRight(voted, base))
            return voted;
    }
    return {};
}

// HeldByMajority: the bytes a strict majority of the copies hold exactly,
// or null.
static const Bytes *HeldByMajority(const std::vector<Copy> &copies)
{
    for (const Copy &copy : copies) {
        size_t same = static_cast<size_t>(std::count_if(
            copies.begin(), copies.end(), [&](const Copy &c) { return c.bytes == copy.bytes; }));
        if (2 * same > copies.size())
            return &copy.bytes;
    }
    return nullptr;
}

// UseOneOf: the good copies not outvoted decide the part when they agree.
static void UseOneOf(const std::vector<const Copy *> &usable, Decision &decision)
{
    bool agree = std::all_of(usable.begin(), usable.end(),
                             [&](const Copy *c) { return c->bytes == usable[0]->bytes; });
    if (!agree) {
        for (const Copy *copy : usable)
            decision.rivals.push_back(copy->recording);
        return;
    }
    decision.from = static_cast<long>(usable[0]->recording);
    decision.bytes = usable[0]->bytes;
}

// RivalsAmong: good copies of the recordings that differ, none of them
// outvoted: rivals, and nothing decides the part.
static bool RivalsAmong(const std::vector<Copy> &copies, const std::vector<size_t> &recordings,
                        Decision &decision)
{
    std::vector<const Bytes *> held;
    for (const Copy &copy : copies)
        if (std::count(recordings.begin(), recordings.end(), copy.recording) > 0)
            held.push_back(&copy.bytes);
    bool differ = std::any_of(held.begin(), held.end(),
                              [&](const Bytes *bytes) { return *bytes != *held[0]; });
    if (differ)
        decision.rivals.swap(decision.unbacked);
    return differ;
}

// UseVote: bytes voted decide the part.
static void UseVote(const std::vector<Copy> &copies, const Bytes &bytes, Decision &decision)
{
    decision.from = FROM_VOTE;
    decision.bytes = bytes;
    for (const Copy &copy : copies)
        decision.voters.push_back(copy.recording);
}

// DecideByMajority: the bytes most copies hold exactly outvote every good
// copy that differs; a good one of them, or their vote, decides the part
// when they are whole and sum right.
static void DecideByMajority(const std::vector<Copy> &copies, const Bytes &majority, size_t size,
                             uint8_t base, Decision &decision)
{
    const Copy *first = nullptr;
    for (const Copy &copy : copies) {
        bool good = copy.good && copy.bytes.size() == size;
        if (good && copy.bytes != majority)
            decision.outvoted.push_back(copy.recording);
        if (good && copy.bytes == majority && first == nullptr)
            first = &copy;
    }
    if (first != nullptr)
        UseOneOf({first}, decision);
    else if (majority.size() == size && SumsRight(majority, base))
        UseVote(copies, majority, decision);
}

Decision Vote_Decide(const std::vector<Copy> &copies, size_t size, uint8_t base)
{
    Decision decision;
    decision.copies = copies.size();
    bool votes = copies.size() >= 3;
    const Bytes *majority = votes ? HeldByMajority(copies) : nullptr;
    if (majority != nullptr) {
        DecideByMajority(copies, *majority, size, base, decision);
        return decision;
    }
    std::vector<const Copy *> usable;
    for (const Copy &copy : copies) {
        if (!copy.good || copy.bytes.size() != size)
            continue;
        if (votes && Outvoted(copy.bytes, copies))
            decision.outvoted.push_back(copy.recording);
        else if (votes && !Backed(copy.bytes, copies))
            decision.unbacked.push_back(copy.recording);
        else
            usable.push_back(&copy);
    }
    if (!usable.empty()) {
        UseOneOf(usable, decision);
        return decision;
    }
    if (RivalsAmong(copies, decision.unbacked, decision))
        return decision;
    Bytes voted = votes ? Voted(copies, size, base) : Bytes();
    if (!voted.empty())
        UseVote(copies, voted, decision);
    return decision;
}
