#include "modules/harmonic/DFTAnalyzer.h"
#include "modules/harmonic/ResynthProcessor.h"

#include "HarmonicTestHelpers.h"
#include "engine/frame/CadenzFrame.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <numbers>
#include <random>
#include <vector>

namespace
{
constexpr double kRate = 44100.0;
constexpr int kBins = 256;
constexpr int kBlock = 256;
namespace rc = resynth_controls;

// A spectrum of our own making, published in a frame the way the analyser
// publishes its arrays.
struct SyntheticSpectrum
{
    double frequencies[kBins];
    float magnitudes[kBins] {};
    float phases[kBins] {};
    std::unique_ptr<CadenzFrame> frame = std::make_unique<CadenzFrame>();

    SyntheticSpectrum()
    {
        for (int k = 0; k < kBins; ++k)
            frequencies[k] = k * 78.125;
        frame->Reset();
        frame->analysis.spectrumFrequencies = frequencies;
        frame->analysis.spectrumMagnitudes = magnitudes;
        frame->analysis.spectrumPhases = phases;
    }

    // One partial at bin k: magnitude m, frequency hz, the phase it reaches
    // at the end of block b of n samples.
    void SetPartial(int k, double hz, float m, int b, int n)
    {
        frequencies[k] = hz;
        magnitudes[k] = m;
        phases[k] = static_cast<float>(
            std::remainder(2.0 * std::numbers::pi * hz * (static_cast<double>(b) + 1.0) * n / kRate, 2.0 * std::numbers::pi));
    }
};

// Renders `blocks` blocks of a single steady partial and returns the first
// channel of the last `keep` samples (at most all of them).
std::vector<float> RenderPartial(SyntheticSpectrum& s, ResynthProcessor& resynth, int k, double hz, float m,
                                 int blocks, int keep)
{
    harmonic_test::BlockBuffer out;
    std::vector<float> y;
    for (int b = 0; b < blocks; ++b)
    {
        s.SetPartial(k, hz, m, b, kBlock);
        out.SetCount(kBlock);
        RenderHarmonicFrame(resynth, out.Buffer(), *s.frame);
        y.insert(y.end(), out.Left(), out.Left() + kBlock);
    }
    EXPECT_LE(static_cast<std::size_t>(keep), y.size()) << "asked for more samples than were rendered";
    return std::vector<float>(y.end() - std::min(static_cast<std::ptrdiff_t>(keep), static_cast<std::ptrdiff_t>(y.size())),
                              y.end());
}
} // namespace

