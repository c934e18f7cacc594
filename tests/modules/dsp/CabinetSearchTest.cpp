// The cabinet similarity search: the spectrum it compares, the references it
// accepts, and the search's determinism and budget.

#include "modules/dsp/CabinetSearch.h"
#include "tests/support/ScratchFolder.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

namespace
{
// Adds the absolute values of all bins: a normalised spectrum gives 1, and a silent frame must
// give exactly 0.
float AbsSum(const CabinetSpectrum& s)
{
    float sum = 0.0f;
    for (float v : s)
        sum += std::abs(v);
    return sum;
}

// Analyses the seed's impulse, which is the spectrum ReadCabinetReference must return for that
// seed written in decimal.
CabinetSpectrum SpectrumOfSeed(std::uint64_t seed)
{
    juce::AudioBuffer<float> impulse;
    MakeCabinetImpulse(seed, impulse);
    return ComputeCabinetSpectrum(impulse);
}

// Members are initialised in declaration order, so scratch must stay above folder, which reads
// from it.
struct TempFolder
{
    testsupport::ScratchFolder scratch { "cabinet-search" };
    const juce::File folder = scratch.Get();
};
} // namespace

TEST(CabinetSpectrum, NormalisedShapeOfTheFirst512Samples)
{
    // A unit impulse is flat: 2·|X| = 2 in every bin but bin 0, which holds
    // 2·sqrt(DC² + Nyquist²); any level gives the same normalised shape.
    juce::AudioBuffer<float> unit(1, 1000);
    unit.clear();
    unit.setSample(0, 0, 1.0f);
    const CabinetSpectrum flat = ComputeCabinetSpectrum(unit);
    // Bin 0 holds 2·√2 ≈ 2.83 and bins 1 to 254 hold 2 each, so the total is ≈ 510.83 and a flat
    // bin is ≈ 0.0039. Bin 255 must be exactly zero.
    const float total = 2.0f * std::sqrt(2.0f) + 254.0f * 2.0f;
    EXPECT_NEAR(flat[0], 2.0f * std::sqrt(2.0f) / total, 1e-6f);
    EXPECT_NEAR(flat[1], 2.0f / total, 1e-6f);
    EXPECT_NEAR(flat[254], 2.0f / total, 1e-6f);
    EXPECT_EQ(flat[255], 0.0f);
    EXPECT_NEAR(AbsSum(flat), 1.0f, 1e-5f);

    // The 0.25 gain only changes the level, which normalisation removes. The spike at 600 lies
    // past the 512 analysed samples, so it must leave every bin unchanged.
    unit.applyGain(0.25f);
    unit.setSample(0, 600, 1.0f); // beyond the frame: not analysed
    const CabinetSpectrum quieter = ComputeCabinetSpectrum(unit);
    for (size_t i = 0; i < flat.size(); ++i)
        EXPECT_NEAR(quieter[i], flat[i], 1e-6f) << i;

    juce::AudioBuffer<float> silent(1, 512);
    silent.clear();
    // An exact zero also rules out NaN bins, which would make the sum NaN.
    EXPECT_EQ(AbsSum(ComputeCabinetSpectrum(silent)), 0.0f);

    // A cabinet is a low-pass: its low band outweighs its high band.
    const CabinetSpectrum cabinet = SpectrumOfSeed(1234);
    // Bins 0 to 63 are weighed against bins 191 to 255: the low band must sum to more than four
    // times the high band.
    EXPECT_GT(std::accumulate(cabinet.begin(), cabinet.begin() + 64, 0.0f),
              4.0f * std::accumulate(cabinet.begin() + 191, cabinet.end(), 0.0f));
}

