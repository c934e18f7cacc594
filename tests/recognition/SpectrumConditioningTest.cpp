/*
 * Tests the spectrum conditioning stages on synthetic power spectra. The stages are the
 * signed-root and log curves, the three-window noise floor, the peak walk into ranges, side-lobe
 * marking, and the refined spectrum that sharpens each peak by an exponent. The harmonic-sum
 * search over note slots is also tested, including the candidates the full pass leaves on a silent
 * hop. The harmonic search is compared exactly against ReferenceSearch, a direct rewrite of its
 * visiting order. Most tests run AnalyseHarmonicCandidates through Analyse and read the fields it
 * fills; one test calls the two search functions directly.
 */
#include "recognition/SpectrumConditioning.h"

#include "tests/recognition/SyntheticSpectrum.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <random>
#include <vector>

using spectrumtest::MakeAnalysis;
using spectrumtest::SyntheticSpectrum;

namespace
{
struct PeakSpec
{
    int bin;
    float magnitude;
};

// Adds each peak with AddNarrowPeak; bins that no peak touches keep their default content.
SyntheticSpectrum NarrowPeaks(std::initializer_list<PeakSpec> peaks)
{
    SyntheticSpectrum s;
    for (const PeakSpec& p : peaks)
        s.AddNarrowPeak(p.bin, p.magnitude);
    return s;
}

// Squares each magnitude into its bin, because the analysis reads the bins as power. For example,
// 5 is stored as 25 and read back as magnitude 5.
SyntheticSpectrum FromMagnitudes(const std::vector<float>& magnitudes)
{
    SyntheticSpectrum s;
    for (std::size_t i = 0; i < magnitudes.size(); ++i)
        s.bins[i] = magnitudes[i] * magnitudes[i];
    return s;
}

struct Analysed
{
    // The analysis is created by MakeAnalysis and owned here, so an Analysed can be returned by
    // value.
    std::unique_ptr<SpectrumAnalysis> analysis = MakeAnalysis();
    PeakList peaks;
};

// Defaults are 44.1 kHz, exponent 8 and threshold 1.5; tests override the rate or the exponent
// where the rule depends on them.
Analysed Analyse(const SyntheticSpectrum& s, int baseRate = 44100, int exponent = 8, float threshold = 1.5f)
{
    Analysed a;
    AnalyseHarmonicCandidates(*a.analysis, s.bins, a.peaks, baseRate, exponent, threshold);
    return a;
}

// The search rule written out naively: walk the grid in its evaluation order,
// round every harmonic and every note slot afresh in double precision.
struct ReferenceSearch
{
    float harmonicSum[kNoteSlots];
    float fundamentalBin[kNoteSlots];

    // The outer loop steps the top fundamental down by a quarter bin, from hi to just above hi/2,
    // and the inner loop halves it down to lo. For example, at 44.1 kHz starting from 230 it
    // visits 230, 115, 57.5 and 28.75, then stops because 14.375 is off the quarter-bin grid.
    ReferenceSearch(const float refined[kSpectrumBins], double lo, double hi, double binWidthHz)
    {
        // -10000 marks a slot that no fundamental reaches; slots outside the grid keep it.
        std::fill(std::begin(harmonicSum), std::end(harmonicSum), -10000.0f);
        std::fill(std::begin(fundamentalBin), std::end(fundamentalBin), 0.0f);
        for (double top = hi; top > hi / 2; top -= 0.25)
        {
            for (double f = top; f >= lo; f /= 2)
            {
                float sum = 0.0f;
                // Harmonics are added in float in the order k = 1 to 11; the exact comparison in
                // the test needs the search to use this same order.
                for (int k = 1; k <= 11; ++k)
                {
                    const int bin = static_cast<int>(std::floor(k * f + 0.5));
                    // The first harmonic that rounds past bin 1022 ends the sum, so bin 1023 is
                    // never read.
                    if (bin > 1022)
                        break;
                    sum += refined[bin];
                }
                // The slot is the nearest MIDI note of f converted to hertz. For example, 28.75
                // bins at 5.3833 Hz per bin is about 154.8 Hz, note 50.9, so slot 51.
                const int slot = static_cast<int>(std::floor(69.0 + 12.0 * std::log2(f * binWidthHz / 440.0) + 0.5));
                // The strict comparison keeps the first fundamental visited when two sums tie.
                if (sum > harmonicSum[slot])
                {
                    harmonicSum[slot] = sum;
                    fundamentalBin[slot] = static_cast<float>(f);
                }
                // Halving stops once f/2 would leave the quarter-bin grid.
                if (std::fmod(f / 2, 0.25) != 0.0)
                    break;
            }
        }
    }
};
} // namespace

