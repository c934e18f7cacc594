#pragma once

// Shared pieces of the effect tests: blocks filled from signals, a host
// whose frequency axis is easy to reason about, and signal makers.

#include "engine/ModuleAPI.h"
#include "engine/frame/AudioBlock.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

namespace dsptest
{
inline constexpr double kTwoPi = 2.0 * std::numbers::pi;

// Puts samples offset .. offset + count of one signal (mono) or two
// (`right` not null: two channels) into a block.
inline void Fill(AudioBlock& block, const std::vector<float>& left, const std::vector<float>* right, int offset,
                 int count)
{
    block.format = right == nullptr ? AudioBlock::kMono : AudioBlock::kStereo;
    block.numSamples = count;
    block.SetStoredCount(count);
    for (int i = 0; i < count; ++i)
    {
        block.Channel1()[i] = left[static_cast<std::size_t>(offset + i)];
        if (right != nullptr)
            block.Channel2()[i] = (*right)[static_cast<std::size_t>(offset + i)];
    }
}

// Runs a two-channel signal through `process` (block) in blocks of
// `blockSize` samples and returns both output channels.
template <typename Process>
std::vector<std::vector<float>> RunStereo(const std::vector<float>& left, const std::vector<float>& right,
                                          int blockSize, Process&& process)
{
    AudioBlock block;
    std::vector<std::vector<float>> out(2);
    const int total = static_cast<int>(left.size());
    for (int offset = 0; offset < total; offset += blockSize)
    {
        const int n = std::min(blockSize, total - offset);
        Fill(block, left, &right, offset, n);
        process(block);
        out[0].insert(out[0].end(), block.Channel1(), block.Channel1() + n);
        out[1].insert(out[1].end(), block.Channel2(), block.Channel2() + n);
    }
    return out;
}

inline std::vector<float> Sine(double frequency, double amplitude, int count, double rate = 44100.0,
                               double phase = 0.0)
{
    std::vector<float> x(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
        x[static_cast<std::size_t>(i)] = static_cast<float>(amplitude * std::sin(kTwoPi * frequency * i / rate + phase));
    return x;
}

// Deterministic noise in -amplitude..amplitude (a 32-bit LCG).
inline std::vector<float> Noise(double amplitude, int count, std::uint32_t seed = 12345u)
{
    std::vector<float> x(static_cast<std::size_t>(count));
    for (float& v : x)
    {
        seed = seed * 1664525u + 1013904223u;
        v = static_cast<float>(amplitude * (static_cast<double>(seed) / 2147483648.0 - 1.0));
    }
    return x;
}

inline float Peak(const std::vector<float>& x, std::size_t from = 0)
{
    float peak = 0.0f;
    for (std::size_t i = from; i < x.size(); ++i)
        peak = std::max(peak, std::fabs(x[i]));
    return peak;
}

inline double Rms(const std::vector<float>& x, std::size_t from = 0)
{
    double sum = 0.0;
    for (std::size_t i = from; i < x.size(); ++i)
        sum += static_cast<double>(x[i]) * x[i];
    return std::sqrt(sum / static_cast<double>(x.size() - from));
}

inline double Db(double linear)
{
    return 20.0 * std::log10(linear);
}

// A host whose display axis is linear, 10 Hz per position, so that the
// positions a test needs are easy to work out; it counts AssertTrue
// failures and records the panel's drawing calls.
class AxisHost : public ModuleAPI
{
public:
    int FrequencyToAxisRounded(double f) override { return static_cast<int>(std::lround(f / 10.0)); }
    void AssertTrue(bool condition, const char*) override { failures += condition ? 0 : 1; }
    int NextUniqueId() override { return ++lastId; }

    int failures = 0;
    int lastId = 0;
};
} // namespace dsptest
