#pragma once

// Rational sample-rate change by a polyphase FIR filter: upsampling by zero
// insertion, a 63-tap low-pass filter and downsampling, computed without the
// zeros. The filter history, the phase and the input position carry over
// from one call to the next, so a signal may be fed in blocks of any length.
//
// The system uses two configurations, each with a table of its own:
//   4x up   (up 4, down 1) with OversamplerUpTable():   four outputs per input
//   4x down (up 1, down 4) with OversamplerDownTable(): one output per four inputs
//
// The tables are Kaiser-windowed sinc low-pass filters for the fourfold rate
// (cutoff 0.1035 of it, beta 9), scaled to their fixed tap sums: 3.845067 for
// the up table (each of its four phases passes DC at about 0.9613) and
// 0.984422 for the down table. They are at least 88 dB down from 0.15 of the
// fourfold rate to its half. Both are designed once per process, on first
// use; the first call must come before the audio thread needs them (module
// construction does it).
//
// Threads: an Oversampler belongs to the one thread that processes its
// owner. Process never allocates and never throws.

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

inline constexpr int kOversamplerTaps = 63;
inline constexpr double kOversamplerUpTapSum = 3.845067;
inline constexpr double kOversamplerDownTapSum = 0.984422;

namespace oversampler_detail
{
// The modified Bessel function of the first kind, order 0, by its series.
inline double BesselI0(double x)
{
    double sum = 1.0;
    double term = 1.0;
    const double quarterSquare = 0.25 * x * x;
    for (int k = 1; k < 64; ++k)
    {
        term *= quarterSquare / (static_cast<double>(k) * k);
        sum += term;
        if (term < sum * 1e-17)
            break;
    }
    return sum;
}

// Symmetric Kaiser-windowed sinc, cutoff `cutoff` (cycles per sample of the
// fourfold rate), scaled so that its taps sum to `tapSum`.
inline std::array<float, kOversamplerTaps> DesignLowPass(double cutoff, double beta, double tapSum)
{
    constexpr double kPi = 3.14159265358979323846;
    constexpr int centre = kOversamplerTaps / 2;
    std::array<double, kOversamplerTaps> h {};
    double sum = 0.0;
    for (int i = 0; i < kOversamplerTaps; ++i)
    {
        const double m = i - centre;
        const double sinc = m == 0.0 ? 2.0 * cutoff : std::sin(2.0 * kPi * cutoff * m) / (kPi * m);
        const double r = m / centre;
        const double window = BesselI0(beta * std::sqrt(std::max(0.0, 1.0 - r * r))) / BesselI0(beta);
        h[static_cast<std::size_t>(i)] = sinc * window;
        sum += h[static_cast<std::size_t>(i)];
    }
    std::array<float, kOversamplerTaps> taps {};
    for (int i = 0; i < kOversamplerTaps; ++i)
        taps[static_cast<std::size_t>(i)] = static_cast<float>(h[static_cast<std::size_t>(i)] * tapSum / sum);
    return taps;
}

inline constexpr double kCutoff = 0.1035;
inline constexpr double kBeta = 9.0;
} // namespace oversampler_detail

inline const float* OversamplerUpTable()
{
    static const std::array<float, kOversamplerTaps> table =
        oversampler_detail::DesignLowPass(oversampler_detail::kCutoff, oversampler_detail::kBeta, kOversamplerUpTapSum);
    return table.data();
}

inline const float* OversamplerDownTable()
{
    static const std::array<float, kOversamplerTaps> table = oversampler_detail::DesignLowPass(
        oversampler_detail::kCutoff, oversampler_detail::kBeta, kOversamplerDownTapSum);
    return table.data();
}

template <typename In, typename Out, typename Coefficient>
class Oversampler
{
public:
    // What Process answers when the output capacity is too small.
    static constexpr int kCapacityShort = -1;

    // Builds the polyphase bank from 63 coefficients: phase p holds the taps
    // p, p + up, p + 2 up, ..., reversed so that they run forward over the
    // input. Allocates; not on the audio thread.
    Oversampler(int upRate, int downRate, const Coefficient* coefficients)
        : up(std::max(1, upRate)),
          down(std::max(1, downRate)),
          paddedCount((kOversamplerTaps + up - 1) / up * up),
          perPhase(paddedCount / up),
          transposed(static_cast<std::size_t>(paddedCount), Coefficient(0)),
          history(static_cast<std::size_t>(perPhase - 1), In(0))
    {
        for (int p = 0; p < up; ++p)
            for (int j = 0; j < perPhase; ++j)
                if (j * up + p < kOversamplerTaps)
                    transposed[static_cast<std::size_t>(p * perPhase + (perPhase - 1 - j))] = coefficients[j * up + p];
    }

    virtual ~Oversampler() = default;

    // The number of outputs the next Process of `inCount` samples writes.
    int NeededOutputCount(int inCount) const
    {
        int count = 0;
        int t = phase;
        long x = offset;
        while (x < inCount)
        {
            ++count;
            t += down;
            x += t / up;
            t %= up;
        }
        return count;
    }

    // Resamples one block and returns the number of samples written, or
    // kCapacityShort (and nothing changed) when `outCapacity` is below
    // NeededOutputCount(inCount). A non-positive count writes nothing.
    int Process(const In* in, int inCount, Out* out, int outCapacity)
    {
        if (inCount <= 0)
            return 0;
        if (NeededOutputCount(inCount) > outCapacity)
            return kCapacityShort;

        const int historyLength = perPhase - 1;
        int written = 0;
        long x = offset;
        while (x < inCount)
        {
            const Coefficient* h = transposed.data() + phase * perPhase;
            const long first = x - historyLength; // input position of tap 0
            Coefficient acc(0);
            int j = 0;
            for (; j < perPhase && first + j < 0; ++j)
                acc += h[j] * static_cast<Coefficient>(history[static_cast<std::size_t>(historyLength + first + j)]);
            for (; j < perPhase; ++j)
                acc += h[j] * static_cast<Coefficient>(in[first + j]);
            out[written++] = static_cast<Out>(acc);

            phase += down;
            x += phase / up;
            phase %= up;
        }
        offset = static_cast<int>(x - inCount);

        if (inCount >= historyLength)
        {
            std::copy(in + inCount - historyLength, in + inCount, history.begin());
        }
        else
        {
            std::copy(history.begin() + inCount, history.end(), history.begin());
            std::copy(in, in + inCount, history.end() - inCount);
        }
        return written;
    }

    int UpRate() const { return up; }
    int DownRate() const { return down; }
    int TapsPerPhase() const { return perPhase; }

private:
    int up;
    int down;
    int paddedCount;
    int perPhase;
    std::vector<Coefficient> transposed;
    std::vector<In> history;
    int phase = 0;
    int offset = 0; // how far past the end of the last block the next output's input lies
};
