/*
 * Synthesises seeded noise impulses (an envelope of pre-delay, attack, decay and tail, an optional
 * nonlinear ladder low-pass, then peak normalisation) and wraps a ConvolverProcessor as an Effect.
 * Each constructor builds the impulse, either from the seed or from a file, and then calls
 * Prepare, unless it is deferred. Prepare creates the processor or prepares it again for a changed
 * configuration. Process convolves a block in place. FillInPluginDescription records the seed or
 * the path so the same cabinet can be rebuilt.
 */
#include "modules/dsp/ConvolverEffect.h"

#include "engine/frame/AudioBlock.h"
#include "modules/dsp/ImpulseFiles.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <cmath>
#include <numbers>

const std::uint64_t ConvolverEffect::kBuiltInSeeds[kBuiltInCount] = {
    0x18FEA0939107975EULL, 0x1756BECB8E512C1EULL, 0x3422602752A0F333ULL,
    0x2C646B06CA07C43EULL, 0x64086C6701029AE4ULL, 0x20A61B36AAF57637ULL,
};

namespace
{
// The cabinets' impulse: no pre-delay, no attack, 2 ms decay by 57 dB, 9 ms tail.
constexpr double kCabinetDecay = 0.002;
// These must stay equal to the constants in CabinetSearch.cpp, or searched seeds would no longer
// match the built cabinets.
constexpr double kCabinetTail = 0.009;
constexpr double kCabinetDecayAmount = static_cast<double>(0.95f);
// With resonance 0.375 the feedback gain k in LadderLowPass is 0.375 × 40/9 ≈ 1.667.
constexpr double kLadderCutoff = 5000.0;
constexpr double kLadderResonance = 0.375;
// Channels whose peak is at or below this floor are left unscaled rather than boosted by a huge
// gain.
constexpr float kPeakFloor = 1e-5f;

double PadeFactor(double u)
{
    const double u2 = u * u;
    const double u4 = u2 * u2;
    // A rational approximation of tanh(u)/u: it is 1 at u = 0, falls as 1 − u²/3 near 0 and tends
    // to 1/15 for large u. It gives each stage its soft saturation.
    return (u4 + 105.0 * u2 + 945.0) / (15.0 * u4 + 420.0 * u2 + 945.0);
}

int SampleCount(double fs, double seconds)
{
    // Rounds to the nearest sample: 0.002 s at 44100 Hz is 88.2, which gives 88.
    return static_cast<int>(std::floor(fs * seconds + 0.5));
}
} // namespace

// ----- Synthetic impulse -----

double LadderLowPass(LadderState& st, double x, double fc, double r)
{
    if (fc != st.cachedCutoff)
    {
        st.cachedCutoff = fc;
        // The prewarped gain tan(π·fc/fs) is recomputed only when the cutoff changes, so
        // st.sampleRate must be set before the first call.
        st.cachedG = std::tan(std::numbers::pi * fc / st.sampleRate);
    }
    const double g = st.cachedG;
    const double k = r * (40.0 / 9.0);

    // The input stage saturates the average of the previous and current input, minus the resonance
    // feedback from stage 4.
    const double t0 = PadeFactor(0.5 * (st.previousInput + x) - k * st.s4);
    const double t1 = PadeFactor(st.s1);
    const double t2 = PadeFactor(st.s2);
    const double t3 = PadeFactor(st.s3);
    const double t4 = PadeFactor(st.s4);
    st.previousInput = x;
    const double b1 = 1.0 / (1.0 + t1 * g);
    const double b2 = 1.0 / (1.0 + t2 * g);
    const double b3 = 1.0 / (1.0 + t3 * g);
    const double b4 = 1.0 / (1.0 + t4 * g);

    const double c3 = t3 * g * b3 * b4;
    const double c2 = c3 * t2 * g * b2;
    const double c1 = c2 * t1 * g * b1;
    const double c0 = c1 * t0 * g;
    // The feedback loop is solved implicitly: the output is the stages' contributions divided by 1
    // + k·c0.
    const double y = (b4 * st.s4 + c3 * st.s3 + c2 * st.s2 + c1 * st.s1 + c0 * x) / (1.0 + k * c0);

    const double u1 = (x - k * y) * t0;
    const double w1 = b1 * t1 * (g * u1 + st.s1);
    const double w2 = b2 * t2 * (g * w1 + st.s2);
    const double w3 = b3 * t3 * (g * w2 + st.s3);

    // Trapezoidal (2g) state updates, using the stage outputs computed from this sample's y.
    st.s1 += 2.0 * g * (u1 - w1);
    st.s2 += 2.0 * g * (w1 - w2);
    st.s3 += 2.0 * g * (w2 - w3);
    st.s4 += 2.0 * g * (w3 - t4 * y);
    return y;
}

