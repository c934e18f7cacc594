/*
 * Tests the free functions that convert an AudioBlock between its formats in place and mix it into
 * a stereo target. Fill writes a known ramp in a chosen format, and ExpectedMono works out by hand
 * what each sample folds to on one channel, so conversions can be checked sample by sample. A
 * parameterised suite runs every conversion from each format, including no audio and the unknown
 * format 7. Separate tests cover buffer alignment, allocation, clamping of sample counts to 256,
 * and mixing into stereo.
 */
#include "engine/frame/AudioBlock.h"

#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
// Fills a block in the given format with a recognisable ramp.
void Fill(AudioBlock& block, int format, int n)
{
    // Starting from no audio lets the Make call below switch format without converting whatever
    // the block held before.
    block.format = AudioBlock::kNoAudio;
    block.numSamples = n;
    switch (format)
    {
        case AudioBlock::kMono:
            MakeBlockMono(block);
            for (int i = 0; i < n; ++i)
                block.Channel1()[i] = 0.01f * static_cast<float>(i);
            break;
        case AudioBlock::kStereo:
            MakeBlockStereo(block);
            for (int i = 0; i < n; ++i)
            {
                block.Channel1()[i] = 0.01f * static_cast<float>(i);
                block.Channel2()[i] = -0.5f + 0.001f * static_cast<float>(i);
            }
            break;
        case AudioBlock::kEightLane:
            MakeBlockEightLane(block);
            for (int i = 0; i < n; ++i)
                for (int lane = 0; lane < 4; ++lane)
                {
                    // Eight-lane data sits in two runs, each interleaved in groups of four: lane k
                    // of sample i is at 4*i+k.
                    block.LaneRun1()[4 * i + lane] = 0.001f * static_cast<float>(i + lane);
                    block.LaneRun2()[4 * i + lane] = 0.002f * static_cast<float>(lane);
                }
            break;
        default:
            // Any other format number is stored as it is, with no data, to see how conversions
            // treat an unknown format.
            block.format = format;
            break;
    }
}

// What one sample of a block is worth, whatever the format: the value a
// listener of a mono fold would hear.
float ExpectedMono(int format, int i)
{
    const float fi = static_cast<float>(i);
    switch (format)
    {
        case AudioBlock::kMono: return 0.01f * fi;
        // A stereo sample folds to left plus right.
        case AudioBlock::kStereo: return 0.01f * fi + (-0.5f + 0.001f * fi);
        case AudioBlock::kEightLane:
        {
            // An eight-lane sample folds to the sum of four lanes from both runs. At i = 0 that is
            // 0.001*6 + 0.002*6 = 0.018.
            float s = 0.0f;
            for (int lane = 0; lane < 4; ++lane)
                s += 0.001f * (fi + static_cast<float>(lane)) + 0.002f * static_cast<float>(lane);
            return s;
        }
        // No audio, or an unknown format, folds to silence.
        default: return 0.0f;
    }
}

class AudioBlockConversion : public ::testing::TestWithParam<int>
{
};

TEST_P(AudioBlockConversion, MonoIsTheSumOfChannelsOrLanes)
{
    AudioBlock block;
    Fill(block, GetParam(), 200);
    MakeBlockMono(block);
    EXPECT_EQ(block.format, AudioBlock::kMono);
    // The stored count stays at the number of samples filled, whatever the source format.
    EXPECT_EQ(block.StoredCount(), 200);
    for (int i = 0; i < 200; ++i)
        EXPECT_NEAR(block.Channel1()[i], ExpectedMono(GetParam(), i), 1e-5f) << "sample " << i;
}

TEST_P(AudioBlockConversion, StereoCarriesTheMonoFoldOnBothChannels)
{
    const int format = GetParam();
    AudioBlock block;
    Fill(block, format, 256);
    MakeBlockStereo(block);
    EXPECT_EQ(block.format, AudioBlock::kStereo);
    EXPECT_EQ(block.StoredCount(), 256);
    for (int i = 0; i < 256; ++i)
    {
        // Stereo converted to stereo is left untouched, so the original left channel must survive.
        if (format == AudioBlock::kStereo)
        {
            EXPECT_EQ(block.Channel1()[i], 0.01f * static_cast<float>(i));
            continue;
        }
        // Mono is copied to both channels; eight lanes are summed into both.
        EXPECT_NEAR(block.Channel1()[i], ExpectedMono(format, i), 1e-5f) << "sample " << i;
        EXPECT_EQ(block.Channel2()[i], block.Channel1()[i]) << "sample " << i;
    }
}

