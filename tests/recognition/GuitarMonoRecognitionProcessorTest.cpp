/*
 * Drives GuitarMonoRecognitionProcessor with synthetic guitar audio from synth::Render and checks
 * what it reports. Audio goes in as fixed-size blocks through RunHops, which calls Process and
 * acts only when Process returns 1. Results are then read from three places: the
 * RecognitionResult, the shared CadenzFrame's voices, and the processor's getters such as
 * GetAnalysis and GetLastSelection. Each test builds its own processor and a freshly reset frame,
 * so no state carries over between tests. The allocation test warms the processor up before it
 * starts counting, so set-up allocations are not counted against a hop.
 */
#include "recognition/GuitarMonoRecognitionProcessor.h"

#include "SyntheticGuitar.h"
#include "engine/frame/CadenzFrame.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace
{
// Every test gets its own heap frame, and Reset runs before the first Process call so the voice
// list starts empty.
std::unique_ptr<CadenzFrame> NewFrame()
{
    auto f = std::make_unique<CadenzFrame>();
    f->Reset();
    return f;
}

// Runs `audio` through in blocks of `block` samples from `from` to `until`
// (sample indices); calls onHop(sampleIndexAfterBlock, result) after every
// block that completed a hop.
template <typename OnHop>
void RunHops(GuitarMonoRecognitionProcessor& r, CadenzFrame& frame, const std::vector<float>& audio, std::size_t from,
         std::size_t until, OnHop&& onHop, int block = 256)
{
    const auto b = static_cast<std::size_t>(block);
    // Only whole blocks are fed, and a short tail is dropped. With 1000 samples and block 256,
    // blocks start at 0, 256 and 512, and the last 232 samples are never processed.
    for (std::size_t i = from; i + b <= until && i + b <= audio.size(); i += b)
    {
        RecognitionResult result {};
        // A return of 1 means this block completed a hop, and only then is the result filled in.
        // onHop receives the index just past the block, e.g. 512 for the block starting at 256.
        if (r.Process(audio.data() + i, block, 0, &frame, &result) == 1)
            onHop(i + b, result);
    }
}

void RunAll(GuitarMonoRecognitionProcessor& r, CadenzFrame& frame, const std::vector<float>& audio)
{
    // The per-hop results are discarded, so callers check only the final state of the frame and
    // the processor.
    RunHops(r, frame, audio, 0, audio.size(), [](std::size_t, const RecognitionResult&) {});
}

// The notes of the voices the tracker started, in order: a voice of age 1
// after a hop is one it created in that hop.
std::vector<int> StartedNotes(GuitarMonoRecognitionProcessor& r, const std::vector<float>& audio)
{
    auto frame = NewFrame();
    std::vector<int> started;
    RunHops(r, *frame, audio, 0, audio.size(), [&](std::size_t, const RecognitionResult&) {
        // This scans every active voice after each hop. A voice that survives further hops has an
        // age above 1 by then, so each start is recorded once.
        for (int v = 0; v < frame->voiceCount; ++v)
            if (frame->voices[v].age == 1)
                started.push_back(frame->voices[v].note);
    });
    return started;
}

// Each case pairs a rate with its family base rate. Near rates snap to a family: 88000 takes the
// 44100 sizes and 47800 the 48000 ones. Within a family the FFT length and the hop (256·N) scale
// with N. In the 48 kHz family, trunc(2 × 1253.877…) = 2507 and trunc(4 × 1253.877…) = 5015.
TEST(GuitarMonoRecognitionProcessor, AnalysisSizesFollowTheRateFamily)
{
    struct Case
    {
        int rate, baseRate, window, fft, hop;
    };
    // The 48 kHz family's windows last as long as 1152·N samples at 44.1 kHz:
    // trunc(N x 1253.8775510204082).
    const Case cases[] = {
        { 44100, 44100, 1152, 8192, 256 },   { 88200, 44100, 2304, 16384, 512 },
        { 176400, 44100, 4608, 32768, 1024 }, { 48000, 48000, 1253, 8192, 256 },
        { 96000, 48000, 2507, 16384, 512 },  { 192000, 48000, 5015, 32768, 1024 },
        { 88000, 44100, 2304, 16384, 512 },  { 47800, 48000, 1253, 8192, 256 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.rate);
        GuitarMonoRecognitionProcessor r(c.rate);
        EXPECT_EQ(r.GetBaseRate(), c.baseRate);
        ASSERT_NE(r.GetSpectrumProcessor(), nullptr);
        EXPECT_EQ(r.GetSpectrumProcessor()->stft->GetWindowLength(), c.window);
        EXPECT_EQ(r.GetSpectrumProcessor()->stft->GetWindowType(), 8);
        EXPECT_EQ(r.GetSpectrumProcessor()->fftLength, c.fft);
        EXPECT_EQ(r.GetSpectrumProcessor()->hopLength, c.hop);

        // SetPolyphony re-runs the set-up: a fresh front end of the same shape.
        const GuitarSpectrumProcessor* before = r.GetSpectrumProcessor();
        // SetPolyphony must rebuild the front end, so the pointer changes. The window length for
        // the same rate stays the same.
        r.SetPolyphony(3);
        EXPECT_EQ(r.GetPolyphony(), 3);
        ASSERT_NE(r.GetSpectrumProcessor(), nullptr);
        EXPECT_NE(r.GetSpectrumProcessor(), before);
        EXPECT_EQ(r.GetSpectrumProcessor()->stft->GetWindowLength(), c.window);
    }

    // Rates outside both families, including zero and negative ones, leave no front end. Twenty
    // 256-sample blocks (5120 samples) would cover many hops at a supported rate, yet every
    // Process call returns 0.
    for (int rate : { 44301, 50000, 32000, 0, -44100 })
    {
        SCOPED_TRACE(rate);
        GuitarMonoRecognitionProcessor r(rate);
        EXPECT_EQ(r.GetSpectrumProcessor(), nullptr);
        auto frame = NewFrame();
        const std::vector<float> block(256, 0.5f);
        for (int i = 0; i < 20; ++i)
            EXPECT_EQ(r.Process(block.data(), 256, 0, frame.get(), nullptr), 0);
    }

    // A later unsupported rate keeps the front end it has.
    GuitarMonoRecognitionProcessor r(44100);
    const GuitarSpectrumProcessor* kept = r.GetSpectrumProcessor();
    // A later switch to an unsupported rate must leave the existing front end in place rather than
    // drop it.
    r.SetSampleRate(50000);
    EXPECT_EQ(r.GetSpectrumProcessor(), kept);
}

TEST(GuitarMonoRecognitionProcessor, InterfaceValuesAndOpenStrings)
{
    GuitarMonoRecognitionProcessor r(44100);
    // These are the defaults before any call: a gate of 0.15, an analysis gain of 0.33, and all
    // meters and peak levels at zero.
    EXPECT_EQ(r.GetNoiseGate(), 0.15f);
    r.SetNoiseGate(0.4f);
    EXPECT_EQ(r.GetNoiseGate(), 0.4f);
    EXPECT_EQ(r.GetGateMeter(), 0.0f);
    EXPECT_EQ(r.GetPeakLevel(), 0.0f);
    EXPECT_EQ(r.GetPeakLevelAt(0), 0.0f);
    EXPECT_EQ(r.GetPeakLevelAt(127), 0.0f);
    EXPECT_EQ(r.GetAnalysisGain(), 0.33f);

    // Note weights: 0.7 up to note 40, then rising to 1.0 at note 87 and capped.
    EXPECT_EQ(r.GetNoteWeight(0), 0.7f);
    EXPECT_EQ(r.GetNoteWeight(40), 0.7f);
    // The slope is 0.3 over the 47 notes from 40 to 87, about 0.006383 per note, so note 60 gets
    // 0.7 + 20 × 0.006383 ≈ 0.8277.
    EXPECT_NEAR(r.GetNoteWeight(60), 0.7 + 20 * 0.006382979, 1e-6);
    EXPECT_NEAR(r.GetNoteWeight(87), 1.0, 1e-6);
    EXPECT_EQ(r.GetNoteWeight(127), 1.0f);
    r.SetNoteWeight(60, 0.25f);
    r.SetNoteWeight(128, 5.0f); // outside the table: ignored
    r.SetNoteWeight(-1, 5.0f);
    EXPECT_EQ(r.GetNoteWeight(60), 0.25f);

    std::vector<int> notes { 1, 2, 3, 4, 5, 6, 7, 8 };
    // The vector is overwritten with exactly six notes even though it held eight. Only the lowest
    // string follows the first argument, and the other five stay 45, 50, 55, 59 and 64.
    r.GetOpenStringNotes(40, notes);
    EXPECT_EQ(notes, (std::vector<int> { 40, 45, 50, 55, 59, 64 }));
    r.GetOpenStringNotes(38, notes);
    EXPECT_EQ(notes, (std::vector<int> { 38, 45, 50, 55, 59, 64 }));
}

// With 100-sample blocks, the hop fires on the block that brings the pending count to at least
// 256, which is the third block. elapsedMs then covers all 300 samples of those three blocks, not
// 256: 300 / 44.1 ≈ 6.80 ms.
TEST(GuitarMonoRecognitionProcessor, HopCadenceAndIdleBlocks)
{
    // Blocks of 100 samples: a hop every third block, 300 samples apart.
    GuitarMonoRecognitionProcessor r(44100);
    auto frame = NewFrame();
    const auto audio = synth::Render({ { 57.0, 0.05, 1.0 } }, 1.0, 44100.0);
    RecognitionResult result {};
    for (int block = 0; block < 300; ++block)
    {
        // The -1 sentinel shows whether Process wrote to the result at all. A real level is never
        // negative.
        result.inputLevel = -1.0f;
        const int hops = r.GetHopCount();
        const int voices = frame->voiceCount;
        const int analysed = r.Process(audio.data() + block * 100, 100, 0, frame.get(), &result);
        EXPECT_EQ(analysed, block % 3 == 2 ? 1 : 0) << "block " << block;
        if (analysed == 0)
        {
            EXPECT_EQ(result.inputLevel, -1.0f) << "a block without a hop leaves the result alone";
            EXPECT_EQ(r.GetHopCount(), hops);
            EXPECT_EQ(frame->voiceCount, voices);
        }
        else
        {
            EXPECT_EQ(r.GetHopCount(), hops + 1);
            EXPECT_NEAR(result.elapsedMs, 300 / 44.1, 1e-4);
            EXPECT_GE(result.inputLevel, 0.0f);
        }
    }
    // After 30000 samples of the single sustained tone, exactly one voice remains.
    EXPECT_EQ(frame->voiceCount, 1);
}

TEST(GuitarMonoRecognitionProcessor, ToneBecomesOneVoiceWithTheRightNote)
{
    struct Case
    {
        int rate, note, string;
    };
    // In every case the expected string is the highest one whose open note (40, 45, 50, 55, 59,
    // 64) is at or below the note. For example, 57 is on string 3 (open 55) and 71 is on string 5
    // (open 64).
    for (const Case c : { Case { 44100, 45, 1 }, Case { 44100, 52, 2 }, Case { 44100, 64, 5 },
                          Case { 48000, 57, 3 }, Case { 48000, 71, 5 }, Case { 96000, 50, 2 } })
    {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, note " << c.note);
        GuitarMonoRecognitionProcessor r(c.rate);
        auto frame = NewFrame();
        const auto audio = synth::Render({ { static_cast<double>(c.note), 0.2, 1.0 } }, 0.8, c.rate);
        RunAll(r, *frame, audio);
        ASSERT_EQ(frame->voiceCount, 1);
        const FrameVoice& v = frame->voices[0];
        EXPECT_EQ(v.note, c.note);
        EXPECT_EQ(v.string, c.string);
        EXPECT_NEAR(v.CurrentPitch(), c.note, 0.1);
        EXPECT_GT(v.CurrentLevel(), 1.0f);
        EXPECT_GT(r.GetGateMeter(), 0.0f);
        // The final mask must hold the played note's bit and nothing else, so no octave or
        // harmonic neighbours may appear.
        EXPECT_EQ(r.GetLastFinalMask(), NoteBit(c.note));

        // The candidate search sharpens with exponent 18: beside the
        // fundamental's peak bin the spectrum falls with the 18th power of
        // its height relative to the peak.
        const SpectrumAnalysis& a = r.GetAnalysis();
        // harmonicBin[note][0] is the fundamental's bin, peakOfBin maps it to its peak, and
        // peakBin gives that peak's centre bin. Requiring the centre to be above 1 keeps peak - 1
        // clear of bin 0.
        const int peak = a.peakBin[a.peakOfBin[a.harmonicBin[c.note][0]]];
        ASSERT_GT(peak, 1);
        for (int b : { peak - 1, peak + 1 })
        {
            ASSERT_EQ(a.peakOfBin[b], a.peakOfBin[peak]);
            const double relative = static_cast<double>(a.magnitude[b]) / a.magnitude[peak];
            // Both neighbours belong to the same peak, so each should equal its magnitude times
            // (magnitude / peak magnitude)^18. A neighbour at half the peak's height drops to
            // 0.5^18 ≈ 3.8e-6 of its magnitude. The tolerance is 0.1 % of the magnitude.
            EXPECT_NEAR(a.refinedSpectrum[b], a.magnitude[b] * std::pow(relative, 18.0), 1e-3 * a.magnitude[b]);
        }
    }
}

TEST(GuitarMonoRecognitionProcessor, MelodyIsTrackedNoteForNote)
{
    const std::vector<int> melody { 52, 55, 57, 60, 64, 59, 50 };
    std::vector<synth::Pluck> plucks;
    // The plucks start 0.45 s apart from 0.1 s onward and last 0.35 s each. The render runs 0.2 s
    // past the last start slot, 3.45 s in all.
    for (std::size_t i = 0; i < melody.size(); ++i)
        plucks.push_back({ static_cast<double>(melody[i]), 0.1 + 0.45 * static_cast<double>(i), 0.35 });
    const double seconds = 0.1 + 0.45 * static_cast<double>(melody.size()) + 0.2;

    for (int rate : { 44100, 48000 })
    {
        SCOPED_TRACE(rate);
        GuitarMonoRecognitionProcessor r(rate);
        const auto audio = synth::Render(plucks, seconds, rate);
        // Exact equality means every note starts exactly once, in order, with no missed notes,
        // extra notes or restarts.
        EXPECT_EQ(StartedNotes(r, audio), melody);
    }
}

TEST(GuitarMonoRecognitionProcessor, GateAndAnalysisGainDecideWhetherANoteIsHeard)
{
    // The three cases isolate the two controls. A gate of 100 blocks the tone, and a gain of 0
    // silences the level, so either one alone must keep the voice count at zero.
    const auto audio = synth::Render({ { 55.0, 0.1, 0.6 } }, 0.7, 44100.0);
    struct Case
    {
        float gate, gain;
        int voices;
    };
    for (const Case c : { Case { 0.15f, 0.33f, 1 }, Case { 100.0f, 0.33f, 0 }, Case { 0.15f, 0.0f, 0 } })
    {
        SCOPED_TRACE(testing::Message() << "gate " << c.gate << ", gain " << c.gain);
        GuitarMonoRecognitionProcessor r(44100);
        r.SetNoiseGate(c.gate);
        r.SetAnalysisGain(c.gain);
        auto frame = NewFrame();
        // most is the largest voice count seen after any hop. A single hop with a voice is enough
        // to fail the silenced cases.
        int most = 0;
        RunHops(r, *frame, audio, 0, audio.size(), [&](std::size_t end, const RecognitionResult& result) {
            most = std::max(most, frame->voiceCount);
            // The window level is that of the last 1152 samples scaled by twice the gain.
            if (end < 1152)
                return;
            // Hops ending before 1152 samples are skipped because the window is not yet full. The
            // first checked hop ends at 1280, and its RMS covers samples 128 to 1279. With gain
            // 0.33 and an RMS of 0.1, the expected level is 0.066.
            double sum = 0.0;
            for (std::size_t i = end - 1152; i < end; ++i)
                sum += static_cast<double>(audio[i]) * audio[i];
            EXPECT_NEAR(result.inputLevel, 2.0 * c.gain * std::sqrt(sum / 1152.0), 1e-5);
        });
        EXPECT_EQ(most, c.voices);
    }
}

// Whenever the chain's choice leaves nothing for the final mask while the
// hop's most consistent note belongs to the previous final mask, that mask
// goes on, and its voice continues rather than being struck again.
TEST(GuitarMonoRecognitionProcessor, KeepsThePreviousNoteWhileItsEvidenceHolds)
{
    // Plucks that end with a short release: the fading note drops out of the
    // hypothesis chain while its harmonics still fill the analysis window.
    std::vector<synth::Pluck> plucks;
    // Plucks start every 0.5 s and last 0.3 s, leaving 0.2 s gaps. Each fading note must be either
    // kept or released before the next pluck begins.
    const int notes[] = { 45, 52, 59, 64, 48, 55 };
    for (int i = 0; i < 6; ++i)
        plucks.push_back({ static_cast<double>(notes[i]), 0.1 + 0.5 * i, 0.3 });
    const auto audio = synth::Render(plucks, 3.2, 44100.0);

    GuitarMonoRecognitionProcessor r(44100);
    auto frame = NewFrame();
    int kept = 0;
    int releasedForGood = 0;
    NoteMask previousFinal = 0;
    int previousAge = 0;
    RunHops(r, *frame, audio, 0, audio.size(), [&](std::size_t, const RecognitionResult& result) {
        // firstNote is the hop's most consistent note, which is compared against the final mask of
        // the previous hop.
        const int first = r.GetAnalysis().firstNote;
        if (r.GetLastSelection() == 0)
        {
            // When the chain chose nothing, exactly one of two things must happen. Either the
            // previous mask carries on unchanged and its voice ages by one hop, or everything is
            // cleared.
            if (MaskHasNote(previousFinal, first))
            {
                ++kept;
                EXPECT_EQ(result.finalMask, previousFinal);
                ASSERT_EQ(frame->voiceCount, 1);
                EXPECT_EQ(frame->voices[0].age, previousAge + 1) << "the kept voice continues";
            }
            else
            {
                releasedForGood += previousFinal != 0 ? 1 : 0;
                EXPECT_EQ(result.finalMask, 0u);
                EXPECT_EQ(frame->voiceCount, 0);
            }
        }
        previousFinal = result.finalMask;
        // The age is remembered only when a single voice exists. The continuation check expects
        // exactly one voice.
        previousAge = frame->voiceCount == 1 ? frame->voices[0].age : 0;
    });
    // Both counters must be nonzero, so both branches of the rule are exercised at least once by
    // this audio.
    EXPECT_GT(kept, 0) << "the rule never came into play";
    EXPECT_GT(releasedForGood, 0);
}

TEST(GuitarMonoRecognitionProcessor, SilenceAndBadInputGiveNoVoicesAndNoNaN)
{
    GuitarMonoRecognitionProcessor r(48000);
    auto frame = NewFrame();
    std::vector<float> block(256, 0.0f);
    // At 48 kHz every 256-sample block completes a hop, so each Process call must return 1. Hops
    // 20 to 24 receive NaN and ±infinity, and hop 25 returns to zeros.
    for (int hop = 0; hop < 60; ++hop)
    {
        if (hop == 20) // NaN and infinities enter as silence
            for (std::size_t i = 0; i < block.size(); ++i)
                block[i] = (i % 3 == 0) ? std::numeric_limits<float>::quiet_NaN()
                                        : (i % 3 == 1 ? INFINITY : -INFINITY);
        if (hop == 25)
            std::fill(block.begin(), block.end(), 0.0f);
        RecognitionResult result {};
        ASSERT_EQ(r.Process(block.data(), 256, 0, frame.get(), &result), 1);
        EXPECT_EQ(frame->voiceCount, 0) << "hop " << hop;
        EXPECT_EQ(result.finalMask, 0u);
        // The level and gate meter stay at exactly zero even during the non-finite hops, so such
        // samples must count as silence rather than as a loud signal.
        EXPECT_EQ(result.inputLevel, 0.0f);
        EXPECT_EQ(r.GetGateMeter(), 0.0f);
    }
    // This walks the whole records array, not just the first count entries, so unused records must
    // also hold finite scores.
    for (const auto& record : r.GetNewestHypotheses().records)
        EXPECT_TRUE(std::isfinite(record.score));

    // Blocks the recogniser cannot take are refused whole.
    const int hops = r.GetHopCount();
    // The buffer has 300 samples so the 257-sample call reads within bounds. A refused call must
    // not advance the hop count.
    std::vector<float> big(300, 0.0f);
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_EQ(r.Process(big.data(), 257, 0, frame.get(), nullptr), 0);
        EXPECT_EQ(r.Process(big.data(), -1, 0, frame.get(), nullptr), 0);
        EXPECT_EQ(r.Process(nullptr, 256, 0, frame.get(), nullptr), 0);
    }
    EXPECT_EQ(r.GetHopCount(), hops);
}

