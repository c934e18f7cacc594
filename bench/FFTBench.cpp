// The project's FFT beside bare FFTW transforms of the same size planned by
// FFTW_MEASURE in the benchmark itself (its own wisdom forgotten first), so
// that the cost of the plans and of the layout work around them shows:
//   BM_Forward/N, BM_Inverse/N   the half-complex transforms
//   BM_DirectForward/N           fftwf_execute of a measured r2c plan
//   BM_DirectInverse/N           fftwf_execute of a measured c2r plan
//   BM_ForwardMagnitude/N        forward transform + N/2 magnitudes
// at 512 (the convolvers' transform at 256-sample blocks), 8192 and 32768
// (the recognisers').
//   BM_AgainstMeasured/N         the transforms the system runs beside the
//                                measured plans, in turn, in batches of 64
//                                within one loop, so that a busy machine
//                                slows them alike: ForwardSplit and
//                                InverseSplit (the convolvers'), and
//                                ForwardMagnitude (the recognisers'), each
//                                against the measured r2c or c2r plan; the
//                                counters give the times per transform and
//                                the ratios (ours / measured)

#include "dsp/FFT.h"
#include "dsp/FFTW.h"

#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <algorithm>
#include <cstdint>
#include <ctime>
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

// A bare measured plan of n points and its arrays.
class DirectPlan
{
public:
    DirectPlan(std::uint32_t n, bool forward) : n(n)
    {
        real = fftwf_alloc_real(n);
        spectrum = fftwf_alloc_complex(n / 2 + 1);
        std::lock_guard<std::mutex> lock(FFTW::PlannerMutex());
        fftwf_forget_wisdom();
        plan = forward ? fftwf_plan_dft_r2c_1d(static_cast<int>(n), real, spectrum, FFTW_MEASURE)
                       : fftwf_plan_dft_c2r_1d(static_cast<int>(n), spectrum, real, FFTW_MEASURE);
    }
    ~DirectPlan()
    {
        {
            std::lock_guard<std::mutex> lock(FFTW::PlannerMutex());
            fftwf_destroy_plan(plan);
        }
        fftwf_free(spectrum);
        fftwf_free(real);
    }
    void Fill(const AlignedBuffer& x)
    {
        std::copy(x.data, x.data + n, real);
        std::copy(x.data, x.data + n + 2, &spectrum[0][0]);
    }
    void Run() { fftwf_execute(plan); }
    const void* Output() const { return spectrum; }

private:
    std::uint32_t n;
    float* real = nullptr;
    fftwf_complex* spectrum = nullptr;
    fftwf_plan plan = nullptr;
};

void Direct(benchmark::State& state, bool forward)
{
    const auto n = static_cast<std::uint32_t>(state.range(0));
    DirectPlan plan(n, forward);
    const AlignedBuffer x = Noise(n + 2);
    for (auto _ : state)
    {
        // The inverse destroys its input: refilled outside the timing.
        if (!forward)
        {
            state.PauseTiming();
            plan.Fill(x);
            state.ResumeTiming();
        }
        plan.Run();
        benchmark::DoNotOptimize(plan.Output());
        benchmark::ClobberMemory();
    }
}

void BM_DirectForward(benchmark::State& state)
{
    Direct(state, true);
}

void BM_DirectInverse(benchmark::State& state)
{
    Direct(state, false);
}

double ThreadNanoseconds()
{
    timespec t {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return 1e9 * static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec);
}

void BM_AgainstMeasured(benchmark::State& state)
{
    constexpr int kBatch = 64;
    const auto n = static_cast<std::uint32_t>(state.range(0));
    auto fft = FFT::Create(n);
    DirectPlan forward(n, true);
    DirectPlan inverse(n, false);
    const AlignedBuffer x = Noise(n + 2);
    forward.Fill(x);
    inverse.Fill(x);
    AlignedBuffer out(n);
    std::vector<float> re(n / 2 + 1), im(n / 2 + 1), magnitudes(n / 2);
    fft->ForwardSplit(x, re.data(), im.data());
    // ours forward, measured forward, ours inverse, measured inverse, magnitudes
    double times[5] = {};
    const auto batch = [&](int which, auto&& run) {
        const double start = ThreadNanoseconds();
        for (int i = 0; i < kBatch; ++i)
            run();
        benchmark::ClobberMemory();
        times[which] += ThreadNanoseconds() - start;
    };
    for (auto _ : state)
    {
        batch(0, [&] { fft->ForwardSplit(x, re.data(), im.data()); });
        batch(1, [&] { forward.Run(); });
        batch(2, [&] { fft->InverseSplit(re.data(), im.data(), out); });
        // The measured inverse runs on what it left in its input: the same
        // work whatever the values.
        batch(3, [&] { inverse.Run(); });
        batch(4, [&] { fft->ForwardMagnitude(x, magnitudes.data(), nullptr, static_cast<int>(n / 2)); });
    }
    const double transforms = static_cast<double>(state.iterations()) * kBatch;
    state.counters["split_forward_ns"] = times[0] / transforms;
    state.counters["measured_forward_ns"] = times[1] / transforms;
    state.counters["split_forward_ratio"] = times[0] / times[1];
    state.counters["split_inverse_ns"] = times[2] / transforms;
    state.counters["measured_inverse_ns"] = times[3] / transforms;
    state.counters["split_inverse_ratio"] = times[2] / times[3];
    state.counters["magnitude_ns"] = times[4] / transforms;
    state.counters["magnitude_ratio"] = times[4] / times[1];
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
BENCHMARK(BM_Forward)->Arg(512);
BENCHMARK(BM_DirectForward)->Arg(512);
BENCHMARK(BM_Inverse)->Arg(512);
BENCHMARK(BM_DirectInverse)->Arg(512);
BENCHMARK(BM_Forward)->Arg(8192);
BENCHMARK(BM_DirectForward)->Arg(8192);
BENCHMARK(BM_Inverse)->Arg(8192);
BENCHMARK(BM_DirectInverse)->Arg(8192);
BENCHMARK(BM_ForwardMagnitude)->Arg(8192);
BENCHMARK(BM_Forward)->Arg(32768);
BENCHMARK(BM_DirectForward)->Arg(32768);
BENCHMARK(BM_Inverse)->Arg(32768);
BENCHMARK(BM_DirectInverse)->Arg(32768);
BENCHMARK(BM_ForwardMagnitude)->Arg(32768);
BENCHMARK(BM_AgainstMeasured)->Arg(512)->Arg(8192)->Arg(32768);
