#include "vote.h"

#include <algorithm>
#include <climits>
#include <map>

#include "bytes.h"

// What a lost byte is in an aligned copy.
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

// Band: the diagonals (a copy's index less the reference's) a way of at
// most budget changes can touch: it leaves the diagonal of no shift and
// that of the sizes' difference by at most half what the difference
// leaves of the budget.
struct Band {
    long low, high;
    size_t Width() const { return static_cast<size_t>(high - low + 1); }
};

static Band BandOf(size_t n, size_t m, size_t budget)
{
    long shift = static_cast<long>(m) - static_cast<long>(n);
    long spare = (static_cast<long>(budget) - std::labs(shift)) / 2;
    return {std::min(0L, shift) - spare, std::max(0L, shift) + spare};
}

// BandedWay: the fewest changes from reference to copy among the ways in
// band, and the step that ends the best way to each cell of it (a way
// leaving the band costs more than the budget it was made for, so within
// the budget the result is the whole table's, ties broken alike).
static unsigned BandedWay(const Bytes &reference, const Bytes &copy, Band band,
                          std::vector<uint8_t> &step)
{
    constexpr unsigned FAR = UINT_MAX / 2;
    size_t n = reference.size(), m = copy.size(), width = band.Width();
    std::vector<unsigned> above(width, FAR), row(width, FAR);
    step.assign((n + 1) * width, STEP_GAINED);
    auto cell = [&](size_t i, size_t j) { return static_cast<size_t>(static_cast<long>(j) - static_cast<long>(i) - band.low); };
    for (size_t j = 0; j <= m && static_cast<long>(j) <= band.high; j++)
        above[cell(0, j)] = static_cast<unsigned>(j);
    for (size_t i = 1; i <= n; i++) {
        std::fill(row.begin(), row.end(), FAR);
        long first = std::max(0L, static_cast<long>(i) + band.low);
        long last = std::min(static_cast<long>(m), static_cast<long>(i) + band.high);
        for (long jl = first; jl <= last; jl++) {
            size_t j = static_cast<size_t>(jl), at = cell(i, j);
            if (j == 0) {
                row[at] = static_cast<unsigned>(i);
                step[i * width + at] = STEP_LOST;
                continue;
            }
            unsigned kept = above[at] + (reference[i - 1] != copy[j - 1]);
            unsigned lost = at + 1 < width ? above[at + 1] + 1 : FAR;
            unsigned gained = at > 0 ? row[at - 1] + 1 : FAR;
            unsigned best = std::min({kept, lost, gained});
            row[at] = best;
            step[i * width + at] = best == kept ? STEP_KEPT : best == lost ? STEP_LOST : STEP_GAINED;
        }
        above.swap(row);
    }
    return above[cell(n, m)];
}

Alignment Vote_Align(const Bytes &reference, const Bytes &copy)
{
    size_t n = reference.size(), m = copy.size();
    Alignment aligned{std::vector<int>(n, NO_BYTE), std::vector<bool>(n + 1, false)};
    if (copy == reference) {
        std::copy(copy.begin(), copy.end(), aligned.bytes.begin());
        return aligned;
    }
    // Twice the budget until the best way fits in it, or the band holds
    // the whole table.
    std::vector<uint8_t> step;
    Band band{};
    for (size_t budget = std::max<size_t>(m > n ? m - n : n - m, 4);; budget *= 2) {
        band = BandOf(n, m, budget);
        bool whole = band.low <= -static_cast<long>(n) && band.high >= static_cast<long>(m);
        if (BandedWay(reference, copy, band, step) <= budget || whole)
            break;
    }
    size_t width = band.Width();
    for (size_t i = n, j = m; i > 0 || j > 0;) {
        size_t at = static_cast<size_t>(static_cast<long>(j) - static_cast<long>(i) - band.low);
        uint8_t s = step[i * width + at];
        if (s == STEP_KEPT)
            aligned.bytes[--i] = copy[--j];
        else if (s == STEP_LOST)
            i--;
        else
            aligned.gained[i] = (j--, true);
    }
    return aligned;
}

