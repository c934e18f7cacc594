/*
 * Turns harmonic models into per-voice spectra and gathers a module's parameter records. Both
 * sampler classes look up harmonic levels at the voice's pitch and age in milliseconds, evaluate
 * their modulation sources into shaped parameters, and reshape the levels with TiltAndLevel. The
 * two-model class first cross-fades two lookups. The factory builds samplers inside a caller's
 * slot and can later copy fresh records into them.
 */
#include "modules/harmonic/CadenzSampler.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace
{
// log2 h for h = 1 to 127 (entry 0 unused), so the single-precision path forms h^e as exp2(e *
// log2 h) without a pow per harmonic.
const std::array<float, 128> kLog2Harmonic = [] {
    std::array<float, 128> table {};
    for (int h = 1; h < 128; ++h)
        table[static_cast<std::size_t>(h)] = static_cast<float>(std::log2(static_cast<double>(h)));
    return table;
}();

// With an all-zero spectrum the divisor becomes 0.0001 instead of zero, and the output is all
// zeros.
constexpr float kTiltFloor = 0.0001f;
} // namespace

SamplerParameter ModuleParameterRecord(const CadenzModule& module, int parameter)
{
    SamplerParameter record;
    record.value = module.ControlValue(parameter, 0);
    record.low = module.ControlValue(parameter, 1);
    record.high = module.ControlValue(parameter, 2);
    record.assignment = module.GetModulation(parameter);
    return record;
}

SamplerRecords StandardSamplerRecords(const CadenzModule& module)
{
    SamplerRecords records;
    for (int k = 0; k < 4; ++k)
        records[static_cast<std::size_t>(k)] = ModuleParameterRecord(module, (k + 3) % 4);
    return records;
}

// The total is taken before anything is written, and the tilted values go to a separate buffer, so
// out may alias a. Example with a[1] = a[2] = 1 and the rest 0, exponent 1 and level 1: the tilted
// values 1 and 2 sum to 3, the scale is 2/3, and the outputs 0.667 and 1.333 still sum to 2.
void TiltAndLevel(const float a[128], float out[128], float exponent, float level, bool doublePowers)
{
    float sum = 0.0f;
    for (int h = 1; h < 128; ++h)
        sum += a[h];
    float tilted[128];
    float tiltedSum = 0.0f;
    for (int h = 1; h < 128; ++h)
    {
        const float power = doublePowers
                                ? static_cast<float>(std::pow(static_cast<double>(h), static_cast<double>(exponent)))
                                : std::exp2(exponent * kLog2Harmonic[static_cast<std::size_t>(h)]);
        tilted[h] = a[h] * power;
        tiltedSum += tilted[h];
    }
    const float scale = level * sum / std::max(tiltedSum, kTiltFloor);
    for (int h = 1; h < 128; ++h)
        out[h] = tilted[h] * scale;
}

// ----- CadenzSampler -----

CadenzSampler::CadenzSampler(TapotronDataPtr sharedModel, const SamplerRecords& records)
    : parameters(records), model(std::move(sharedModel))
{
    for (int k = 0; k < 4; ++k)
        sources[k].Start(records[static_cast<std::size_t>(k)].assignment);
}

bool CadenzSampler::GetSpectrum(const FrameVoice& voice, float out[128], float* clear, float morph, float blockMs)
{
    if (model == nullptr)
        return false;
    // Age counts blocks; multiplying by blockMs gives the lookup time in milliseconds.
    LookupHarmonicLevels(*model, voice.note, out, morph, static_cast<float>(voice.age) * blockMs);
    if (clear != nullptr)
        std::fill(clear, clear + 128, 0.0f);
    return true;
}

float CadenzSampler::Evaluate(int k, const FrameVoice& voice, float blockMs, float meters[4],
                              ModulationEnvironment& environment)
{
    const float m = ModulationSource::Evaluate(sources[k], voice, blockMs, environment);
    if (meters != nullptr)
        meters[k] = m;
    const SamplerParameter& p = parameters[static_cast<std::size_t>(k)];
    // m = 0 gives low and m = 1 gives high; low 0.2, high 0.6 and m 0.5 give 0.4.
    return p.low + (p.high - p.low) * m;
}

bool CadenzSampler::RenderHarmonics(const FrameVoice& voice, float out[128], float* /*detune*/, float* clear,
                                    float meters[4], float morph, float blockMs, ModulationEnvironment& environment)
{
    if (model == nullptr)
        return false;
    LookupHarmonicLevels(*model, voice.note, out, morph, static_cast<float>(voice.age) * blockMs);
    // Only sources 1 and 3 are evaluated, so meters[0] and meters[2] keep their values.
    const float tone = Evaluate(1, voice, blockMs, meters, environment);
    const float level = Evaluate(3, voice, blockMs, meters, environment);
    // Tone 0.5 gives exponent 0, which scales the level only; tone 1 weights each harmonic by h
    // and tone 0 by 1/h.
    TiltAndLevel(out, out, 2.0f * tone - 1.0f, level, false);
    if (clear != nullptr)
        std::fill(clear, clear + 128, 0.0f);
    return true;
}

// ----- CadenzSampler2 -----

CadenzSampler2::CadenzSampler2(TapotronDataPtr first, TapotronDataPtr second, const SamplerRecords& records)
    : CadenzSampler(nullptr, records), model1(std::move(first)), model2(std::move(second))
{
}

bool CadenzSampler2::RenderHarmonics(const FrameVoice& voice, float out[128], float* detune, float* /*clear*/,
                                     float meters[4], float morph, float blockMs, ModulationEnvironment& environment)
{
    // The base model is null here because the constructor passes nullptr, so the inherited
    // GetSpectrum returns false for this class.
    if (model1 == nullptr || model2 == nullptr)
        return false;
    const float timeMs = static_cast<float>(voice.age) * blockMs;
    float a[128];
    float b[128];
    LookupHarmonicLevels(*model1, voice.note, a, morph, timeMs);
    LookupHarmonicLevels(*model2, voice.note, b, morph, timeMs);

    const float p0 = Evaluate(0, voice, blockMs, meters, environment);
    const float p1 = Evaluate(1, voice, blockMs, meters, environment);
    const float p3 = Evaluate(3, voice, blockMs, meters, environment);
    const float p2 = Evaluate(2, voice, blockMs, meters, environment);
    if (detune != nullptr)
        *detune = p0;

    for (int h = 1; h < 128; ++h)
        out[h] = b[h] + (a[h] - b[h]) * p2;
    // The exponent p1 - 0.5 spans half the base class's tilt for the same value: p1 = 1 weights by
    // the square root of h.
    TiltAndLevel(out, out, p1 - 0.5f, p3, true);
    return true;
}

// ----- CadenzSamplerFactory1 -----

CadenzSampler* CadenzSamplerFactory1::CreateSampler(SamplerSlot& slot) const
{
    // Constructed in the slot's own storage, so starting a voice allocates nothing.
    return slot.Emplace<CadenzSampler>(model, records);
}

void CadenzSamplerFactory1::ApplyParameters(CadenzSampler& sampler) const
{
    sampler.parameters = records;
}
