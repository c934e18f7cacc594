#include "modules/harmonic/ResynthProcessor.h"

#include "dsp/VectorSinCos.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>

namespace
{
constexpr int kBins = ResynthProcessor::kBins;
constexpr int kMaxSamples = 256;
constexpr int kMaxPartials = 20;
constexpr double kTwoPi = 2.0 * std::numbers::pi;
constexpr float kTwoPiF = static_cast<float>(kTwoPi);
constexpr float kPiF = static_cast<float>(std::numbers::pi);
// The analysis rate the expected advances and the vibrato assume.
constexpr float kAssumedRate = 44100.0f;
constexpr double kBandLimit = 22000.0;
// 2 pi / 44100: vibrato phase step per sample and Hz.
constexpr float kVibratoStepPerHz = 0.00014247585730565955f;
// Adding and subtracting 1.5 * 2^52 rounds a double below 2^51 in magnitude
// to the nearest integer.
constexpr double kRoundMagicD = 6755399441055744.0;

double NearestInteger(double x)
{
    return (x + kRoundMagicD) - kRoundMagicD;
}

// x moved by a multiple of 2 pi into -pi..pi. Stored phases are kept in this
// range both ways: a phase left to drift below -pi block after block would
// lose precision and turn the advance search into a long walk.
float WrapPhase(double x)
{
    return static_cast<float>(std::remainder(x, kTwoPi));
}

// Partial weights c[1..20] for the waveform; c[0] unused.
void PartialTable(std::int32_t waveform, float (&c)[kMaxPartials + 1])
{
    c[0] = 0.0f;
    if (waveform == 0)
    {
        // Odd harmonics only, all with the fundamental's sign.
        c[1] = -1.0f;
        for (int j = 2; j <= kMaxPartials; ++j)
            c[j] = (j % 2 == 1) ? -1.0f / static_cast<float>(j) : 0.0f;
    }
    else
    {
        c[1] = 1.0f;
        for (int j = 2; j <= kMaxPartials; ++j)
            c[j] = 1.0f / static_cast<float>(j);
    }
}

// Adds one oscillator to acc[0 .. n rounded up to 4): sample i has phase
// base + step * ramp[i] and amplitude sign * (a0 + i * slope), and sounds
// sum_j c[j] cos(j phase) for j = 1..partials by the Chebyshev recurrence
// on cos(phase). The phase is reduced to -pi..pi in double precision
// before the four-lane cosine, so every group of four takes the routine's
// fast path; no branch depends on a sample.
void AddOscillator(float* __restrict acc, int n, double base, double step, const double* __restrict ramp,
                   float a0, float slope, float sign, int partials, const float (&c)[kMaxPartials + 1])
{
    using namespace simd;
    constexpr double kInvTwoPi = 1.0 / kTwoPi;
    const f64x2 baseV = { base, base };
    const f64x2 stepV = { step, step };
    const f32x4 lanes = { 0.0f, 1.0f, 2.0f, 3.0f };
    for (int i = 0; i < n; i += 4)
    {
        f64x2 rampLow;
        f64x2 rampHigh;
        std::memcpy(&rampLow, ramp + i, sizeof rampLow);
        std::memcpy(&rampHigh, ramp + i + 2, sizeof rampHigh);
        f64x2 tLow = baseV + stepV * rampLow;
        f64x2 tHigh = baseV + stepV * rampHigh;
        tLow -= kTwoPi * ((tLow * kInvTwoPi + kRoundMagicD) - kRoundMagicD);
        tHigh -= kTwoPi * ((tHigh * kInvTwoPi + kRoundMagicD) - kRoundMagicD);
        const f32x4 angle = Abs(f32x4 { static_cast<float>(tLow[0]), static_cast<float>(tLow[1]),
                                        static_cast<float>(tHigh[0]), static_cast<float>(tHigh[1]) });
        const f32x4 x = Cos(angle);

        f32x4 w = c[1] * x;
        f32x4 previous = Splat(1.0f);
        f32x4 current = x;
        const f32x4 twoX = x + x;
        for (int j = 2; j <= partials; ++j)
        {
            const f32x4 next = twoX * current - previous;
            previous = current;
            current = next;
            w += c[j] * next;
        }

        const f32x4 amplitude = a0 + (static_cast<float>(i) + lanes) * slope;
        f32x4 out;
        std::memcpy(&out, acc + i, sizeof out);
        out += sign * amplitude * w;
        std::memcpy(acc + i, &out, sizeof out);
    }
}

// The measured advance moved by whole turns to the value nearest the
// expected one.
float NearestAdvance(float measured, float expected)
{
    const double d = measured;
    return static_cast<float>(d + kTwoPi * NearestInteger((static_cast<double>(expected) - d) / kTwoPi));
}

// Distance between two phases around the circle.
double CircularDistance(double a, double b)
{
    return std::fabs(std::remainder(a - b, kTwoPi));
}

float FiniteOr(float value, float fallback)
{
    return std::isfinite(value) ? value : fallback;
}

enum class Mode
{
    locked,
    octaveDown,
    free,
};
} // namespace