// ReferenceOf: the copy every other is lined up with: the first good one,
// or else the first of the part's size, or else the first.
static const Copy &ReferenceOf(const std::vector<Copy> &copies, size_t size)
{
    for (const Copy &copy : copies)
        if (copy.good && copy.bytes->size() == size)
            return copy;
    for (const Copy &copy : copies)
        if (copy.bytes->size() == size)
            return copy;
    return copies[0];
}

// Tally: the copies lined up with the reference, and how many hold each
// value at each of its bytes (a lost byte is no vote: none hold NO_BYTE).
// Copies alike line up alike: each byte string is lined up once, so that
// thousands of clean copies of a record cost one alignment, not thousands.
struct Tally {
    std::vector<Alignment> aligned;  // for each byte string the copies hold, in order
    std::vector<size_t> of;          // for each copy, its byte string's alignment
    std::vector<uint32_t> held;      // byte i, value v at i * 256 + v
    size_t Held(size_t i, int value) const
    {
        return value == NO_BYTE ? 0 : held[i * 256 + static_cast<size_t>(value)];
    }
};

static Tally TallyOf(const std::vector<Copy> &copies, const Bytes &reference)
{
    Tally tally;
    tally.held.assign(reference.size() * 256, 0);
    std::map<Bytes, size_t> lined;
    for (const Copy &copy : copies) {
        auto [at, first] = lined.try_emplace(*copy.bytes, tally.aligned.size());
        if (first)
            tally.aligned.push_back(Vote_Align(reference, *copy.bytes));
        tally.of.push_back(at->second);
        const std::vector<int> &bytes = tally.aligned[at->second].bytes;
        for (size_t i = 0; i < bytes.size(); i++)
            if (bytes[i] != NO_BYTE)
                tally.held[i * 256 + static_cast<size_t>(bytes[i])]++;
    }
    return tally;
}

// OtherHeld: a value other than not that two or more copies hold at byte
// i, when exactly one such value is there; NO_BYTE otherwise.
static int OtherHeld(const Tally &tally, size_t i, int not_)
{
    int found = NO_BYTE;
    for (const Alignment &a : tally.aligned) {
        int value = a.bytes[i];
        if (value == NO_BYTE || value == not_ || value == found || tally.Held(i, value) < 2)
            continue;
        if (found != NO_BYTE)
            return NO_BYTE;
        found = value;
    }
    return found;
}

// CandidateOf: the part as the byte string lined up at a votes for it:
// its own value at each byte two or more copies hold alike, and where it
// stands alone (or lost the byte) the one value two or more others hold
// alike; empty where there is none, or more than one.
static Bytes CandidateOf(const Tally &tally, size_t a)
{
    const std::vector<int> &own = tally.aligned[a].bytes;
    Bytes candidate;
    for (size_t i = 0; i < own.size(); i++) {
        int value = tally.Held(i, own[i]) >= 2 ? own[i] : OtherHeld(tally, i, own[i]);
        if (value == NO_BYTE)
            return {};
        candidate.push_back(static_cast<uint8_t>(value));
    }
    return candidate;
}

// The copies' vote, each copy lined up once with one reference.
struct Vote {
    bool formed = false;  // the copies vote for some byte string
    bool good = false;    // exactly one of them sums right: the vote
    bool tied = false;    // several sum right
    Bytes bytes;          // the vote, when good
};

// VoteOf: the vote of three or more copies. Every byte must be held alike
// by two or more copies (noise in one copy, or a lost byte, is no vote),
// no gap may hold bytes gained by a strict majority, and where the copies
// split between values held alike by two or more, each copy votes for
// its side: of the byte strings so voted for, the one that sums right is
// the vote, and none where several do (good copies that differ tie).
static Vote VoteOf(const std::vector<Copy> &copies, size_t size, uint8_t base)
{
    Vote vote;
    if (copies.size() < 3)
        return vote;
    const Bytes &reference = *ReferenceOf(copies, size).bytes;
    if (reference.size() != size)
        return vote;
    Tally tally = TallyOf(copies, reference);
    for (size_t g = 0; g <= size; g++) {
        size_t gained = static_cast<size_t>(
            std::count_if(tally.of.begin(), tally.of.end(),
                          [&](size_t a) { return tally.aligned[a].gained[g]; }));
        if (2 * gained > copies.size())
            return vote;
    }
    std::vector<Bytes> voted;
    // A byte string's candidate is the same for every copy of it: each is
    // formed once, in the order of the copies.
    for (size_t a = 0; a < tally.aligned.size(); a++) {
        Bytes candidate = CandidateOf(tally, a);
        if (candidate.empty() || std::find(voted.begin(), voted.end(), candidate) != voted.end())
            continue;
        voted.push_back(candidate);
        vote.formed = true;
        if (!SumsRight(candidate, base))
            continue;
        vote.tied = vote.good;
        vote.good = !vote.tied;
        vote.bytes = candidate;
        if (vote.tied)
            break;
    }
    if (!vote.good)
        vote.bytes.clear();
    return vote;
}

