/*
 * Tests the note-set decision stage on synthetic spectra built with AnalysisBuilder: the mask
 * score and harmonic-support helpers, the filter's hold counts for new notes, and
 * NoteSetDecision::Decide with its final-mask and spectral-change rings. Most tests build a Rig,
 * which runs one filter Update in its constructor so the filter has a current hop, then stage
 * history by writing straight into the decision's rings before a single Decide. Ring slots are
 * reached with modular index arithmetic, 20 entries for final masks and 50 for spectral change,
 * where the stored index points at the newest entry. The last test runs three full hops under an
 * allocation counter.
 */
#include "recognition/NoteSetDecision.h"

#include "SyntheticAnalysis.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <ostream>
#include <string>

using synthetic::AnalysisBuilder;
using synthetic::Hypothesis;
using synthetic::Mask;
using synthetic::NoteValues;

namespace
{
// A clean note: 11 harmonics at multiples of bin 20 falling off as 1/k,
// nothing else in the spectrum. It passes every hold test.
std::unique_ptr<SpectrumAnalysis> CleanNote(int note)
{
    return AnalysisBuilder().HarmonicNote(note, 20, 11, 1.0f).Build();
}

// A filter bound to the analysis (the hold tests read the filter's hop) and
// a fresh decision.
struct Rig
{
    // The constructor runs one Update with the rig's onset and peak-strength values, no addition
    // candidates and a recent change of 0, because AdjustHoldCounts and Decide both read the hop
    // the filter last saw.
    explicit Rig(std::unique_ptr<SpectrumAnalysis> hop) : analysis(std::move(hop))
    {
        filter->Update(*analysis, analysis->candidates, nullptr, 0, onset.values, peakStrength.values, 6, 0.0f);
    }

    NoteSetDecision::Outcome Decide(NoteMask selection)
    {
        // Decide uses the rig's own tuning, so a test can change string count, open note or
        // transpose before calling it; the level rows are whatever the test left in them.
        return decision->Decide(*analysis, *filter, selection, tuning, onset.values, rows->ownedBin, rows->level);
    }

    // Writes `mask` into the final-mask ring `back` hops before the newest entry.
    void SetFinalMask(int back, NoteMask mask) { decision->finalMaskRing[(decision->finalMaskIndex - back + 20) % 20] = mask; }

    // Writes a spectral-change value that, once Decide has pushed this hop's
    // value, lies `back` hops before it.
    void SetChangeBeforeNextPush(int back, float value)
    {
        // Uses back - 1 because Decide advances the index before writing: with index 7 and back 3
        // the value goes to slot 5, and after the push to 8 it sits three hops before the newest.
        decision->spectralChangeRing[(decision->spectralChangeIndex - (back - 1) + 50) % 50] = value;
    }

    // Per-note-slot tables of 12 entries passed to Decide as owned bins and levels; make_unique
    // value-initialises them, so every entry starts at zero.
    struct Rows
    {
        int ownedBin[kNoteSlots][12];
        float level[kNoteSlots][12];
    };

