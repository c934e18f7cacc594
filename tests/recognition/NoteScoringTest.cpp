#include "recognition/NoteScoring.h"

#include "recognition/SpectrumConditioning.h"
#include "recognition/STFT.h"
#include "tests/recognition/SyntheticGuitar.h"
#include "tests/recognition/SyntheticSpectrum.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

using spectrumtest::MakeAnalysis;
using spectrumtest::SyntheticSpectrum;

namespace
{
// A record after a harmonic-sum search that found nothing: notes placed by
// hand with PlaceNote are the only ones with harmonics.
std::unique_ptr<SpectrumAnalysis> EmptySearch()
{
    auto analysis = MakeAnalysis();
    std::fill(std::begin(analysis->harmonicSum), std::end(analysis->harmonicSum), -10000.0f);
    return analysis;
}

int HarmonicBin(float fundamental, int k)
{
    return static_cast<int>(std::floor((k + 1) * fundamental + 0.5f));
}

// Gives the note a fundamental and the sharpened values at its harmonics,
// each harmonic in a peak of its own (peak k + 1 for harmonic k + 1).
void PlaceNote(SpectrumAnalysis& analysis, int note, float fundamental, const std::vector<float>& refined)
{
    analysis.harmonicSum[note] = 1.0f;
    analysis.fundamentalBin[note] = fundamental;
    for (int k = 0; k < kNoteHarmonics; ++k)
    {
        const int bin = HarmonicBin(fundamental, k);
        analysis.refinedSpectrum[bin] = k < static_cast<int>(refined.size()) ? refined[k] : 0.0f;
        analysis.peakOfBin[bin] = k + 1;
    }
}

// Tilt of the acceptance weight: 0.7 at MIDI 40, 1.0 at MIDI 87, linear between.
double ExpectedTilt(int note)
{
    return 0.7 + (note - 40) * 0.3 / 47.0;
}

std::unique_ptr<SpectrumAnalysis> AnalyseNote(int note, int baseRate, float threshold)
{
    SyntheticSpectrum s;
    s.AddNoise(3, 0.05f).AddNote(note, baseRate == 48000 ? spectrumtest::kBinWidth48k : spectrumtest::kBinWidth44k, 8, 60.0f);
    auto analysis = MakeAnalysis();
    PeakList peaks;
    AnalyseHarmonicCandidates(*analysis, s.bins, peaks, baseRate, 8, threshold);
    return analysis;
}
} // namespace

TEST(NoteScoringTest, CapLetsOnlyADominantFundamentalEscape)
{
    struct Case
    {
        const char* name;
        std::vector<float> refined;
        std::vector<float> capped;
    };
    const Case cases[] = {
        // cap = min(max(a1, a2), median(a1, a2, a3)); under a dominant
        // fundamental the cap is max(a2, a3), so the second harmonic always
        // keeps its own value.
        { "fundamental escapes above a falling second and third", { 10, 4, 2, 8, 8 }, { 10, 4, 2, 4, 4 } },
        { "fundamental escapes, second does not", { 10, 2, 4, 8, 8 }, { 10, 2, 4, 4, 4 } },
        { "no escape without a dominant fundamental", { 2, 10, 4, 8, 8 }, { 2, 4, 4, 4, 4 } },
        { "equal first two do not escape", { 3, 3, 9, 1, 5 }, { 3, 3, 3, 1, 3 } },
    };
    for (const Case& c : cases)
    {
        auto analysis = EmptySearch();
        PlaceNote(*analysis, 60, 20.0f, c.refined);
        ScoreNotesAndSelectCandidates(*analysis, 1.0e9f);

        float sum = 0.0f;
        for (int k = 0; k < kNoteHarmonics; ++k)
        {
            const float expected = k < static_cast<int>(c.capped.size()) ? c.capped[k] : 0.0f;
            EXPECT_EQ(analysis->harmonicBin[60][k], 20 * (k + 1)) << c.name;
            EXPECT_EQ(analysis->harmonicRefined[60][k], k < static_cast<int>(c.refined.size()) ? c.refined[k] : 0.0f);
            EXPECT_EQ(analysis->harmonicAmplitude[60][k], expected) << c.name << " harmonic " << k + 1;
            EXPECT_EQ(analysis->harmonicWeight[60][k], expected) << c.name << " harmonic " << k + 1;
            sum += expected;
        }
        EXPECT_FLOAT_EQ(analysis->noteScore[60], sum) << c.name;
        EXPECT_EQ(analysis->candidates[0].note, 60) << c.name;
        EXPECT_FLOAT_EQ(analysis->candidates[0].score, sum) << c.name;
    }
}