// A steady sine analysed, and only its own bin kept: the resynthesis sounds
// that one partial at the sine's frequency with the bin's magnitude as its
// amplitude. The bin's neighbours, analysed too, add to it in phase: the full
// spectrum gives the sine back at its frequency, about 1.3 dB louder.
TEST(RenderHarmonicFrame, ResynthesisesAnAnalysedPartialAtItsFrequencyAndLevel)
{
    for (int bin : { 5, 26, 100 })
    {
        SCOPED_TRACE(bin);
        const double hz = bin * 78.125;
        const float amplitude = 0.5f;
        DFTAnalyzer analyser(nullptr);
        analyser.Prepare(44100, kBlock);
        ResynthProcessor single(nullptr);
        ResynthProcessor full(nullptr);
        SyntheticSpectrum only;
        auto frame = std::make_unique<CadenzFrame>();
        frame->Reset();

        harmonic_test::BlockBuffer in;
        harmonic_test::BlockBuffer out;
        std::vector<float> x;
        std::vector<float> ySingle;
        std::vector<float> yFull;
        for (int b = 0; b < 60; ++b)
        {
            in.SetCount(kBlock);
            for (int i = 0; i < kBlock; ++i)
                in.Left()[i] = amplitude
                    * static_cast<float>(std::sin(2.0 * std::numbers::pi * hz * (b * kBlock + i) / kRate));
            x.insert(x.end(), in.Left(), in.Left() + kBlock);
            analyser.Analyse(in.Buffer(), *frame);

            only.frequencies[bin] = analyser.BinFrequencies()[bin];
            only.magnitudes[bin] = analyser.Magnitudes()[bin];
            only.phases[bin] = analyser.Phases()[bin];
            out.SetCount(kBlock);
            RenderHarmonicFrame(single, out.Buffer(), *only.frame);
            ySingle.insert(ySingle.end(), out.Left(), out.Left() + kBlock);
            out.SetCount(kBlock);
            RenderHarmonicFrame(full, out.Buffer(), *frame);
            yFull.insert(yFull.end(), out.Left(), out.Left() + kBlock);
        }
        const std::vector<float> tailSingle(ySingle.end() - 8192, ySingle.end());
        const std::vector<float> tailFull(yFull.end() - 8192, yFull.end());
        const std::vector<float> tailIn(x.end() - 8192, x.end());
        const float analysed = analyser.Magnitudes()[bin];
        ASSERT_NEAR(analysed, 0.982 * amplitude, 0.01);

        EXPECT_NEAR(harmonic_test::PeakFrequency(tailSingle, hz - 100, hz + 100, 4.0, kRate), hz, 1.0);
        EXPECT_NEAR(harmonic_test::Amplitude(tailSingle, hz, kRate), analysed, 0.005);

        EXPECT_NEAR(harmonic_test::PeakFrequency(tailFull, hz - 100, hz + 100, 4.0, kRate), hz, 1.0);
        const double gainDb = 20.0 * std::log10(harmonic_test::Amplitude(tailFull, hz, kRate) / amplitude);
        EXPECT_NEAR(gainDb, 1.3, 0.3);
        // One sample late (the analysed phase belongs to the block's last
        // sample, which the next block's oscillator starts from), in phase
        // for an odd bin and inverted for an even one (the sign each bin's
        // parity gives its oscillator).
        const std::complex<double> ratio =
            harmonic_test::Component(tailFull, hz, kRate) / harmonic_test::Component(tailIn, hz, kRate);
        const double oneSample = 2.0 * std::numbers::pi * hz / kRate;
        const double turn = bin % 2 == 0 ? std::numbers::pi : 0.0;
        EXPECT_NEAR(std::remainder(std::arg(ratio) + oneSample - turn, 2.0 * std::numbers::pi), 0.0, 0.05 * oneSample);
    }
}

TEST(RenderHarmonicFrame, AFrameWithoutMagnitudesLeavesTheBufferAlone)
{
    ResynthProcessor resynth(nullptr);
    auto frame = std::make_unique<CadenzFrame>();
    frame->Reset();
    harmonic_test::BlockBuffer out;
    out.SetCount(64);
    std::fill(out.data.begin() + 1, out.data.end(), 0.75f);
    const std::vector<float> before = out.data;
    RenderHarmonicFrame(resynth, out.Buffer(), *frame);
    EXPECT_EQ(out.data, before);
}

// Ratios near 0.5 and 1 snap; the mode follows: octave-down sounds the
// partial an octave lower, locked at its own frequency, free at the ratio.
TEST(RenderHarmonicFrame, SnapsTheRatioAndPicksTheMode)
{
    struct Case
    {
        float ratio;
        double expectedFactor;
    };
    const double hz = 2000.0;
    std::vector<float> lockedOutput;
    for (const Case& c : { Case { 1.0f, 1.0 }, Case { 1.04f, 1.0 }, Case { 0.52f, 0.5 }, Case { 0.3f, 0.5 },
                           Case { 1.06f, 1.06 }, Case { 1.5f, 1.5 } })
    {
        SCOPED_TRACE(c.ratio);
        SyntheticSpectrum s;
        rc::PitchRatio(s.frame->analysis) = c.ratio;
        ResynthProcessor resynth(nullptr);
        const std::vector<float> y = RenderPartial(s, resynth, 26, hz, 0.4f, 40, 8192);
        const double expected = hz * c.expectedFactor;
        EXPECT_NEAR(harmonic_test::PeakFrequency(y, expected - 300, expected + 300, 4.0, kRate), expected, 1.0);
        EXPECT_NEAR(harmonic_test::Amplitude(y, expected, kRate), 0.4, 0.01);
        if (c.ratio == 1.0f)
            lockedOutput = y;
        if (c.ratio == 1.04f)
        {
            EXPECT_EQ(y, lockedOutput) << "1.04 renders exactly as 1.0";
        }
    }
}

