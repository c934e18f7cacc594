#pragma once

// Stereo convolution with an impulse response that another object owns (a
// cabinet effect or the reverb module). At preparation it copies the
// owner's impulse, resamples it to the processing rate, balances its
// loudness and builds one Convolver per output channel; per block it feeds
// the input through them and returns only the convolved (wet) signal.
//
// A stereo impulse is driven by the mono sum of the input, its left and
// right channels giving the two outputs. A mono impulse convolves each
// input channel separately, and only the left one while both input
// channels are found identical (the right output is then a copy).
//
// Threads
//   Preparation (prepareToPlay, releaseResources, construction and
//   destruction) runs on the owner's preparing thread and never while a
//   block runs: the engine prepares a slot's processor only when no block
//   can run it, and an owner that replaces its processor while blocks run
//   builds and prepares the new one aside and swaps it in (ReverbModule).
//   So the convolver list is never rebuilt under a running block, and the
//   block takes no lock.
//   processBlock runs on the audio thread: it allocates nothing, takes no
//   lock, and waits for a convolver's tail thread only within the
//   convolver's bound (without one while the engine renders offline).

#include "modules/dsp/TwoStageConvolver.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

// The block size a slot's convolver is prepared for: a slot never receives
// more than 256 samples at once, so a larger (or unknown) engine block size
// gives 256.
int SlotConvolutionBlockSize(int engineBlockSize);

// A shared, growable array of impulse samples.
class FloatBuffer : public juce::ReferenceCountedObject
{
public:
    using Ptr = juce::ReferenceCountedObjectPtr<FloatBuffer>;
    std::vector<float> samples;
};

// Plays a FloatBuffer into channel 0 of the requested blocks, then silence;
// every other channel gets silence.
class FloatBufferSource : public juce::AudioSource
{
public:
    // `buffer` is the caller's pointer, read at every block (not owned).
    explicit FloatBufferSource(const FloatBuffer::Ptr& buffer) : buffer(buffer) {}
    void prepareToPlay(int, double) override { position = 0; }
    void releaseResources() override { position = 0; }
    void getNextAudioBlock(const juce::AudioSourceChannelInfo& info) override;

private:
    const FloatBuffer::Ptr& buffer;
    int position = 0;
};

// A copy of one channel of the impulse; null when the buffer has no
// channels, no samples, or not that channel.
FloatBuffer::Ptr CopyImpulseChannel(const juce::AudioBuffer<float>& impulse, int channel);

// The impulse at `toRate`: the input itself when the rates agree (within
// 1e-7), else ceil(n · toRate / fromRate) samples from the framework's
// resampler.
FloatBuffer::Ptr ResampleImpulse(const FloatBuffer::Ptr& input, double fromRate, double toRate);

class ConvolverProcessor : public juce::AudioProcessor
{
public:
    static constexpr std::uint64_t kTailBlockSize = 8192;

    enum ImpulseMode : std::uint32_t
    {
        kNoConvolution = 0,
        kMonoImpulse = 1,
        kStereoImpulse = 2,
    };

    // `impulse` belongs to the owner and is read only by prepareToPlay.
    // `impulseRate` is the impulse's sample rate in Hz. `renderingOffline`
    // (the engine's flag, may be null: always real time) goes to every
    // convolver: while it is set they wait for their tails without a bound.
    // The owner configures the processor (setPlayConfigDetails with two
    // inputs and two outputs) before calling prepareToPlay.
    ConvolverProcessor(const juce::AudioBuffer<float>* impulse, int impulseRate,
                       const std::atomic<bool>* renderingOffline = nullptr,
                       std::chrono::microseconds tailWaitLimit = Convolver::kDefaultWaitLimit);
    ~ConvolverProcessor() override;

    const juce::String getName() const override { return "Convolver"; }

    // Builds the convolvers for getSampleRate() (not the argument). Below
    // 5000 Hz, for an impulse rate below 1000 Hz or an impulse without
    // samples, nothing is convolved. Allocates.
    void prepareToPlay(double sampleRate, int maximumExpectedSamplesPerBlock) override;
    // Drops the work buffers; the convolvers stay.
    void releaseResources() override;
    // Replaces the buffer's channels with the convolved signal. Blocks longer
    // than the prepared block size are processed in pieces of it.
    void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;

    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 0; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram(int) override {}
    const juce::String getProgramName(int) override { return {}; }
    void changeProgramName(int, const juce::String&) override {}
    void getStateInformation(juce::MemoryBlock&) override {}
    void setStateInformation(const void*, int) override {}

    // Inspection (preparing thread, or after preparation).
    std::uint32_t GetImpulseMode() const { return impulseMode; }
    float GetOutputGain() const { return outputGain; }
    std::uint64_t GetHeadBlockSize() const { return headBlockSize; }
    std::uint64_t GetTailBlockSize() const { return tailBlockSize; }
    int GetNumConvolvers() const { return static_cast<int>(convolvers.size()); }
    const Convolver* GetConvolver(int index) const { return convolvers[static_cast<std::size_t>(index)].get(); }
    bool IsInputIdentical() const { return identicalInput; }
    int GetPreparedBlockSize() const { return preparedBlock; }

private:
    // One piece of at most the prepared block size.
    void ProcessPiece(float* const* channels, int channelCount, int start, int n);

    const juce::AudioBuffer<float>* const impulse;
    const int impulseRate;
    const std::atomic<bool>* const renderingOffline;
    const std::chrono::microseconds tailWaitLimit;
    juce::AudioBuffer<float> workBuffer; // 2 channels of the prepared block size
    std::vector<float> scratch;          // one convolver's output
    std::vector<float> monoInput;        // the input's mono sum, for a stereo impulse
    int preparedBlock = 0;
    std::vector<std::unique_ptr<Convolver>> convolvers; // left first
    std::uint64_t headBlockSize = 0;
    std::uint64_t tailBlockSize = kTailBlockSize;
    bool identicalInput = false;
    float outputGain = 1.0f;
    std::uint32_t impulseMode = kNoConvolution;

    JUCE_DECLARE_NON_COPYABLE(ConvolverProcessor)
};
