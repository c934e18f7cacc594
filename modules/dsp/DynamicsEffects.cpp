/*
 * Implements the limiter and compressor on one shared base. Parameter calls map a 0..1 value
 * through SettingAt to a setting and store it in an atomic as a whole unit; GetState and SetState
 * pack those settings as floats. Each effect's Process first copies the stored settings into its
 * core with ApplySettings. ProcessStereo then makes the block two-channel and feeds the core one
 * sample pair at a time. Prepare gives the core its sample rate and initial state.
 */
#include "modules/dsp/DynamicsEffects.h"

#include "engine/frame/AudioBlock.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cmath>
#include <cstring>

namespace
{
// Makes the block two-channel and runs a dynamics core over its sample pairs
// in place.
template <typename Core>
void ProcessStereo(AudioBlock& block, Core& core)
{
    MakeBlockStereo(block);
    const int n = block.ValidSamples();
    float* left = block.Channel1();
    float* right = block.Channel2();
    for (int i = 0; i < n; ++i)
    {
        // The core works on doubles by reference, so each pair is widened, processed and narrowed
        // back to float in place.
        double a = left[i];
        double b = right[i];
        core.Process(a, b);
        left[i] = static_cast<float>(a);
        right[i] = static_cast<float>(b);
    }
}

// ln(1000): the ratio parameter is 1000^v.
constexpr double kLnThousand = 6.907755278982137;
// The first float of every saved state; SetState refuses a blob whose first value does not round
// to it.
constexpr float kStateMark = 1.0f;
constexpr int kDescriptionYear = 2016;
constexpr int kDescriptionId = 100;
} // namespace

// ----- DynamicsEffect -----

DynamicsEffect::DynamicsEffect(const juce::String& name, const juce::String& catalogue, bool ratioParameter)
    : Effect(name, name), catalogueName(catalogue), hasRatio(ratioParameter)
{
}

DynamicsEffect::Setting DynamicsEffect::SettingAt(int index) const
{
    // Without a ratio the table starts at the threshold. For the limiter, index 0 maps to
    // kThreshold, index 2 to kRelease and index 3 to kNone; the compressor's indices map one to
    // one.
    const int first = hasRatio ? 0 : 1;
    const int setting = index + first;
    if (index < 0 || setting > kRelease)
        return kNone;
    return static_cast<Setting>(setting);
}

void DynamicsEffect::SetParameter(int index, double value)
{
    const Setting setting = SettingAt(index);
    if (setting == kNone || std::isnan(value))
        return;
    // NaN is refused above, because clamp would pass it through unchanged.
    const double v = std::clamp(value, 0.0, 1.0);
    switch (setting)
    {
    case kRatio:
        // Rounded to the nearest whole ratio: v = 0.5 gives exp(3.454) = 31.6, stored as 32; v = 0
        // gives 1 and v = 1 gives 1000.
        ratio.store(static_cast<std::uint64_t>(std::floor(std::exp(kLnThousand * v) + 0.5)), std::memory_order_relaxed);
        break;
    case kThreshold:
        // Whole decibels from 0 down to -60; v = 0.5 stores -30.
        thresholdDb.store(static_cast<float>(std::floor(-60.0 * v + 0.5)), std::memory_order_relaxed);
        break;
    case kAttack:
        // Whole milliseconds from 1 to 100: v = 0.5 gives floor(50.0) + 1 = 51.
        attackMs.store(static_cast<std::uint64_t>(std::floor(99.0 * v + 0.5)) + 1, std::memory_order_relaxed);
        break;
    case kRelease:
        releaseMs.store(static_cast<std::uint64_t>(std::floor(99.0 * v + 0.5)) + 1, std::memory_order_relaxed);
        break;
    case kNone:
        break;
    }
}

double DynamicsEffect::GetParameter(int index)
{
    switch (SettingAt(index))
    {
    case kRatio:
        // Inverts the ratio mapping: 32 reads back as ln 32 / ln 1000 = 0.502, which SetParameter
        // turns back into 32.
        return std::log(static_cast<float>(ratio.load(std::memory_order_relaxed))) / std::log(1000.0);
    case kThreshold:
        return thresholdDb.load(std::memory_order_relaxed) * (-1.0 / 60.0);
    case kAttack:
        // The default 50 ms reads as 49 / 99 = 0.495, which SetParameter turns back into 50.
        return static_cast<double>(attackMs.load(std::memory_order_relaxed) - 1) / 99.0;
    case kRelease:
        return static_cast<double>(releaseMs.load(std::memory_order_relaxed) - 1) / 99.0;
    case kNone:
        break;
    }
    return 0.0;
}

juce::String DynamicsEffect::GetParameterName(int index)
{
    switch (SettingAt(index))
    {
    case kRatio:
        return "Ratio";
    case kThreshold:
        return "Threshold";
    case kAttack:
        return "Attack";
    case kRelease:
        return "Release";
    case kNone:
        break;
    }
    return {};
}

juce::String DynamicsEffect::GetParameterText(int index)
{
    switch (SettingAt(index))
    {
    case kRatio:
        return juce::String(static_cast<juce::int64>(ratio.load(std::memory_order_relaxed))) + " : 1";
    case kThreshold:
        return juce::String(static_cast<int>(thresholdDb.load(std::memory_order_relaxed))) + " dB";
    case kAttack:
        return juce::String(static_cast<juce::int64>(attackMs.load(std::memory_order_relaxed))) + " ms";
    case kRelease:
        return juce::String(static_cast<juce::int64>(releaseMs.load(std::memory_order_relaxed))) + " ms";
    case kNone:
        break;
    }
    return {};
}

