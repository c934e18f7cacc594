/*
 * Implements the block's buffer handling and its in-place format conversions. The constructor
 * allocates and zeroes the aligned buffer once. Every reader and converter then bounds its loops
 * by ValidSamples, which clamps numSamples to 0..256. Each MakeBlock function returns at once when
 * the block already has the target format. Otherwise it rearranges the samples inside the same
 * buffer, writes the clamped count into the first word and sets the new format, leaving numSamples
 * as it was. AddBlockToStereo reads any source format without converting the source.
 */
#include "engine/frame/AudioBlock.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace
{
constexpr std::align_val_t kAlignment { 16 };

// Example: -5 gives 0, 300 gives 256, and 100 stays 100.
int ClampSamples(std::int32_t n)
{
    return n < 0 ? 0 : (n > AudioBlock::kMaxSamples ? AudioBlock::kMaxSamples : n);
}

void Zero(float* p, int n)
{
    // A count of zero or below writes nothing, so a negative count never reaches memset's size
    // argument.
    if (n > 0)
        std::memset(p, 0, sizeof(float) * static_cast<std::size_t>(n));
}
} // namespace

AudioBlock::AudioBlock()
{
    // Sized for the largest layout, the eight-lane one (4 + 2048 floats), so no later conversion
    // has to grow it.
    data = static_cast<float*>(::operator new(sizeof(float) * kBufferFloats, kAlignment));
    // Starting zeroed makes the stored count 0 and every layout silent before any slot writes.
    std::memset(data, 0, sizeof(float) * kBufferFloats);
}

// The aligned operator new in the constructor must be paired with this aligned delete.
AudioBlock::~AudioBlock()
{
    ::operator delete(data, kAlignment);
}

std::int32_t AudioBlock::StoredCount() const
{
    std::int32_t n;
    // The count word shares the float array, so it is read through memcpy rather than by treating
    // a float's storage as an int32.
    std::memcpy(&n, data, sizeof n);
    return n;
}

void AudioBlock::SetStoredCount(std::int32_t count)
{
    std::memcpy(data, &count, sizeof count);
}

int AudioBlock::ValidSamples() const
{
    // Clamps numSamples, not the count word in the buffer; the two are kept separately.
    return ClampSamples(numSamples);
}

void AudioBlock::Silence()
{
    const int n = ValidSamples();
    switch (format)
    {
    case kMono: std::fill(Channel1(), Channel1() + n, 0.0f); break;
    case kStereo:
        std::fill(Channel1(), Channel1() + n, 0.0f);
        std::fill(Channel2(), Channel2() + n, 0.0f);
        break;
    // Eight-lane ignores the sample count and clears both whole runs: 8 * 256 floats from float 4
    // end exactly at the buffer's 2052nd float.
    case kEightLane: std::fill(LaneRun1(), LaneRun1() + 8 * kMaxSamples, 0.0f); break;
    default: break;
    }
}

float AudioBlock::LaneSum(int i) const
{
    const float* a = LaneRun1() + 4 * i;
    const float* b = LaneRun2() + 4 * i;
    // With i in 0..255 the highest float read is 1028 + 1020 + 3 = 2051, the buffer's last.
    return a[0] + a[1] + a[2] + a[3] + b[0] + b[1] + b[2] + b[3];
}

float AudioBlock::FirstChannelSample(int i) const
{
    switch (format)
    {
        case kMono:
        case kStereo: return Channel1()[i];
        case kEightLane: return LaneSum(i);
        default: return 0.0f;
    }
}

// Blocks longer than 256 samples are outside the contract; every conversion
// clamps its count to the buffer's capacity rather than run past it.

float* MakeBlockMono(AudioBlock& block)
{
    // Already mono: nothing is rearranged and the count word is left as it is.
    if (block.format == AudioBlock::kMono)
        return block.data;

    const int n = block.ValidSamples();
    float* out = block.Channel1();
    switch (block.format)
    {
        case AudioBlock::kStereo:
        {
            const float* right = block.Channel2();
            for (int i = 0; i < n; ++i)
                out[i] += right[i];
            break;
        }
        case AudioBlock::kEightLane:
            // Writing sample i to float 1 + i never reaches the lanes of a
            // sample not yet read (they start at 4 + 4i), so this works in place.
            for (int i = 0; i < n; ++i)
                out[i] = block.LaneSum(i);
            break;
        default:
            // A block without audio, or with any unknown format value, becomes n silent mono
            // samples.
            Zero(out, n);
            break;
    }
    // The count word gets the clamped count; numSamples itself is not changed here.
    block.SetStoredCount(n);
    block.format = AudioBlock::kMono;
    return block.data;
}

float* MakeBlockStereo(AudioBlock& block)
{
    if (block.format == AudioBlock::kStereo)
        return block.data;

    const int n = block.ValidSamples();
    float* left = block.Channel1();
    float* right = block.Channel2();
    switch (block.format)
    {
        case AudioBlock::kMono:
            // Channel 2 starts at float 257 and channel 1 ends at float 256, so source and
            // destination never overlap.
            std::memcpy(right, left, sizeof(float) * static_cast<std::size_t>(n));
            break;
        case AudioBlock::kEightLane:
            // Channel 2 overlaps lanes of later samples: fold every sample into
            // channel 1 first, then copy.
            for (int i = 0; i < n; ++i)
                left[i] = block.LaneSum(i);
            std::memcpy(right, left, sizeof(float) * static_cast<std::size_t>(n));
            break;
        default:
            Zero(left, n);
            Zero(right, n);
            break;
    }
    block.SetStoredCount(n);
    block.format = AudioBlock::kStereo;
    return block.data;
}

float* MakeBlockEightLane(AudioBlock& block)
{
    if (block.format == AudioBlock::kEightLane)
        return block.data;

    // The whole buffer, count word included, is cleared, so the previous samples are discarded
    // rather than spread over lanes.
    std::memset(block.data, 0, sizeof(float) * AudioBlock::kBufferFloats);
    block.SetStoredCount(block.ValidSamples());
    block.format = AudioBlock::kEightLane;
    return block.data;
}

void AddBlockToStereo(const AudioBlock& source, float* target)
{
    const int n = source.ValidSamples();
    // target must hold at least 257 + n floats; the count word at float 0 is skipped.
    float* left = target + AudioBlock::kChannel1;
    float* right = target + AudioBlock::kChannel2;
    switch (source.format)
    {
        case AudioBlock::kMono:
        {
            const float* in = source.Channel1();
            for (int i = 0; i < n; ++i)
            {
                left[i] += in[i];
                right[i] += in[i];
            }
            break;
        }
        case AudioBlock::kStereo:
        {
            const float* inL = source.Channel1();
            const float* inR = source.Channel2();
            for (int i = 0; i < n; ++i)
            {
                left[i] += inL[i];
                right[i] += inR[i];
            }
            break;
        }
        case AudioBlock::kEightLane:
            for (int i = 0; i < n; ++i)
            {
                // An eight-lane sample goes to both channels at full value, as MakeBlockStereo
                // would produce.
                const float s = source.LaneSum(i);
                left[i] += s;
                right[i] += s;
            }
            break;
        default:
            break;
    }
}