void MakeSyntheticImpulse(int filterKind, std::uint64_t seed, int numChannels, int sampleRate,
                          juce::AudioBuffer<float>& out, double t0, double t1, double t2, double t3, double amount)
{
    const double fs = sampleRate;
    const int np = SampleCount(fs, t0);
    const int na = SampleCount(fs, t1);
    const int nd = SampleCount(fs, t2);
    // The length covers pre-delay, decay and tail but not the attack. At 48000 Hz the cabinet's
    // 0.011 s gives 528 samples.
    const int length = std::max(0, static_cast<int>(std::floor((t2 + t0 + t3) * fs + 0.5)));
    // The per-sample factor reaches 0.001^amount after nd samples. For the cabinet at 48000 Hz, nd
    // is 96, and 0.001^0.95 is about −57 dB.
    const double a = std::pow(0.001, amount / nd);
    numChannels = std::max(0, numChannels);

    // A large enough buffer is reused; samples past the length stay zero after the clear.
    if (out.getNumChannels() >= numChannels && out.getNumSamples() >= length)
        out.clear();
    else
    {
        out.setSize(numChannels, length);
        out.clear();
    }

    // One generator runs across all channels, so each channel continues the sequence of the one
    // before, and one seed always gives the same impulse.
    Lcg48 random(seed);
    for (int c = 0; c < numChannels; ++c)
    {
        float* samples = out.getWritePointer(c);
        double envelope = 0.0;
        for (int i = 0; i < length; ++i)
        {
            if (i < np)
                envelope = 0.0;
            else if (i < np + 0.75 * na)
            {
                const double x = static_cast<double>(i - np) / na;
                envelope = x * x * 0.25;
            }
            else if (i < np + na)
            {
                const double x = (i - np - 0.75 * na) / na;
                envelope = 0.140625 - x * x;
            }
            else if (i < np + na + nd)
                envelope = std::pow(a, i - np - na);
            else if (filterKind == 1)
                envelope = std::pow(a, nd + (i - np - na - nd) / 100);
            // otherwise the previous sample's envelope stays
            const double noise = static_cast<double>(random.Next()) / 2147483648.0 - 1.0;
            samples[i] = static_cast<float>(envelope * noise);
        }
    }

    if (filterKind == 1)
        for (int c = 0; c < numChannels; ++c)
        {
            // Each channel gets a fresh filter state, so no channel's filter memory leaks into the
            // next.
            LadderState state;
            state.sampleRate = fs;
            float* samples = out.getWritePointer(c);
            for (int i = 0; i < length; ++i)
                samples[i] = static_cast<float>(LadderLowPass(state, samples[i], kLadderCutoff, kLadderResonance));
        }

    for (int c = 0; c < numChannels; ++c)
    {
        // The whole buffer is scanned, so each channel ends with a peak magnitude of 1.
        const auto range = out.findMinMax(c, 0, out.getNumSamples());
        const float peak = std::max(-range.getStart(), range.getEnd());
        if (peak > kPeakFloor)
            out.applyGain(c, 0, out.getNumSamples(), 1.0f / peak);
    }
}

// ----- ConvolverEffect -----

