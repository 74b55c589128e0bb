#include "vote.h"

#include <algorithm>
#include <climits>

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

// MajorityOf: the value a strict majority of values holds; false when
// none does.
static bool MajorityOf(const std::vector<int> &values, int *value)
{
    int candidate = 0;
    size_t lead = 0;
    for (int v : values) {
        if (lead == 0)
            candidate = v;
        if (v == candidate)
            lead++;
        else
            lead--;
    }
    size_t same = static_cast<size_t>(std::count(values.begin(), values.end(), candidate));
    *value = candidate;
    return 2 * same > values.size();
}

// ReferenceOf: the copy every other is lined up with: the first good one,
// or else the first of the part's size, or else the first.
static const Copy &ReferenceOf(const std::vector<Copy> &copies, size_t size)
{
    for (const Copy &copy : copies)
        if (copy.good && copy.bytes.size() == size)
            return copy;
    for (const Copy &copy : copies)
        if (copy.bytes.size() == size)
            return copy;
    return copies[0];
}

// Vote: the bytes a strict majority of the copies holds at every byte,
// each copy lined up once with one reference; false where a byte has no
// majority, a majority lost it (a lost byte is no vote), a majority
// gained bytes, or the result is not of size bytes.
static bool Vote(const std::vector<Copy> &copies, size_t size, Bytes &voted)
{
    const Bytes &reference = ReferenceOf(copies, size).bytes;
    std::vector<Alignment> aligned;
    for (const Copy &copy : copies)
        aligned.push_back(Vote_Align(reference, copy.bytes));
    std::vector<int> values(copies.size());
    for (size_t i = 0; i < reference.size(); i++) {
        for (size_t c = 0; c < copies.size(); c++)
            values[c] = aligned[c].bytes[i];
        int value;
        if (!MajorityOf(values, &value) || value == NO_BYTE)
            return false;
        voted.push_back(static_cast<uint8_t>(value));
    }
    for (size_t g = 0; g <= reference.size(); g++) {
        size_t gained = static_cast<size_t>(std::count_if(
            aligned.begin(), aligned.end(), [&](const Alignment &a) { return a.gained[g]; }));
        if (2 * gained > copies.size())
            return false;
    }
    return voted.size() == size;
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
        if (copy->bytes != voted)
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
    decision.bytes = good[0]->bytes;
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
        if (copy.bytes != good[0]->bytes)
            others.push_back(&copy);
    decision.against = Recordings(others);
}

Decision Vote_Decide(const std::vector<Copy> &copies, size_t size, uint8_t base)
{
    Decision decision;
    decision.copies = copies.size();
    std::vector<const Copy *> good;
    for (const Copy &copy : copies)
        if (copy.good && copy.bytes.size() == size)
            good.push_back(&copy);
    Bytes voted;
    if (copies.size() >= 3 && Vote(copies, size, voted)) {
        if (SumsRight(voted, base)) {
            UseVote(copies, good, voted, decision);
            return decision;
        }
        decision.voteFailed = true;
    }
    if (good.empty())
        return decision;
    bool alike = std::all_of(good.begin(), good.end(),
                             [&](const Copy *c) { return c->bytes == good[0]->bytes; });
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