TEST(CabinetReference, SeedsAndWavFilesAreReadOtherTextsRefusedWithTheReason)
{
    TempFolder temp;
    const juce::File wavPath = temp.folder.getChildFile("reference.wav");
    {
        juce::AudioBuffer<float> impulse;
        MakeCabinetImpulse(77, impulse);
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer(
            wav.createWriterFor(wavPath.createOutputStream().release(), 44100, 1, 32, {}, 0));
        ASSERT_NE(writer, nullptr);
        writer->writeFromAudioSampleBuffer(impulse, 0, impulse.getNumSamples());
    }
    // The name ends in .wav but the content is text, so the refusal must come from the content.
    const juce::File textFile = temp.folder.getChildFile("notes.wav");
    textFile.replaceWithText("not audio");
    const juce::File emptyWav = temp.folder.getChildFile("empty.wav");
    {
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer(
            wav.createWriterFor(emptyWav.createOutputStream().release(), 44100, 1, 16, {}, 0));
        ASSERT_NE(writer, nullptr);
    }

    const CabinetReference seed = ReadCabinetReference("77");
    ASSERT_TRUE(seed.ok) << seed.error;
    EXPECT_EQ(seed.spectrum, SpectrumOfSeed(77));

    const CabinetReference file = ReadCabinetReference(wavPath.getFullPathName());
    ASSERT_TRUE(file.ok) << file.error;
    // Equality is only expected within a tolerance, because this spectrum went through a WAV write
    // and read.
    for (size_t i = 0; i < file.spectrum.size(); ++i)
        EXPECT_NEAR(file.spectrum[i], seed.spectrum[i], 1e-6f) << i;

    // Each reference is paired with a phrase that its error must contain.
    const struct
    {
        juce::String reference;
        const char* reason;
    } refused[] = {
        { "", "not a full path" },
        { "-77", "not a full path" },
        { "77a", "not a full path" },
        { temp.folder.getChildFile("missing.wav").getFullPathName(), "not a file" },
        { temp.folder.getFullPathName(), "not a file" },
        { textFile.getFullPathName(), "not a WAV file" },
        { emptyWav.getFullPathName(), "holds no samples" },
    };
    for (const auto& c : refused)
    {
        const CabinetReference r = ReadCabinetReference(c.reference);
        EXPECT_FALSE(r.ok) << c.reference;
        EXPECT_TRUE(r.error.contains(c.reason)) << c.reference << ": " << r.error;
    }
}

TEST(CabinetSearch, OneRandomSeedTriesOneSequenceAndKeepsTheClosest)
{
    // The reference is the third candidate of random seed 99: the search
    // finds exactly it, whatever the machine's speed.
    CabinetCandidates sequence(99);
    // These are the first three seeds of the sequence that a search with random seed 99 is
    // expected to try.
    std::uint64_t seeds[3];
    for (auto& s : seeds)
        s = sequence.Next();
    for (auto s : seeds)
        EXPECT_GT(static_cast<std::int64_t>(s), 0);
    EXPECT_NE(seeds[0], seeds[1]);

    const CabinetSpectrum reference = SpectrumOfSeed(seeds[2]);
    for (int run = 0; run < 2; ++run)
    {
        // Even a 10 ms budget completes a whole batch of 100, and only whole batches are counted,
        // so the third candidate is always tried.
        const CabinetSearchResult result = SearchSimilarCabinet(reference, 0.01, 99);
        EXPECT_EQ(result.seed, seeds[2]);
        // The reference is that candidate's own spectrum, so the distance is exactly zero.
        EXPECT_EQ(result.distance, 0.0f);
        EXPECT_GE(result.candidates, 100);
        EXPECT_EQ(result.candidates % 100, 0);
    }
    EXPECT_GT(CabinetDistance(SpectrumOfSeed(seeds[0]), reference), 0.0f);
}

TEST(CabinetSearch, BudgetBoundsTheCandidates)
{
    const CabinetSpectrum reference = SpectrumOfSeed(5);

    // A zero budget tries nothing and reports seed 0.
    const CabinetSearchResult none = SearchSimilarCabinet(reference, 0.0, 1);
    EXPECT_EQ(none.candidates, 0);
    EXPECT_EQ(none.seed, 0u);

    const CabinetSearchResult oneSecond = SearchSimilarCabinet(reference, 1.0, 1);
    EXPECT_GE(oneSecond.candidates, 100);
    EXPECT_NE(oneSecond.seed, 0u);
    EXPECT_LT(oneSecond.distance, 100000.0f);

    // A stop request ends even an hour's budget at the next clock reading.
    int readings = 0;
    // The stop callback answers yes on the third reading. 200 candidates means two batches of 100
    // were tried before it.
    const CabinetSearchResult stopped = SearchSimilarCabinet(reference, 3600.0, 1, [&] { return ++readings == 3; });
    EXPECT_EQ(stopped.candidates, 200);
}
