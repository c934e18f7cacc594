/*
 * Tests the note-feature helpers of the recogniser on SpectrumAnalysis records that are either
 * built by hand or produced from synthetic note spectra. For the hand-built cases, SetHarmonics
 * fills each note's harmonic bins, weights and refined values, and TenBinPeaks splits the spectrum
 * into ten-bin peaks, so every expected number can be worked out from which peak a bin falls in.
 * For the synthetic cases, AnalyseNote runs AnalyseHarmonicCandidates on a noisy eight-harmonic
 * note, and the tests then query interval scores, consistency and plausibility. The plausibility
 * tests also check that consistency answers are stored per mode and note in consistencyCache, and
 * that the queries allocate nothing.
 */
#include "recognition/NoteFeatures.h"

#include "recognition/SpectrumConditioning.h"
#include "tests/recognition/SyntheticSpectrum.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

using spectrumtest::MakeAnalysis;
using spectrumtest::SyntheticSpectrum;

namespace
{
std::unique_ptr<SpectrumAnalysis> AnalyseNote(int note, int baseRate)
{
    SyntheticSpectrum s;
    // Any baseRate other than 48000 takes the 44.1 kHz bin width, so the rate only decides where
    // each harmonic's bin lands.
    s.AddNoise(3, 0.05f).AddNote(note, baseRate == 48000 ? spectrumtest::kBinWidth48k : spectrumtest::kBinWidth44k, 8, 60.0f);
    auto analysis = MakeAnalysis();
    PeakList peaks;
    // The peak list is local and is dropped on return, so callers see only what the analysis
    // record itself keeps.
    AnalyseHarmonicCandidates(*analysis, s.bins, peaks, baseRate, 8, 0.5f);
    return analysis;
}

// Sets a note's harmonic bins and, per harmonic, its peak-resolved weight and
// its refined value.
void SetHarmonics(SpectrumAnalysis& analysis, int note, const std::vector<int>& bins,
                  const std::vector<float>& weights = {}, const std::vector<float>& refined = {})
{
    // Only the first bins.size() harmonics are written and later ones keep what MakeAnalysis left;
    // a missing weight or refined value becomes 0.
    for (std::size_t k = 0; k < bins.size(); ++k)
    {
        analysis.harmonicBin[note][k] = bins[k];
        analysis.harmonicWeight[note][k] = k < weights.size() ? weights[k] : 0.0f;
        analysis.harmonicRefined[note][k] = k < refined.size() ? refined[k] : 0.0f;
    }
}

// Peaks ten bins wide: peak p owns bins [10p, 10p + 10).
void TenBinPeaks(SpectrumAnalysis& analysis)
{
    // Bins past the last full peak all fold into peak kPeakCapacity - 1, so no index overflows;
    // for example, bin 25 falls in peak 2.
    for (int bin = 0; bin < kSpectrumBins; ++bin)
        analysis.peakOfBin[bin] = std::min(bin / 10, kPeakCapacity - 1);
}
} // namespace

TEST(NoteFeaturesTest, MedianOfFloatsPicksTheUpperMiddle)
{
    struct Case
    {
        std::vector<float> values;
        float median;
    };
    // The upper middle is element count / 2 of the sorted values, so { 1, 2, 3, 4 } gives index 2,
    // which is 3. An empty list and a list of 30 values both give 0.
    const Case cases[] = {
        { {}, 0.0f },
        { { 7 }, 7.0f },
        { { 2, 1 }, 2.0f },
        { { 3, 1, 2 }, 2.0f },
        { { 1, 2, 3, 4 }, 3.0f },
        { { 4, 4, 1, 4 }, 4.0f },
        { { 5, 1, 4, 2, 3 }, 3.0f },
        { { 9, 9, 1, 1, 5 }, 5.0f },
        { std::vector<float>(30, 1.0f), 0.0f }, // more than 29 values
    };
    for (const Case& c : cases)
        EXPECT_EQ(MedianOfFloats(c.values.data(), static_cast<int>(c.values.size())), c.median) << c.values.size();

    // Against a sort, with many repeated values.
    std::mt19937 rng(17);
    std::uniform_int_distribution<int> value(0, 6);
    for (int trial = 0; trial < 400; ++trial)
    {
        // Counts cycle from 1 to 29, which stays inside the largest count that the 30-value case
        // shows is handled.
        const int count = 1 + trial % 29;
        std::vector<float> values(static_cast<std::size_t>(count));
        for (float& v : values)
            v = static_cast<float>(value(rng)) * 0.5f;
        const std::vector<float> before = values;
        std::vector<float> sorted = values;
        std::sort(sorted.begin(), sorted.end());
        ASSERT_EQ(MedianOfFloats(values.data(), count), sorted[static_cast<std::size_t>(count / 2)]) << "count " << count;
        // The selection must leave the caller's array in its original order.
        ASSERT_EQ(values, before); // the input is left alone
    }
}

