/*
 * Advances a modulator by one step. It dispatches on the assignment's source type to one of four
 * paths: a voice reading, an envelope shape computed from the step count, filtered noise, or a
 * controller value read through a relaxed atomic_ref. The envelope shapes use a period in steps
 * derived from the rate in seconds. The noise draws on one of three generators per type in the
 * environment. All types except the raw external ones pass through a shared output rule that
 * inverts, clamps, stores the value and advances the step. The environment seeds its generators
 * once when it is built and otherwise only holds an optional controller table.
 */
#include "engine/ModulationSource.h"

#include "platform/RandomSeed.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>

namespace
{
constexpr double kPi = 3.14159265358979323846;
constexpr float kTwoPi = 6.28318530717958647692f;
constexpr double kNoiseDampingSteep = 1.4142271280288696;
constexpr double kNoiseDampingBand = 0.5;
// Cutoffs at or above half the step rate make the noise filter unstable.
constexpr float kMaxNoiseCutoff = 0.49f;

// A value another thread writes whole (a controller value).
float LoadShared(const float* p)
{
    // atomic_ref needs a non-const object, hence the cast; each value is read whole even while
    // another thread stores it.
    return std::atomic_ref<float>(*const_cast<float*>(p)).load(std::memory_order_relaxed);
}

// Rises linearly to 1 over the first half of the period, falls to the sustain by the period's end,
// then holds; with period 10 and sustain 0.5, n=7.5 gives 0.75.
float AttackDecay(float n, float period, float sustain)
{
    const float half = period / 2.0f;
    if (n <= half)
        return n / half;
    if (n <= period)
        return std::max(1.0f - (1.0f - sustain) * (n - half) / half, 0.0f);
    return sustain;
}

// Near 1 for the first `rate` seconds, then falling to 0, the faster the
// larger A. The sigmoid runs in double precision with a guard for huge
// arguments: in single precision y*y overflows after a few hundred steps
// past the knee and the value would jump back to 0.5.
float SmoothGate(float rate, float stepMs, float n, float A)
{
    // The number of steps left before the knee; a rate of 1 s at 10 ms steps gives 100 - n.
    const float first = static_cast<float>(static_cast<double>(rate) * 1000.0 / static_cast<double>(stepMs)
                                           - static_cast<double>(n));
    // Before the knee x is negative and the output tends to 1, after it to 0; with A = 0, x is 0
    // and the output stays 0.5.
    const double x = static_cast<double>(first * (-0.1f * A));
    const double ax = static_cast<double>(A) * x;
    const double ax2 = ax * ax;
    const double y = x + static_cast<double>(A) * x * x * x * (0.5 + 0.375 * ax2 + 0.3125 * ax2 * ax2);
    // Beyond the guard y*y would overflow even in double, so the sigmoid's limit of ±1 is used
    // directly.
    const double s = std::fabs(y) < 1.0e150 ? y / std::sqrt(1.0 + y * y) : std::copysign(1.0, y);
    return static_cast<float>(0.5 - 0.5 * s);
}

// One step of the state-variable filter on white noise; returns the output
// of the type's response.
float NoiseStep(ModulationSource& source, int type, ModulationEnvironment& environment)
{
    const double r = source.assignment.rate;
    // Cutoff is a fraction of the step rate: a rate of 1 gives about 0.0177, and rates above
    // roughly 5.4 hit the cap.
    const float cutoff = std::min(static_cast<float>(r * r / 60.0 + 0.001), kMaxNoiseCutoff);
    const double k = type == kModulationBandPassNoise ? kNoiseDampingBand : kNoiseDampingSteep;
    // g is the tangent-warped cutoff; the coefficients are recomputed and stored in the source on
    // every step, replacing the defaults.
    const double g = std::tan(kPi * static_cast<double>(cutoff));
    const double a1 = 1.0 / (1.0 + g * (g + k));
    const double a2 = g * a1;
    const double a3 = g * a2;
    source.filterCoefficients[0] = a1;
    source.filterCoefficients[1] = a2;
    source.filterCoefficients[2] = a3;
    source.filterCoefficients[3] = k;

    // Each noise type draws from its own generator: low-pass 0, band-pass 1, high-pass 2.
    const double u = environment.NextUniform(type - kModulationLowPassNoise);
    // Maps the uniform draw onto -1..1, rounded through float.
    const double x0 = static_cast<float>(2.0 * u - 1.0);

    const double s1 = source.filterState[0];
    const double s2 = source.filterState[1];
    const double d = x0 - s2;
    const double band = a1 * s1 + a2 * d;
    const double low = s2 + a2 * s1 + a3 * d;
    const double high = x0 - k * band - low;
    // Each integrator's new state is twice its output minus its old state.
    double n1 = 2.0 * band - s1;
    double n2 = 2.0 * low - s2;
    // A NaN rate would otherwise poison the state for good.
    if (!std::isfinite(n1) || !std::isfinite(n2))
        n1 = n2 = 0.0;
    source.filterState[0] = n1;
    source.filterState[1] = n2;

    const double out = type == kModulationLowPassNoise ? low : (type == kModulationBandPassNoise ? band : high);
    // Maps the response around 0.5; overshoot beyond 0..1 is left to the clamp in Evaluate.
    return static_cast<float>(0.5 + 0.5 * out);
}

float ControllerSource(const ModulationAssignment& a, const ModulationEnvironment& environment)
{
    // An external pointer takes precedence over the controller number.
    if (a.external != nullptr)
        return LoadShared(a.external);
    return environment.ControllerValue(a.controller);
}
} // namespace

