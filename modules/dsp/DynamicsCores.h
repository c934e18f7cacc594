#pragma once

// Double-precision building blocks for dynamics processing, shared by the
// compressor and limiter effects: an exponential envelope detector, a faster
// variant for peak limiting, a compressor core (SimpleComp) and a look-ahead
// peak limiter core (SimpleLimit). They know nothing of slots or frames: an
// owner sets the parameters, prepares the core for a rate and feeds it
// sample pairs in place.
//
// Threads: a core belongs to its owner's audio thread. The setters and
// InitRuntime run wherever the owner prepares (never during a block) or at
// the start of a block; only SimpleLimit::InitRuntime allocates.

#include <cstdint>
#include <vector>

// One-pole smoothing towards a target; the coefficient follows the time
// constant and the sample rate and is recomputed whenever either changes.
class EnvelopeDetector
{
public:
    EnvelopeDetector(double ms = 1.0, double sampleRate = 44100.0);
    virtual ~EnvelopeDetector() = default;

    virtual void SetTc(double ms);
    virtual double GetTc() const { return timeConstantMs; }
    virtual void SetSampleRate(double rate);
    virtual double GetSampleRate() const { return sampleRate; }

    double GetCoef() const { return coefficient; }

    // The state one sample closer to `target`.
    double Run(double target, double state) const { return target + coefficient * (state - target); }

protected:
    // coefficient = exp(-1000 / (ms * rate)): 63 % of a step in the time
    // constant.
    virtual void SetCoef();

    double sampleRate;
    double timeConstantMs;
    double coefficient = 0.0;
};

// An attack and a release detector.
class AttRelEnvelope
{
public:
    AttRelEnvelope(double attackMs, double releaseMs);
    virtual ~AttRelEnvelope() = default;

protected:
    EnvelopeDetector attack;
    EnvelopeDetector release;
};

// A stereo-linked feed-forward compressor with a soft knee.
//
// Gain law, per sample pair: the key is the louder of the two magnitudes in
// dB and o = key - threshold its overshoot. The static gain change, in dB,
// is 0 below the knee (o < -W/2), (1/R - 1) (o + W/2)^2 / (2W) inside it and
// (1/R - 1) o above it, with the knee width W = kKneeDb and 1/R the ratio
// factor. Its depth (the reduction, >= 0 dB) is smoothed in the log domain
// after the gain computer: with the attack coefficient while the wanted
// reduction deepens, with the release coefficient while it eases. Both
// samples are scaled by 10^(-reduction / 20).
class SimpleComp : public AttRelEnvelope
{
public:
    static constexpr double kKneeDb = 6.0;
    static constexpr double kInitialEnvelopeDb = 1e-25;

    // Detectors at 44100 Hz with 10 ms and 100 ms, threshold 0 dB, ratio
    // factor 1 (no compression), envelope 1e-25 dB.
    SimpleComp();
    ~SimpleComp() override = default;

    virtual void SetAttack(double ms) { attack.SetTc(ms); }
    virtual double GetAttack() const { return attack.GetTc(); }
    virtual void SetRelease(double ms) { release.SetTc(ms); }
    virtual double GetRelease() const { return release.GetTc(); }
    virtual void SetSampleRate(double rate);
    virtual double GetSampleRate() const { return attack.GetSampleRate(); }
    virtual void SetThresh(double dB) { thresholdDb = dB; }
    // The ratio factor: the reciprocal of the compression ratio (1 leaves
    // the signal alone, 0.1 is 10:1).
    virtual void SetRatio(double factor) { ratioFactor = factor; }
    virtual double GetThresh() const { return thresholdDb; }
    virtual double GetRatio() const { return ratioFactor; }
    // Envelope back to 1e-25 dB: no reduction.
    virtual void InitRuntime() { envelopeDb = kInitialEnvelopeDb; }

    // Compresses one sample pair in place. Audio thread; no allocation.
    void Process(double& in1, double& in2);

    double GetEnvelopeDb() const { return envelopeDb; }

private:
    double thresholdDb = 0.0;
    double ratioFactor = 1.0;
    double envelopeDb = kInitialEnvelopeDb; // smoothed reduction, dB
};

