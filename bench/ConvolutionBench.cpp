// CPU per second of audio of the convolution effects at 44.1 kHz in
// 256-sample blocks, beside a direct FFTW overlap-add of the same impulse:
//   BM_Reverb            the reverb module with its default impulse (stereo
//                        impulse, 19456 samples: both channels convolved)
//   BM_Cabinet           "Cabinet 1" (485 samples) on a mono block
//   BM_DirectReverb      overlap-add of the reverb's two impulse channels
//                        with one FFT of 32768 points per block and channel
//   BM_DirectCabinet     overlap-add of the cabinet's impulse, FFT of 1024
//   BM_PartitionedReverb the reverb's two impulse channels by plain
//                        uniformly partitioned overlap-save on raw FFTW:
//                        partitions of one block (256), transforms of 512,
//                        one forward transform per block for both channels,
//                        a delay line of input spectra, every partition
//                        multiplied and summed per block, one inverse
//                        transform per channel
// Each iteration processes one second of noise. The counters:
//   cpu_per_audio_s      the whole process's CPU time (the tail threads
//                        included) per second of audio
//   render_per_audio_s   the calling thread's CPU time per second of audio:
//                        what the audio thread pays
// The direct overlap-add plans with FFTW_MEASURE, a strong reference.

#include "dsp/FFTW.h"
#include "engine/frame/AudioBlock.h"
#include "engine/frame/CadenzFrame.h"
#include "modules/dsp/ConvolverEffect.h"
#include "modules/dsp/ReverbModule.h"

#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <random>
#include <vector>