TEST(NoteScoringTest, HarmonicsSharingAPeakCarryTheHigherOnesValue)
{
    struct Case
    {
        const char* name;
        int firstHarmonic; // 1-based harmonics moved into one peak
        int secondHarmonic;
        int peak;
    };
    const Case cases[] = {
        { "neighbouring harmonics", 3, 4, 3 },
        // Peak 0 also holds the bins above a cut-off peak list, so it can
        // gather harmonics far apart.
        { "first and last in peak 0", 1, 11, 0 },
    };
    const std::vector<float> refined = { 9, 8, 7, 6, 5, 4, 3, 2, 1, 1, 1 };
    for (const Case& c : cases)
    {
        auto analysis = EmptySearch();
        PlaceNote(*analysis, 60, 20.0f, refined);
        analysis->peakOfBin[20 * c.firstHarmonic] = c.peak;
        analysis->peakOfBin[20 * c.secondHarmonic] = c.peak;
        ScoreNotesAndSelectCandidates(*analysis, 1.0e9f);

        const float* amplitude = analysis->harmonicAmplitude[60];
        const float* weight = analysis->harmonicWeight[60];
        const float shared = amplitude[c.secondHarmonic - 1];
        EXPECT_EQ(weight[c.firstHarmonic - 1], shared) << c.name;
        EXPECT_EQ(weight[c.secondHarmonic - 1], shared) << c.name;

        float sum = 0.0f;
        for (int k = 0; k < kNoteHarmonics; ++k)
        {
            if (k != c.firstHarmonic - 1 && k != c.secondHarmonic - 1)
            {
                EXPECT_EQ(weight[k], amplitude[k]) << c.name;
            }
            sum += weight[k];
        }
        // The shared peak counts twice.
        EXPECT_FLOAT_EQ(analysis->noteScore[60], sum) << c.name;
        float perPeak[kPeakCapacity] = {};
        AccumulateHarmonicPeaks(*analysis, perPeak, 60);
        EXPECT_FLOAT_EQ(perPeak[c.peak], 2 * shared) << c.name;
    }
}

TEST(NoteScoringTest, TablesStayZeroForNotesWithoutAPositiveSum)
{
    auto analysis = EmptySearch();
    PlaceNote(*analysis, 60, 20.0f, { 5, 5, 5 });
    analysis->harmonicSum[60] = 0.0f;
    analysis->refinedSpectrum[0] = 0.5f;
    ScoreNotesAndSelectCandidates(*analysis, 1.0e9f);

    // The bins are listed, but nothing is scored.
    EXPECT_EQ(analysis->harmonicBin[60][10], 220);
    for (int k = 0; k < kNoteHarmonics; ++k)
    {
        EXPECT_EQ(analysis->harmonicRefined[60][k], 0.0f);
        EXPECT_EQ(analysis->harmonicAmplitude[60][k], 0.0f);
        EXPECT_EQ(analysis->harmonicWeight[60][k], 0.0f);
    }
    EXPECT_EQ(analysis->noteScore[60], 0.0f);
    // Strength is the plain sum at the harmonic bins; a note without
    // harmonics reads bin 0 eleven times.
    EXPECT_FLOAT_EQ(analysis->noteStrength[60], 15.0f);
    EXPECT_FLOAT_EQ(analysis->noteStrength[30], 11 * 0.5f);
}

TEST(NoteScoringTest, CandidatesAreSortedAndLeaveOutUndefinedScores)
{
    auto analysis = EmptySearch();
    PlaceNote(*analysis, 50, 16.0f, { 1, 1 });
    PlaceNote(*analysis, 70, 40.0f, { 9, 1 });
    PlaceNote(*analysis, 62, 25.0f, { 4, 1 });
    PlaceNote(*analysis, 66, 31.0f, { std::numeric_limits<float>::quiet_NaN() });
    ScoreNotesAndSelectCandidates(*analysis, 1.0e9f);

    const CandidateList& c = analysis->candidates;
    ASSERT_EQ(c.count, kRecognisedNotes - 1);
    EXPECT_FALSE(c.Contains(66));
    EXPECT_EQ(c[0].note, 70);
    EXPECT_EQ(c[1].note, 62);
    EXPECT_EQ(c[2].note, 50);
    for (int i = 1; i < c.count; ++i)
        EXPECT_GE(c[i - 1].score, c[i].score);
    EXPECT_TRUE(analysis->additionCandidates.Empty());
}