ConvolverEffect::ConvolverEffect(const juce::String& effectName, int effectType, std::uint64_t effectSeed, bool defer,
                                 int sampleRate, int blockSize, const std::atomic<bool>* offline)
    : Effect("convolver", "convolver"), type(effectType), seed(effectSeed), name(effectName),
      renderingOffline(offline)
{
    // A deferred effect skips both the impulse and Prepare; with no processor, Process passes
    // audio on.
    if (defer)
        return;
    if (type == kCabinetType)
        MakeSyntheticImpulse(1, seed, 1, kSyntheticRate, impulse, 0.0, 0.0, kCabinetDecay, kCabinetTail,
                             kCabinetDecayAmount);
    Prepare(sampleRate, blockSize);
}

ConvolverEffect::ConvolverEffect(const juce::File& file, bool defer, int sampleRate, int blockSize,
                                 const std::atomic<bool>* offline)
    : Effect("convolver", "convolver"), type(kCabinetType), seed(0), filePath(file.getFullPathName()),
      name(file.getFileNameWithoutExtension()), renderingOffline(offline)
{
    if (defer)
        return;
    // The file constructor sets impulseRate from the file and keeps the reason for any read
    // failure.
    loadError = ReadImpulseFile(file, impulse, impulseRate);
    Prepare(sampleRate, blockSize);
}

ConvolverEffect::~ConvolverEffect()
{
    if (processor != nullptr)
        processor->releaseResources();
    processor.reset();
}

void ConvolverEffect::Prepare(int sampleRate, int engineBlockSize)
{
    const int blockSize = SlotConvolutionBlockSize(engineBlockSize);
    // The processor keeps a pointer to this effect's impulse, so the impulse must outlive it.
    if (processor == nullptr)
        processor = std::make_unique<ConvolverProcessor>(&impulse, impulseRate, renderingOffline);
    else if (static_cast<int>(std::lround(processor->getSampleRate())) == sampleRate && processorBlockSize == blockSize)
        return;
    processor->setPlayConfigDetails(2, 2, sampleRate, blockSize);
    processor->prepareToPlay(sampleRate, blockSize);
    processorBlockSize = blockSize;
}

void ConvolverEffect::Unprepare()
{
    if (processor != nullptr)
        processor->releaseResources();
    processor.reset();
    // Zeroing the block size, together with the null processor, makes the next Prepare build
    // everything anew.
    processorBlockSize = 0;
    Effect::Unprepare();
}

CadenzFrame* ConvolverEffect::Process(AudioBlock& block, CadenzFrame*)
{
    if (processor == nullptr || processor->GetImpulseMode() == ConvolverProcessor::kNoConvolution)
        return nullptr; // nothing to convolve: the audio passes on
    if (block.format != AudioBlock::kMono)
        MakeBlockStereo(block); // eight lanes summed; no audio becomes silence
    const int n = block.ValidSamples();
    if (n == 0)
        return nullptr;
    float* channels[2] = { block.Channel1(), block.Channel2() };
    // A mono block convolves one channel; any other block convolves both.
    juce::AudioBuffer<float> view(channels, block.format == AudioBlock::kMono ? 1 : 2, n);
    processor->processBlock(view, noMidi);
    return nullptr;
}

void ConvolverEffect::FillInPluginDescription(juce::PluginDescription& d)
{
    BuiltInDescription fields;
    fields.name = name;
    fields.descriptiveName = name;
    // A synthetic cabinet is named by its seed, seed 0 included, so that any
    // of them can be saved and made again.
    const bool seeded = seed != 0 || (type == kCabinetType && filePath.isEmpty());
    if (seeded)
        fields.formatName = "Built-in";
    else
        fields.formatName = type == kCabinetType ? "Cabinet" : "Unknown";
    fields.category = type == kCabinetType ? "Cabinet" : "Unknown";
    // A file path wins over the seed, and the name is used only when neither applies.
    if (filePath.isNotEmpty())
        fields.identifier = filePath;
    else if (seeded)
        fields.identifier = juce::String(type) + "_" + juce::String(static_cast<juce::int64>(seed));
    else
        fields.identifier = name;
    fields.uniqueId = type == kCabinetType ? 2 : 1;
    fields.channels = 2;
    fields.year = 2015;
    FillBuiltInDescription(d, fields);
}