// The free mode with vibrato: depth in octaves, the swing starting from the
// frame's vibrato phase in every block. Over one block a 2 Hz vibrato
// hardly moves, so a block that starts at the top of the swing sounds a
// semitone up throughout, one that starts at the bottom a semitone down.
TEST(RenderHarmonicFrame, VibratoBendsByItsDepthInOctaves)
{
    for (float phase : { 0.5f, -0.5f })
    {
        SCOPED_TRACE(phase);
        SyntheticSpectrum s;
        rc::VibratoDepth(s.frame->analysis) = 1.0f / 12.0f;
        rc::VibratoRate(s.frame->analysis) = 0.5f; // 8 R^2 = 2 Hz
        rc::VibratoPhase(s.frame->analysis) = phase * static_cast<float>(std::numbers::pi);
        ResynthProcessor resynth(nullptr);
        const std::vector<float> y = RenderPartial(s, resynth, 13, 1000.0, 0.4f, 32, 8192);
        const double expected = 1000.0 * std::pow(2.0, (phase > 0 ? 1.0 : -1.0) / 12.0);
        EXPECT_NEAR(harmonic_test::PeakFrequency(y, 800.0, 1200.0, 4.0, kRate), expected, 2.0);
    }
}

// The partial series: waveform 1 sums harmonics 1..P with weights 1/j,
// waveform 0 odd harmonics only; no harmonic at or above 22 kHz.
TEST(RenderHarmonicFrame, SoundsABandLimitedSeriesOfHarmonics)
{
    struct Case
    {
        std::int32_t waveform;
        double hz;
        int limit;
        std::vector<double> weights; // harmonic 1, 2, ...
    };
    for (const Case& c : { Case { 1, 1000.0, 5, { 1, 1.0 / 2, 1.0 / 3, 1.0 / 4, 1.0 / 5, 0 } },
                           Case { 1, 5000.0, 5, { 1, 1.0 / 2, 1.0 / 3, 1.0 / 4 } },
                           Case { 0, 1000.0, 6, { 1, 0, 1.0 / 3, 0, 1.0 / 5, 0, 0 } },
                           Case { 1, 1000.0, 1, { 1, 0 } } })
    {
        SCOPED_TRACE(testing::Message() << c.waveform << " " << c.hz << " " << c.limit);
        SyntheticSpectrum s;
        rc::Waveform(s.frame->analysis) = c.waveform;
        rc::PartialLimit(s.frame->analysis) = c.limit;
        ResynthProcessor resynth(nullptr);
        const std::vector<float> y = RenderPartial(s, resynth, 13, c.hz, 0.3f, 32, 8192);
        for (std::size_t j = 0; j < c.weights.size(); ++j)
        {
            const double harmonic = c.hz * static_cast<double>(j + 1);
            EXPECT_NEAR(harmonic_test::Amplitude(y, harmonic, kRate), 0.3 * c.weights[j], 0.004) << "harmonic " << j + 1;
        }
        if (c.hz == 5000.0)
        {
            // The fifth harmonic (25 kHz) would alias to 19.1 kHz.
            EXPECT_LT(harmonic_test::Amplitude(y, kRate - 25000.0, kRate), 0.002);
        }
    }
}