ResynthProcessor::ResynthProcessor(ModuleAPI* hostApi) : AnalysisParameterEffect("Resynth", AnalysisParameters::kZero), host(hostApi)
{
}

void ResynthProcessor::Prepare(int rate, int /*blockSize*/)
{
    SetPrepared(true);
    sampleRate = rate;
}


void RenderHarmonicFrame(ResynthProcessor& resynth, float* buffer, const CadenzFrame& frame)
{
    namespace rc = resynth_controls;
    const FrameAnalysis& analysis = frame.analysis;
    if (analysis.spectrumMagnitudes == nullptr)
        return;

    std::int32_t count;
    std::memcpy(&count, buffer, sizeof count);
    const int n = std::clamp<std::int32_t>(count, 0, kMaxSamples);
    if (n == 0)
        return;

    float* left = buffer + 1;
    float* right = buffer + 1 + kMaxSamples;
    std::fill(left, left + n, 0.0f);
    std::fill(right, right + n, 0.0f);
    if (analysis.spectrumFrequencies == nullptr || analysis.spectrumPhases == nullptr)
        return;

    float c[kMaxPartials + 1];
    const std::int32_t waveform = rc::Waveform(analysis);
    PartialTable(waveform, c);

    float ratio = FiniteOr(rc::PitchRatio(analysis), 1.0f);
    if (ratio < 0.55f)
        ratio = 0.5f;
    else if (std::fabs(ratio - 1.0f) < 0.05f)
        ratio = 1.0f;
    const float depth = FiniteOr(rc::VibratoDepth(analysis), 0.0f);
    const float rate = FiniteOr(rc::VibratoRate(analysis), 0.0f);
    const int partialLimit = std::clamp<std::int32_t>(rc::PartialLimit(analysis), 1, kMaxPartials);

    // Sample index ramp (locked and octave-down) and the running sum of the
    // vibrato factors (free): the phase of sample i is base + step * ramp[i].
    alignas(16) double indexRamp[kMaxSamples];
    alignas(16) double vibratoRamp[kMaxSamples + 1];
    for (int i = 0; i < kMaxSamples; ++i)
        indexRamp[i] = i;
    {
        float phi = FiniteOr(rc::VibratoPhase(analysis), 0.0f);
        const float increment = 8.0f * rate * rate * kVibratoStepPerHz;
        double sum = 0.0;
        for (int i = 0; i < kMaxSamples; ++i)
        {
            vibratoRamp[i] = sum;
            if (i < n)
            {
                sum += ratio * std::exp2(depth * std::sin(phi));
                phi += increment;
            }
        }
        vibratoRamp[kMaxSamples] = sum;
    }
    const double vibratoTotal = vibratoRamp[n];

    alignas(16) float magnitudes[kBins];
    alignas(16) float phases[kBins];
    std::memcpy(magnitudes, analysis.spectrumMagnitudes, sizeof magnitudes);
    std::memcpy(phases, analysis.spectrumPhases, sizeof phases);
    const double* frequencies = analysis.spectrumFrequencies;

    const Mode mode = depth == 0.0f && ratio == 0.5f   ? Mode::octaveDown
                      : depth == 0.0f && ratio == 1.0f ? Mode::locked
                                                       : Mode::free;
    const double highest = static_cast<double>(ratio) * std::exp2(static_cast<double>(depth));
    const float invN = 1.0f / static_cast<float>(n);

    alignas(16) float acc[kMaxSamples] {};

    for (int k = 1; k < kBins; ++k)
    {
        const float f = static_cast<float>(frequencies[k]);
        const float m = magnitudes[k];
        const float p = phases[k];
        if (!(f > 0.0f) || !std::isfinite(f) || !std::isfinite(m) || !std::isfinite(p))
            continue;

        const double available = std::floor(kBandLimit / (highest * f));
        if (!(available >= 1.0))
            continue;
        const int partials = available < partialLimit ? static_cast<int>(available) : partialLimit;

        const float expected = kTwoPiF * static_cast<float>(n) / (kAssumedRate / f);
        const float previousPhase = resynth.previousPhases[k];
        const float d = NearestAdvance(p - previousPhase, expected);

        const float a0 = resynth.previousMagnitudes[k];
        const float slope = (m - a0) * invN;
        const float sign = (k % 2 == 0) ? 1.0f : -1.0f;

        switch (mode)
        {
            case Mode::locked:
                if (waveform == -1)
                {
                    // A ramp instead of the cosine series.
                    float theta = previousPhase;
                    const float stepPerSample = d * invN;
                    for (int i = 0; i < n; ++i)
                    {
                        acc[i] += -sign * (a0 + static_cast<float>(i) * slope) * theta / kPiF;
                        theta += stepPerSample;
                        if (theta > kPiF)
                            theta -= kTwoPiF;
                        else if (theta < -kPiF)
                            theta += kTwoPiF;
                    }
                    resynth.previousPhases[k] = WrapPhase(theta);
                }
                else if (waveform < -1)
                {
                    // Silent in this mode; the phase stays.
                }
                else
                {
                    AddOscillator(acc, n, previousPhase, static_cast<double>(d) / n, indexRamp, a0, slope, sign,
                                  partials, c);
                    resynth.previousPhases[k] = WrapPhase(static_cast<double>(previousPhase) + d);
                }
                break;

            case Mode::octaveDown:
            {
                const double half = 0.5 * previousPhase;
                const double stored = resynth.subOctavePhases[k];
                const double other = half + std::numbers::pi;
                const double start = CircularDistance(stored, half) < CircularDistance(stored, other) ? half : other;
                if (!(a0 == 0.0f && m - a0 == 0.0f))
                    AddOscillator(acc, n, start, static_cast<double>(d) / (2 * n), indexRamp, a0, slope, sign,
                                  partials, c);
                resynth.subOctavePhases[k] = WrapPhase(start + 0.5 * d);
                resynth.previousPhases[k] = p;
                break;
            }

            case Mode::free:
            {
                const double base = resynth.oscillatorPhases[k];
                const double step = static_cast<double>(d) / n;
                AddOscillator(acc, n, base, step, vibratoRamp, a0, slope, sign, partials, c);
                resynth.oscillatorPhases[k] = WrapPhase(base + step * vibratoTotal);
                resynth.previousPhases[k] = p;
                break;
            }
        }
        resynth.previousMagnitudes[k] = m;
    }

    std::memcpy(left, acc, sizeof(float) * static_cast<std::size_t>(n));
    std::memcpy(right, acc, sizeof(float) * static_cast<std::size_t>(n));
}
