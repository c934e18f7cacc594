// The bass tracker's block: 256 samples at 44.1 kHz of a plucked bass line
// (notes 28 to 43, six decaying harmonics, a new note every half second)
//   BM_BassTrackerBlock      the whole block as the tracking slot runs it
//   BM_BassResonatorBank     its filtering: 1,024 resonators x 3 poles, then
//                            the outputs' magnitudes and phases
//   BM_BassCandidateSearch   its four candidate searches on one block's
//                            bank spectra
// The counter cpu_per_audio_s is the CPU time spent per second of audio
// (0.1 means 10 % of one core in real time).
//
//   BM_BassTrackerBlocks/N   eight seconds of the line in blocks of N
//                            samples (16, 32, 64, 256), each block timed
//                            alone in the thread's CPU time, which a busy
//                            machine's other work does not inflate. The
//                            counters give the blocks' cost as a share of
//                            their deadline (N / 44.1 kHz): the mean, the
//                            99.9th percentile (p999_of_deadline) and the
//                            worst, and the share of blocks over it.

#include "engine/ModuleAPI.h"
#include "engine/frame/AudioBlock.h"
#include "engine/frame/CadenzFrame.h"
#include "modules/tracking/BassTrackerAnalysis.h"
#include "modules/tracking/BassTrackerModule.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <memory>
#include <numbers>
#include <random>
#include <vector>

