// merge's rescue: how a copy is lined up with the reference the vote
// reads it against; and the rescue rate on a small seeded run of the
// simulation that make bench runs over thousands of programs: passes with
// bytes changed, lost and gained, bursts, and bursts that keep the 8-bit
// sum, merged as merge merges them.
#include <gtest/gtest.h>

#include "bytes.h"
#include "case_name.h"
#include "rescue_sim.h"
#include "vote.h"

namespace {

// Reference: a record's worth of bytes, none of them 0xEE (the noise the
// cases put in).
Bytes Reference()
{
    Bytes reference(257);
    for (size_t i = 0; i < reference.size(); i++)
        reference[i] = static_cast<uint8_t>(i % 230);
    return reference;
}
const Bytes kReference = Reference();

// Spliced: kReference with its bytes from at to at + lose replaced by gain.
Bytes Spliced(size_t at, size_t lose, size_t gain)
{
    Bytes copy(kReference.begin(), kReference.begin() + static_cast<long>(at));
    copy.insert(copy.end(), gain, 0xEE);
    copy.insert(copy.end(), kReference.begin() + static_cast<long>(at + lose), kReference.end());
    return copy;
}

// LostAndGained: kReference with ten bytes lost at 30 and ten of 0xEE
// gained before its byte 150.
Bytes LostAndGained()
{
    Bytes copy(kReference.begin(), kReference.begin() + 30);
    copy.insert(copy.end(), kReference.begin() + 40, kReference.begin() + 150);
    copy.insert(copy.end(), 10, 0xEE);
    copy.insert(copy.end(), kReference.begin() + 150, kReference.end());
    return copy;
}

struct AlignCase {
    const char *what;
    Bytes copy;
    std::vector<int> lost;        // the reference's bytes the copy lacks
    std::vector<int> changed;     // the reference's bytes where the copy holds 0xEE
    std::vector<size_t> gained;   // the gaps where the copy holds bytes the reference lacks
};

class VoteAlign : public testing::TestWithParam<AlignCase> {};

// Far from the reference or near it, a copy is lined up the one best way:
// the band the search keeps to widens until the best way fits in it.
TEST_P(VoteAlign, ACopyLinesUpWithTheReferenceTheFewestChangesAway)
{
    const AlignCase &c = GetParam();
    std::vector<int> expected(kReference.begin(), kReference.end());
    for (int i : c.lost)
        expected[static_cast<size_t>(i)] = -1;
    for (int i : c.changed)
        expected[static_cast<size_t>(i)] = 0xEE;
    std::vector<bool> gained(kReference.size() + 1, false);
    for (size_t g : c.gained)
        gained[g] = true;

    Alignment aligned = Vote_Align(kReference, c.copy);

    EXPECT_EQ(aligned.bytes, expected);
    EXPECT_EQ(aligned.gained, gained);
}

std::vector<int> From(int first, int count)
{
    std::vector<int> run;
    for (int i = first; i < first + count; i++)
        run.push_back(i);
    return run;
}

INSTANTIATE_TEST_SUITE_P(
    Copies, VoteAlign,
    testing::Values(AlignCase{"TheSame", kReference, {}, {}, {}},
                    AlignCase{"FirstByteLost", Spliced(0, 1, 0), {0}, {}, {}},
                    AlignCase{"ByteGainedAtTheEnd", Spliced(257, 0, 1), {}, {}, {257}},
                    AlignCase{"ThreeLostInTheMiddle", Spliced(120, 3, 0), {120, 121, 122}, {}, {}},
                    AlignCase{"ALongInsert", Spliced(100, 0, 300), {}, {}, {100}},
                    AlignCase{"ALongLoss", Spliced(10, 200, 0), From(10, 200), {}, {}},
                    AlignCase{"ABurstOverMostOfIt", Spliced(20, 200, 200), {}, From(20, 200), {}},
                    // of the same size as the reference, yet shifted by
                    // ten bytes between the two places
                    AlignCase{"LostHereGainedThere", LostAndGained(), From(30, 10), {}, {150}}),
    CaseName());

TEST(RescueRate, EveryProgramAMajorityHoldsIntactIsRescuedAndNoOtherIsWritten)
{
    RescueSettings settings;
    settings.seed = 1;
    settings.programs = 200;
    settings.longest = 4096;

    RescueFigures figures = SimulateRescue(settings);

    EXPECT_EQ(figures.programs, 200u);
    // enough of both kinds for the run to tell: the figures of this seed
    EXPECT_EQ(figures.heldByMajority, 59u);
    EXPECT_EQ(figures.heldByFewer, 141u);
    EXPECT_EQ(figures.rescuedOfThose, figures.heldByMajority);
    EXPECT_EQ(figures.falseRescues, 0u);
}

} // namespace
