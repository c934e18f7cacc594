#include "dsp/FFTW.h"

#include "dsp/VectorSinCos.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <map>
#include <numbers>

namespace
{
// The plans of the system's transforms, found once by patient planning on a
// quiet machine (bench/FFTWisdom.cpp).
constexpr const char* kWisdom =
#include "dsp/FFTWisdom.inc"
    ;

// One pair of plans per size for the whole process, made on the first
// object's arrays; every object of the size runs them on its own arrays
// (FFTW's new-array execute calls). Guarded by the planner mutex.
struct SizePlans
{
    fftwf_plan forward = nullptr;
    fftwf_plan inverse = nullptr;
    int alignment = 0; // fftwf_alignment_of the arrays they were made on
};

class PlanCache
{
public:
    ~PlanCache()
    {
        for (auto& [size, plans] : bySize)
        {
            if (plans.forward != nullptr)
                fftwf_destroy_plan(plans.forward);
            if (plans.inverse != nullptr)
                fftwf_destroy_plan(plans.inverse);
        }
    }
    std::map<std::uint32_t, SizePlans> bySize;
};

// Made after the planner mutex, so destroyed before it.
PlanCache& Plans()
{
    static PlanCache cache;
    return cache;
}

// A plan from the wisdom when it holds one for the problem (the same plan in
// every process, so results repeat bit for bit from run to run), otherwise
// one chosen by FFTW's fixed heuristics (equally repeatable). Neither
// measures anything, and neither touches the arrays.
template <typename MakePlan>
fftwf_plan PlanFromWisdom(MakePlan&& make)
{
    // Importing again is harmless and keeps the plans right should anything
    // in the process have made FFTW forget its wisdom.
    fftwf_import_wisdom_from_string(kWisdom);
    if (fftwf_plan plan = make(FFTW_PATIENT | FFTW_WISDOM_ONLY))
        return plan;
    return make(FFTW_ESTIMATE);
}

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

// The layout moves between FFTW's interleaved bins (re, im, re, im, ...) and
// the project's layouts, four bins at a time; each value is only copied or
// multiplied by the same scale as one at a time, so the results are the
// same to the bit.
using simd::f32x4;

// Four floats anywhere in memory, as one vector.
using Floats4 = float __attribute__((vector_size(16), aligned(4), may_alias));

f32x4 Load4(const float* p)
{
    return *reinterpret_cast<const Floats4*>(p);
}

void Store4(float* p, f32x4 v)
{
    *reinterpret_cast<Floats4*>(p) = v;
}

f32x4 Reversed(f32x4 v)
{
    return __builtin_shufflevector(v, v, 3, 2, 1, 0);
}

// out[k] = bins[2 k + part] * scale for k < count (part 0: real parts, 1:
// imaginary parts).
void Deinterleave(const float* bins, int part, float* out, std::size_t count, float scale)
{
    std::size_t k = 0;
    for (; k + 4 <= count; k += 4)
    {
        const f32x4 a = Load4(bins + 2 * k);
        const f32x4 b = Load4(bins + 2 * k + 4);
        const f32x4 lanes = part == 0 ? __builtin_shufflevector(a, b, 0, 2, 4, 6)
                                      : __builtin_shufflevector(a, b, 1, 3, 5, 7);
        Store4(out + k, lanes * scale);
    }
    for (; k < count; ++k)
        out[k] = bins[2 * k + part] * scale;
}

// re[k] = bins[2 k], im[k] = bins[2 k + 1] for k < count.
void SplitBy4(const float* bins, float* re, float* im, std::size_t count)
{
    std::size_t k = 0;
    for (; k + 4 <= count; k += 4)
    {
        const f32x4 a = Load4(bins + 2 * k);
        const f32x4 b = Load4(bins + 2 * k + 4);
        Store4(re + k, __builtin_shufflevector(a, b, 0, 2, 4, 6));
        Store4(im + k, __builtin_shufflevector(a, b, 1, 3, 5, 7));
    }
    for (; k < count; ++k)
    {
        re[k] = bins[2 * k];
        im[k] = bins[2 * k + 1];
    }
}

// bins[2 k] = re[k], bins[2 k + 1] = im[k] for k < count.
void JoinBy4(const float* re, const float* im, float* bins, std::size_t count)
{
    std::size_t k = 0;
    for (; k + 4 <= count; k += 4)
    {
        const f32x4 r = Load4(re + k);
        const f32x4 i = Load4(im + k);
        Store4(bins + 2 * k, __builtin_shufflevector(r, i, 0, 4, 1, 5));
        Store4(bins + 2 * k + 4, __builtin_shufflevector(r, i, 2, 6, 3, 7));
    }
    for (; k < count; ++k)
    {
        bins[2 * k] = re[k];
        bins[2 * k + 1] = im[k];
    }
}

// magnitudes[k] = 2 sqrt(re² + im²) of bin k for k < count, re·re + im·im
// formed as one at a time forms it.
void MagnitudesBy4(const float* bins, float* magnitudes, std::size_t count)
{
    std::size_t k = 0;
    for (; k + 4 <= count; k += 4)
    {
        const f32x4 a = Load4(bins + 2 * k);
        const f32x4 b = Load4(bins + 2 * k + 4);
        const f32x4 aa = a * a;
        const f32x4 bb = b * b;
        f32x4 sum = __builtin_shufflevector(aa, bb, 0, 2, 4, 6) + __builtin_shufflevector(aa, bb, 1, 3, 5, 7);
        for (int lane = 0; lane < 4; ++lane)
            sum[lane] = std::sqrt(sum[lane]);
        Store4(magnitudes + k, 2.0f * sum);
    }
    for (; k < count; ++k)
    {
        const float re = bins[2 * k];
        const float im = bins[2 * k + 1];
        magnitudes[k] = 2.0f * std::sqrt(re * re + im * im);
    }
}

// The same three eight bins at a time, for processors with AVX2: the same
// operations on every bin, so the same results to the bit.
//
// Each clears the upper halves of the vector registers (vzeroupper) before
// the four-bin code takes the remainder. Everything after it is compiled for
// SSE, and SSE instructions issued while those halves are in use run slower
// until something clears them: left in use after the tracker's magnitudes,
// they made the splitter's band filters take 1.4 times as long and the
// tracker 1.15 times. GCC clears them before a return but not before the
// tail call into the four-bin code, so the clearing is written out. The
// attribute (rather than a pragma) gives clang the same AVX2 code.
using f32x8 = float __attribute__((vector_size(32)));

// Eight floats anywhere in memory.
using Floats8 = float __attribute__((vector_size(32), aligned(4), may_alias));

__attribute__((target("avx2"))) void SplitBy8(const float* bins, float* re, float* im, std::size_t count)
{
    std::size_t k = 0;
    for (; k + 8 <= count; k += 8)
    {
        const f32x8 a = *reinterpret_cast<const Floats8*>(bins + 2 * k);
        const f32x8 b = *reinterpret_cast<const Floats8*>(bins + 2 * k + 8);
        *reinterpret_cast<Floats8*>(re + k) = __builtin_shufflevector(a, b, 0, 2, 4, 6, 8, 10, 12, 14);
        *reinterpret_cast<Floats8*>(im + k) = __builtin_shufflevector(a, b, 1, 3, 5, 7, 9, 11, 13, 15);
    }
    _mm256_zeroupper();
    SplitBy4(bins + 2 * k, re + k, im + k, count - k);
}

__attribute__((target("avx2"))) void JoinBy8(const float* re, const float* im, float* bins, std::size_t count)
{
    std::size_t k = 0;
    for (; k + 8 <= count; k += 8)
    {
        const f32x8 r = *reinterpret_cast<const Floats8*>(re + k);
        const f32x8 i = *reinterpret_cast<const Floats8*>(im + k);
        *reinterpret_cast<Floats8*>(bins + 2 * k) = __builtin_shufflevector(r, i, 0, 8, 1, 9, 2, 10, 3, 11);
        *reinterpret_cast<Floats8*>(bins + 2 * k + 8) = __builtin_shufflevector(r, i, 4, 12, 5, 13, 6, 14, 7, 15);
    }
    _mm256_zeroupper();
    JoinBy4(re + k, im + k, bins + 2 * k, count - k);
}

__attribute__((target("avx2"))) void MagnitudesBy8(const float* bins, float* magnitudes, std::size_t count)
{
    std::size_t k = 0;
    for (; k + 8 <= count; k += 8)
    {
        const f32x8 a = *reinterpret_cast<const Floats8*>(bins + 2 * k);
        const f32x8 b = *reinterpret_cast<const Floats8*>(bins + 2 * k + 8);
        const f32x8 aa = a * a;
        const f32x8 bb = b * b;
        f32x8 sum = __builtin_shufflevector(aa, bb, 0, 2, 4, 6, 8, 10, 12, 14)
                  + __builtin_shufflevector(aa, bb, 1, 3, 5, 7, 9, 11, 13, 15);
        for (int lane = 0; lane < 8; ++lane)
            sum[lane] = std::sqrt(sum[lane]);
        *reinterpret_cast<Floats8*>(magnitudes + k) = 2.0f * sum;
    }
    _mm256_zeroupper();
    MagnitudesBy4(bins + 2 * k, magnitudes + k, count - k);
}

bool HasAvx2()
{
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}

void Split(const float* bins, float* re, float* im, std::size_t count)
{
    (HasAvx2() ? SplitBy8 : SplitBy4)(bins, re, im, count);
}

void Join(const float* re, const float* im, float* bins, std::size_t count)
{
    (HasAvx2() ? JoinBy8 : JoinBy4)(re, im, bins, count);
}

void Magnitudes(const float* bins, float* magnitudes, std::size_t count)
{
    (HasAvx2() ? MagnitudesBy8 : MagnitudesBy4)(bins, magnitudes, count);
}

// top[-k] = bins[2 k + 1] * scale for first <= k < last: imaginary parts
// stored backwards from `top`.
void DeinterleaveImaginaryBackwards(const float* bins, float* top, std::size_t first, std::size_t last, float scale)
{
    std::size_t k = first;
    for (; k + 4 <= last; k += 4)
    {
        const f32x4 a = Load4(bins + 2 * k);
        const f32x4 b = Load4(bins + 2 * k + 4);
        Store4(top - k - 3, Reversed(__builtin_shufflevector(a, b, 1, 3, 5, 7)) * scale);
    }
    for (; k < last; ++k)
        top[-static_cast<std::ptrdiff_t>(k)] = bins[2 * k + 1] * scale;
}

// bins[2 k] = re[k], bins[2 k + 1] = top[-k] for first <= k < last: the
// half-complex layout's imaginary parts read backwards from its top.
void InterleaveBackwards(const float* re, const float* top, float* bins, std::size_t first, std::size_t last)
{
    std::size_t k = first;
    for (; k + 4 <= last; k += 4)
    {
        const f32x4 r = Load4(re + k);
        const f32x4 i = Reversed(Load4(top - k - 3));
        Store4(bins + 2 * k, __builtin_shufflevector(r, i, 0, 4, 1, 5));
        Store4(bins + 2 * k + 4, __builtin_shufflevector(r, i, 2, 6, 3, 7));
    }
    for (; k < last; ++k)
    {
        bins[2 * k] = re[k];
        bins[2 * k + 1] = top[-static_cast<std::ptrdiff_t>(k)];
    }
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
        // Once per size: the plans of the first object of a size serve every
        // later one. Plans are made here, at construction, never in a block.
        std::lock_guard<std::mutex> lock(PlannerMutex());
        SizePlans& plans = Plans().bySize[n];
        if (plans.forward == nullptr || plans.inverse == nullptr)
        {
            const int points = static_cast<int>(n);
            if (plans.forward == nullptr)
                plans.forward = PlanFromWisdom([&](unsigned flags) {
                    return fftwf_plan_dft_r2c_1d(points, buffer.data, Spectrum(), flags);
                });
            if (plans.inverse == nullptr)
                plans.inverse = PlanFromWisdom([&](unsigned flags) {
                    return fftwf_plan_dft_c2r_1d(points, Spectrum(), buffer.data, flags);
                });
            plans.alignment = fftwf_alignment_of(buffer.data);
        }
        forwardPlan = plans.forward;
        inversePlan = plans.inverse;
        planAlignment = plans.alignment;
    }
    buffer.Clear();
    spectrum.Clear();
}