TEST(NoteFeaturesTest, MedianOfFloatsSurvivesUndefinedRatios)
{
    // Interval scores divide by empty bins; the selection must still end
    // and stay inside its values.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    std::mt19937 rng(23);
    std::uniform_int_distribution<int> pick(0, 5);
    for (int trial = 0; trial < 400; ++trial)
    {
        const int count = 1 + trial % 29;
        std::vector<float> values(static_cast<std::size_t>(count));
        for (float& v : values)
        {
            const int p = pick(rng);
            v = p == 0 ? nan : (p == 1 ? inf : static_cast<float>(p));
        }
        const float median = MedianOfFloats(values.data(), count);
        // Besides any input value, a NaN or the largest finite float is accepted as the result.
        const bool fromInput = std::isnan(median) || median == std::numeric_limits<float>::max()
                               || std::find(values.begin(), values.end(), median) != values.end();
        ASSERT_TRUE(fromInput) << "count " << count;
    }
}

TEST(NoteFeaturesTest, FundamentalEstimateUsesTheHighestPresentHarmonic)
{
    struct Case
    {
        std::vector<int> bins;
        float fundamental;
    };
    // The expected value is the highest harmonic's bin divided by its harmonic number, such as 451
    // / 11 = 41 or 100 / 3; with no harmonics it is 0.
    const Case cases[] = {
        { { 41, 82, 123 }, 41.0f },
        { { 33, 67, 100 }, 100.0f * static_cast<float>(1.0 / 3.0) }, // single-precision third
        { { 41, 82, 123, 164, 205, 246, 287, 328, 369, 410, 451 }, 41.0f },
        { { 57 }, 57.0f },
        { {}, 0.0f },
    };
    for (const Case& c : cases)
    {
        auto analysis = MakeAnalysis();
        SetHarmonics(*analysis, 60, c.bins);
        EXPECT_EQ(EstimateFundamentalBin(*analysis, 60), c.fundamental) << c.bins.size() << " harmonics";
    }
}

TEST(NoteFeaturesTest, PeakWeightsRaiseOutsideSidelobes)
{
    auto analysis = MakeAnalysis();
    TenBinPeaks(*analysis);
    // Note 60's bins 25, 45 and 47 fall in peaks 2, 4 and 4, and note 62's bins 26 and 52 fall in
    // peaks 2 and 5.
    SetHarmonics(*analysis, 60, { 25, 45, 47 }, { 3, 5, 7 });
    SetHarmonics(*analysis, 62, { 26, 52 }, { 2, 1 });
    analysis->sidelobe[47] = 1.0f;

    float weight[kPeakCapacity] = {};
    weight[2] = 4.0f;
    AddNotePeakWeights(*analysis, weight, 60);
    // Weights are combined by maximum rather than added, so the 3 from peak 2 loses to the 4
    // already there.
    EXPECT_EQ(weight[2], 4.0f); // raised only by a larger weight
    EXPECT_EQ(weight[4], 5.0f); // the side-lobe harmonic's 7 is skipped

    struct Case
    {
        NoteMask mask;
        float peak2, peak4, peak5;
    };
    const NoteMask sevenNotes = NoteBit(60) | NoteBit(62) | NoteBit(70) | NoteBit(71) | NoteBit(72) | NoteBit(73) | NoteBit(74);
    // Under the 60 and 62 mask, peak 2 takes max(3, 2) = 3 and peak 5 takes 62's weight of 1. A
    // mask of seven notes leaves every weight at zero.
    const Case cases[] = {
        { NoteBit(60) | NoteBit(62), 3, 5, 1 },
        { 0, 0, 0, 0 },
        { sevenNotes, 0, 0, 0 },
    };
    for (const Case& c : cases)
    {
        float w[kPeakCapacity] = {};
        AccumulatePeakWeights(*analysis, w, c.mask);
        EXPECT_EQ(w[2], c.peak2);
        EXPECT_EQ(w[4], c.peak4);
        EXPECT_EQ(w[5], c.peak5);
    }
}

