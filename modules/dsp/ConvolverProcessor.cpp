/*
 * Turns an impulse buffer owned by another object into one Convolver per output channel and runs
 * audio through them. prepareToPlay copies the impulse's channels, resamples each one by pulling
 * it through a FloatBufferSource into the framework's resampler, picks one output gain, and builds
 * the convolvers. processBlock cuts the host block into pieces no longer than the prepared size,
 * and ProcessPiece writes the wet signal into two work channels before copying it over the
 * caller's buffer. The work buffers exist only between prepareToPlay and releaseResources;
 * preparedBlock of 0 marks the unprepared state, in which blocks come out silent.
 */
#include "modules/dsp/ConvolverProcessor.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace
{
constexpr double kLowestProcessingRate = 5000.0;
constexpr int kLowestImpulseRate = 1000;
constexpr int kResampleChunk = 8192;

void Copy(float* to, const float* from, int n)
{
    std::memcpy(to, from, static_cast<std::size_t>(n) * sizeof(float));
}

// to = from × gain, the framework's rules for adding into a cleared buffer:
// a gain of 0 leaves silence, a gain of 1 copies.
void CopyWithGain(float* to, const float* from, float gain, int n)
{
    // A gain of 0 writes nothing, so the caller must clear `to` first; ProcessPiece clears both
    // work channels before any call.
    if (gain == 0.0f)
        return;
    if (gain == 1.0f)
        Copy(to, from, n);
    else
        for (int i = 0; i < n; ++i)
            to[i] = from[i] * gain;
}

// The result feeds the loudness gain in prepareToPlay. An empty buffer gives 0, so 1/sqrt gives
// +infinity, and the std::min there then settles on 1.
double SumOfSquares(const FloatBuffer& buffer)
{
    double sum = 0.0;
    for (const float x : buffer.samples)
        sum += static_cast<double>(x) * static_cast<double>(x);
    return sum;
}
} // namespace

int SlotConvolutionBlockSize(int engineBlockSize)
{
    constexpr int kSlotBlock = 256;
    // For example, 128 gives 128, while 512, 0 or -1 give 256.
    return engineBlockSize >= 1 && engineBlockSize <= kSlotBlock ? engineBlockSize : kSlotBlock;
}

// ----- FloatBufferSource -----

void FloatBufferSource::getNextAudioBlock(const juce::AudioSourceChannelInfo& info)
{
    auto* target = info.buffer;
    if (target == nullptr || info.numSamples <= 0)
        return;
    int n = 0;
    if (buffer != nullptr && target->getNumChannels() > 0)
    {
        // Example: 10 samples at position 8 with 4 requested gives n = 2, so channel 0 gets 2
        // samples and then 2 zeros. Position moves on only here and is reset only by prepareToPlay
        // and releaseResources.
        const int left = std::max(0, static_cast<int>(buffer->samples.size()) - position);
        n = std::min(info.numSamples, left);
        if (n > 0)
            target->copyFrom(0, info.startSample, buffer->samples.data() + position, n);
        position += n;
    }
    for (int channel = 0; channel < target->getNumChannels(); ++channel)
    {
        // Channel 0 is cleared only after the copied samples. A null buffer leaves n at 0, so
        // every channel is cleared in full.
        const int from = channel == 0 ? n : 0;
        if (info.numSamples > from)
            target->clear(channel, info.startSample + from, info.numSamples - from);
    }
}

// ----- Impulse preparation -----

FloatBuffer::Ptr CopyImpulseChannel(const juce::AudioBuffer<float>& impulse, int channel)
{
    if (impulse.getNumChannels() == 0 || impulse.getNumSamples() == 0 || channel < 0
        || channel >= impulse.getNumChannels())
        return nullptr;
    FloatBuffer::Ptr copy(new FloatBuffer());
    const float* samples = impulse.getReadPointer(channel);
    // The copy owns its samples, so resampling and convolver setup never touch the owner's buffer.
    copy->samples.assign(samples, samples + impulse.getNumSamples());
    return copy;
}

