// Cost of the eight-lane instruments and filters per second of audio at
// 44.1 kHz in 256-sample blocks; the time of one iteration is the cost of one
// second of audio (the "realtime" counter is how many times faster than real
// time that is):
//   BM_Polylogue/V     Polylogue playing V voices (notes 40, 45, ...)
//   BM_PolyFilter      Poly Filter on eight lanes of noise
//   BM_Unison/H        Unison replaying eight records of H harmonics
//   BM_Tapotron/H      Tapotron replaying eight records of H harmonics

#include "engine/frame/AudioBlock.h"
#include "engine/frame/CadenzFrame.h"
#include "engine/frame/ExchangeRecord.h"
#include "modules/dsp/SynthFilterModule.h"
#include "modules/dsp/UnisonModule.h"
#include "modules/harmonic/PolylogueModule.h"
#include "modules/harmonic/TapotronModule.h"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

namespace
{
constexpr int kRate = 44100;
constexpr int kBlock = 256;
// Rounds up to whole blocks: (44100 + 255) / 256 = 173, so one iteration processes 44,288 samples,
// slightly more than a second.
constexpr int kBlocksPerSecond = (kRate + kBlock - 1) / kBlock;

// Each iteration counts as 44,100 samples. Since an iteration stands for one second of audio, its
// rate over wall time gives the "realtime" counter.
void ReportSeconds(benchmark::State& state)
{
    state.SetItemsProcessed(state.iterations() * kRate);
    state.counters["realtime"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// The block length works out to 256 × 1000 / 44100 ≈ 5.8 ms. Voice v plays note 40 + 5v, so eight
// voices span 40 to 75. Every history slot holds that note and a level of 80.
CadenzFrame& FrameWithVoices(CadenzFrame& frame, int voices, int age)
{
    frame.blockMs = kBlock * 1000.0f / kRate;
    frame.historyBlockMs = frame.blockMs;
    frame.voiceCount = voices;
    for (int v = 0; v < voices; ++v)
    {
        FrameVoice& voice = frame.voices[v];
        // A voice is reset only on its first block (age 1). Later blocks keep whatever state the
        // module built up.
        if (age == 1)
            ResetVoice(voice);
        voice.age = age;
        voice.channel = 1;
        voice.note = 40 + 5 * v;
        for (int i = 0; i < kVoiceHistoryLength; ++i)
        {
            voice.pitchHistory[i] = static_cast<float>(voice.note);
            voice.levelHistory[i] = 80.0f;
        }
    }
    return frame;
}

void BM_Polylogue(benchmark::State& state)
{
    const int voices = static_cast<int>(state.range(0));
    Polylogue::PolylogueModule module(nullptr);
    module.Prepare(0, kRate);
    CadenzFrame frame;
    frame.Reset();
    AudioBlock block;
    // The pre-increment means the first call passes age 1. The age keeps rising across iterations,
    // so after the first block the voices are always already running.
    int age = 0;
    for (auto _ : state)
    {
        for (int b = 0; b < kBlocksPerSecond; ++b)
        {
            block.numSamples = kBlock;
            module.Process(block, &FrameWithVoices(frame, voices, ++age));
        }
        // Touching one output sample keeps the compiler from discarding the processing.
        benchmark::DoNotOptimize(block.data[4]);
    }
    ReportSeconds(state);
}
BENCHMARK(BM_Polylogue)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond);

void BM_PolyFilter(benchmark::State& state)
{
    SynthFilter::SynthFilterModule module(nullptr);
    module.Prepare(0, kRate);
    CadenzFrame frame;
    frame.Reset();
    AudioBlock block;
    // The fixed seed gives the same noise on every run. Eight lanes of 256 samples are split
    // between two runs of four lanes each.
    MakeBlockEightLane(block);
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> noise(-0.1f, 0.1f);
    std::vector<float> input(8 * kBlock);
    for (float& x : input)
        x = noise(rng);
    for (auto _ : state)
    {
        for (int b = 0; b < kBlocksPerSecond; ++b)
        {
            block.numSamples = kBlock;
            // The lanes are refilled before each block, so every block filters the same input
            // whatever Process left in the buffer.
            std::copy(input.begin(), input.begin() + 4 * kBlock, block.LaneRun1());
            std::copy(input.begin() + 4 * kBlock, input.end(), block.LaneRun2());
            module.Process(block, &frame);
        }
        benchmark::DoNotOptimize(block.data[4]);
    }
    ReportSeconds(state);
}
BENCHMARK(BM_PolyFilter)->Unit(benchmark::kMillisecond);

// Eight records of `harmonics` harmonics each, in state `state`.
struct Records
{
    std::vector<double> envelope = std::vector<double>(kBlock, 0.5);
    std::vector<double> phases, previous, current;

    // Each vector has harmonics + 1 entries. For example, H = 16 gives 17, which Write reports
    // back as harmonicCount 16.
    explicit Records(int harmonics)
        : phases(static_cast<std::size_t>(harmonics) + 1, 0.3), previous(static_cast<std::size_t>(harmonics) + 1, 0.01),
          current(static_cast<std::size_t>(harmonics) + 1, 0.012)
    {
    }

    void Write(CadenzFrame& frame, int state) const
    {
        for (int r = 0; r < 8; ++r)
        {
            ExchangeRecordFields f;
            f.state = state;
            // Record r runs at 80 + 30r Hz as a per-sample increment. For r = 7 that is 290 /
            // 44100 ≈ 0.0066.
            f.baseIncrement = static_cast<float>((80.0 + 30.0 * r) / kRate);
            f.envelope = envelope.data();
            f.harmonicCount = static_cast<int>(previous.size()) - 1;
            f.startPhases = phases.data();
            f.previousAmplitudes = previous.data();
            f.currentAmplitudes = current.data();
            WriteExchangeRecord(frame.analysis.analysisRecords[r], f);
        }
    }
};

template <typename Module>
void RunRecords(benchmark::State& state, Module& module, int startState)
{
    const Records records(static_cast<int>(state.range(0)));
    CadenzFrame frame;
    frame.Reset();
    frame.blockMs = kBlock * 1000.0f / kRate;
    AudioBlock block;
    bool started = false;
    for (auto _ : state)
    {
        for (int b = 0; b < kBlocksPerSecond; ++b)
        {
            // The started flag outlives iterations. Only the very first block of the whole run
            // writes startState; every later block writes startState + 1.
            records.Write(frame, started ? startState + 1 : startState);
            started = true;
            block.numSamples = kBlock;
            module.Process(block, &frame);
        }
        benchmark::DoNotOptimize(block.data[4]);
    }
    ReportSeconds(state);
}

void BM_Unison(benchmark::State& state)
{
    Unison::UnisonModule module(nullptr);
    module.Prepare(0, kRate);
    // Unison's records begin in state 1, then continue in state 2.
    RunRecords(state, module, 1);
}
BENCHMARK(BM_Unison)->Arg(16)->Arg(64)->Unit(benchmark::kMillisecond);

void BM_Tapotron(benchmark::State& state)
{
    Tapotron::TapotronModule module(nullptr);
    module.Prepare(0, kRate);
    // Tapotron begins at its own start state and moves to the next one after the first block.
    RunRecords(state, module, Tapotron::TapotronModule::kStartState);
}
BENCHMARK(BM_Tapotron)->Arg(16)->Arg(64)->Unit(benchmark::kMillisecond);
} // namespace
