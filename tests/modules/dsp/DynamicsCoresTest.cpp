// The dynamics cores: the look-ahead limiter's delay, gain and peak holding,
// and the compressor's soft-knee law with its attack and release.

#include "DspTestHelpers.h"

#include "modules/dsp/DynamicsCores.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
using namespace dsptest;

// Runs a mono signal (both channels the same) through the limiter.
std::vector<double> Limit(SimpleLimit& limiter, const std::vector<float>& in)
{
    std::vector<double> out(in.size());
    for (std::size_t i = 0; i < in.size(); ++i)
    {
        double a = in[i];
        double b = in[i];
        limiter.Process(a, b);
        EXPECT_EQ(a, b);
        out[i] = a;
    }
    return out;
}

SimpleLimit PreparedLimiter(double rate, double attackMs, double releaseMs, double thresholdDb)
{
    SimpleLimit limiter;
    limiter.SetSampleRate(rate);
    limiter.SetMaximumAttack(100.0);
    limiter.SetThresh(thresholdDb);
    limiter.SetAttack(attackMs);
    limiter.SetRelease(releaseMs);
    limiter.InitRuntime();
    return limiter;
}

TEST(SimpleLimit, ConstructionValues)
{
    SimpleLimit limiter;
    EXPECT_EQ(limiter.GetThresh(), 0.0);
    EXPECT_EQ(limiter.GetLinearThreshold(), 1.0);
    EXPECT_EQ(limiter.GetLatency(), 44u);
    EXPECT_EQ(limiter.GetAttack(), 1.0);
    EXPECT_EQ(limiter.GetRelease(), 10.0);
    EXPECT_EQ(limiter.GetSampleRate(), 44100.0);
    EXPECT_EQ(limiter.GetEnvelope(), 1.0);
    EXPECT_EQ(limiter.GetDelayCapacity(), 1024u);
}

// The latency is the peak hold, and the delay line really delays by it: a
// sample below the threshold comes out unchanged exactly that many samples
// later, also for holds of whole multiples of 1024 samples.
TEST(SimpleLimit, BelowTheThresholdTheInputPassesUnchangedAfterTheHold)
{
    struct Case
    {
        double rate;
        double attackMs;
        std::uint32_t latency;
    };
    const Case cases[] = {
        { 44100.0, 1.0, 44 },   { 44100.0, 50.0, 2205 }, { 48000.0, 10.0, 480 },
        { 96000.0, 32.0, 3072 }, { 96000.0, 64.0, 6144 }, { 192000.0, 100.0, 19200 },
    };
    for (const Case& c : cases)
    {
        SimpleLimit limiter = PreparedLimiter(c.rate, c.attackMs, 10.0, 0.0);
        ASSERT_EQ(limiter.GetLatency(), c.latency) << c.rate << " " << c.attackMs;
        EXPECT_GT(limiter.GetDelayCapacity(), c.latency);

        std::vector<float> in(c.latency + 300, 0.0f);
        in[100] = 0.5f;
        in[101] = -0.25f;
        const std::vector<double> out = Limit(limiter, in);
        for (std::size_t i = 0; i < out.size(); ++i)
        {
            const double expected = i >= c.latency ? in[i - c.latency] : 0.0;
            ASSERT_EQ(out[i], expected) << "sample " << i << ", " << c.rate << " Hz, " << c.attackMs << " ms";
        }
    }
}