TEST(GuitarMonoRecognitionProcessor, LoudClippedInputStaysFinite)
{
    GuitarMonoRecognitionProcessor r(44100);
    auto frame = NewFrame();
    // The render is clamped to ±1, giving hard clipping with strong partials. Every hop's level,
    // gate meter and voice pitch must stay finite.
    auto audio = synth::Render({ { 45.0, 0.1, 0.5, 4.0 }, { 50.0, 0.7, 0.5, 4.0 } }, 1.3, 44100.0);
    for (auto& s : audio)
        s = std::clamp(s, -1.0f, 1.0f);
    RunHops(r, *frame, audio, 0, audio.size(), [&](std::size_t, const RecognitionResult& result) {
        EXPECT_TRUE(std::isfinite(result.inputLevel));
        EXPECT_TRUE(std::isfinite(r.GetGateMeter()));
        for (int v = 0; v < frame->voiceCount; ++v)
            EXPECT_TRUE(std::isfinite(frame->voices[v].CurrentPitch()));
    });
    // Unlike the silence test, only the first count records are checked here.
    for (int i = 0; i < r.GetNewestHypotheses().count; ++i)
        EXPECT_TRUE(std::isfinite(r.GetNewestHypotheses().records[i].score));
}

TEST(GuitarMonoRecognitionProcessor, AHopAllocatesNothing)
{
    GuitarMonoRecognitionProcessor r(44100);
    auto frame = NewFrame();
    const auto audio = synth::Render({ { 50.0, 0.1, 0.3 }, { 57.0, 0.45, 0.3 } }, 0.8, 44100.0);
    // The warm-up feeds 17 blocks (up to sample 4352) because the next block would pass 4410.
    RunHops(r, *frame, audio, 0, 44100 / 10, [](std::size_t, const RecognitionResult&) {}); // warm up

    testsupport::AllocationCounter counter;
    // 4410 / 256 * 256 = 4352, so the counted run resumes exactly where the warm-up stopped, with
    // no gap or repeated block. The callback is empty, so any allocation counted belongs to the
    // processor.
    RunHops(r, *frame, audio, 44100 / 10 / 256 * 256, audio.size(), [](std::size_t, const RecognitionResult&) {});
    EXPECT_EQ(counter.Stop(), 0u);
}
} // namespace