TEST(RenderHarmonicFrame, ABinAboveTheBandLimitIsSkippedAndKeepsItsState)
{
    SyntheticSpectrum s;
    rc::PitchRatio(s.frame->analysis) = 2.0f;
    s.SetPartial(10, 781.25, 0.2f, 0, kBlock);
    s.SetPartial(192, 15000.0, 0.5f, 0, kBlock); // 2 x 15 kHz is past 22 kHz
    ResynthProcessor resynth(nullptr);
    harmonic_test::BlockBuffer out;
    out.SetCount(kBlock);
    RenderHarmonicFrame(resynth, out.Buffer(), *s.frame);
    EXPECT_EQ(resynth.PreviousMagnitudes()[192], 0.0f);
    EXPECT_EQ(resynth.PreviousPhases()[192], 0.0f);
    EXPECT_EQ(resynth.PreviousMagnitudes()[10], 0.2f);

    // The same without the high partial sounds the same.
    SyntheticSpectrum lower;
    rc::PitchRatio(lower.frame->analysis) = 2.0f;
    lower.SetPartial(10, 781.25, 0.2f, 0, kBlock);
    ResynthProcessor reference(nullptr);
    harmonic_test::BlockBuffer expected;
    expected.SetCount(kBlock);
    RenderHarmonicFrame(reference, expected.Buffer(), *lower.frame);
    EXPECT_EQ(out.data, expected.data);
    for (int i = 0; i < kBlock; ++i)
        ASSERT_EQ(out.Left()[i], out.Right()[i]) << i;
}

// Frames from any producer: whatever they hold, the output is finite, the
// buffer is never written past its channels, and the per-bin phases stay
// within -pi..pi.
TEST(RenderHarmonicFrame, GuardsAgainstFramesItCannotRender)
{
    constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
    constexpr float kInf = std::numeric_limits<float>::infinity();
    struct Case
    {
        const char* what;
        void (*spoil)(SyntheticSpectrum&);
    };
    const Case cases[] = {
        { "NaN magnitude", [](SyntheticSpectrum& s) { s.magnitudes[20] = kNaN; } },
        { "infinite phase", [](SyntheticSpectrum& s) { s.phases[21] = kInf; } },
        { "zero frequency", [](SyntheticSpectrum& s) { s.frequencies[22] = 0.0; } },
        { "negative frequency", [](SyntheticSpectrum& s) { s.frequencies[23] = -100.0; } },
        { "NaN frequency", [](SyntheticSpectrum& s) { s.frequencies[24] = kNaN; } },
        { "NaN ratio", [](SyntheticSpectrum& s) { rc::PitchRatio(s.frame->analysis) = kNaN; } },
        { "infinite depth", [](SyntheticSpectrum& s) { rc::VibratoDepth(s.frame->analysis) = kInf; } },
        { "NaN rate", [](SyntheticSpectrum& s) { rc::VibratoRate(s.frame->analysis) = kNaN; } },
        { "huge negative depth", [](SyntheticSpectrum& s) { rc::VibratoDepth(s.frame->analysis) = -200.0f; } },
        { "no partials", [](SyntheticSpectrum& s) { rc::PartialLimit(s.frame->analysis) = 0; } },
        { "many partials", [](SyntheticSpectrum& s) { rc::PartialLimit(s.frame->analysis) = 100000; } },
        { "ramp", [](SyntheticSpectrum& s) { rc::Waveform(s.frame->analysis) = -1; } },
        { "silent waveform", [](SyntheticSpectrum& s) { rc::Waveform(s.frame->analysis) = -7; } },
    };
    std::mt19937 rng(31337);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        SyntheticSpectrum s;
        ResynthProcessor resynth(nullptr);
        harmonic_test::BlockBuffer out;
        for (int b = 0; b < 50; ++b)
        {
            for (int k = 0; k < kBins; ++k)
            {
                s.magnitudes[k] = 0.01f * unit(rng);
                s.phases[k] = static_cast<float>(std::numbers::pi) * (2.0f * unit(rng) - 1.0f);
            }
            c.spoil(s);
            const int n = 1 + static_cast<int>(rng() % 256);
            out.SetCount(n);
            std::fill(out.data.begin() + 1, out.data.end(), 123.0f);
            RenderHarmonicFrame(resynth, out.Buffer(), *s.frame);
            for (int i = 0; i < n; ++i)
                ASSERT_TRUE(std::isfinite(out.Left()[i]) && std::fabs(out.Left()[i]) < 100.0f) << i;
            if (n < kBlock)
            {
                ASSERT_EQ(out.Left()[n], 123.0f) << "written past the block";
                ASSERT_EQ(out.Right()[n], 123.0f) << "written past the block";
            }
        }
        for (int k = 0; k < kBins; ++k)
        {
            ASSERT_LE(std::fabs(resynth.PreviousPhases()[k]), std::numbers::pi + 1e-5) << k;
            ASSERT_LE(std::fabs(resynth.OscillatorPhases()[k]), std::numbers::pi + 1e-5) << k;
            ASSERT_LE(std::fabs(resynth.SubOctavePhases()[k]), std::numbers::pi + 1e-5) << k;
        }
    }

    // Counts outside 1..256, and magnitudes without frequencies or phases.
    SyntheticSpectrum s;
    s.SetPartial(13, 1000.0, 0.5f, 0, kBlock);
    ResynthProcessor resynth(nullptr);
    harmonic_test::BlockBuffer out;
    std::fill(out.data.begin() + 1, out.data.end(), 9.0f);
    out.SetCount(300);
    RenderHarmonicFrame(resynth, out.Buffer(), *s.frame);
    EXPECT_NE(out.Left()[255], 9.0f);
    EXPECT_EQ(out.data[513], 9.0f) << "nothing past the second channel";
    out.SetCount(-4);
    out.Left()[0] = 9.0f;
    RenderHarmonicFrame(resynth, out.Buffer(), *s.frame);
    EXPECT_EQ(out.Left()[0], 9.0f);
    s.frame->analysis.spectrumPhases = nullptr;
    out.SetCount(16);
    RenderHarmonicFrame(resynth, out.Buffer(), *s.frame);
    EXPECT_EQ(out.Left()[0], 0.0f);
    EXPECT_EQ(out.Right()[15], 0.0f);
}