TEST(SpectrumConditioningTest, RootAndLogSpectraFollowTheirCurves)
{
    SyntheticSpectrum x;
    const float inputs[] = { 7.0f, 0.0f, 4.0f, -9.0f, 1.0f, 1.0e6f, -0.5f, -2.0f };
    std::copy(std::begin(inputs), std::end(inputs), x.bins);

    float root[kSpectrumBins];
    float log[kSpectrumBins];
    RootSpectrum(x.bins, root);
    LogSpectrum(x.bins, log);

    // Bin 0 comes out as 0 in both outputs whatever its input.
    EXPECT_EQ(root[0], 0.0f);
    EXPECT_EQ(log[0], 0.0f);
    for (int i = 1; i < 8; ++i)
    {
        const double v = inputs[i];
        const double expectedRoot = v >= 0 ? std::sqrt(v) : -std::sqrt(-v);
        // At v = 0 the curve gives exactly 0, because log(exp(-1)) is -1. For -2 the logarithm's
        // argument is negative, the log is NaN, and std::max(0.0, NaN) returns 0.0, so the
        // expected value is 0.
        const double expectedLog = std::max(0.0, 2.0 / 3.0 * std::log(v / 3.0 + std::exp(-1.0)) + 2.0 / 3.0);
        EXPECT_NEAR(root[i], expectedRoot, 1e-6 * (1 + std::abs(expectedRoot))) << "bin " << i;
        EXPECT_NEAR(log[i], expectedLog, 1e-6 * (1 + expectedLog)) << "bin " << i;
    }
    EXPECT_EQ(log[1], 0.0f);  // silence maps to 0
    EXPECT_EQ(log[6], 0.0f);  // below the curve's zero
    EXPECT_EQ(log[7], 0.0f);  // outside the logarithm's domain
}

TEST(SpectrumConditioningTest, NoiseFloorMixesThreeWindowMeans)
{
    // Loud random bins up to 600, then digital silence: the windows must grow
    // at bin 0, stop at bin 1023, and come back to zero after the loud part.
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> value(0.0f, 1000.0f);
    SyntheticSpectrum s;
    for (int i = 1; i < 600; ++i)
        s.bins[i] = value(rng);

    const Analysed a = Analyse(s);
    const SpectrumAnalysis& r = *a.analysis;

    // Mean magnitude (square root of each power bin) over a window of the given width. Near bin 0
    // the start clamps to 0 and the window shrinks: width 19 at bin 0 covers bins 0 to 9. Near the
    // top the start moves left so the window keeps its full width: width 19 at bin 1023 covers
    // bins 1005 to 1023.
    const auto windowMean = [&](int i, int width, int left, int right) {
        const int from = std::max(0, std::min(i - left, kSpectrumBins - width));
        const int to = std::min(i + right, kSpectrumBins - 1);
        double sum = 0;
        for (int b = from; b <= to; ++b)
            sum += std::sqrt(static_cast<double>(s.bins[b]));
        return sum / (to - from + 1);
    };
    for (int i = 0; i < kSpectrumBins; ++i)
    {
        // The 19-, 70- and 150-bin windows are weighted 0.5, 0.25 and 0.25.
        const double expected = 0.5 * windowMean(i, 19, 9, 9) + 0.25 * windowMean(i, 70, 34, 35)
                                + 0.25 * windowMean(i, 150, 74, 75);
        ASSERT_NEAR(r.noiseFloor[i], expected, 1e-4 * (1.0 + expected)) << "bin " << i;
        ASSERT_GE(r.noiseFloor[i], 0.0f) << "bin " << i;
    }
}