TEST(NoteFeaturesTest, OwnershipMapClaimsWholePeaks)
{
    auto analysis = MakeAnalysis();
    TenBinPeaks(*analysis);
    // Note 60 claims peaks 1 and 3, note 62 claims peaks 2 and 3, and note 64 puts both of its
    // harmonics in peak 5.
    SetHarmonics(*analysis, 60, { 15, 33 }, {}, { 1, 10 });
    SetHarmonics(*analysis, 62, { 25, 35 }, {}, { 2, 3 });
    SetHarmonics(*analysis, 64, { 55, 57 });

    const int notes[] = { 60, 62, 64 };
    int map[kSpectrumBins];
    AssignBinsToNotes(*analysis, notes, 3, map);
    for (int bin = 0; bin < 80; ++bin)
    {
        // Bins that no note claims map to 0, and bins claimed more than once map to -1.
        int expected = 0;
        if (bin >= 10 && bin < 20)
            expected = 60;
        else if (bin >= 20 && bin < 30)
            expected = 62;
        else if (bin >= 30 && bin < 40)
            expected = -1; // claimed by 60 and 62
        else if (bin >= 50 && bin < 60)
            expected = -1; // claimed twice, by two harmonics of 64
        ASSERT_EQ(map[bin], expected) << "bin " << bin;
    }

    // Harmonic sums leave out the bins that the map gives to anybody.
    AssignBinsToNotes(*analysis, notes, 1, map);
    // Without a map, the sum is 2 + 3. With the map, 62's value at bin 35 is dropped and 2
    // remains. Note 66 has no harmonics, so its sum is 0.
    EXPECT_EQ(NoteHarmonicSum(*analysis, 62, nullptr), 5.0f);
    EXPECT_EQ(NoteHarmonicSum(*analysis, 62, map), 2.0f);
    EXPECT_EQ(NoteHarmonicSum(*analysis, 66, nullptr), 0.0f);
}

TEST(NoteFeaturesTest, UncoveredScoreComparesWithTheOthersWeights)
{
    auto analysis = MakeAnalysis();
    TenBinPeaks(*analysis);
    SetHarmonics(*analysis, 60, { 15, 25 }, { 3, 5 });
    SetHarmonics(*analysis, 62, { 26, 35 }, { 4, 2 });
    // Notes 64 and 66 carry zero weights, so the largest weight among the others is 0.
    SetHarmonics(*analysis, 64, { 45 }, { 0 });
    SetHarmonics(*analysis, 66, { 15 }, { 0 });

    EXPECT_EQ(UncoveredHarmonicScore(*analysis, 0, 60), 1.0f);
    // Largest other weight 4; the note adds at most 3 (peak 1) beyond it.
    EXPECT_FLOAT_EQ(UncoveredHarmonicScore(*analysis, NoteBit(62), 60), 0.75f);
    // Others with no weight: infinite when the note adds some, undefined
    // (failing every test) when it adds none.
    EXPECT_TRUE(std::isinf(UncoveredHarmonicScore(*analysis, NoteBit(64), 60)));
    EXPECT_FALSE(UncoveredHarmonicScore(*analysis, NoteBit(64), 66) >= 0.33f);
}