TEST(RenderHarmonicFrame, AllocatesNothing)
{
    SyntheticSpectrum s;
    for (int k = 1; k < kBins; ++k)
        s.SetPartial(k, k * 78.125, 0.01f, 0, kBlock);
    rc::PartialLimit(s.frame->analysis) = 8;
    ResynthProcessor resynth(nullptr);
    harmonic_test::BlockBuffer out;
    out.SetCount(kBlock);
    testsupport::AllocationCounter counter;
    for (float ratio : { 1.0f, 0.5f, 1.3f })
    {
        rc::PitchRatio(s.frame->analysis) = ratio;
        RenderHarmonicFrame(resynth, out.Buffer(), *s.frame);
    }
    EXPECT_EQ(counter.Stop(), 0u);
}

TEST(AnalysisParameters, TheAnalyserAndTheResynthesiserPresentTheSameEight)
{
    DFTAnalyzer analyser(nullptr);
    ResynthProcessor resynth(nullptr);
    EXPECT_EQ(analyser.GetName(), "DFTAnalyzer");
    EXPECT_EQ(resynth.GetName(), "Resynth");
    for (VSTHostProcessor* p : { static_cast<VSTHostProcessor*>(&analyser), static_cast<VSTHostProcessor*>(&resynth) })
    {
        SCOPED_TRACE(p->GetName());
        EXPECT_EQ(p->GetNumParameters(), 8);
        EXPECT_EQ(p->GetParameterName(0), "Transient");
        EXPECT_EQ(p->GetParameterName(5), "PitchShift");
        EXPECT_EQ(p->GetParameterName(7), "Vibrato Freq");
        EXPECT_EQ(p->GetParameterName(8), "?");
        p->SetParameter(5, 0.7);
        EXPECT_EQ(p->GetParameter(5), 0.0);
        p->SetParameter(2, 0.555);
        EXPECT_EQ(p->GetParameterText(2), "56");
        p->SetParameter(2, -0.25);
        EXPECT_EQ(p->GetParameterText(2), "-25");
        p->SetParameter(9, 0.3);
        EXPECT_EQ(p->GetParameter(9), 0.0);

        std::vector<int> layout;
        p->GetParameterLayout(3, layout);
        EXPECT_EQ(layout, (std::vector<int> { 0, 1, 2, -2, 3, 4, 5, -2, 6, 7 }));
        layout.clear();
        p->GetParameterLayout(0, layout);
        EXPECT_TRUE(layout.empty());
    }
    EXPECT_FLOAT_EQ(static_cast<float>(analyser.GetParameter(7)), 0.1f);
    EXPECT_EQ(resynth.GetParameter(7), 0.0);
}
