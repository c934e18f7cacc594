#include "dsp/FFTW.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <numbers>

namespace
{
// Correction of Candan's estimator for the analysis windows in use.
constexpr float kOffsetCorrection = 1.0027778f;
constexpr double kFloatMax = std::numeric_limits<float>::max();

void ZeroFloats(float* values, std::size_t count)
{
    if (values != nullptr)
        std::fill(values, values + count, 0.0f);
}

bool HoldsAtLeast(const AlignedBuffer& buffer, std::uint32_t count)
{
    return buffer.data != nullptr && buffer.size >= count;
}
} // namespace

std::mutex& FFTW::PlannerMutex()
{
    static std::mutex mutex;
    return mutex;
}

FFTW::FFTW(std::uint32_t n)
    : FFT(n), spectrum(n + 2)
{
    const double angle = std::numbers::pi / static_cast<double>(n);
    forwardScale = static_cast<float>(8192.0 / static_cast<double>(n));
    offsetScale = static_cast<float>(std::tan(angle) / angle);

    {
        // FFTW_ESTIMATE chooses plans by fixed heuristics instead of timing
        // trial runs, so a size always gets the same plan and the results
        // repeat bit for bit from run to run (and planning is quick).
        // It also leaves the arrays untouched while planning.
        std::lock_guard<std::mutex> lock(PlannerMutex());
        const int points = static_cast<int>(n);
        forwardPlan = fftwf_plan_dft_r2c_1d(points, buffer.data, Spectrum(), FFTW_ESTIMATE);
        inversePlan = fftwf_plan_dft_c2r_1d(points, Spectrum(), buffer.data, FFTW_ESTIMATE);
    }
    planAlignment = fftwf_alignment_of(buffer.data);
    buffer.Clear();
    spectrum.Clear();
}

FFTW::~FFTW()
{
    std::lock_guard<std::mutex> lock(PlannerMutex());
    if (forwardPlan != nullptr)
        fftwf_destroy_plan(forwardPlan);
    if (inversePlan != nullptr)
        fftwf_destroy_plan(inversePlan);
}

bool FFTW::TransformForward(const AlignedBuffer& input)
{
    if (!HoldsAtLeast(input, size))
        return false;
    float* source = input.data;
    if (fftwf_alignment_of(source) != planAlignment)
    {
        std::memcpy(buffer.data, source, size * sizeof(float));
        source = buffer.data;
    }
    // Out of place: the input is left as it was.
    fftwf_execute_dft_r2c(forwardPlan, source, Spectrum());
    return true;
}

void FFTW::ForwardMagnitude(const AlignedBuffer& input, float* magnitudes, float* offsets, int bins)
{
    if (bins <= 0 || (magnitudes == nullptr && offsets == nullptr))
        return;
    const auto requested = static_cast<std::size_t>(bins);
    if (!TransformForward(input))
    {
        ZeroFloats(magnitudes, requested);
        ZeroFloats(offsets, requested);
        return;
    }

    const std::size_t half = size / 2;
    const std::size_t valid = std::min<std::size_t>(requested, binCount);
    float* s = spectrum.data; // bin k at s[2k] (re), s[2k + 1] (im)

    // Read the spectrum in packed order: the Nyquist value, real for real
    // input, takes the place of Im X0 (which is 0). X(N/2) itself stays as
    // the real value it is, for the bins that reach it.
    s[1] = s[2 * half];

    if (magnitudes != nullptr)
    {
        for (std::size_t k = 0; k < valid; ++k)
        {
            const float re = s[2 * k];
            const float im = s[2 * k + 1];
            magnitudes[k] = 2.0f * std::sqrt(re * re + im * im);
        }
        ZeroFloats(magnitudes + valid, requested - valid);
    }

    if (offsets != nullptr)
    {
        // Candan: offset = tan(π/N)/(π/N) · Re(A / B) with A = X(k-1) - X(k+1)
        // and B = 2Xk - X(k-1) - X(k+1) + 1e-9, scaled by the window correction.
        // Re(A / B) is formed in double from the single-precision values, which
        // avoids the overflow and underflow of a naive single-precision
        // division; a B of exactly zero (a flat spectrum) gives offset 0.
        offsets[0] = 0.0f;
        const std::size_t last = std::min(valid, half); // bins 1 .. N/2 - 1
        for (std::size_t k = 1; k < last; ++k)
        {
            const float prevRe = s[2 * k - 2], prevIm = s[2 * k - 1];
            const float curRe = s[2 * k], curIm = s[2 * k + 1];
            const float nextRe = s[2 * k + 2], nextIm = s[2 * k + 3];
            const double aRe = static_cast<double>(prevRe - nextRe);
            const double aIm = static_cast<double>(prevIm - nextIm);
            const double bRe = static_cast<double>(2.0f * curRe - prevRe - nextRe + 1e-9f);
            const double bIm = static_cast<double>(2.0f * curIm - prevIm - nextIm);
            const double denominator = bRe * bRe + bIm * bIm;
            const double ratio = denominator > 0.0 ? (aRe * bRe + aIm * bIm) / denominator : 0.0;
            // Held within float range: a near-zero B can make it arbitrarily large.
            const auto narrowed = static_cast<float>(std::clamp(ratio, -kFloatMax, kFloatMax));
            offsets[k] = offsetScale * (kOffsetCorrection * narrowed);
        }
        ZeroFloats(offsets + last, requested - last);
    }
}

void FFTW::Forward(const AlignedBuffer& input, AlignedBuffer& output)
{
    if (!HoldsAtLeast(output, size) || !TransformForward(input))
    {
        output.Clear();
        return;
    }

    const std::size_t half = size / 2;
    const float* s = spectrum.data;
    float* out = output.data;
    const float scale = forwardScale; // exactly 1 at N = 8192
    for (std::size_t i = 0; i <= half; ++i)
        out[i] = s[2 * i] * scale;
    for (std::size_t i = half + 1; i < size; ++i)
        out[i] = s[2 * (size - i) + 1] * scale;
}

void FFTW::Inverse(const AlignedBuffer& input, AlignedBuffer& output)
{
    if (!HoldsAtLeast(input, size) || !HoldsAtLeast(output, size))
    {
        output.Clear();
        return;
    }

    const std::size_t half = size / 2;
    const float* in = input.data;
    float* s = spectrum.data;
    s[0] = in[0];
    s[1] = 0.0f;
    for (std::size_t k = 1; k < half; ++k)
    {
        s[2 * k] = in[k];
        s[2 * k + 1] = in[size - k];
    }
    s[2 * half] = in[half];
    s[2 * half + 1] = 0.0f;

    // The spectrum is fully read before anything is written, so `output` may
    // be `input`. The backward transform overwrites `spectrum`, which is ours.
    float* out = output.data;
    float* target = fftwf_alignment_of(out) == planAlignment ? out : buffer.data;
    fftwf_execute_dft_c2r(inversePlan, Spectrum(), target);

    const std::size_t blocked = size - size % 8;
    const float reciprocal = 1.0f / static_cast<float>(size);
    for (std::size_t i = 0; i < blocked; ++i)
        out[i] = target[i] * reciprocal;
    const auto divisor = static_cast<float>(size);
    for (std::size_t i = blocked; i < size; ++i)
        out[i] = target[i] / divisor;
}
