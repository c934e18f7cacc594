/*
 * Checks GuitarRecognitionProcessor7, built with standard tuning, against synthetic and degenerate
 * input. The tests cover analysis sizes per rate family, hop cadence across block sizes, refusal
 * of bad blocks, finiteness under NaN and clipping, note and string detection, how fast a chord's
 * mask may grow, and allocation-free hops. Feed drives the processor in 256-sample blocks between
 * two times. Its start is rounded down to a block boundary, so successive Feed calls join without
 * gaps.
 */
#include "recognition/GuitarRecognitionProcessor7.h"

#include "SyntheticGuitar.h"
#include "engine/frame/CadenzFrame.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <memory>

namespace
{
std::unique_ptr<CadenzFrame> NewFrame()
{
    auto f = std::make_unique<CadenzFrame>();
    f->Reset();
    return f;
}

TEST(GuitarRecognitionProcessor7, RateFamiliesAndTheirAnalysisSizes)
{
    struct Case
    {
        int rate, baseRate, window, fft, hop;
    };
    // In the 44.1 kHz family the window is 2048·N. The 48 kHz windows follow
    // trunc(2048·N·48000/44100): 2229.1 → 2229, 4458.2 → 4458, 8916.3 → 8916. Both 44300 and 47800
    // snap to their nearby family.
    const Case cases[] = {
        { 44100, 44100, 2048, 8192, 256 },   { 88200, 44100, 4096, 16384, 512 },
        { 176400, 44100, 8192, 32768, 1024 }, { 48000, 48000, 2229, 8192, 256 },
        { 96000, 48000, 4458, 16384, 512 },  { 192000, 48000, 8916, 32768, 1024 },
        { 88000, 44100, 4096, 16384, 512 },  { 44300, 44100, 2048, 8192, 256 },
        { 47800, 48000, 2229, 8192, 256 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.rate);
        // Standard tuning is passed explicitly, and the string numbers expected in later tests
        // rely on it.
        GuitarRecognitionProcessor7 r(StringTuning::Standard(), c.rate);
        EXPECT_EQ(r.GetBaseRate(), c.baseRate);
        ASSERT_NE(r.GetSpectrumProcessor(), nullptr);
        EXPECT_EQ(r.GetSpectrumProcessor()->stft->GetWindowLength(), c.window);
        EXPECT_EQ(r.GetSpectrumProcessor()->fftLength, c.fft);
        EXPECT_EQ(r.GetSpectrumProcessor()->hopLength, c.hop);
    }

    // Rates outside the families never analyse.
    for (int rate : { 44301, 50000, 32000, 22050, 0, -44100 })
    {
        // 22050 is rejected even though it is half of a family rate; only the listed multiples are
        // accepted. No front end means no hop ever completes and the gate meter stays at zero.
        SCOPED_TRACE(rate);
        GuitarRecognitionProcessor7 r(StringTuning::Standard(), rate);
        EXPECT_EQ(r.GetSpectrumProcessor(), nullptr);
        auto frame = NewFrame();
        const std::vector<float> block(256, 0.5f);
        for (int i = 0; i < 20; ++i)
            EXPECT_EQ(r.Process(block.data(), 256, 0, frame.get(), nullptr), 0);
        EXPECT_EQ(r.GetGateMeter(), 0.0f);
    }
}

TEST(GuitarRecognitionProcessor7, HopCadenceFollowsTheBlockSize)
{
    struct Case
    {
        int block, blocksPerHop;
        double elapsedMs;
    };
    // A hop completes on the block that brings at least 256 samples. elapsedMs spans every sample
    // of those blocks: 4 × 64 and 2 × 128 both give 256 samples, but 3 × 100 gives 300.
    for (const Case c : { Case { 128, 2, 256 / 44.1 }, Case { 100, 3, 300 / 44.1 }, Case { 256, 1, 256 / 44.1 },
                          Case { 64, 4, 256 / 44.1 } })
    {
        SCOPED_TRACE(c.block);
        GuitarRecognitionProcessor7 r(StringTuning::Standard(), 44100);
        auto frame = NewFrame();
        const std::vector<float> block(static_cast<std::size_t>(c.block), 0.0f);
        RecognitionResult result {};
        result.inputLevel = -1.0f;
        for (int hop = 0; hop < 3; ++hop)
        {
            // All blocks before the completing one must return 0 and leave the result untouched,
            // which the -1 sentinel shows.
            for (int i = 1; i < c.blocksPerHop; ++i)
            {
                EXPECT_EQ(r.Process(block.data(), c.block, 0, frame.get(), &result), 0);
                EXPECT_EQ(result.inputLevel, -1.0f) << "a block without a hop leaves the result alone";
            }
            EXPECT_EQ(r.Process(block.data(), c.block, 0, frame.get(), &result), 1);
            // The sentinel is reset after each hop so the next hop's quiet blocks are checked
            // afresh.
            EXPECT_NEAR(result.elapsedMs, c.elapsedMs, 1e-4);
            result.inputLevel = -1.0f;
        }
    }
}

TEST(GuitarRecognitionProcessor7, SilenceAndBadInputGiveNoVoicesAndNoNaN)
{
    GuitarRecognitionProcessor7 r(StringTuning::Standard(), 44100);
    auto frame = NewFrame();
    std::vector<float> block(256, 0.0f);
    RecognitionResult result {};
    for (int hop = 0; hop < 40; ++hop)
    {
        // Here the garbage lasts a single hop (hop 20), and zeros return at hop 21. The mask
        // score, spectral change and gate meter must never become NaN.
        if (hop == 20) // a burst of garbage: NaN, infinities
            for (std::size_t i = 0; i < block.size(); ++i)
                block[i] = (i % 3 == 0) ? std::numeric_limits<float>::quiet_NaN()
                                        : (i % 3 == 1 ? INFINITY : -INFINITY);
        if (hop == 21)
            std::fill(block.begin(), block.end(), 0.0f);
        ASSERT_EQ(r.Process(block.data(), 256, 0, frame.get(), &result), 1);
        EXPECT_EQ(frame->voiceCount, 0) << "hop " << hop;
        EXPECT_EQ(result.finalMask, 0u);
        EXPECT_FALSE(std::isnan(result.maskScore));
        EXPECT_FALSE(std::isnan(result.spectralChange));
        EXPECT_FALSE(std::isnan(r.GetGateMeter()));
    }
    EXPECT_EQ(r.GetGateMeter(), 0.0f);

    // Blocks the recogniser cannot take are refused whole.
    EXPECT_EQ(r.Process(block.data(), 257, 0, frame.get(), &result), 0);
    // Blocks over 256 samples, negative counts and null data are all refused with 0.
    EXPECT_EQ(r.Process(block.data(), -1, 0, frame.get(), &result), 0);
    EXPECT_EQ(r.Process(nullptr, 256, 0, frame.get(), &result), 0);
}

TEST(GuitarRecognitionProcessor7, ClippedFullScaleInputStaysFinite)
{
    GuitarRecognitionProcessor7 r(StringTuning::Standard(), 48000);
    auto frame = NewFrame();
    // The return value is ignored, so the checks run after every block, including those that
    // complete no hop.
    auto audio = synth::Render({ { 45.0, 0.1, 1.0, 4.0 } }, 1.2, 48000.0);
    for (auto& s : audio)
        s = std::clamp(s, -1.0f, 1.0f);
    RecognitionResult result {};
    for (std::size_t i = 0; i + 256 <= audio.size(); i += 256)
    {
        r.Process(audio.data() + i, 256, 0, frame.get(), &result);
        EXPECT_FALSE(std::isnan(result.maskScore));
        for (int v = 0; v < frame->voiceCount; ++v)
            EXPECT_TRUE(std::isfinite(frame->voices[v].CurrentPitch()));
    }
}

// Runs the audio through in 256-sample blocks; returns the frame after the
// block that ends at `untilSeconds`.
void Feed(GuitarRecognitionProcessor7& r, CadenzFrame& frame, const std::vector<float>& audio, double rate,
         double fromSeconds, double untilSeconds)
{
    // Rounding the start down to a block boundary lets one Feed continue another. 0.15 s is 6615
    // samples, so a Feed ending there stops after the block at 6144, and the next one resumes at
    // 6615 / 256 × 256 = 6400.
    const auto from = static_cast<std::size_t>(fromSeconds * rate) / 256 * 256;
    const auto until = static_cast<std::size_t>(untilSeconds * rate);
    // The end time is not rounded, so the last block fed is the final whole block that ends at or
    // before untilSeconds.
    for (std::size_t i = from; i + 256 <= until && i + 256 <= audio.size(); i += 256)
        r.Process(audio.data() + i, 256, 0, &frame, nullptr);
}

TEST(GuitarRecognitionProcessor7, HarmonicToneBecomesOneVoiceWithTheRightNoteAndString)
{
    struct Case
    {
        int note, string;
    };
    // Each expected string is the highest one whose open note in standard tuning (40, 45, 50, 55,
    // 59, 64) is at or below the note. For example, 52 is on string 2 (open 50).
    for (const Case c : { Case { 45, 1 }, Case { 52, 2 }, Case { 57, 3 }, Case { 64, 5 }, Case { 71, 5 } })
    {
        SCOPED_TRACE(c.note);
        GuitarRecognitionProcessor7 r(StringTuning::Standard(), 44100);
        auto frame = NewFrame();
        const auto audio = synth::Render({ { static_cast<double>(c.note), 0.3, 1.2 } }, 1.2, 44100.0);
        // Analysis stops at 0.9 s, while the tone is still sounding, so the voice is checked
        // mid-note.
        Feed(r, *frame, audio, 44100.0, 0.0, 0.9);
        ASSERT_EQ(frame->voiceCount, 1);
        const FrameVoice& v = frame->voices[0];
        EXPECT_EQ(v.note, c.note);
        EXPECT_EQ(v.string, c.string);
        EXPECT_NEAR(v.CurrentPitch(), c.note, 0.1);
        EXPECT_GT(v.CurrentLevel(), 1.0f);
    }
}

TEST(GuitarRecognitionProcessor7, ChordGrowsByAtMostOneNotePerHop)
{
    GuitarRecognitionProcessor7 r(StringTuning::Standard(), 44100);
    auto frame = NewFrame();
    // Three notes are struck together at 0.3 s. The recogniser is still expected to add them to
    // its final mask one hop at a time.
    const auto audio = synth::Render({ { 48.0, 0.3, 1.2 }, { 52.0, 0.3, 1.2 }, { 55.0, 0.3, 1.2 } }, 1.2, 44100.0);
    int previous = 0;
    int most = 0;
    RecognitionResult result {};
    for (std::size_t i = 0; i + 256 <= audio.size(); i += 256)
    {
        if (r.Process(audio.data() + i, 256, 0, frame.get(), &result) == 0)
            continue;
        const int now = std::popcount(result.finalMask);
        // previous starts at 0, so even the first reported hop may hold at most one note.
        EXPECT_LE(now - previous, 1) << "at " << i / 44100.0 << " s";
        previous = now;
        most = std::max(most, now);
    }
    // Growing one note per hop must still reach at least two notes before the audio ends.
    EXPECT_GE(most, 2);
}

TEST(GuitarRecognitionProcessor7, AHopAllocatesNothing)
{
    GuitarRecognitionProcessor7 r(StringTuning::Standard(), 44100);
    auto frame = NewFrame();
    const auto audio = synth::Render({ { 50.0, 0.1, 0.5 }, { 57.0, 0.2, 0.4 } }, 0.6, 44100.0);
    // The warm-up ends at 0.15 s, after the first pluck's onset at 0.1 s, so the first note
    // already exists when counting begins.
    Feed(r, *frame, audio, 44100.0, 0.0, 0.15); // warm up: the first notes start here

    testsupport::AllocationCounter counter;
    // This Feed resumes at sample 6400, where the warm-up stopped. It covers the second note's
    // onset, so starting a voice must not allocate either.
    Feed(r, *frame, audio, 44100.0, 0.15, 0.6);
    EXPECT_EQ(counter.Stop(), 0u);
}
} // namespace