TEST(NoteScoringTest, AcceptanceWeighsTheScoreByNote)
{
    for (int note : { 40, 57, 76 })
    {
        const float score = AnalyseNote(note, 44100, 0.0f)->candidates[0].score;
        const double weighted = score * ExpectedTilt(note);

        auto below = AnalyseNote(note, 44100, static_cast<float>(weighted * (1 - 1e-5)));
        auto above = AnalyseNote(note, 44100, static_cast<float>(weighted * (1 + 1e-5)));
        ASSERT_EQ(below->candidates[0].note, note);
        EXPECT_TRUE(below->additionCandidates.Contains(note)) << note;
        EXPECT_FALSE(above->additionCandidates.Contains(note)) << note;
        // firstNote does not depend on the threshold.
        EXPECT_EQ(below->firstNote, note);
        EXPECT_EQ(above->firstNote, note);
    }
}

TEST(NoteScoringTest, HarmonicToneIsTheAcceptedFirstCandidateAndItsOctaveBelowIsNot)
{
    for (int baseRate : { 44100, 48000 })
    {
        auto analysis = AnalyseNote(57, baseRate, 0.5f);
        const SpectrumAnalysis& r = *analysis;
        EXPECT_EQ(r.candidates[0].note, 57) << baseRate;
        EXPECT_EQ(r.candidates[0].score, r.noteScore[57]) << baseRate;
        ASSERT_FALSE(r.additionCandidates.Empty()) << baseRate;
        EXPECT_EQ(r.additionCandidates[0].note, 57) << baseRate;
        EXPECT_EQ(r.firstNote, 57) << baseRate;
        EXPECT_TRUE(IsHarmonicallyConsistent(r, 57, 1.0f)) << baseRate;

        EXPECT_FALSE(r.additionCandidates.Contains(45)) << baseRate;
        EXPECT_FALSE(IsHarmonicallyConsistent(r, 45, 1.0f)) << baseRate;
        EXPECT_GT(r.normaliser, 0.0f);
    }
}

TEST(NoteScoringTest, NormaliserSumsTheHighestValueOfEveryPeakButSidelobes)
{
    SyntheticSpectrum s;
    // 1 < 4 * 10 / 20: the peak at 120 is a side lobe of the one at 100.
    s.AddNarrowPeak(100, 10.0f).AddNarrowPeak(120, 1.0f).AddNarrowPeak(300, 5.0f);
    auto analysis = MakeAnalysis();
    PeakList peaks;
    AnalyseHarmonicCandidates(*analysis, s.bins, peaks, 44100, 8, 1.5f);
    ASSERT_EQ(analysis->sidelobe[120], 1.0f);
    EXPECT_NEAR(analysis->normaliser, 15.0f, 1e-4f);
}

namespace
{
// A plucked tone rendered as audio and analysed as the recogniser does
// (Welch window of 2048 samples, 8192-point transform, input scaled by 0.33),
// 0.1 s after its attack, with the default noise gate's threshold.
class StftTone : public ::testing::TestWithParam<int>
{
};

TEST_P(StftTone, IsTheTopAcceptedCandidate)
{
    const int note = GetParam();
    const double rate = 44100.0;
    const auto audio = synth::Render({ { static_cast<double>(note), 0.2, 0.5 } }, 0.4, rate);
    STFT stft(2048, 8192, 8);
    const std::size_t until = static_cast<std::size_t>(0.3 * rate);
    for (std::size_t i = 0; i + 256 <= until; i += 256)
        stft.PushSamples(audio.data() + i, 256, 0.33f);
    float spectrum[kSpectrumBins];
    stft.Analyse(spectrum, kSpectrumBins);
    spectrum[0] = 0.0f;

    auto analysis = MakeAnalysis();
    PeakList peaks;
    AnalyseHarmonicCandidates(*analysis, spectrum, peaks, 44100, 8, 0.15f * 10.0f);
    EXPECT_EQ(analysis->candidates[0].note, note);
    ASSERT_FALSE(analysis->additionCandidates.Empty());
    EXPECT_EQ(analysis->additionCandidates[0].note, note);
}

INSTANTIATE_TEST_SUITE_P(AcrossTheNeck, StftTone, ::testing::Values(40, 45, 52, 57, 64, 71, 76, 84));
} // namespace