void DynamicsEffect::GetState(juce::MemoryBlock& state)
{
    const int count = GetNumParameters();
    // Slot 0 holds the mark and the rest hold the values as GetParameter reads them: 4 floats (16
    // bytes) for the limiter, 5 (20 bytes) for the compressor.
    float values[1 + 4] = { kStateMark };
    for (int i = 0; i < count; ++i)
        values[1 + i] = static_cast<float>(GetParameter(i));
    // The platform is little-endian, as the blob is.
    state.append(values, sizeof(float) * static_cast<std::size_t>(1 + count));
}

void DynamicsEffect::SetState(const void* data, int size)
{
    const int count = GetNumParameters();
    // The blob must be the mark plus exactly one float per parameter, so 16 bytes for the limiter
    // and 20 for the compressor; any other size, or a null pointer, changes nothing.
    if (data == nullptr || size < 5 || size - 4 != 4 * count)
        return;
    float values[1 + 4] = {};
    std::memcpy(values, data, static_cast<std::size_t>(size));
    // Any mark from 0.5 up to 1.5 rounds to 1 and is accepted; NaN fails the comparison and is
    // refused.
    if (!(std::floor(values[0] + 0.5f) == 1.0f))
        return;
    // Values go through SetParameter, so they are clamped and rounded to whole units like any host
    // edit.
    for (int i = 0; i < count; ++i)
        SetParameter(i, values[1 + i]);
}

void DynamicsEffect::FillInPluginDescription(juce::PluginDescription& description)
{
    // The name and the identifier are both the catalogue name; the descriptive name is the one
    // given to Effect.
    BuiltInDescription fields;
    fields.name = catalogueName;
    fields.descriptiveName = GetName();
    fields.identifier = catalogueName;
    fields.formatName = "Effect";
    fields.category = "Effect";
    fields.uniqueId = kDescriptionId;
    fields.channels = 2;
    fields.year = kDescriptionYear;
    FillBuiltInDescription(description, fields);
}

// ----- LimiterEffect -----

LimiterEffect::LimiterEffect() : DynamicsEffect("Limiter", kCatalogueName, false) {}

void LimiterEffect::GetParameterLayout(int /*groups*/, std::vector<int>& layout)
{
    // The same entries whatever the grouping; 0, 1 and 2 are this effect's own parameter indices.
    layout.insert(layout.end(), { 0, -1, 1, 2 });
}

void LimiterEffect::ApplySettings()
{
    // Runs at the start of every block, so a setting stored from another thread reaches the
    // limiter at the next block boundary.
    limiter.SetAttack(static_cast<double>(attackMs.load(std::memory_order_relaxed)));
    limiter.SetRelease(static_cast<double>(releaseMs.load(std::memory_order_relaxed)));
    limiter.SetThresh(thresholdDb.load(std::memory_order_relaxed));
}

void LimiterEffect::Prepare(int sampleRate, int blockSize)
{
    limiter.SetSampleRate(sampleRate);
    // The maximum attack and the settings are given before InitRuntime; the compressor calls
    // InitRuntime before ApplySettings instead.
    limiter.SetMaximumAttack(kMaximumMs);
    ApplySettings();
    limiter.InitRuntime();
    Effect::Prepare(sampleRate, blockSize);
}

CadenzFrame* LimiterEffect::Process(AudioBlock& block, CadenzFrame* /*in*/)
{
    ApplySettings();
    ProcessStereo(block, limiter);
    // The output is the block itself, rewritten in place.
    return nullptr;
}

// ----- CompressorEffect -----

CompressorEffect::CompressorEffect() : DynamicsEffect("Compressor", "Compressor", true) {}

void CompressorEffect::GetParameterLayout(int /*groups*/, std::vector<int>& layout)
{
    layout.insert(layout.end(), { 0, -1, 1, -1, 2, 3 });
}

void CompressorEffect::ApplySettings()
{
    compressor.SetAttack(static_cast<double>(attackMs.load(std::memory_order_relaxed)));
    compressor.SetRelease(static_cast<double>(releaseMs.load(std::memory_order_relaxed)));
    compressor.SetThresh(thresholdDb.load(std::memory_order_relaxed));
    // The core is given the reciprocal: a stored 10 : 1 becomes 0.1.
    compressor.SetRatio(1.0 / static_cast<double>(ratio.load(std::memory_order_relaxed)));
}

void CompressorEffect::Prepare(int sampleRate, int blockSize)
{
    compressor.SetSampleRate(sampleRate);
    compressor.InitRuntime();
    ApplySettings();
    Effect::Prepare(sampleRate, blockSize);
}

CadenzFrame* CompressorEffect::Process(AudioBlock& block, CadenzFrame* /*in*/)
{
    ApplySettings();
    // An empty block returns before ProcessStereo, so it is not made stereo, although the settings
    // have already been copied.
    if (block.ValidSamples() == 0)
        return nullptr;
    ProcessStereo(block, compressor);
    return nullptr;
}