namespace
{
// All four benchmarks run at this rate; kBlock sets the block length of the first three and the
// audio-time unit of cpu_per_audio_s.
constexpr int kRate = 44100;
constexpr int kBlock = 256;

// noteLength is 22,050 samples, so sample i plays note (i / 22050) mod 8 and t restarts at zero
// with each note, which re-plucks the decay; frequencies follow 440 · 2^((n − 69) / 12), so note
// 28 is about 41.2 Hz, and harmonic h has amplitude 0.2 / h and decays as e^(−2th). The fixed seed
// gives every run the same signal.
std::vector<float> PluckedBassLine(int seconds)
{
    const int n = seconds * kRate;
    std::vector<float> x(static_cast<std::size_t>(n));
    std::mt19937 random(11);
    std::normal_distribution<float> noise(0.0f, 0.0005f);
    const int notes[8] = { 28, 31, 33, 35, 36, 38, 40, 43 };
    const int noteLength = kRate / 2;
    for (int i = 0; i < n; ++i)
    {
        const double f = 440.0 * std::exp2((notes[(i / noteLength) % 8] - 69) / 12.0);
        const double t = static_cast<double>(i % noteLength) / kRate;
        double s = 0.0;
        for (int h = 1; h <= 6; ++h)
            s += 0.2 / h * std::exp(-2.0 * t * h) * std::sin(2.0 * std::numbers::pi * f * h * t);
        x[static_cast<std::size_t>(i)] = static_cast<float>(s) + noise(random);
    }
    return x;
}

// kIsRate divides the audio seconds by the measured time and kInvert takes the reciprocal: 1,000
// iterations are 256,000 samples, about 5.8 s of audio, so 0.58 s of time reads as 0.1.
void SetCpuCounter(benchmark::State& state)
{
    const double audioSeconds = static_cast<double>(state.iterations()) * kBlock / kRate;
    state.counters["cpu_per_audio_s"] =
        benchmark::Counter(audioSeconds, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The processor persists across iterations, so the tracker sees a continuous line; b walks the 689
// whole blocks of the four-second signal and wraps, dropping the last 16 samples.
void BM_BassTrackerBlock(benchmark::State& state)
{
    ModuleAPI host;
    Lowwire2Processor processor(&host, 1);
    processor.Prepare(kRate, kBlock);
    auto in = std::make_unique<CadenzFrame>();
    in->Reset();
    // Both durations are 256 × 1000 / 44100, about 5.8 ms.
    in->blockMs = in->historyBlockMs = kBlock * 1000.0f / kRate;
    AudioBlock block;

    const std::vector<float> signal = PluckedBassLine(4);
    const int blocks = static_cast<int>(signal.size()) / kBlock;
    int b = 0;
    for (auto _ : state)
    {
        block.format = AudioBlock::kMono;
        block.numSamples = kBlock;
        block.SetStoredCount(kBlock);
        std::copy_n(signal.data() + static_cast<std::ptrdiff_t>(b) * kBlock, kBlock, block.Channel1());
        b = (b + 1) % blocks;
        benchmark::DoNotOptimize(processor.Process(block, in.get()));
        benchmark::ClobberMemory();
    }
    SetCpuCounter(state);
}

// Times the analyser alone over the same successive blocks, its state carried from block to block;
// each pass reads kResonators magnitudes and phases.
void BM_BassResonatorBank(benchmark::State& state)
{
    auto setUp = BassTrackerSetUp::Create(kRate, 23, 70);
    const std::vector<float> signal = PluckedBassLine(4);
    const int blocks = static_cast<int>(signal.size()) / kBlock;
    std::vector<float> magnitudes(BassTrackerSetUp::kResonators);
    std::vector<float> phases(BassTrackerSetUp::kResonators);
    int b = 0;
    for (auto _ : state)
    {
        setUp->analyser.Run(signal.data() + static_cast<std::ptrdiff_t>(b) * kBlock, kBlock);
        setUp->analyser.ReadOutputs(magnitudes.data(), phases.data());
        b = (b + 1) % blocks;
        benchmark::DoNotOptimize(magnitudes.data());
        benchmark::ClobberMemory();
    }
    SetCpuCounter(state);
}

void BM_BassCandidateSearch(benchmark::State& state)
{
    // The bank spectra of a block half a second into a note.
    auto setUp = BassTrackerSetUp::Create(kRate, 23, 70);
    const std::vector<float> signal = PluckedBassLine(1);
    std::vector<float> magnitudes(BassTrackerSetUp::kResonators);
    std::vector<float> phases(BassTrackerSetUp::kResonators);
    setUp->analyser.Run(signal.data(), kRate / 2 - kRate / 8);
    setUp->analyser.ReadOutputs(magnitudes.data(), phases.data());
    float banks[BassTrackerSetUp::kBanks][BassTrackerSetUp::kAxisPoints];
    for (int k = 0; k < BassTrackerSetUp::kBanks; ++k)
        for (int j = 0; j < BassTrackerSetUp::kAxisPoints; ++j)
        {
            // magnitudes is stored bank after bank, kAxisPoints each; banks[k][j] keeps the
            // minimum over bank k and every later bank at point j, so the last bank keeps its own
            // values and bank 0 gets the minimum of all.
            float v = magnitudes[static_cast<std::size_t>(k * BassTrackerSetUp::kAxisPoints + j)];
            for (int w = k + 1; w < BassTrackerSetUp::kBanks; ++w)
                v = std::min(v, magnitudes[static_cast<std::size_t>(w * BassTrackerSetUp::kAxisPoints + j)]);
            banks[k][j] = v;
        }
    // One bound pair per bank: the first two ask for exactly two notes, the third for one or two,
    // the last for exactly one.
    const int minNotes[4] = { 2, 2, 1, 1 };
    const int maxNotes[4] = { 2, 2, 2, 1 };
    struct Scores
    {
        float rows[BassTrackerSetUp::kBanks][BassTrackerSetUp::kSearchedCandidates];
    };
    // Allocated once before the timed loop, which repeats Take, the scoring and one analysis per
    // bank on the same untimed spectra.
    auto lanes = std::make_unique<BassBankLanes>();
    auto scores = std::make_unique<Scores>();
    for (auto _ : state)
    {
        lanes->Take(banks);
        ScoreBassCandidates(*setUp, *lanes, scores->rows);
        for (int k = 0; k < BassTrackerSetUp::kBanks; ++k)
        {
            BassCandidateList list;
            benchmark::DoNotOptimize(
                AnalyseBassCandidates(*setUp, banks[k], scores->rows[k], minNotes[k], maxNotes[k], list));
        }
        benchmark::ClobberMemory();
    }
    SetCpuCounter(state);
}

// CLOCK_THREAD_CPUTIME_ID counts only this thread's CPU time, so other work on the machine does
// not add to a block's measure.
double ThreadCpuSeconds()
{
    timespec t {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

void BM_BassTrackerBlocks(benchmark::State& state)
{
    const int blockSize = static_cast<int>(state.range(0));
    const double deadline = static_cast<double>(blockSize) / kRate;
    const std::vector<float> signal = PluckedBassLine(8);
    const int blocks = static_cast<int>(signal.size()) / blockSize;
    std::vector<double> shares;
    // The reserve covers four passes against the three that Iterations(3) requests, so push_back
    // never reallocates between timed blocks.
    shares.reserve(static_cast<std::size_t>(blocks) * 4);
    for (auto _ : state)
    {
        // Each pass builds a new processor with timing paused, so every pass starts the tracker
        // afresh and setup stays out of the benchmark's time.
        state.PauseTiming();
        ModuleAPI host;
        auto processor = std::make_unique<Lowwire2Processor>(&host, 1);
        processor->Prepare(kRate, blockSize);
        auto in = std::make_unique<CadenzFrame>();
        in->Reset();
        in->blockMs = in->historyBlockMs = static_cast<float>(blockSize) * 1000.0f / kRate;
        AudioBlock block;
        state.ResumeTiming();
        for (int b = 0; b < blocks; ++b)
        {
            block.format = AudioBlock::kMono;
            block.numSamples = blockSize;
            block.SetStoredCount(blockSize);
            std::copy_n(signal.data() + static_cast<std::ptrdiff_t>(b) * blockSize, blockSize, block.Channel1());
            const double start = ThreadCpuSeconds();
            benchmark::DoNotOptimize(processor->Process(block, in.get()));
            benchmark::ClobberMemory();
            // At N = 64 the deadline is 64 / 44100, about 1.45 ms, so a block taking 0.73 ms adds
            // a share of 0.5.
            shares.push_back((ThreadCpuSeconds() - start) / deadline);
        }
    }
    std::sort(shares.begin(), shares.end());
    double sum = 0.0;
    for (const double share : shares)
        sum += share;
    // upper_bound on the sorted shares finds the first above 1.0, so a share of exactly 1.0 does
    // not count as over.
    const auto over = static_cast<double>(shares.end() - std::upper_bound(shares.begin(), shares.end(), 1.0));
    state.counters["mean_of_deadline"] = sum / static_cast<double>(shares.size());
    // The index rounds down: at N = 64 three passes of 5,512 blocks give 16,536 shares and index
    // 16,519.
    state.counters["p999_of_deadline"] = shares[shares.size() * 999 / 1000];
    state.counters["worst_of_deadline"] = shares.back();
    state.counters["share_over_deadline"] = over / static_cast<double>(shares.size());
}
} // namespace

BENCHMARK(BM_BassTrackerBlock);
BENCHMARK(BM_BassResonatorBank);
BENCHMARK(BM_BassCandidateSearch);
// Three iterations per size, each one full eight-second pass.
BENCHMARK(BM_BassTrackerBlocks)->Arg(16)->Arg(32)->Arg(64)->Arg(256)->Iterations(3)->Unit(benchmark::kMillisecond);