TEST(NoteFeaturesTest, NeighbourDominanceNeedsAnAcceptedLouderNote)
{
    auto analysis = MakeAnalysis();
    TenBinPeaks(*analysis);
    // Refined sums are 10 for note 60, 6 for 61 and 18 for 62. Bin 21 of note 61 and bin 22 of
    // note 63 share peak 2 with 60's bin 20.
    SetHarmonics(*analysis, 60, { 20, 40 }, {}, { 5, 5 });
    SetHarmonics(*analysis, 61, { 21, 53 }, {}, { 3, 3 });
    SetHarmonics(*analysis, 62, { 63, 75 }, {}, { 9, 9 });
    SetHarmonics(*analysis, 63, { 22 }, {}, { 4 }); // in the peak of 60's first harmonic

    struct Case
    {
        const char* name;
        std::vector<int> additions;
        int note;
        NoteMask others;
        bool dominant;
    };
    // A note counts as dominant only if it is itself an accepted addition and is louder than each
    // accepted semitone neighbour, once harmonics in peaks held by other notes are taken away.
    const Case cases[] = {
        { "quieter than the accepted note below", { 60, 61 }, 61, 0, false },
        { "louder than the accepted note above", { 60, 61 }, 60, 0, true },
        { "quieter than the accepted note above", { 61, 62 }, 61, 0, false },
        { "no accepted neighbour", { 61 }, 61, 0, true },
        { "not accepted itself", { 60 }, 61, 0, false },
        { "all its harmonics in peaks of the others", { 63 }, 63, NoteBit(60), false },
        { "itself among the others: counted whole", { 63 }, 63, NoteBit(60) | NoteBit(63), true },
        // 61 keeps 3 of its 6 beside 60, and 60, among the others, counts all 10.
        { "neighbour among the others counted whole", { 60, 61 }, 61, NoteBit(60), false },
    };
    for (const Case& c : cases)
    {
        // The candidate list is reset for every case, so only that case's listed notes count as
        // accepted.
        analysis->additionCandidates.Clear();
        for (int n : c.additions)
            analysis->additionCandidates.Append(1.0f, n);
        EXPECT_EQ(NeighbourDominance(*analysis, c.note, c.others), c.dominant) << c.name;
    }
}

TEST(NoteFeaturesTest, IntervalScoresSeparateANoteFromItsRelatives)
{
    // Both rates are tried because the bin width moves every harmonic to a different bin.
    for (int baseRate : { 44100, 48000 })
    {
        for (int note : { 45, 57, 64 })
        {
            auto analysis = AnalyseNote(note, baseRate);
            const SpectrumAnalysis& a = *analysis;
            // The played note stands well above the partials a lower note would add.
            EXPECT_GT(FifthBelowScore(a, note), 5.0f) << baseRate << " " << note;
            EXPECT_GT(OctaveBelowScore(a, note), 5.0f) << baseRate << " " << note;
            EXPECT_GT(TwelfthBelowScore(a, note), 5.0f) << baseRate << " " << note;
            // Notes whose harmonics are a subset of the played note's find the
            // played note's other partials beside theirs.
            EXPECT_LT(FifthBelowScore(a, note + 7), 1.2f) << baseRate << " " << note;
            EXPECT_LT(OctaveBelowScore(a, note + 12), 1.2f) << baseRate << " " << note;
            EXPECT_LT(TwelfthBelowScore(a, note + 19), 1.2f) << baseRate << " " << note;
            EXPECT_LT(SemitoneBelowScore(a, note + 1), 1.1f) << baseRate << " " << note;
            EXPECT_LT(SemitoneAboveScore(a, note - 1), 1.1f) << baseRate << " " << note;
        }
    }
}

TEST(NoteFeaturesTest, TopNoteConsistencyAcceptsOnlyThePlayedNote)
{
    for (int baseRate : { 44100, 48000 })
    {
        for (int note : { 45, 57, 64 }) // 45: its twelfth below has no harmonic weight at all
        {
            auto analysis = AnalyseNote(note, baseRate);
            // In the top-note mode (third argument true), offsets of an octave, fifth, semitone or
            // twelfth on either side all fail, and only the played note passes.
            for (int d : { -12, -7, -1, 0, 1, 7, 12, 19 })
                EXPECT_EQ(HarmonicConsistencyTest(*analysis, note + d, true, false), d == 0)
                    << baseRate << " note " << note << " offset " << d;
            // With the third argument false, the played note passes under both values of the last
            // flag.
            EXPECT_TRUE(HarmonicConsistencyTest(*analysis, note, false, false));
            EXPECT_TRUE(HarmonicConsistencyTest(*analysis, note, false, true));
        }
    }
}

