#include "modules/dsp/DynamicsCores.h"

#include <algorithm>
#include <cmath>

namespace
{
// log2(100) * 1000: the fast detector's exponent numerator.
constexpr double kFastExponent = 6643.856189774724;
// ln(10) / 20: dB to the natural exponent.
constexpr double kDbToExponent = 0.11512925464970228;
// The smallest key the compressor converts to dB.
constexpr double kSilentKey = 1e-25;
} // namespace

// ----- EnvelopeDetector -----

EnvelopeDetector::EnvelopeDetector(double ms, double rate) : sampleRate(rate), timeConstantMs(ms)
{
    EnvelopeDetector::SetCoef();
}

void EnvelopeDetector::SetTc(double ms)
{
    timeConstantMs = ms;
    SetCoef();
}

void EnvelopeDetector::SetSampleRate(double rate)
{
    sampleRate = rate;
    SetCoef();
}

void EnvelopeDetector::SetCoef()
{
    coefficient = std::exp(-1000.0 / (timeConstantMs * sampleRate));
}

AttRelEnvelope::AttRelEnvelope(double attackMs, double releaseMs) : attack(attackMs), release(releaseMs) {}

// ----- SimpleComp -----

SimpleComp::SimpleComp() : AttRelEnvelope(10.0, 100.0) {}

void SimpleComp::SetSampleRate(double rate)
{
    attack.SetSampleRate(rate);
    release.SetSampleRate(rate);
}

void SimpleComp::Process(double& in1, double& in2)
{
    double key = std::max(std::fabs(in1), std::fabs(in2));
    if (!(key > kSilentKey))
        key = kSilentKey;
    const double overshoot = 20.0 * std::log10(key) - thresholdDb;

    // The static curve, as a reduction depth (>= 0 dB).
    const double slope = 1.0 - ratioFactor;
    double wanted = 0.0;
    if (2.0 * overshoot > kKneeDb)
        wanted = slope * overshoot;
    else if (2.0 * overshoot >= -kKneeDb)
    {
        const double inKnee = overshoot + 0.5 * kKneeDb;
        wanted = slope * inKnee * inKnee / (2.0 * kKneeDb);
    }

    const EnvelopeDetector& detector = wanted > envelopeDb ? attack : release;
    envelopeDb = detector.Run(wanted, envelopeDb);

    const double gain = std::pow(10.0, -0.05 * envelopeDb);
    in1 *= gain;
    in2 *= gain;
}

// ----- SimpleLimit -----

SimpleLimit::FastEnvelope::FastEnvelope(double ms, double rate) : EnvelopeDetector(ms, rate)
{
    FastEnvelope::SetCoef();
}

void SimpleLimit::FastEnvelope::SetCoef()
{
    coefficient = std::exp2(-kFastExponent / (timeConstantMs * sampleRate));
}

SimpleLimit::SimpleLimit() = default;

void SimpleLimit::SetThresh(double dB)
{
    thresholdDb = dB;
    threshold = std::exp(dB * kDbToExponent);
}

std::uint32_t SimpleLimit::HoldFor(double ms) const
{
    const double samples = ms * (0.001 * attack.GetSampleRate());
    if (!(samples > 0.0))
        return 0;
    return static_cast<std::uint32_t>(std::min(samples, static_cast<double>(mask)));
}

void SimpleLimit::SetAttack(double ms)
{
    peakHold = HoldFor(ms);
    attack.SetTc(ms);
}

void SimpleLimit::SetRelease(double ms)
{
    release.SetTc(ms);
}

void SimpleLimit::SetSampleRate(double rate)
{
    attack.SetSampleRate(rate);
    release.SetSampleRate(rate);
}

void SimpleLimit::InitRuntime()
{
    std::uint32_t capacity = kMinimumDelay;
    const double longest = maximumAttackMs * (0.001 * attack.GetSampleRate());
    // Up to 2^30 samples (hours at any rate the engine runs).
    while (capacity < (1u << 30) && longest >= static_cast<double>(capacity))
        capacity *= 2;
    mask = capacity - 1;

    delay1.assign(capacity, 0.0);
    delay2.assign(capacity, 0.0);
    peakTimes.assign(capacity, 0);
    peakKeys.assign(capacity, 0.0);
    peakFront = 0;
    peakCount = 0;
    now = 0;

    peakTimer = 0;
    maxPeak = threshold;
    envelope = threshold;
    cursor = 0;
    peakHold = HoldFor(attack.GetTc());
}

void SimpleLimit::Process(double& in1, double& in2)
{
    double key = threshold;
    if (std::fabs(in1) > key)
        key = std::fabs(in1);
    if (std::fabs(in2) > key)
        key = std::fabs(in2);

    // A peak is held until it has left the delay line: up to the sample
    // that leaves it now, which entered peakHold samples ago. Dropping the
    // older ones first keeps at most peakHold + 1 peaks in the ring.
    while (peakCount > 0 && now - peakTimes[peakFront] > peakHold)
    {
        peakFront = (peakFront + 1) & mask;
        --peakCount;
    }
    // The new key outlives every held peak that is not larger.
    while (peakCount > 0 && peakKeys[(peakFront + peakCount - 1) & mask] <= key)
        --peakCount;
    const std::uint32_t back = (peakFront + peakCount) & mask;
    peakTimes[back] = now;
    peakKeys[back] = key;
    ++peakCount;
    maxPeak = peakKeys[peakFront];
    peakTimer = now - peakTimes[peakFront];
    ++now;

    const EnvelopeDetector& detector = maxPeak > envelope ? static_cast<const EnvelopeDetector&>(attack)
                                                          : static_cast<const EnvelopeDetector&>(release);
    envelope = detector.Run(maxPeak, envelope);

    // The envelope comes within 1 % of a held peak by the time that peak
    // leaves the delay line; dividing by the sample that leaves now as well
    // keeps every output sample at or under the threshold.
    const std::uint32_t delayed = (cursor - peakHold) & mask;
    const double outgoing = std::max({ envelope, std::fabs(delay1[delayed]), std::fabs(delay2[delayed]) });
    const double gain = threshold / outgoing;

    const double out1 = delay1[delayed] * gain;
    const double out2 = delay2[delayed] * gain;
    delay1[cursor] = in1;
    delay2[cursor] = in2;
    cursor = (cursor + 1) & mask;
    in1 = out1;
    in2 = out2;
}