FFTW::~FFTW() = default;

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
        Magnitudes(s, magnitudes, valid);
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

    // Half-complex: Re X0 .. Re X(N/2), then Im X(N/2 - 1) down to Im X1.
    const std::size_t half = size / 2;
    const float* s = spectrum.data;
    float* out = output.data;
    const float scale = forwardScale; // exactly 1 at N = 8192
    Deinterleave(s, 0, out, half + 1, scale);
    DeinterleaveImaginaryBackwards(s, out + size, 1, half, scale);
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
    InterleaveBackwards(in, in + size, s, 1, half);
    s[2 * half] = in[half];
    s[2 * half + 1] = 0.0f;

    // The spectrum is fully read before anything is written, so `output` may
    // be `input`.
    TransformInverse(output);
}

void FFTW::ForwardSplit(const AlignedBuffer& input, float* re, float* im)
{
    const std::size_t bins = size / 2 + 1;
    if (!TransformForward(input))
    {
        ZeroFloats(re, bins);
        ZeroFloats(im, bins);
        return;
    }
    Split(spectrum.data, re, im, bins);
    im[0] = 0.0f;
    im[bins - 1] = 0.0f;
}

void FFTW::InverseSplit(const float* re, const float* im, AlignedBuffer& output)
{
    if (!HoldsAtLeast(output, size))
    {
        output.Clear();
        return;
    }
    const std::size_t half = size / 2;
    float* s = spectrum.data;
    Join(re, im, s, half + 1);
    s[1] = 0.0f;
    s[2 * half + 1] = 0.0f;
    // The backward transform overwrites `spectrum`, which is ours.
    float* out = output.data;
    if (fftwf_alignment_of(out) == planAlignment)
        fftwf_execute_dft_c2r(inversePlan, Spectrum(), out);
    else
    {
        fftwf_execute_dft_c2r(inversePlan, Spectrum(), buffer.data);
        std::memcpy(out, buffer.data, size * sizeof(float));
    }
}

void FFTW::TransformInverse(AlignedBuffer& output)
{
    // The backward transform overwrites `spectrum`, which is ours.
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