TEST_P(AudioBlockConversion, EightLaneFromAnotherFormatIsSilentWithTheSameCount)
{
    const int format = GetParam();
    AudioBlock block;
    Fill(block, format, 100);
    MakeBlockEightLane(block);
    EXPECT_EQ(block.format, AudioBlock::kEightLane);
    EXPECT_EQ(block.StoredCount(), 100);
    if (format == AudioBlock::kEightLane)
        return; // unchanged: covered by the same-format test
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(block.LaneSum(i), 0.0f);
}

// 7 matches no known format, so it runs the unknown-format path.
INSTANTIATE_TEST_SUITE_P(EveryFormat, AudioBlockConversion,
                         ::testing::Values(AudioBlock::kNoAudio, AudioBlock::kMono, AudioBlock::kStereo,
                                           AudioBlock::kEightLane, 7));

TEST(AudioBlock, EightLaneBufferIsAlignedForFourLaneVectors)
{
    AudioBlock block;
    MakeBlockEightLane(block);
    // Both runs must start on a 16-byte boundary so that a four-float vector can load a sample's
    // lanes in one step.
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block.LaneRun1()) % 16, 0u);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block.LaneRun2()) % 16, 0u);
}

TEST(AudioBlock, ConversionsNeverAllocateAndSameFormatKeepsTheBuffer)
{
    AudioBlock block;
    Fill(block, AudioBlock::kStereo, 64);
    float* before = block.data;

    testsupport::AllocationCounter counter;
    // Converting to the format the block already has returns the same data pointer and leaves the
    // samples as they were.
    EXPECT_EQ(MakeBlockStereo(block), before);
    EXPECT_EQ(block.Channel2()[10], -0.5f + 0.001f * 10.0f);
    MakeBlockMono(block);
    EXPECT_EQ(MakeBlockMono(block), before);
    MakeBlockEightLane(block);
    MakeBlockStereo(block);
    EXPECT_EQ(counter.Stop(), 0u);
}

TEST(AudioBlock, OutOfRangeSampleCountsAreClampedNotOverrun)
{
    for (int n : { 0, -5, 257, 100000 })
    {
        SCOPED_TRACE(n);
        AudioBlock block;
        block.numSamples = n;
        block.format = AudioBlock::kMono;
        MakeBlockStereo(block);
        // Counts below 0 clamp to 0 and counts above 256 clamp to 256: both 257 and 100000 store
        // 256.
        const int expected = n < 0 ? 0 : (n > 256 ? 256 : n);
        EXPECT_EQ(block.StoredCount(), expected);
        MakeBlockEightLane(block);
        EXPECT_EQ(block.StoredCount(), expected);
        MakeBlockMono(block);
        EXPECT_EQ(block.StoredCount(), expected);

        float target[AudioBlock::kBufferFloats] = {};
        AddBlockToStereo(block, target); // must not write past 256 samples per channel
    }
}

TEST(AudioBlock, AddToStereoSumsEachFormatIntoBothChannels)
{
    for (int format : { AudioBlock::kMono, AudioBlock::kStereo, AudioBlock::kEightLane, AudioBlock::kNoAudio })
    {
        SCOPED_TRACE(format);
        AudioBlock source;
        Fill(source, format, 50);
        float target[AudioBlock::kBufferFloats] = {};
        // The target is preset to 1, so the check shows that samples are added rather than
        // overwritten.
        for (int i = 0; i < 256; ++i)
            target[AudioBlock::kChannel1 + i] = target[AudioBlock::kChannel2 + i] = 1.0f;

        AddBlockToStereo(source, target);

        for (int i = 0; i < 50; ++i)
        {
            float left = ExpectedMono(format, i);
            float right = left;
            if (format == AudioBlock::kStereo)
            {
                left = source.Channel1()[i];
                right = source.Channel2()[i];
            }
            EXPECT_NEAR(target[AudioBlock::kChannel1 + i], 1.0f + left, 1e-5f);
            EXPECT_NEAR(target[AudioBlock::kChannel2 + i], 1.0f + right, 1e-5f);
        }
        // Samples past the source's 50 must stay at their preset value.
        EXPECT_EQ(target[AudioBlock::kChannel1 + 50], 1.0f); // past the source's count: untouched
    }
}
} // namespace