// Whatever the signal, the gain never exceeds 1 and nothing leaves the
// delay line more than 1 % above the threshold: the envelope covers 99 % of
// a step within the hold, and a peak stays held until it has left the line,
// also when lower peaks follow it closely (a decaying note, a train of
// falling clicks) and the release is short.
TEST(SimpleLimit, PeaksNeverPassTheThreshold)
{
    const int n = 44100;
    std::vector<float> decaying(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i)
        decaying[static_cast<std::size_t>(i)] =
            static_cast<float>(std::exp(-3.0 * i / n) * std::sin(kTwoPi * 196.0 * i / 44100.0));
    std::vector<float> clicks(static_cast<std::size_t>(n), 0.0f);
    for (int k = 0; k < 40; ++k)
        clicks[static_cast<std::size_t>(1000 + 300 * k)] = (k % 2 == 0 ? 1.0f : -1.0f) * (1.0f - 0.02f * k);
    std::vector<float> bursts = Noise(0.02, n);
    for (int i = 10000; i < 10500; ++i)
        bursts[static_cast<std::size_t>(i)] *= 50.0f;

    struct Case
    {
        const char* name;
        const std::vector<float>* signal;
        double attackMs, releaseMs, thresholdDb;
    };
    const Case cases[] = {
        { "decaying note, long hold", &decaying, 50.0, 50.0, -30.0 },
        { "decaying note, short release", &decaying, 20.0, 1.0, -20.0 },
        { "falling clicks", &clicks, 10.0, 1.0, -10.0 },
        { "noise bursts", &bursts, 1.0, 10.0, -6.0 },
    };
    for (const Case& c : cases)
    {
        SimpleLimit limiter = PreparedLimiter(44100.0, c.attackMs, c.releaseMs, c.thresholdDb);
        const double ceiling = limiter.GetLinearThreshold() * (1.0 + 1e-12);
        const std::uint32_t hold = limiter.GetLatency();
        const std::vector<double> out = Limit(limiter, *c.signal);
        double peak = 0.0;
        for (std::size_t i = hold; i < out.size(); ++i)
        {
            ASSERT_LE(std::fabs(out[i]), std::fabs((*c.signal)[i - hold]) * (1.0 + 1e-12)) << c.name << " " << i;
            peak = std::max(peak, std::fabs(out[i]));
        }
        EXPECT_LE(peak, ceiling) << c.name;
        EXPECT_GT(peak, 0.9 * limiter.GetLinearThreshold()) << c.name; // it limits, it does not mute
    }
}

// The soft-knee law on a steady level (a constant pair, so the key is
// constant): no change below the knee, the quadratic inside it, the ratio
// above it, and nothing at all with a ratio factor of 1.
TEST(SimpleComp, SettlesOnTheSoftKneeCurve)
{
    struct Case
    {
        double levelDb;
        double ratioFactor;
        double expectedChangeDb;
    };
    const Case cases[] = {
        { -40.0, 0.25, 0.0 },     // below the knee
        { -23.0, 0.25, 0.0 },     // at the knee's lower edge
        { -20.0, 0.25, -0.5625 }, // at the threshold: -0.75 * 3^2 / 12
        { -17.0, 0.25, -2.25 },   // at the knee's upper edge: -0.75 * 3
        { 0.0, 0.25, -15.0 },     // above: -0.75 * 20
        { 0.0, 0.1, -18.0 },      // 10:1
        { 0.0, 1.0, 0.0 },        // 1:1
    };
    for (const Case& c : cases)
    {
        SimpleComp compressor;
        compressor.SetSampleRate(44100.0);
        compressor.SetAttack(1.0);
        compressor.SetRelease(10.0);
        compressor.SetThresh(-20.0);
        compressor.SetRatio(c.ratioFactor);
        compressor.InitRuntime();
        const double in = std::pow(10.0, c.levelDb / 20.0);
        double a = 0.0, b = 0.0;
        for (int i = 0; i < 44100; ++i)
        {
            a = in;
            b = -in;
            compressor.Process(a, b);
        }
        EXPECT_EQ(a, -b);
        EXPECT_NEAR(Db(a / in), c.expectedChangeDb, 1e-6) << c.levelDb << " dB, factor " << c.ratioFactor;
    }
}

// The reduction deepens with the attack time constant and eases with the
// release one (63 % of a step in one time constant).
TEST(SimpleComp, AttackAndReleaseTimeConstants)
{
    SimpleComp compressor;
    compressor.SetSampleRate(48000.0);
    compressor.SetAttack(5.0);
    compressor.SetRelease(50.0);
    compressor.SetThresh(-20.0);
    compressor.SetRatio(0.25);
    compressor.InitRuntime();
    EXPECT_EQ(compressor.GetEnvelopeDb(), 1e-25);

    auto run = [&](double level, int samples) {
        for (int i = 0; i < samples; ++i)
        {
            double a = level, b = level;
            compressor.Process(a, b);
        }
        return compressor.GetEnvelopeDb();
    };
    // 0 dB wants 15 dB of reduction; 5 ms is 240 samples.
    EXPECT_NEAR(run(1.0, 240), 15.0 * (1.0 - std::exp(-1.0)), 0.01);
    run(1.0, 48000);
    // Silence wants none; 50 ms is 2400 samples.
    EXPECT_NEAR(run(0.0, 2400), 15.0 * std::exp(-1.0), 0.01);
}
} // namespace