ModulationEnvironment::ModulationEnvironment(platform::SeedSource& seeds)
{
    for (auto& g : generators)
        g.seed(seeds.NextSeed());
}

double ModulationEnvironment::NextUniform(int noiseType)
{
    // Out-of-range noise types use the nearest generator.
    Generator& g = generators[noiseType < 0 ? 0 : (noiseType > 2 ? 2 : noiseType)];
    const double w1 = static_cast<double>(g());
    const double w2 = static_cast<double>(g());
    // The largest draw rounds to 1.0 in double, which is why the range includes 1.
    return (w1 + w2 * 4294967296.0) * 0x1p-64;
}

float ModulationEnvironment::ControllerValue(int controller) const
{
    if (controllerValues == nullptr || controller < 0 || controller >= kMidiControllerCount)
        return 0.0f;
    return LoadShared(controllerValues + controller);
}

float ModulationSource::Evaluate(ModulationSource& source, const FrameVoice& voice, float stepMs,
                                 ModulationEnvironment& environment)
{
    const ModulationAssignment& a = source.assignment;
    const int t = a.source;

    // This path returns before the output rule, so step and value stay unchanged.
    if (t < 0 || (t >= kModulationExternalFirst && t <= kModulationExternalLast))
        return a.external != nullptr ? LoadShared(a.external) : 0.0f;

    const float r = a.rate;
    const float amount = a.amount;
    const float A = std::fabs(amount);
    const float n = static_cast<float>(source.step);
    // The period is measured in steps: 0.5 s at 5 ms steps gives 100; the 0.1 floor avoids
    // dividing by zero at rate 0.
    const float period = std::max(r * 1000.0f / stepMs, 0.1f);

    float v = 0.0f;
    switch (t)
    {
        case kModulationVoiceLevel:
        {
            // The double modulo maps a negative index into range; -1 gives the last entry.
            const float level = voice.levelHistory[(voice.levelIndex % kVoiceHistoryLength + kVoiceHistoryLength)
                                                   % kVoiceHistoryLength];
            v = (level > 1.0f ? level : 1.0f) / 128.0f;
            break;
        }
        case kModulationVoiceBrightness:
            v = voice.brightness;
            break;
        case kModulationVoiceAuxLevel:
            v = voice.auxLevel / 128.0f;
            break;
        case kModulationAttackDecay:
            v = AttackDecay(n, period, amount);
            break;
        case kModulationSmoothGate:
            v = SmoothGate(r, stepMs, n, A);
            break;
        case kModulationLinearDecay:
            // Falls by 1 - A per period: with A = 0.5 and a period of 100, n=100 gives 0.5 and
            // n=200 gives 0.
            v = std::max(1.0f - n * (1.0f - A) / period, 0.0f);
            break;
        case kModulationExponentialDecay:
        case kModulationDecayingSine:
        case kModulationDecayingCosine:
        {
            // base^-n equals A^(n/period), so the value reaches A after one period; A = 0.5 with a
            // period of 100 gives 0.5 at n=100.
            const float base = std::pow(A, -1.0f / period);
            v = std::pow(base, -n);
            if (t == kModulationDecayingSine)
                v *= 0.5f + 0.5f * std::sin(kTwoPi * n / period);
            else if (t == kModulationDecayingCosine)
                v *= 0.5f + 0.5f * std::cos(kTwoPi * n / period);
            if (t != kModulationExponentialDecay)
                source.decay *= base;
            break;
        }
        case kModulationLowPassNoise:
        case kModulationBandPassNoise:
        case kModulationHighPassNoise:
            v = NoiseStep(source, t, environment);
            break;
        case kModulationMidiController:
            v = ControllerSource(a, environment);
            break;
        default: // none, and types without a source
            v = 0.0f;
            break;
    }

    // A negative amount inverts the value before clamping.
    if (amount < 0.0f)
        v = 1.0f - v;
    v = std::isnan(v) ? 1.0f : std::clamp(v, 0.0f, 1.0f);
    source.value = v;
    // Guards the signed counter from overflowing.
    if (source.step < INT_MAX) // a modulator left running for days holds its last step
        ++source.step;
    return v;
}