TEST(SpectrumConditioningTest, SingleSinusoidKeepsItsPeakAndSharpensItsFlanks)
{
    SyntheticSpectrum s;
    // Power 400 gives magnitude 20 at bin 100, the value checked below.
    s.AddPartial(100.0, 400.0f);

    // Both exponents must leave the peak bin unchanged, since (m/20)^exponent is 1 there.
    for (int exponent : { 8, 18 })
    {
        const Analysed a = Analyse(s, 44100, exponent);
        const SpectrumAnalysis& r = *a.analysis;
        ASSERT_EQ(r.peakCount, 1);
        EXPECT_EQ(r.peakBin[0], 100);
        EXPECT_EQ(r.peakStart[0], 95); // just after the last silent bin before the lobe
        EXPECT_EQ(r.peakEnd[0], kSpectrumBins);
        EXPECT_EQ(a.peaks.count, 1);
        EXPECT_EQ(a.peaks.bins[0], 100);

        EXPECT_FLOAT_EQ(r.magnitude[100], 20.0f);
        EXPECT_FLOAT_EQ(r.refinedSpectrum[100], r.magnitude[100]);
        for (int bin : { 97, 98, 99, 101, 102, 103 })
        {
            const double m = r.magnitude[bin];
            // Within the peak's range each bin becomes m*(m/peak)^exponent, so weaker flank bins
            // shrink faster as the exponent grows.
            const double expected = m * std::pow(m / 20.0, exponent);
            EXPECT_NEAR(r.refinedSpectrum[bin], expected, 1e-5 * expected) << "bin " << bin;
        }
        // Bins below the peak's range belong to no range: m^(exponent + 1), zero here.
        EXPECT_EQ(r.peakOfBin[50], 0);
        EXPECT_EQ(r.refinedSpectrum[50], 0.0f);
    }
}

TEST(SpectrumConditioningTest, PeakWalkHandlesPlateausAndRanges)
{
    struct Case
    {
        const char* name;
        std::vector<float> magnitudes; // from bin 200 on, silence around
        std::vector<int> peaks;
        std::vector<int> starts;
    };
    const Case cases[] = {
        { "plateau of three is no peak", { 1, 5, 5, 5, 1 }, {}, {} },
        { "plateau of two then lower peaks at its first bin", { 1, 5, 5, 1 }, { 201 }, { 200 } },
        // A flat step up counts as a local minimum, so the range restarts at the rise.
        { "plateau of two then higher peaks at the higher bin", { 1, 5, 5, 6, 1 }, { 203 }, { 203 } },
        { "range starts after a local minimum", { 1, 5, 2, 3, 2, 6, 1 }, { 201, 203, 205 }, { 200, 203, 205 } },
    };
    for (const Case& c : cases)
    {
        // Two hundred silent bins put the case's first value at bin 200, which is where the
        // expected peak bins are counted from.
        std::vector<float> magnitudes(200, 0.0f);
        magnitudes.insert(magnitudes.end(), c.magnitudes.begin(), c.magnitudes.end());
        const Analysed a = Analyse(FromMagnitudes(magnitudes));
        const SpectrumAnalysis& r = *a.analysis;

        ASSERT_EQ(r.peakCount, static_cast<int>(c.peaks.size())) << c.name;
        for (int j = 0; j < r.peakCount; ++j)
        {
            EXPECT_EQ(r.peakBin[j], c.peaks[j]) << c.name;
            EXPECT_EQ(r.peakStart[j], c.starts[j]) << c.name;
            // Each range is expected to end where the next one starts, and the last range to run
            // to kSpectrumBins.
            const int end = j + 1 < r.peakCount ? c.starts[j + 1] : kSpectrumBins;
            EXPECT_EQ(r.peakEnd[j], end) << c.name;
            // Every seventh bin is sampled to check that peakOfBin maps each bin of the range to
            // the peak's index.
            for (int bin = r.peakStart[j]; bin < end; bin += 7)
                EXPECT_EQ(r.peakOfBin[bin], j) << c.name << " bin " << bin;
        }
    }
}

TEST(SpectrumConditioningTest, SidelobesAreMarkedByStrongNeighboursWithinTwoPeaks)
{
    struct Case
    {
        const char* name;
        std::initializer_list<PeakSpec> peaks;
        std::vector<bool> marked; // per peak
    };
    const Case cases[] = {
        // 6 < 4 * 10 / 5: the weaker peak is a side lobe of its neighbour.
        { "weak upper neighbour of peak 0", { { 200, 10 }, { 205, 6 } }, { false, true } },
        { "peak 0 is never marked", { { 195, 6 }, { 200, 10 } }, { false, false } },
        { "weak lower neighbour", { { 100, 1 }, { 195, 6 }, { 200, 10 } }, { false, true, false } },
        { "strong enough neighbour", { { 200, 10 }, { 205, 9 } }, { false, false } },
        // 0.5 < 40 / 20 and 1 < 40 / 30, while peak 1 alone would not mark peak 2 (1 >= 2 / 10).
        { "two peaks away", { { 300, 10 }, { 320, 0.5f }, { 330, 1 } }, { false, true, true } },
    };
    for (const Case& c : cases)
    {
        const Analysed a = Analyse(NarrowPeaks(c.peaks));
        const SpectrumAnalysis& r = *a.analysis;
        ASSERT_EQ(r.peakCount, static_cast<int>(c.marked.size())) << c.name;
        // Every bin of a range is checked, because the mark is expected across the whole range: 1
        // for a side lobe and 0 otherwise.
        for (int j = 0; j < r.peakCount; ++j)
            for (int bin = r.peakStart[j]; bin < r.peakEnd[j]; ++bin)
                ASSERT_EQ(r.sidelobe[bin], c.marked[j] ? 1.0f : 0.0f) << c.name << " peak " << j << " bin " << bin;
    }
}