namespace
{
constexpr int kRate = 44100;
constexpr int kBlock = 256;
constexpr int kBlocksPerSecond = (kRate + kBlock - 1) / kBlock;

double Seconds(clockid_t clock)
{
    timespec t {};
    clock_gettime(clock, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

std::vector<float> Noise(std::size_t n, unsigned seed)
{
    std::mt19937 generator(seed);
    std::uniform_real_distribution<float> uniform(-0.5f, 0.5f);
    std::vector<float> x(n);
    for (float& v : x)
        v = uniform(generator);
    return x;
}

// Runs `block` once per block for one second of audio per iteration and
// reports the CPU counters.
template <typename Block>
void Measure(benchmark::State& state, Block&& block)
{
    const double process0 = Seconds(CLOCK_PROCESS_CPUTIME_ID);
    const double thread0 = Seconds(CLOCK_THREAD_CPUTIME_ID);
    std::int64_t seconds = 0;
    for (auto _ : state)
    {
        for (int b = 0; b < kBlocksPerSecond; ++b)
            block(b);
        ++seconds;
    }
    const double audio = static_cast<double>(seconds) * kBlocksPerSecond * kBlock / kRate;
    state.counters["cpu_per_audio_s"] = (Seconds(CLOCK_PROCESS_CPUTIME_ID) - process0) / audio;
    state.counters["render_per_audio_s"] = (Seconds(CLOCK_THREAD_CPUTIME_ID) - thread0) / audio;
}

void FillBlock(AudioBlock& block, const std::vector<float>& left, const std::vector<float>* right, int index)
{
    const std::size_t start = static_cast<std::size_t>(index % kBlocksPerSecond) * kBlock;
    block.format = right != nullptr ? AudioBlock::kStereo : AudioBlock::kMono;
    block.numSamples = kBlock;
    block.SetStoredCount(kBlock);
    std::memcpy(block.Channel1(), left.data() + start, kBlock * sizeof(float));
    if (right != nullptr)
        std::memcpy(block.Channel2(), right->data() + start, kBlock * sizeof(float));
}

void BM_Reverb(benchmark::State& state)
{
    ReverbModule reverb(nullptr, kRate, kBlock);
    const auto left = Noise(kBlocksPerSecond * kBlock, 1);
    const auto right = Noise(kBlocksPerSecond * kBlock, 2);
    AudioBlock block;
    CadenzFrame frame;
    Measure(state, [&](int b) {
        FillBlock(block, left, &right, b);
        reverb.Process(block, &frame);
        benchmark::DoNotOptimize(block.data);
    });
}

void BM_Cabinet(benchmark::State& state)
{
    ConvolverEffect cabinet("Cabinet 1", 1, ConvolverEffect::kBuiltInSeeds[0], false, kRate, kBlock);
    const auto input = Noise(kBlocksPerSecond * kBlock, 3);
    AudioBlock block;
    Measure(state, [&](int b) {
        FillBlock(block, input, nullptr, b);
        cabinet.Process(block, nullptr);
        benchmark::DoNotOptimize(block.data);
    });
}

// Overlap-add with one transform of N >= block + impulse - 1 points per
// block: forward, multiply by the impulse's spectrum, backward, add the
// overlap of earlier blocks.
class DirectOverlapAdd
{
public:
    explicit DirectOverlapAdd(const std::vector<float>& impulse)
    {
        n = 1;
        while (n < kBlock + impulse.size() - 1)
            n <<= 1;
        time = fftwf_alloc_real(n);
        spectrum = fftwf_alloc_complex(n / 2 + 1);
        response = fftwf_alloc_complex(n / 2 + 1);
        {
            std::lock_guard<std::mutex> lock(FFTW::PlannerMutex());
            forward = fftwf_plan_dft_r2c_1d(static_cast<int>(n), time, spectrum, FFTW_MEASURE);
            backward = fftwf_plan_dft_c2r_1d(static_cast<int>(n), spectrum, time, FFTW_MEASURE);
        }
        std::fill(time, time + n, 0.0f);
        std::copy(impulse.begin(), impulse.end(), time);
        fftwf_execute(forward);
        std::memcpy(response, spectrum, (n / 2 + 1) * sizeof(fftwf_complex));
        overlap.assign(n, 0.0f);
    }
    ~DirectOverlapAdd()
    {
        std::lock_guard<std::mutex> lock(FFTW::PlannerMutex());
        fftwf_destroy_plan(forward);
        fftwf_destroy_plan(backward);
        fftwf_free(time);
        fftwf_free(spectrum);
        fftwf_free(response);
    }

    void Process(const float* in, float* out)
    {
        std::copy(in, in + kBlock, time);
        std::fill(time + kBlock, time + n, 0.0f);
        fftwf_execute(forward);
        for (std::size_t k = 0; k <= n / 2; ++k)
        {
            const float re = spectrum[k][0] * response[k][0] - spectrum[k][1] * response[k][1];
            const float im = spectrum[k][0] * response[k][1] + spectrum[k][1] * response[k][0];
            spectrum[k][0] = re;
            spectrum[k][1] = im;
        }
        fftwf_execute(backward);
        const float scale = 1.0f / static_cast<float>(n);
        for (std::size_t i = 0; i < n; ++i)
            overlap[i] += time[i] * scale;
        std::copy(overlap.begin(), overlap.begin() + kBlock, out);
        std::memmove(overlap.data(), overlap.data() + kBlock, (n - kBlock) * sizeof(float));
        std::fill(overlap.end() - kBlock, overlap.end(), 0.0f);
    }

private:
    std::size_t n = 0;
    float* time = nullptr;
    fftwf_complex* spectrum = nullptr;
    fftwf_complex* response = nullptr;
    fftwf_plan forward = nullptr;
    fftwf_plan backward = nullptr;
    std::vector<float> overlap;
};

// Uniformly partitioned overlap-save: the impulse in partitions of one
// block, each transformed at 2 blocks; per block the last two blocks of
// input are transformed once, every partition's spectrum is multiplied with
// the input spectrum of its age, and the sum's inverse gives the block.
class PartitionedOverlapSave
{
public:
    static constexpr std::size_t kSize = 2 * kBlock;
    static constexpr std::size_t kBins = kSize / 2 + 1;
    // Spectra lie this many bins apart: every one starts aligned as the
    // plans' arrays are.
    static constexpr std::size_t kStride = (kBins + 7) / 8 * 8;

    explicit PartitionedOverlapSave(const std::vector<std::vector<float>>& impulses)
    {
        time = fftwf_alloc_real(kSize);
        input = fftwf_alloc_real(kSize);
        sum = fftwf_alloc_complex(kBins);
        {
            std::lock_guard<std::mutex> lock(FFTW::PlannerMutex());
            forward = fftwf_plan_dft_r2c_1d(kSize, time, sum, FFTW_MEASURE);
            backward = fftwf_plan_dft_c2r_1d(kSize, sum, time, FFTW_MEASURE);
        }
        std::size_t longest = 0;
        for (const auto& impulse : impulses)
            longest = std::max(longest, impulse.size());
        partitions = (longest + kBlock - 1) / kBlock;
        for (const auto& impulse : impulses)
        {
            fftwf_complex* spectra = fftwf_alloc_complex(partitions * kStride);
            for (std::size_t p = 0; p < partitions; ++p)
            {
                std::fill(time, time + kSize, 0.0f);
                for (std::size_t i = 0; i < kBlock && p * kBlock + i < impulse.size(); ++i)
                    time[i] = impulse[p * kBlock + i] / static_cast<float>(kSize);
                fftwf_execute_dft_r2c(forward, time, spectra + p * kStride);
            }
            responses.push_back(spectra);
        }
        delayLine = fftwf_alloc_complex(partitions * kStride);
        std::fill(&delayLine[0][0], &delayLine[0][0] + 2 * partitions * kStride, 0.0f);
        std::fill(input, input + kSize, 0.0f);
    }
    ~PartitionedOverlapSave()
    {
        std::lock_guard<std::mutex> lock(FFTW::PlannerMutex());
        fftwf_destroy_plan(forward);
        fftwf_destroy_plan(backward);
        fftwf_free(time);
        fftwf_free(input);
        fftwf_free(sum);
        fftwf_free(delayLine);
        for (fftwf_complex* spectra : responses)
            fftwf_free(spectra);
    }

    // One block in, one block out per impulse channel.
    void Process(const float* in, std::vector<float*>& out)
    {
        std::memmove(input, input + kBlock, kBlock * sizeof(float));
        std::memcpy(input + kBlock, in, kBlock * sizeof(float));
        newest = (newest + partitions - 1) % partitions;
        fftwf_execute_dft_r2c(forward, input, delayLine + newest * kStride);
        for (std::size_t c = 0; c < responses.size(); ++c)
        {
            std::fill(&sum[0][0], &sum[0][0] + 2 * kBins, 0.0f);
            for (std::size_t p = 0; p < partitions; ++p)
            {
                const fftwf_complex* x = delayLine + ((newest + p) % partitions) * kStride;
                const fftwf_complex* h = responses[c] + p * kStride;
                for (std::size_t k = 0; k < kBins; ++k)
                {
                    sum[k][0] += x[k][0] * h[k][0] - x[k][1] * h[k][1];
                    sum[k][1] += x[k][0] * h[k][1] + x[k][1] * h[k][0];
                }
            }
            fftwf_execute_dft_c2r(backward, sum, time);
            std::memcpy(out[c], time + kBlock, kBlock * sizeof(float));
        }
    }

private:
    float* time = nullptr;
    float* input = nullptr;
    fftwf_complex* sum = nullptr;
    fftwf_plan forward = nullptr;
    fftwf_plan backward = nullptr;
    std::size_t partitions = 0;
    std::size_t newest = 0;
    std::vector<fftwf_complex*> responses; // per channel, the partitions' spectra one after another
    fftwf_complex* delayLine = nullptr;    // the last `partitions` input spectra, newest at `newest`
};

std::vector<float> ChannelOf(const juce::AudioBuffer<float>& buffer, int channel)
{
    return std::vector<float>(buffer.getReadPointer(channel), buffer.getReadPointer(channel) + buffer.getNumSamples());
}

void BM_DirectReverb(benchmark::State& state)
{
    juce::AudioBuffer<float> impulse;
    SynthesiseReverbImpulse(ReverbModule::kDefaultWord, impulse);
    DirectOverlapAdd left(ChannelOf(impulse, 0));
    DirectOverlapAdd right(ChannelOf(impulse, 1));
    const auto input = Noise(kBlocksPerSecond * kBlock, 1);
    std::vector<float> outL(kBlock), outR(kBlock);
    Measure(state, [&](int b) {
        const float* in = input.data() + static_cast<std::size_t>(b) * kBlock;
        left.Process(in, outL.data());
        right.Process(in, outR.data());
        benchmark::DoNotOptimize(outL.data());
        benchmark::DoNotOptimize(outR.data());
    });
}

void BM_PartitionedReverb(benchmark::State& state)
{
    juce::AudioBuffer<float> impulse;
    SynthesiseReverbImpulse(ReverbModule::kDefaultWord, impulse);
    PartitionedOverlapSave reverb({ ChannelOf(impulse, 0), ChannelOf(impulse, 1) });
    const auto input = Noise(kBlocksPerSecond * kBlock, 1);
    std::vector<float> outL(kBlock), outR(kBlock);
    std::vector<float*> out { outL.data(), outR.data() };
    Measure(state, [&](int b) {
        reverb.Process(input.data() + static_cast<std::size_t>(b) * kBlock, out);
        benchmark::DoNotOptimize(outL.data());
        benchmark::DoNotOptimize(outR.data());
    });
}

void BM_DirectCabinet(benchmark::State& state)
{
    juce::AudioBuffer<float> impulse;
    MakeSyntheticImpulse(1, ConvolverEffect::kBuiltInSeeds[0], 1, kRate, impulse, 0.0, 0.0, 0.002, 0.009, 0.95f);
    DirectOverlapAdd cabinet(ChannelOf(impulse, 0));
    const auto input = Noise(kBlocksPerSecond * kBlock, 3);
    std::vector<float> out(kBlock);
    Measure(state, [&](int b) {
        cabinet.Process(input.data() + static_cast<std::size_t>(b) * kBlock, out.data());
        benchmark::DoNotOptimize(out.data());
    });
}
} // namespace

BENCHMARK(BM_Reverb)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DirectReverb)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PartitionedReverb)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Cabinet)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DirectCabinet)->Unit(benchmark::kMillisecond);