TEST(NoteFeaturesTest, ClearWinnerIsPlausibleWithoutTheConsistencyTest)
{
    auto analysis = AnalyseNote(57, 44100);
    ASSERT_EQ(analysis->candidates[0].note, 57);
    // A failed consistency entry would reject the note, if it were consulted.
    analysis->consistencyCache[1][57] = -1;

    // With no other notes and non-strict checking, a clear winner is accepted without reading the
    // cache, which is why the stored -1 has no effect.
    EXPECT_TRUE(IsNotePlausible(*analysis, 57, 0, false));
    EXPECT_FALSE(IsNotePlausible(*analysis, 57, 0, true)); // strict: no shortcut
    EXPECT_EQ(analysis->consistencyCache[1][57], -1);

    // Not the clear winner once the hop holds far more energy elsewhere, and
    // then without an onset the note is not plausible.
    analysis->consistencyCache[1][57] = 0;
    // Setting the normaliser to ten times the note's score means the note no longer holds most of
    // the hop's energy.
    analysis->normaliser = analysis->noteScore[57] * 10.0f;
    EXPECT_FALSE(IsNotePlausible(*analysis, 57, 0, false));
    // Without an onset weight, the note is rejected before the consistency test runs, so the entry
    // stays 0.
    EXPECT_EQ(analysis->consistencyCache[1][57], 0);
    analysis->onsetWeight[57] = 0.75f;
    EXPECT_TRUE(IsNotePlausible(*analysis, 57, 0, false));
    // Once an onset weight is set, the consistency test runs and stores its pass as 1.
    EXPECT_EQ(analysis->consistencyCache[1][57], 1);
}

TEST(NoteFeaturesTest, ConsistencyRunsOncePerHopNoteAndMode)
{
    struct Case
    {
        const char* name;
        NoteMask others;
        bool strict;
        int mode;
    };
    // The mode follows where the other notes lie: only lower notes, or strict checking with no
    // others, use mode 1; a higher note, or strict checking inside a chord, uses mode 0; notes on
    // both sides in non-strict checking use mode 2.
    const Case cases[] = {
        { "top note", NoteBit(45), false, 1 },
        { "alone, strict", 0, true, 1 },
        { "below another note", NoteBit(64), false, 0 },
        { "inside a chord", NoteBit(50) | NoteBit(61), false, 2 },
        { "chord shape, strict", NoteBit(50) | NoteBit(61), true, 0 },
    };
    for (const Case& c : cases)
    {
        auto analysis = AnalyseNote(57, 44100);
        analysis->onsetWeight[57] = 1.0f;
        IsNotePlausible(*analysis, 57, c.others, c.strict);
        for (int mode = 0; mode < 3; ++mode)
            EXPECT_EQ(analysis->consistencyCache[mode][57] != 0, mode == c.mode) << c.name << " mode " << mode;

        // The second question in the hop reads the stored answer.
        analysis->consistencyCache[c.mode][57] = -1;
        EXPECT_FALSE(IsNotePlausible(*analysis, 57, c.others, c.strict)) << c.name;
        EXPECT_EQ(analysis->consistencyCache[c.mode][57], -1) << c.name;
    }
}

TEST(NoteFeaturesTest, SemitoneNeighbourRuleNeedsTheNoteAccepted)
{
    for (int baseRate : { 44100, 48000 })
    {
        // The neighbours sit a semitone below and a semitone above note 57.
        for (NoteMask neighbour : { NoteBit(56), NoteBit(58) })
        {
            auto analysis = AnalyseNote(57, baseRate);
            ASSERT_TRUE(analysis->additionCandidates.Contains(57));
            EXPECT_TRUE(IsNotePlausible(*analysis, 57, neighbour, true)) << baseRate;

            CandidateList& additions = analysis->additionCandidates;
            CandidateList kept;
            // The accepted list is rebuilt without note 57, leaving every other accepted note in
            // place.
            for (int i = 0; i < additions.count; ++i)
                if (additions[i].note != 57)
                    kept.Append(additions[i].score, additions[i].note);
            additions = kept;
            // With a semitone neighbour present and strict checking, the note is plausible only
            // while it remains among the accepted additions.
            EXPECT_FALSE(IsNotePlausible(*analysis, 57, neighbour, true)) << baseRate;
        }
    }
}

TEST(NoteFeaturesTest, PlausibilityAllocatesNothing)
{
    auto analysis = AnalyseNote(57, 48000);
    analysis->onsetWeight[57] = 1.0f;
    // The counter only sees allocations between its construction and Stop, so the earlier analysis
    // is not counted.
    testsupport::AllocationCounter counter;
    IsNotePlausible(*analysis, 57, NoteBit(45) | NoteBit(64), false);
    IsNotePlausible(*analysis, 57, NoteBit(50) | NoteBit(61), false);
    IsNotePlausible(*analysis, 57, NoteBit(56), true);
    UncoveredHarmonicScore(*analysis, NoteBit(64), 57);
    EXPECT_EQ(counter.Stop(), 0u);
}
