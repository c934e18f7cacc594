#pragma once

// The audio that travels with a frame from slot to slot: one block of at most
// 256 samples, mono, two channels, or eight lanes. Slots convert the block in
// place to the format they need; the next slot sees the converted block.
//
// The buffer begins with a 32-bit sample count followed by the samples:
//   mono        sample i at float 1 + i
//   two-channel channel 1 at float 1 + i, channel 2 at float 257 + i
//   eight-lane  from float 4 (the next 16-byte boundary): two runs of 256
//               groups of four lanes; sample i is lanes 0-3 at 4 + 4i and
//               lanes 4-7 at 1028 + 4i. A sample's value is the sum of its lanes.
//
// One 16-byte-aligned buffer large enough for every format is allocated when
// the block is built, and the conversions rearrange the samples inside it, so
// that no conversion ever allocates on the audio thread. Audio thread only.

#include <cstdint>

class AudioBlock
{
public:
    static constexpr int kMaxSamples = 256;

    enum Format : std::int32_t
    {
        kNoAudio = 0,
        kMono = 1,
        kStereo = 2,
        kEightLane = 3,
    };

    // Float offsets of the layouts above.
    static constexpr int kChannel1 = 1;
    static constexpr int kChannel2 = 1 + kMaxSamples;
    static constexpr int kLaneRun1 = 4;
    static constexpr int kLaneRun2 = 4 + 4 * kMaxSamples;
    static constexpr int kBufferFloats = 4 + 8 * kMaxSamples;

    std::int32_t format = kNoAudio; // any value other than 1 to 3 means no audio yet
    std::int32_t numSamples = 0;    // valid samples, at most 256
    float* data = nullptr;          // owned; never null after construction

    AudioBlock();
    ~AudioBlock();

    AudioBlock(const AudioBlock&) = delete;
    AudioBlock& operator=(const AudioBlock&) = delete;

    // The sample count stored in the buffer's first word.
    std::int32_t StoredCount() const;
    void SetStoredCount(std::int32_t count);

    // numSamples limited to 0..256: the number of samples any loop may touch.
    int ValidSamples() const;

    float* Channel1() { return data + kChannel1; }
    float* Channel2() { return data + kChannel2; }
    const float* Channel1() const { return data + kChannel1; }
    const float* Channel2() const { return data + kChannel2; }
    float* LaneRun1() { return data + kLaneRun1; }
    float* LaneRun2() { return data + kLaneRun2; }
    const float* LaneRun1() const { return data + kLaneRun1; }
    const float* LaneRun2() const { return data + kLaneRun2; }

    // Sum of the eight lanes of sample i of an eight-lane block.
    float LaneSum(int i) const;
    // Sample i of the first channel the block would have as two channels
    // (MakeBlockStereo), read without converting it: the first channel of a
    // mono or two-channel block, the lane sum of an eight-lane block, and
    // silence for a block without audio.
    float FirstChannelSample(int i) const;

    // Zeroes the valid samples of every channel of a mono or two-channel
    // block, and all lanes of an eight-lane block; a block without audio
    // stays as it is.
    void Silence();
};

// Convert in place and return the block's data pointer.
float* MakeBlockMono(AudioBlock& block);      // two channels are summed, eight lanes summed
float* MakeBlockStereo(AudioBlock& block);    // mono is copied to both channels
float* MakeBlockEightLane(AudioBlock& block); // always silent: the empty output of a voice renderer

// Adds the source block into a two-channel buffer laid out as the two-channel
// format (its count word is left alone).
void AddBlockToStereo(const AudioBlock& source, float* target);
