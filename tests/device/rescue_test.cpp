// merge's rescue: how a copy is lined up with the reference the vote
// reads it against; the rescue rate on a small seeded run of each kind of
// damage the simulation that make bench runs over thousands of programs
// makes (independent, or at the same spots in every pass but one, alike
// or unlike); and more passes never rescuing less, over generated passes.
#include <algorithm>
#include <gtest/gtest.h>

#include "bytes.h"
#include "case_name.h"
#include "image.h"
#include "program.h"
#include "rescue_sim.h"
#include "tape.h"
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

struct RateCase {
    const char *what;
    RescueDamage damage;
    size_t passes;
};

class RescueRate : public testing::TestWithParam<RateCase> {};

// A small seeded run of each kind of damage: every program with a good
// copy of each part in some pass, no two differing, is rescued, and no
// other program is ever written with status 0.
TEST_P(RescueRate, EveryRescuableProgramIsRescuedAndNoWrongOneIsSure)
{
    RescueSettings settings;
    settings.seed = 7;
    settings.programs = 60;
    settings.longest = 4096;
    settings.damage = GetParam().damage;
    settings.passes = GetParam().passes;

    RescueFigures figures = SimulateRescue(settings);

    EXPECT_EQ(figures.programs, 60u);
    EXPECT_GE(figures.rescuable, 20u);  // enough for the run to tell
    EXPECT_EQ(figures.rescued, figures.rescuable);
    EXPECT_EQ(figures.wrongWithZero, 0u);
    EXPECT_EQ(figures.status[0] + figures.status[1] + figures.status[3], 60u);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, RescueRate,
    testing::Values(RateCase{"IndependentThreeToFive", DAMAGE_INDEPENDENT, 0},
                    RateCase{"AlikeTwo", DAMAGE_SAME_SPOT_ALIKE, 2},
                    RateCase{"AlikeThree", DAMAGE_SAME_SPOT_ALIKE, 3},
                    RateCase{"AlikeFive", DAMAGE_SAME_SPOT_ALIKE, 5},
                    RateCase{"UnlikeTwo", DAMAGE_SAME_SPOT_UNLIKE, 2},
                    RateCase{"UnlikeThree", DAMAGE_SAME_SPOT_UNLIKE, 3},
                    RateCase{"UnlikeFive", DAMAGE_SAME_SPOT_UNLIKE, 5}),
    CaseName());

// Against: a good copy in program that differs from the part decided.
bool Against(const Decision &part, const Field &field)
{
    return part.evidence != EVIDENCE_NONE && field.good &&
           (Merge_FieldValue(part) != field.value || part.bytes[2] != field.checksum);
}

// HoldsAgainst: pass holds a good copy of some part that differs from the
// one merged decided (a whole name of a recording that votes counts as a
// good copy of the name).
bool HoldsAgainst(const Bytes &pass, const Merged &merged)
{
    bool against = false;
    Image_SplitBytes(pass.data(), pass.size(), [&](const ImagePart &part) {
        Program p = part.stream ? ProgramOf(part.events) : Program();
        bool votes = std::any_of(p.records.begin(), p.records.end(),
                                 [](const StreamEvent &r) { return r.good; });
        if (!p.named || !votes)
            return;
        if (p.name != merged.name) {
            against = true;
            return;
        }
        against |= Against(merged.length, p.length) || Against(merged.autostart, p.autostart);
        for (const StreamEvent &r : p.records) {
            size_t at = r.value / RECORD_SIZE;
            if (r.value % RECORD_SIZE != 0 || at >= merged.records.size() ||
                merged.records[at].evidence == EVIDENCE_NONE || !r.good)
                continue;
            Bytes copy = r.data;
            copy.push_back(r.checksum);
            against |= copy != merged.records[at].bytes;
        }
    });
    return against;
}

// NoLower: every part of after stands on evidence at least as strong as
// it did in before.
void ExpectNoLower(const Merged &before, const Merged &after, size_t program)
{
    SCOPED_TRACE("program " + std::to_string(program));
    EXPECT_TRUE(!before.complete || after.complete);
    EXPECT_GE(after.nameDecision.evidence, before.nameDecision.evidence);
    EXPECT_GE(after.length.evidence, before.length.evidence);
    EXPECT_GE(after.autostart.evidence, before.autostart.evidence);
    if (after.records.size() != before.records.size())
        return;
    for (size_t r = 0; r < before.records.size(); r++)
        EXPECT_GE(int{after.records[r].evidence}, int{before.records[r].evidence}) << "record " << r;
}

class MorePasses : public testing::TestWithParam<RateCase> {};

// More passes never rescue less: a pass more, holding no good copy of a
// part that differs from the one decided, never turns a written program
// into none nor lowers any part's evidence.
TEST_P(MorePasses, NeverRescueLess)
{
    RescueSettings settings;
    settings.seed = 11;
    settings.longest = 2048;
    settings.damage = GetParam().damage;
    settings.passes = GetParam().passes;
    RescueStart(settings);
    size_t tried = 0;
    for (size_t n = 0; n < 150; n++) {
        RescueCase program = RescueNext(settings);
        Merged before = RescueMerged(program.passes);
        Bytes more = RescuePass(settings, program);
        if (!before.named || HoldsAgainst(more, before))
            continue;
        program.passes.push_back(more);
        ExpectNoLower(before, RescueMerged(program.passes), n);
        tried++;
    }
    EXPECT_GE(tried, 100u);  // most programs tried
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, MorePasses,
    testing::Values(RateCase{"IndependentFromTwo", DAMAGE_INDEPENDENT, 2},
                    RateCase{"IndependentFromThree", DAMAGE_INDEPENDENT, 3},
                    RateCase{"IndependentFromFour", DAMAGE_INDEPENDENT, 4},
                    RateCase{"AlikeFromTwo", DAMAGE_SAME_SPOT_ALIKE, 2},
                    RateCase{"AlikeFromThree", DAMAGE_SAME_SPOT_ALIKE, 3},
                    RateCase{"UnlikeFromTwo", DAMAGE_SAME_SPOT_UNLIKE, 2},
                    RateCase{"UnlikeFromThree", DAMAGE_SAME_SPOT_UNLIKE, 3}),
    CaseName());

} // namespace