    std::unique_ptr<SpectrumAnalysis> analysis;
    std::unique_ptr<NonRealTimeFilter> filter = std::make_unique<NonRealTimeFilter>(nullptr, StringTuning::Standard());
    std::unique_ptr<NoteSetDecision> decision = std::make_unique<NoteSetDecision>();
    std::unique_ptr<Rows> rows = std::make_unique<Rows>();
    StringTuning tuning = StringTuning::Standard();
    NoteValues onset { 0.0f };
    NoteValues peakStrength { 1.0f };
};

TEST(NoteMaskScore, ComparesExplainedPeaksWithTheUnexplainedOnesNearby)
{
    auto clean = CleanNote(50);
    // An empty mask explains nothing and scores 0; the clean note alone explains every peak and
    // scores 1.
    EXPECT_EQ(NoteMaskScore(*clean, 0), 0.0f);
    EXPECT_EQ(NoteMaskScore(*clean, Mask({ 50 })), 1.0f);

    // Explained peak sums 6 (3 + 1.5 + 1.5); the six nearest other peaks each
    // sum 2; the seventh, out of reach, would lift the unexplained mean.
    AnalysisBuilder b;
    b.Peak(100, 3.0f).Note(50, { 100 });
    for (int i = 1; i <= 6; ++i)
        b.Peak(100 + 10 * i, 1.0f);
    // Being the seventh nearest unexplained peak, this one is left out of the mean, so its large
    // value does not change the result.
    b.Peak(170, 100.0f);
    // 6 over 6 plus the mean 2 of the six nearest sums gives 0.75.
    EXPECT_FLOAT_EQ(NoteMaskScore(*b.Build(), Mask({ 50 })), 6.0f / (6.0f + 2.0f));
}

TEST(NoteHarmonicSupport, CountsFailingHarmonicsUnlessAnotherNoteSitsWithinTenBins)
{
    struct Case
    {
        int otherHarmonicBin; // 0: no other note
        float expected;
    };
    // A note with no failing harmonic yields infinity, the passing count divided by twice a zero
    // failing count.
    const float clean = std::numeric_limits<float>::infinity();
    // Bins 109 and 91 lie nine bins from the dipped harmonic at 100 and excuse it; bin 110 is
    // exactly ten away and does not, so the reach is strictly under ten bins.
    for (const Case c : { Case { 0, 5.0f }, Case { 109, clean }, Case { 91, clean }, Case { 110, 5.0f } })
    {
        auto a = CleanNote(50);
        a->refinedSpectrum[100] = 0.001f; // harmonic 5 dips below its neighbours
        NoteMask mask = Mask({ 50 });
        if (c.otherHarmonicBin != 0)
        {
            // Only the first harmonic bin of note 60 is moved; it excuses the dip only because
            // note 60 is also put into the mask on the next line.
            a->harmonicBin[60][0] = c.otherHarmonicBin;
            mask |= Mask({ 60 });
        }
        // Ten harmonics pass, one fails: 10 / (2 x 1).
        EXPECT_EQ(NoteHarmonicSupport(*a, 50, mask), c.expected) << c.otherHarmonicBin;
    }
    EXPECT_EQ(NoteHarmonicSupport(*CleanNote(50), 50, Mask({ 50 })), clean);
}

struct HoldCase
{
    std::string name;
    std::function<void(SpectrumAnalysis&)> spoil;
    bool singleShift;
    bool alreadySelected;
    int expectedHold;
};

void PrintTo(const HoldCase& c, std::ostream* os) { *os << c.name; }

class HoldCounts : public ::testing::TestWithParam<HoldCase>
{
};

TEST_P(HoldCounts, NewNotesWithWeakEvidenceAreHeldBack)
{
    const HoldCase& c = GetParam();
    AnalysisBuilder b;
    b.HarmonicNote(50, 20, 11, 1.0f);
    // The louder-neighbours cases are picked by name prefix and add a 2.0 peak midway between each
    // pair of harmonics, twice the clean note's first harmonic.
    if (c.name.rfind("louder neighbours", 0) == 0)
        for (int k = 1; k <= 10; ++k)
            b.Peak(20 * k + 10, 2.0f);
    Rig rig(b.Build());
    // The spoil runs after the Rig's Update, so it changes only what AdjustHoldCounts reads from
    // the analysis afterwards.
    c.spoil(*rig.analysis);

    int hold[kNoteSlots] = {};
    // When note 50 was in the previous selection it is not new, and the noisy floor that would
    // hold it otherwise gives no hold.
    const NoteMask previous = c.alreadySelected ? Mask({ 50 }) : 0;
    rig.filter->AdjustHoldCounts(Mask({ 50 }), previous, hold, c.singleShift);
    EXPECT_EQ(hold[50], c.expectedHold);
}

void Unchanged(SpectrumAnalysis&) {}

void HalfWeights(SpectrumAnalysis& a) // coverage 0.5
{
    for (float& w : a.harmonicWeight[50])
        w *= 0.5f;
}

void NoisyFloor(SpectrumAnalysis& a) // no harmonic stands 1.33 times above the floor
{
    for (float& f : a.noiseFloor)
        f = 1.0f;
}

void SideLobes(SpectrumAnalysis& a)
{
    for (int k = 0; k < kNoteHarmonics; ++k)
        a.sidelobe[a.harmonicBin[50][k]] = 1.0f;
}

void ThreeDips(SpectrumAnalysis& a) // support 8 / (2 x 3) < 1.75
{
    for (int k : { 3, 6, 9 })
        a.refinedSpectrum[a.harmonicBin[50][k - 1]] = 0.001f;
}

// In these cases each single weakness gives a hold of 1, louder neighbours give 2 unless a single
// shift is allowed, and a note already selected gets 0.
INSTANTIATE_TEST_SUITE_P(
    Tests, HoldCounts,
    ::testing::Values(HoldCase { "clean", Unchanged, false, false, 0 },
                      HoldCase { "low coverage", HalfWeights, false, false, 1 },
                      HoldCase { "noise floor", NoisyFloor, false, false, 1 },
                      HoldCase { "side lobes", SideLobes, false, false, 1 },
                      HoldCase { "poor support", ThreeDips, false, false, 1 },
                      HoldCase { "louder neighbours", Unchanged, false, false, 2 },
                      HoldCase { "louder neighbours, single shift", Unchanged, true, false, 0 },
                      HoldCase { "not new", NoisyFloor, false, true, 0 }),
    [](const auto& info) {
        // Replaces every non-alphanumeric character so the name is a valid test name, e.g. "louder
        // neighbours, single shift" becomes "louder_neighbours__single_shift".
        std::string n = info.param.name;
        for (char& ch : n)
            if (!std::isalnum(static_cast<unsigned char>(ch)))
                ch = '_';
        return n;
    });

TEST(NoteSetDecision, NotesBelowTheLowestStringAreCut)
{
    struct Case
    {
        int stringCount;
        int lowestOpen;
        int transpose;
        NoteMask expected;
    };
    // The cut point is the first open string plus transpose: 40 cuts 39, 42 also cuts 41, 41 keeps
    // 41, and 250 + 10 wraps to 4 so nothing is cut.
    const Case cases[] = {
        { 6, 40, 0, Mask({ 41, 45 }) },
        { 6, 40, 2, Mask({ 45 }) },
        { 6, 41, 0, Mask({ 41, 45 }) },       // the open string itself stays
        { 0, 40, 0, 0 },                    // no strings: nothing is playable
        { 1, 250, 10, Mask({ 39, 41, 45 }) }, // the sum wraps to 4 in 8 bits
    };
    for (const Case& c : cases)
    {
        Rig rig(AnalysisBuilder()
                    .Note(39, { 33, 66, 99 })
                    .Note(41, { 20, 40, 60 })
                    .Note(45, { 25, 50, 75 })
                    .Peak(20, 1.0f).Peak(25, 1.0f).Peak(33, 1.0f).Peak(40, 1.0f).Peak(50, 1.0f)
                    .Peak(60, 1.0f).Peak(66, 1.0f).Peak(75, 1.0f).Peak(99, 1.0f)
                    .Build());
        // Putting all three notes in the last six final masks stops the poorly-explained rule from
        // cutting them, so only the string rule acts.
        for (int t = 0; t < 6; ++t) // confirmed notes: the unexplained cut notes cannot matter
            rig.SetFinalMask(t, Mask({ 39, 41, 45 }));
        // The uint8_t casts let the wrap case store 250 and overflow on adding the transpose.
        rig.tuning.stringCount = static_cast<std::uint8_t>(c.stringCount);
        rig.tuning.openStringNote[0] = static_cast<std::uint8_t>(c.lowestOpen);
        rig.tuning.transpose = static_cast<std::uint8_t>(c.transpose);
        EXPECT_EQ(rig.Decide(Mask({ 39, 41, 45 })).selection, c.expected) << c.stringCount << " " << c.transpose;
    }
}

TEST(NoteSetDecision, APoorlyExplainedSelectionKeepsOnlyNotesOfTheLastSixFinalMasks)
{
    struct Case
    {
        float unexplainedPeak; // 9 gives a score of exactly 0.55 (22 / 40)
        int confirmedHops;
        NoteMask expectedSelection;
        NoteMask expectedHypothesis; // the filter's record {50, 60} afterwards
    };
    // A score of exactly 0.55 with no confirming history empties the selection, 8.9 lifts the
    // score above 0.55 and keeps note 50, six confirming final masks keep it, and five do not.
    const Case cases[] = {
        { 9.0f, 0, 0, 0 },
        { 8.9f, 0, Mask({ 50 }), Mask({ 50, 60 }) },
        { 9.0f, 6, Mask({ 50 }), Mask({ 50 }) },
        { 9.0f, 5, 0, 0 },
    };
    for (const Case& c : cases)
    {
        Rig rig(AnalysisBuilder().Peak(100, 11.0f).Peak(110, c.unexplainedPeak).Note(50, { 100 }).Build());
        ASSERT_EQ(NoteMaskScore(*rig.analysis, Mask({ 50 })) <= 0.55f, c.unexplainedPeak == 9.0f);
        NonRealTimeFilterTestPeer::Seed(*rig.filter, { Hypothesis({ 50, 60 }, 5, 1.0) });
        for (int t = 0; t < c.confirmedHops; ++t)
            rig.SetFinalMask(t, Mask({ 50 }));

        EXPECT_EQ(rig.Decide(Mask({ 50 })).selection, c.expectedSelection) << c.unexplainedPeak << " " << c.confirmedHops;
        // The seeded filter record follows the decision: narrowed to {50} when only confirmed
        // notes survive, emptied when nothing does, untouched when the selection is well
        // explained.
        EXPECT_EQ(rig.filter->Hypotheses().records[0].mask, c.expectedHypothesis);
    }
}

TEST(NoteSetDecision, OnlyAnOnsetWeightOfOneHalfDelaysANewNoteByAHop)
{
    // Weights 0.25 and 0.75 let the note appear on the first hop; only 0.5 delays it to the
    // second.
    for (const auto& [weight, firstHop] : { std::pair { 0.25f, 1 }, std::pair { 0.5f, 2 }, std::pair { 0.75f, 1 } })
    {
        Rig rig(CleanNote(50));
        rig.onset.values[50] = weight;
        // Filling the whole ring with 1.0 makes RecentChange 1, so the continuity test never
        // removes the note and only the onset delay is measured.
        for (float& v : rig.decision->spectralChangeRing)
            v = 1.0f; // plenty of recent change: continuity keeps new notes

        int appeared = 0;
        for (int hop = 1; hop <= 3 && appeared == 0; ++hop)
        {
            const auto outcome = rig.Decide(Mask({ 50 }));
            if (outcome.finalMask == Mask({ 50 }))
                appeared = hop;
            // AfterTracking commits each outcome before the next Decide, which the delayed case
            // needs to show the note on hop 2.
            rig.decision->AfterTracking(outcome);
        }
        EXPECT_EQ(appeared, firstHop) << weight;
    }
}

TEST(NoteSetDecision, ContinuityThresholdIsHigherAfterTenEmptyFinalMasks)
{
    // Score 0.6 (explained 6, unexplained 4) and a change of 0.0049 give
    // 0.36 x 0.07 = 0.0252: between 0.0204 and 0.0272.
    struct Case
    {
        int otherNoteBack; // final-mask ring entry holding another note; -1 none
        int changeBack;    // hops before the current push holding the change
        bool kept;
    };
    const Case cases[] = {
        { -1, 3, false }, { 9, 3, true }, { 10, 3, false }, { 9, 9, true }, { 9, 2, false }, { 9, 10, false },
    };
    for (const Case& c : cases)
    {
        Rig rig(AnalysisBuilder().Peak(100, 3.0f).Peak(110, 2.0f).Note(50, { 100 }).Build());
        // Marking note 50 as already selected removes holds, so only the continuity threshold
        // decides.
        rig.decision->previousSelection = Mask({ 50 }); // not new: no holds
        if (c.otherNoteBack >= 0)
            rig.SetFinalMask(c.otherNoteBack, Mask({ 70 }));
        rig.SetChangeBeforeNextPush(c.changeBack, 0.0049f);

        const auto outcome = rig.Decide(Mask({ 50 }));
        EXPECT_EQ(outcome.finalMask, c.kept ? Mask({ 50 }) : 0) << c.otherNoteBack << " " << c.changeBack;
    }
}

TEST(NoteSetDecision, ASingleNoteSlidingASemitoneIsExemptFromHoldsAndContinuity)
{
    // Note 51 is held and nothing changed recently: it survives only as the
    // same note or a semitone slide of the last final mask.
    for (const auto& [last, kept] : { std::pair { Mask({ 50 }), true }, std::pair { Mask({ 52 }), true },
                                     std::pair { Mask({ 51 }), true }, std::pair { Mask({ 53 }), false },
                                     std::pair { NoteMask { 0 }, false } })
    {
        Rig rig(CleanNote(51));
        rig.decision->previousSelection = Mask({ 51 });
        // A hold count of 3 would otherwise keep note 51 out, so survival shows the slide
        // exemption.
        rig.decision->holdCount[51] = 3;
        rig.SetFinalMask(0, last);
        EXPECT_EQ(rig.Decide(Mask({ 51 })).finalMask, kept ? Mask({ 51 }) : 0) << last;
    }
}

TEST(NoteSetDecision, SpectralChangeIsOneMinusTheEnvelopeCosineDecayingByPointNineTwo)
{
    auto a = CleanNote(50);
    auto louder = AnalysisBuilder().HarmonicNote(50, 20, 11, 2.0f).Build();
    // Note 80 has harmonics at multiples of bin 300, far from the first note's, so the envelope
    // cosine is near zero and the change near 1.
    auto other = AnalysisBuilder().HarmonicNote(80, 300, 3, 1.0f).Build(); // far from the first
    Rig rig(CleanNote(50));
    auto step = [&](SpectrumAnalysis& hop) {
        // Decide gets an empty selection because only the spectral change it reports is checked.
        const auto outcome = rig.decision->Decide(hop, *rig.filter, 0, rig.tuning, rig.onset.values,
                                                  rig.rows->ownedBin, rig.rows->level);
        rig.decision->AfterTracking(outcome);
        return outcome.spectralChange;
    };
    EXPECT_EQ(step(*a), 0.0f);                 // no previous envelope
    // The cosine ignores overall scale, so doubling every harmonic leaves the change at 0.
    EXPECT_NEAR(step(*louder), 0.0f, 1e-6f);   // the same shape, louder
    const float change = step(*other);
    EXPECT_GT(change, 0.9f);
    EXPECT_LE(change, 1.0f);
    // Repeating the same hop adds no new change, so the reported value is the previous change
    // times 0.92.
    EXPECT_FLOAT_EQ(step(*other), 0.92f * change);
    // RecentChange still returns the undecayed value, since it is the largest of the ten newest
    // entries.
    EXPECT_FLOAT_EQ(rig.decision->RecentChange(), change);
}

TEST(NoteSetDecision, RecentChangeIsTheLargestOfTheTenNewestValues)
{
    auto decision = std::make_unique<NoteSetDecision>();
    decision->spectralChangeIndex = 4;
    // The ten newest entries run from slot 4 down to slot 45 (4 - 9 + 50); slot 44 is eleventh, so
    // its 0.9 is ignored and 0.5 is the maximum.
    decision->spectralChangeRing[(4 - 9 + 50) % 50] = 0.5f;
    decision->spectralChangeRing[(4 - 10 + 50) % 50] = 0.9f;
    EXPECT_EQ(decision->RecentChange(), 0.5f);
}

TEST(NoteSetDecision, AHopOfFilterAndDecisionAllocatesNothing)
{
    // Two overlapping four-harmonic notes, candidates for both and an addition candidate, so the
    // hop goes through the filter's ranking and addition code as well.
    auto a = AnalysisBuilder().HarmonicNote(45, 20, 4, 1.0f).HarmonicNote(46, 25, 4, 1.0f).Build();
    a->candidates.Append(5.0f, 46);
    a->candidates.Append(1.0f, 45);
    a->additionCandidates.Append(5.0f, 46);
    a->noteScore[46] = 5.0f;
    Rig rig(std::move(a));
    NonRealTimeFilterTestPeer::Seed(*rig.filter, { Hypothesis({ 45 }, 7, 1.0), Hypothesis({}, 0, 0.5) });
    // The ages and levels buffers are made before the counter starts, so only work done inside the
    // hops is counted.
    std::uint8_t ages[kNoteSlots];
    auto levels = std::make_unique<Rig::Rows>();

    testsupport::AllocationCounter counter;
    for (int hop = 0; hop < 3; ++hop)
    {
        SpectrumAnalysis& hopAnalysis = *rig.analysis;
        // One hop runs Update, SelectBest, Decide and AfterTracking in that order, feeding the
        // decision's RecentChange back into the filter's next Update.
        rig.filter->Update(hopAnalysis, hopAnalysis.candidates, hopAnalysis.additionCandidates.entries,
                           hopAnalysis.additionCandidates.count, rig.onset.values, rig.peakStrength.values, 6,
                           rig.decision->RecentChange());
        const NoteMask selection = rig.filter->SelectBest(ages, levels->level);
        rig.decision->AfterTracking(rig.Decide(selection));
    }
    EXPECT_EQ(counter.Stop(), 0u);
}
} // namespace