// A stereo-linked look-ahead peak limiter. The audio is delayed by the peak
// hold; the detector holds the highest peak of the samples still inside the
// delay line (the one leaving it included), so the gain is already falling
// when a peak leaves it and stays down until the peak has left.
//
// The held peaks form a window maximum over the last hold + 1 keys, kept as
// a queue of decreasing peaks: each key enters once and leaves once, so the
// cost per sample is constant on average and a block costs at most its
// samples plus one hold. The max peak is the queue's front and the peak
// timer its age.
//
// The gain is threshold / envelope and the envelope never falls below the
// threshold, so the gain never exceeds 1. The attack envelope covers 99 % of
// a step within the hold, so a peak leaves the delay line at most 1 % (about
// 0.09 dB) above the threshold.
class SimpleLimit
{
public:
    // The fast detector: coefficient = 0.01^(1000 / (ms * rate)), so that
    // the envelope covers 99 % of a step within the time constant.
    class FastEnvelope : public EnvelopeDetector
    {
    public:
        FastEnvelope(double ms, double sampleRate);

    protected:
        void SetCoef() override;
    };

    static constexpr std::uint32_t kMinimumDelay = 1024;

    // Threshold 0 dB, peak hold 44, max peak and envelope 1.0, attack 1 ms
    // and release 10 ms at 44100 Hz, delay lines of 1024 zeros.
    SimpleLimit();
    virtual ~SimpleLimit() = default;

    // dB and its linear value exp(dB * ln(10) / 20).
    virtual void SetThresh(double dB);
    // Peak hold = integer part of ms * rate / 1000, at most the delay
    // lines' length less one; then the attack detector's time constant.
    virtual void SetAttack(double ms);
    virtual void SetRelease(double ms);
    virtual double GetThresh() const { return thresholdDb; }
    virtual double GetAttack() const { return attack.GetTc(); }
    virtual double GetRelease() const { return release.GetTc(); }
    // The look-ahead delay, in samples: the peak hold.
    virtual std::uint32_t GetLatency() const { return peakHold; }
    virtual void SetSampleRate(double rate);
    virtual double GetSampleRate() const { return attack.GetSampleRate(); }
    // Peak timer 0, max peak and envelope at the linear threshold (unity
    // gain), cursor 0, no held peaks, delay lines cleared and sized (a power
    // of two, at least 1024) for the hold of the longest attack
    // (SetMaximumAttack) at the current rate; the peak hold is set again for
    // the current attack. Allocates.
    virtual void InitRuntime();

    // The longest attack the owner will set, in ms; InitRuntime sizes the
    // delay lines for its hold. 0 (the default) keeps 1024 samples.
    void SetMaximumAttack(double ms) { maximumAttackMs = ms; }

    // Limits one sample pair in place. Audio thread; no allocation.
    void Process(double& in1, double& in2);

    double GetLinearThreshold() const { return threshold; }
    double GetEnvelope() const { return envelope; }
    std::uint32_t GetDelayCapacity() const { return mask + 1; }

private:
    std::uint32_t HoldFor(double ms) const;

    double thresholdDb = 0.0;
    double threshold = 1.0;
    std::uint32_t peakHold = 44;
    std::uint32_t peakTimer = 0;
    double maxPeak = 1.0;
    FastEnvelope attack { 1.0, 44100.0 };
    FastEnvelope release { 10.0, 44100.0 };
    double envelope = 1.0;
    std::uint32_t mask = kMinimumDelay - 1;
    std::uint32_t cursor = 0;
    std::vector<double> delay1 = std::vector<double>(kMinimumDelay, 0.0);
    std::vector<double> delay2 = std::vector<double>(kMinimumDelay, 0.0);
    double maximumAttackMs = 0.0;

    // The held peaks, oldest first, each smaller than the one before it: a
    // ring of the delay lines' length (front, count) of sample numbers and
    // keys. `now` numbers the samples (wrapping is harmless: ages are
    // differences).
    std::vector<std::uint32_t> peakTimes = std::vector<std::uint32_t>(kMinimumDelay, 0);
    std::vector<double> peakKeys = std::vector<double>(kMinimumDelay, 0.0);
    std::uint32_t peakFront = 0;
    std::uint32_t peakCount = 0;
    std::uint32_t now = 0;
};