// Recordings: the recordings of copies, each once, in order.
static std::vector<size_t> Recordings(const std::vector<const Copy *> &copies)
{
    std::vector<size_t> recordings;
    for (const Copy *copy : copies)
        if (std::find(recordings.begin(), recordings.end(), copy->recording) == recordings.end())
            recordings.push_back(copy->recording);
    return recordings;
}

// UseVote: the good vote decides the part; every good copy that differs
// from it is outvoted.
static void UseVote(const std::vector<Copy> &copies, const std::vector<const Copy *> &good,
                    const Bytes &voted, Decision &decision)
{
    decision.evidence = EVIDENCE_VOTED;
    decision.bytes = voted;
    std::vector<const Copy *> all, differing;
    for (const Copy &copy : copies)
        all.push_back(&copy);
    decision.voters = Recordings(all);
    for (const Copy *copy : good) {
        if (*copy->bytes != voted)
            differing.push_back(copy);
        else if (decision.from == FROM_NONE)
            decision.from = static_cast<long>(copy->recording);
    }
    decision.outvoted = Recordings(differing);
}

// UseGood: the good copies, all alike, decide the part: agreed when two
// or more hold it, the sum alone when one does.
static void UseGood(const std::vector<Copy> &copies, const std::vector<const Copy *> &good,
                    Decision &decision)
{
    decision.bytes = *good[0]->bytes;
    decision.from = static_cast<long>(good[0]->recording);
    std::vector<size_t> holding = Recordings(good);
    if (holding.size() >= 2) {
        decision.evidence = EVIDENCE_AGREED;
        decision.voters = holding;
        return;
    }
    decision.evidence = EVIDENCE_SUM;
    std::vector<const Copy *> others;
    for (const Copy &copy : copies)
        if (*copy.bytes != *good[0]->bytes)
            others.push_back(&copy);
    decision.against = Recordings(others);
}

Decision Vote_Decide(const std::vector<Copy> &copies, size_t size, uint8_t base)
{
    Decision decision;
    decision.copies = copies.size();
    std::vector<const Copy *> good;
    for (const Copy &copy : copies)
        if (copy.good && copy.bytes->size() == size)
            good.push_back(&copy);
    Vote vote = VoteOf(copies, size, base);
    if (vote.good) {
        UseVote(copies, good, vote.bytes, decision);
        return decision;
    }
    decision.voteFailed = vote.formed && !vote.tied;
    if (good.empty())
        return decision;
    bool alike = std::all_of(good.begin(), good.end(),
                             [&](const Copy *c) { return *c->bytes == *good[0]->bytes; });
    if (alike)
        UseGood(copies, good, decision);
    else
        decision.rivals = Recordings(good);
    return decision;
}

bool Vote_Sure(const Decision &decision)
{
    switch (decision.evidence) {
    case EVIDENCE_VOTED:
    case EVIDENCE_AGREED: return decision.outvoted.empty();
    case EVIDENCE_SUM: return decision.against.empty();
    case EVIDENCE_NONE: break;
    }
    return false;
}

const char *Vote_EvidenceName(Evidence evidence)
{
    switch (evidence) {
    case EVIDENCE_VOTED: return "voted";
    case EVIDENCE_AGREED: return "agreed";
    case EVIDENCE_SUM: return "sum";
    case EVIDENCE_NONE: break;
    }
    return "none";
}