FloatBuffer::Ptr ResampleImpulse(const FloatBuffer::Ptr& input, double fromRate, double toRate)
{
    // Equal rates hand back the same shared pointer, not a copy, and a null input passes straight
    // through.
    if (input == nullptr || std::abs(toRate - fromRate) < 1e-7)
        return input;

    // The ratio is input samples consumed per output sample. From 44100 to 48000 it is 0.91875, so
    // 1000 samples become ceil(1000 / 0.91875) = 1089.
    const double ratio = std::max(0.0, fromRate / toRate);
    const auto inputLength = static_cast<std::int32_t>(input->samples.size());
    const double wanted = ratio > 0.0 ? std::ceil(static_cast<double>(inputLength) / ratio) : 0.0;
    // A length beyond the int range gives an empty output and no resampling.
    const int outputLength =
        wanted > static_cast<double>(std::numeric_limits<std::int32_t>::max()) ? 0 : static_cast<int>(wanted);

    FloatBuffer::Ptr output(new FloatBuffer());
    output->samples.assign(static_cast<std::size_t>(outputLength), 0.0f);
    if (outputLength == 0)
        return output;

    // The source holds a reference to the `input` parameter, which lives until this function
    // returns.
    FloatBufferSource source(input);
    juce::ResamplingAudioSource resampler(&source, false, 1);
    resampler.setResamplingRatio(ratio);
    resampler.prepareToPlay(kResampleChunk, toRate);
    juce::AudioBuffer<float> chunk(1, kResampleChunk);
    // Output is pulled in chunks of at most 8192. Once the input runs out, the source feeds
    // silence, so the interpolator's last samples fade out.
    for (int done = 0; done < outputLength;)
    {
        const int n = std::min(outputLength - done, kResampleChunk);
        resampler.getNextAudioBlock(juce::AudioSourceChannelInfo(&chunk, 0, n));
        Copy(output->samples.data() + done, chunk.getReadPointer(0), n);
        done += n;
    }
    resampler.releaseResources();
    return output;
}

// ----- ConvolverProcessor -----

ConvolverProcessor::ConvolverProcessor(const juce::AudioBuffer<float>* impulseBuffer, int rate,
                                       const std::atomic<bool>* offline, std::chrono::microseconds waitLimit)
    : juce::AudioProcessor(BusesProperties()
                               .withInput("Input", juce::AudioChannelSet::stereo(), true)
                               .withOutput("Output", juce::AudioChannelSet::stereo(), true)),
      impulse(impulseBuffer), impulseRate(rate), renderingOffline(offline), tailWaitLimit(waitLimit)
{
}

ConvolverProcessor::~ConvolverProcessor()
{
    releaseResources();
    convolvers.clear();
}

void ConvolverProcessor::releaseResources()
{
    // Zeroing preparedBlock makes processBlock clear its buffer until the next prepareToPlay.
    workBuffer.setSize(1, 0);
    scratch = {};
    monoInput = {};
    preparedBlock = 0;
}

void ConvolverProcessor::prepareToPlay(double, int blockSize)
{
    releaseResources();
    // A block size of 0 or less is treated as 1.
    const int block = std::max(1, blockSize);
    headBlockSize = NextPowerOfTwo(static_cast<std::uint64_t>(block));
    tailBlockSize = kTailBlockSize;
    workBuffer.setSize(2, block);
    scratch.assign(static_cast<std::size_t>(block), 0.0f);
    monoInput.assign(static_cast<std::size_t>(block), 0.0f);
    preparedBlock = block;
    convolvers.clear();
    // Input-identity detection starts over after each preparation.
    identicalInput = false;

    // The rate comes from the processor's own configuration, which the owner sets, not from the
    // ignored argument.
    const double rate = getSampleRate();
    // Without convolvers nothing may be convolved, whatever the mode was.
    impulseMode = kNoConvolution;
    if (rate < kLowestProcessingRate || impulse == nullptr || impulseRate < kLowestImpulseRate)
        return;

    FloatBuffer::Ptr left = CopyImpulseChannel(*impulse, 0);
    if (left == nullptr)
        return;
    // A mono impulse gets channel 0 twice, so both output channels still have their own convolver.
    std::uint32_t mode = kStereoImpulse;
    FloatBuffer::Ptr right = CopyImpulseChannel(*impulse, 1);
    if (right == nullptr)
    {
        right = CopyImpulseChannel(*impulse, 0);
        mode = kMonoImpulse;
    }
    left = ResampleImpulse(left, impulseRate, rate);
    right = ResampleImpulse(right, impulseRate, rate);

    // Never boosts a quiet impulse; compensates for the number of impulse
    // samples growing with the rate.
    const double gain = std::min({ 1.0, 1.0 / std::sqrt(SumOfSquares(*left)), 1.0 / std::sqrt(SumOfSquares(*right)) });
    // Example: an impulse energy of 4 gives 1/sqrt(4) = 0.5, and at 48000 Hz the gain becomes 0.5
    // × 44100 / 48000 ≈ 0.459. An energy of 0.25 would give 2, which is capped at 1.
    outputGain = static_cast<float>(static_cast<double>(static_cast<float>(gain)) * 44100.0 / rate);

    // If the right convolver's Init fails, the loop stops with only the left one. The mode is
    // still set, and ProcessPiece then leaves the right output silent unless the input is
    // identical.
    for (const FloatBuffer* copy : { left.get(), right.get() })
    {
        auto convolver = std::make_unique<Convolver>(tailWaitLimit, renderingOffline);
        if (!copy->samples.empty()
            && !convolver->Init(headBlockSize, tailBlockSize, copy->samples.data(), copy->samples.size()))
            break;
        convolvers.push_back(std::move(convolver));
    }
    // The mode stays kNoConvolution unless at least one convolver was built, so ProcessPiece then
    // writes silence.
    if (!convolvers.empty())
        impulseMode = mode;
}

