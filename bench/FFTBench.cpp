// ForwardMagnitude beside a bare FFTW transform of the same size and flags,
// so that the cost of the layout work around the transform shows directly:
//   BM_ForwardMagnitude/N  forward transform + N/2 magnitudes
//   BM_DirectFFTW/N        fftwf_execute of an r2c plan, nothing else
//   BM_Forward/N, BM_Inverse/N  the half-complex transforms

#include "dsp/FFT.h"
#include "dsp/FFTW.h"

#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <random>
#include <vector>

namespace
{
AlignedBuffer Noise(std::uint32_t n)
{
    std::mt19937 generator(42);
    std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
    AlignedBuffer x(n);
    for (std::uint32_t i = 0; i < n; ++i)
        x.data[i] = uniform(generator);
    return x;
}

void BM_ForwardMagnitude(benchmark::State& state)
{
    const auto n = static_cast<std::uint32_t>(state.range(0));
    auto fft = FFT::Create(n);
    const AlignedBuffer x = Noise(n);
    std::vector<float> magnitudes(n / 2);
    for (auto _ : state)
    {
        fft->ForwardMagnitude(x, magnitudes.data(), nullptr, static_cast<int>(n / 2));
        benchmark::DoNotOptimize(magnitudes.data());
        benchmark::ClobberMemory();
    }
}

void BM_DirectFFTW(benchmark::State& state)
{
    const auto n = static_cast<std::uint32_t>(state.range(0));
    auto* in = fftwf_alloc_real(n);
    auto* out = fftwf_alloc_complex(n / 2 + 1);
    fftwf_plan plan;
    {
        std::lock_guard<std::mutex> lock(FFTW::PlannerMutex());
        plan = fftwf_plan_dft_r2c_1d(static_cast<int>(n), in, out, FFTW_ESTIMATE);
    }
    const AlignedBuffer x = Noise(n);
    std::copy(x.data, x.data + n, in);
    for (auto _ : state)
    {
        fftwf_execute(plan);
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
    }
    {
        std::lock_guard<std::mutex> lock(FFTW::PlannerMutex());
        fftwf_destroy_plan(plan);
    }
    fftwf_free(out);
    fftwf_free(in);
}

void BM_Forward(benchmark::State& state)
{
    const auto n = static_cast<std::uint32_t>(state.range(0));
    auto fft = FFT::Create(n);
    const AlignedBuffer x = Noise(n);
    AlignedBuffer out(n);
    for (auto _ : state)
    {
        fft->Forward(x, out);
        benchmark::DoNotOptimize(out.data);
        benchmark::ClobberMemory();
    }
}

void BM_Inverse(benchmark::State& state)
{
    const auto n = static_cast<std::uint32_t>(state.range(0));
    auto fft = FFT::Create(n);
    const AlignedBuffer x = Noise(n);
    AlignedBuffer out(n);
    for (auto _ : state)
    {
        fft->Inverse(x, out);
        benchmark::DoNotOptimize(out.data);
        benchmark::ClobberMemory();
    }
}
} // namespace

// Registered size by size so that each pair prints one above the other.
BENCHMARK(BM_ForwardMagnitude)->Arg(8192);
BENCHMARK(BM_DirectFFTW)->Arg(8192);
BENCHMARK(BM_ForwardMagnitude)->Arg(32768);
BENCHMARK(BM_DirectFFTW)->Arg(32768);
BENCHMARK(BM_Forward)->Arg(8192)->Arg(32768);
BENCHMARK(BM_Inverse)->Arg(8192)->Arg(32768);