TEST(SpectrumConditioningTest, OnlyTheLowest199PeaksAreKept)
{
    // A peak every four bins: 255 of them.
    std::vector<float> magnitudes(kSpectrumBins);
    for (int i = 0; i < kSpectrumBins; ++i)
        magnitudes[i] = i % 4 == 2 ? 2.0f : (i % 4 == 0 ? 0.5f : 1.0f);
    magnitudes[0] = 0.0f;

    const Analysed a = Analyse(FromMagnitudes(magnitudes));
    const SpectrumAnalysis& r = *a.analysis;
    ASSERT_EQ(r.peakCount, kMaxPeaks);
    ASSERT_EQ(a.peaks.count, kMaxPeaks);
    EXPECT_EQ(r.peakBin[198], 794);
    EXPECT_EQ(a.peaks.bins[198], 794);
    // The last kept range ends where the first dropped one (peak at 798) begins.
    EXPECT_EQ(r.peakEnd[198], 797);
    // Bins after the kept ranges map to 0, the same value as peak 0's bins.
    for (int bin = 797; bin < kSpectrumBins; ++bin)
        ASSERT_EQ(r.peakOfBin[bin], 0) << bin;
    EXPECT_EQ(r.peakOfBin[796], 198);

    EXPECT_FLOAT_EQ(r.refinedSpectrum[794], 2.0f);       // normalised: keeps its magnitude
    EXPECT_FLOAT_EQ(r.refinedSpectrum[798], 512.0f);     // not normalised: 2^9
    EXPECT_FLOAT_EQ(r.refinedSpectrum[799], 1.0f);
}

TEST(SpectrumConditioningTest, HarmonicSumSearchFollowsTheRuleIncludingTies)
{
    struct Family
    {
        int baseRate;
        double lo, hi, binWidthHz;
    };
    // Bin widths are the rate divided by 8192: 48000/8192 = 5.859375 and 44100/8192 =
    // 5.38330078125. lo and hi are the fundamental range, in bins, that each search is expected to
    // cover.
    const Family families[] = { { 48000, 11.0, 218.5, 5.859375 }, { 44100, 12.0, 230.0, 5.38330078125 } };

    for (unsigned seed : { 1u, 2u })
    {
        // Small integers make many harmonic sums equal, so the visiting order
        // decides many slots.
        std::mt19937 rng(seed);
        // Seed 1 draws only 0 to 2, so sums tie often; seed 2 draws 0 to 1000.
        std::uniform_int_distribution<int> level(0, seed == 1 ? 2 : 1000);
        auto analysis = MakeAnalysis();
        float refined[kSpectrumBins];
        for (float& v : refined)
            v = static_cast<float>(level(rng));

        for (const Family& family : families)
        {
            if (family.baseRate == 48000)
                HarmonicSumSearch48k(*analysis, refined);
            else
                HarmonicSumSearch44k(*analysis, refined);
            const ReferenceSearch reference(refined, family.lo, family.hi, family.binWidthHz);
            for (int slot = 0; slot < kNoteSlots; ++slot)
            {
                // The comparison is exact, so the search must match the reference's visiting order
                // and summation order, not only its values.
                ASSERT_EQ(analysis->harmonicSum[slot], reference.harmonicSum[slot])
                    << family.baseRate << " seed " << seed << " slot " << slot;
                ASSERT_EQ(analysis->fundamentalBin[slot], reference.fundamentalBin[slot])
                    << family.baseRate << " seed " << seed << " slot " << slot;
            }
        }
    }
}