void ConvolverProcessor::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    const int total = buffer.getNumSamples();
    const int channels = buffer.getNumChannels();
    if (channels == 0 || total <= 0)
        return;
    if (preparedBlock == 0)
    {
        buffer.clear();
        return;
    }
    float* const* data = buffer.getArrayOfWritePointers();
    // Example: 700 samples with a prepared size of 256 run as pieces of 256, 256 and 188.
    for (int start = 0; start < total; start += preparedBlock)
        ProcessPiece(data, channels, start, std::min(preparedBlock, total - start));
}

void ConvolverProcessor::ProcessPiece(float* const* channels, int channelCount, int start, int n)
{
    const bool monoInputBus = getTotalNumInputChannels() < 2;
    const float* left = channels[0] + start;
    // With a mono input bus or a one-channel buffer, the right input is the left one.
    const float* right = (monoInputBus || channelCount < 2) ? left : channels[1] + start;
    const bool stereo = channelCount >= 2 && getTotalNumInputChannels() >= 2 && getTotalNumOutputChannels() >= 2;
    const int convolverCount = static_cast<int>(convolvers.size());

    float* work0 = workBuffer.getWritePointer(0);
    float* work1 = workBuffer.getWritePointer(1);
    // Both work channels start at silence, because some paths below write to neither or only one
    // of them.
    std::memset(work0, 0, static_cast<std::size_t>(n) * sizeof(float));
    std::memset(work1, 0, static_cast<std::size_t>(n) * sizeof(float));

    if (impulseMode == kStereoImpulse && convolverCount > 0)
    {
        float* mono = monoInput.data();
        // A stereo impulse is driven by the average of the two inputs, so equal inputs keep their
        // level.
        for (int i = 0; i < n; ++i)
            mono[i] = (left[i] + right[i]) * 0.5f;
        convolvers[0]->Process(mono, scratch.data(), static_cast<std::uint64_t>(n));
        CopyWithGain(work0, scratch.data(), outputGain, n);
        if (convolverCount > 1 && stereo)
        {
            convolvers[1]->Process(mono, scratch.data(), static_cast<std::uint64_t>(n));
            CopyWithGain(work1, scratch.data(), outputGain, n);
        }
    }
    else if (impulseMode == kMonoImpulse && convolverCount > 0)
    {
        if (channelCount >= 2)
        {
            if (identicalInput)
            {
                for (int i = 0; i < n && identicalInput; ++i)
                    identicalInput = left[i] == right[i];
            }
            else
            {
                bool equal = true;
                bool rightSilent = true;
                for (int i = 0; i < n && equal; ++i)
                {
                    equal = left[i] == right[i];
                    rightSilent = rightSilent && right[i] == 0.0f;
                }
                // Identity is latched only when a whole piece matches and the right channel is not
                // entirely zero, so shared silence does not count.
                if (equal && !rightSilent)
                    identicalInput = true;
            }
        }
        convolvers[0]->Process(left, scratch.data(), static_cast<std::uint64_t>(n));
        CopyWithGain(work0, scratch.data(), outputGain, n);
        if (identicalInput)
            Copy(work1, work0, n);
        else if (convolverCount > 1 && stereo)
        {
            convolvers[1]->Process(right, scratch.data(), static_cast<std::uint64_t>(n));
            CopyWithGain(work1, scratch.data(), outputGain, n);
        }
    }

    // The wet signal replaces the input; no dry signal is kept.
    Copy(channels[0] + start, work0, n);
    if (channelCount > 1)
        Copy(channels[1] + start, work1, n);
    // Example: two input channels and a four-channel buffer clear channels 2 and 3. With four
    // inputs, those channels keep their input.
    for (int channel = std::max(2, getTotalNumInputChannels()); channel < channelCount; ++channel)
        std::memset(channels[channel] + start, 0, static_cast<std::size_t>(n) * sizeof(float));
}