TEST(SpectrumConditioningTest, SearchUsesHarmonicsUpToBin1022Only)
{
    auto analysis = MakeAnalysis();
    float refined[kSpectrumBins] = {};
    // Fundamental 204.5 bins at 44.1 kHz: harmonics 205, 409, 614, 818; the
    // fifth would round to 1023, which is never read.
    for (int bin : { 205, 409, 614, 818 })
        refined[bin] = 1.0f;
    refined[1023] = 100.0f;
    HarmonicSumSearch44k(*analysis, refined);
    // 204.5 bins at 5.3833 Hz is about 1101 Hz, nearest note 85. The sum is 4 because the 100 at
    // bin 1023 is never added.
    EXPECT_EQ(analysis->harmonicSum[85], 4.0f);
    EXPECT_EQ(analysis->fundamentalBin[85], 204.5f);

    // At 48 kHz the lowest fundamental, 11 bins, belongs to slot 36.
    float low[kSpectrumBins] = {};
    for (int bin : { 11, 22, 33 })
        low[bin] = 1.0f;
    HarmonicSumSearch48k(*analysis, low);
    // 11 bins at 5.859375 Hz is about 64.5 Hz, which is slot 36; harmonics 11, 22 and 33 each add
    // 1.
    EXPECT_EQ(analysis->harmonicSum[36], 3.0f);
    EXPECT_EQ(analysis->fundamentalBin[36], 11.0f);
}

TEST(SpectrumConditioningTest, SilentHopKeepsTheFirstFundamentalVisitedPerSlot)
{
    struct Case
    {
        int baseRate;
        int slot;
        float fundamental;
    };
    const Case cases[] = {
        { 48000, 36, 11.25f }, { 48000, 87, 218.5f }, { 48000, 60, 45.75f },
        // Slots visited in two descending runs: the first run's top comes first.
        { 44100, 39, 14.25f }, { 44100, 51, 28.75f }, { 44100, 63, 57.5f }, { 44100, 75, 115.0f },
        { 44100, 36, 12.5f }, { 44100, 87, 230.0f },
    };
    const SyntheticSpectrum silence;
    for (int baseRate : { 44100, 48000 })
    {
        // With all-zero input every visited slot sums to 0. By the strict comparison, the kept
        // fundamental is then the first one visited for that slot.
        const Analysed a = Analyse(silence, baseRate);
        const SpectrumAnalysis& r = *a.analysis;
        EXPECT_EQ(r.binWidthHz, baseRate == 48000 ? 5.859375f : 5.38330078125f);
        EXPECT_EQ(r.peakCount, 0);
        EXPECT_EQ(a.peaks.count, 0);
        for (int i = 0; i < kSpectrumBins; ++i)
        {
            ASSERT_EQ(r.noiseFloor[i], 0.0f);
            ASSERT_EQ(r.refinedSpectrum[i], 0.0f);
        }
        for (int slot = 0; slot < kNoteSlots; ++slot)
            EXPECT_EQ(r.harmonicSum[slot], slot >= 36 && slot <= 87 ? 0.0f : -10000.0f) << slot;
        for (const Case& c : cases)
        {
            if (c.baseRate != baseRate)
                continue;
            EXPECT_EQ(r.fundamentalBin[c.slot], c.fundamental) << baseRate << " slot " << c.slot;
        }

        // Every note scores 0: all 64 are candidates, none is accepted.
        EXPECT_EQ(r.candidates.count, kRecognisedNotes);
        for (int i = 0; i < r.candidates.count; ++i)
            EXPECT_EQ(r.candidates[i].score, 0.0f);
        // Silence must produce no addition candidates, a firstNote of 0 and a zero normaliser.
        EXPECT_TRUE(r.additionCandidates.Empty());
        EXPECT_EQ(r.firstNote, 0);
        EXPECT_EQ(r.normaliser, 0.0f);
    }
}

TEST(SpectrumConditioningTest, ABusyHopAllocatesNothing)
{
    SyntheticSpectrum s;
    // Noise plus three notes at the 48 kHz bin width give the pass peaks and candidates to work
    // on, so it runs its full path.
    s.AddNoise(5, 0.05f)
        .AddNote(45, spectrumtest::kBinWidth48k, 8, 50.0f)
        .AddNote(57, spectrumtest::kBinWidth48k, 8, 60.0f)
        .AddNote(64, spectrumtest::kBinWidth48k, 8, 40.0f);
    auto analysis = MakeAnalysis();
    PeakList peaks;
    float root[kSpectrumBins];
    float log[kSpectrumBins];

    // Counts heap allocations across the root and log spectra and the whole candidate analysis.
    testsupport::AllocationCounter counter;
    RootSpectrum(s.bins, root);
    LogSpectrum(s.bins, log);
    AnalyseHarmonicCandidates(*analysis, s.bins, peaks, 48000, 8, 1.0f);
    EXPECT_EQ(counter.Stop(), 0u);
    // A non-empty addition list shows the analysis reached candidate selection, so the zero
    // allocation count covers that stage too.
    EXPECT_FALSE(analysis->additionCandidates.Empty());
}
