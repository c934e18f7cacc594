// Cost of the harmonic analysis and resynthesis per second of audio at
// 44.1 kHz, run in 256-sample blocks; the time of one iteration is the cost
// of one second of audio (the "realtime" counter is how many times faster
// than real time that is):
//   BM_ResonatorBank           the 256-bin, 768-resonator bank alone
//   BM_DFTAnalyzer             bank plus bin read-out, magnitudes and phases
//   BM_RenderHarmonicFrame/P   a full 256-bin spectrum, P partials per bin,
//                              locked (arg 1 = 0) or free with vibrato (1)
//   BM_GravSplitter/V/T        the input splitter with V voices held; with
//                              T = 1 the tracker's 8192-point magnitude
//                              transform runs before each block, untimed, as
//                              in the plug-in's block (whatever state the
//                              transform leaves the processor in, the
//                              splitter pays for)
//   BM_GravAmp/T               the Grav Amp instrument on six held strings,
//                              band tracking off (T = 0) or on (1)
//
//   BM_LoadBowModels           loading the two models of "Bow MOD" (three
//                              built-in streams each), as its first
//                              preparation does; the counter resident_mb is
//                              what the process's memory in use grew by

#include "engine/frame/AudioBlock.h"
#include "engine/frame/CadenzFrame.h"
#include "dsp/AlignedBuffer.h"
#include "dsp/FFT.h"
#include "modules/harmonic/GravSplitterModule.h"
#include "modules/harmonic/DFTAnalyzer.h"
#include "modules/harmonic/GravAmpModule.h"
#include "modules/harmonic/HarmonicModelLibrary.h"
#include "modules/harmonic/ResonatorBank.h"
#include "modules/harmonic/ResynthProcessor.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

namespace
{
constexpr int kRate = 44100;
constexpr int kBlock = 256;

// One second of a guitar-like test signal: a few partials and some noise.
std::vector<float> OneSecond()
{
    std::mt19937 rng(7);
    std::normal_distribution<float> noise(0.0f, 0.01f);
    std::vector<float> x(kRate);
    for (int i = 0; i < kRate; ++i)
    {
        double v = 0.0;
        for (int h = 1; h <= 6; ++h)
            v += 0.3 / h * std::sin(2.0 * 3.141592653589793 * 110.0 * h * i / kRate);
        x[static_cast<std::size_t>(i)] = static_cast<float>(v) + noise(rng);
    }
    return x;
}

void ReportSeconds(benchmark::State& state)
{
    state.SetItemsProcessed(state.iterations() * kRate);
    state.counters["realtime"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_ResonatorBank(benchmark::State& state)
{
    std::vector<double> frequencies(256);
    std::vector<double> bandwidths(256, kRate / 78.125);
    for (int k = 0; k < 256; ++k)
        frequencies[static_cast<std::size_t>(k)] = k * 78.125;
    auto bank = ResonatorBank::Create(frequencies.data(), bandwidths.data(), static_cast<float>(kRate));
    const std::vector<float> x = OneSecond();
    float re[256];
    float im[256];
    for (auto _ : state)
    {
        for (int pos = 0; pos < kRate; pos += kBlock)
        {
            bank->Run(x.data() + pos, std::min(kBlock, kRate - pos));
            benchmark::DoNotOptimize(bank->state);
        }
        bank->ReadBins(re, im);
        benchmark::DoNotOptimize(re);
    }
    ReportSeconds(state);
}
BENCHMARK(BM_ResonatorBank)->Unit(benchmark::kMillisecond);

void BM_DFTAnalyzer(benchmark::State& state)
{
    DFTAnalyzer analyser(nullptr);
    analyser.Prepare(kRate, kBlock);
    auto frame = std::make_unique<CadenzFrame>();
    frame->Reset();
    const std::vector<float> x = OneSecond();
    std::vector<float> buffer(1 + kBlock);
    for (auto _ : state)
    {
        for (int pos = 0; pos < kRate; pos += kBlock)
        {
            const std::int32_t n = std::min(kBlock, kRate - pos);
            std::memcpy(buffer.data(), &n, sizeof n);
            std::memcpy(buffer.data() + 1, x.data() + pos, sizeof(float) * static_cast<std::size_t>(n));
            analyser.Analyse(buffer.data(), *frame);
            benchmark::DoNotOptimize(analyser.Magnitudes());
        }
    }
    ReportSeconds(state);
}
BENCHMARK(BM_DFTAnalyzer)->Unit(benchmark::kMillisecond);

void BM_RenderHarmonicFrame(benchmark::State& state)
{
    DFTAnalyzer analyser(nullptr);
    analyser.Prepare(kRate, kBlock);
    ResynthProcessor resynth(nullptr);
    auto frame = std::make_unique<CadenzFrame>();
    frame->Reset();
    frame->analysis.resynthCount = static_cast<std::int32_t>(state.range(0));
    if (state.range(1) != 0)
    {
        frame->analysis.resynthInputs[0] = 1.2f;  // pitch ratio
        frame->analysis.resynthInputs[1] = 0.05f; // vibrato depth
        frame->analysis.resynthInputs[2] = 0.7f;  // vibrato rate
    }

    // Analyse the signal once; render from the stored spectra.
    const std::vector<float> x = OneSecond();
    const int blocks = (kRate + kBlock - 1) / kBlock;
    std::vector<float> magnitudes(static_cast<std::size_t>(blocks) * 256);
    std::vector<float> phases(static_cast<std::size_t>(blocks) * 256);
    std::vector<float> buffer(1 + 2 * kBlock);
    for (int b = 0; b < blocks; ++b)
    {
        const std::int32_t n = std::min(kBlock, kRate - b * kBlock);
        std::memcpy(buffer.data(), &n, sizeof n);
        std::memcpy(buffer.data() + 1, x.data() + b * kBlock, sizeof(float) * static_cast<std::size_t>(n));
        analyser.Analyse(buffer.data(), *frame);
        std::memcpy(&magnitudes[static_cast<std::size_t>(b) * 256], analyser.Magnitudes(), 256 * sizeof(float));
        std::memcpy(&phases[static_cast<std::size_t>(b) * 256], analyser.Phases(), 256 * sizeof(float));
    }

    for (auto _ : state)
    {
        for (int b = 0; b < blocks; ++b)
        {
            frame->analysis.spectrumMagnitudes = &magnitudes[static_cast<std::size_t>(b) * 256];
            frame->analysis.spectrumPhases = &phases[static_cast<std::size_t>(b) * 256];
            const std::int32_t n = std::min(kBlock, kRate - b * kBlock);
            std::memcpy(buffer.data(), &n, sizeof n);
            RenderHarmonicFrame(resynth, buffer.data(), *frame);
            benchmark::DoNotOptimize(buffer.data());
        }
    }
    ReportSeconds(state);
}
BENCHMARK(BM_RenderHarmonicFrame)
    ->Args({ 1, 0 })
    ->Args({ 8, 0 })
    ->Args({ 1, 1 })
    ->Args({ 8, 1 })
    ->Unit(benchmark::kMillisecond);

void BM_GravSplitter(benchmark::State& state)
{
    const int voices = static_cast<int>(state.range(0));
    const bool afterTransform = state.range(1) != 0;
    constexpr std::uint32_t kTransform = 8192;
    const std::unique_ptr<FFT> fft = FFT::Create(kTransform);
    AlignedBuffer transformInput(kTransform);
    std::vector<float> magnitudes(kTransform / 2);
    GravSplitterModule splitter(nullptr);
    splitter.Prepare(0, kRate);
    auto frame = std::make_unique<CadenzFrame>();
    const std::vector<float> x = OneSecond();
    AudioBlock block;
    const float blockMs = kBlock * 1000.0f / kRate;
    int age = 0;
    for (auto _ : state)
    {
        for (int pos = 0; pos < kRate; pos += kBlock)
        {
            // Held voices on the six strings (and a seventh), a little older
            // every block.
            frame->Reset();
            frame->blockMs = blockMs;
            frame->voiceCount = voices;
            ++age;
            for (int v = 0; v < voices; ++v)
            {
                FrameVoice& voice = frame->voices[v];
                ResetVoice(voice);
                voice.age = age;
                voice.channel = 1;
                voice.note = 40 + 5 * v;
                for (float& p : voice.pitchHistory)
                    p = static_cast<float>(voice.note);
                for (float& l : voice.levelHistory)
                    l = 60.0f;
            }
            const int n = std::min(kBlock, kRate - pos);
            block.format = AudioBlock::kMono;
            block.numSamples = n;
            block.SetStoredCount(n);
            std::memcpy(block.Channel1(), x.data() + pos, sizeof(float) * static_cast<std::size_t>(n));
            if (afterTransform)
            {
                state.PauseTiming();
                fft->ForwardMagnitude(transformInput, magnitudes.data(), nullptr, static_cast<int>(magnitudes.size()));
                state.ResumeTiming();
            }
            benchmark::DoNotOptimize(splitter.Process(block, frame.get()));
        }
    }
    ReportSeconds(state);
}
BENCHMARK(BM_GravSplitter)->ArgsProduct({ { 0, 2, 6 }, { 0, 1 } })->Unit(benchmark::kMillisecond);

void BM_GravAmp(benchmark::State& state)
{
    GravAmpModule amp(nullptr);
    amp.Prepare(0, kRate);
    amp.controlValues[GravAmpModule::kBandTrackingControl][0].store(state.range(0) != 0 ? 1.0f : 0.0f);
    // Six strings of a chord, each with eight harmonics turning at its pitch.
    auto analysis = std::make_unique<SplitterAnalysis>();
    *analysis = SplitterAnalysis {};
    const int notes[6] = { 40, 45, 50, 55, 59, 64 };
    for (int v = 0; v < 6; ++v)
    {
        analysis->fundamental[v] = static_cast<float>(440.0 * std::pow(2.0, (notes[v] - 69) / 12.0) / kRate);
        FrameVoice& voice = analysis->voices[v];
        ResetVoice(voice);
        voice.note = notes[v];
        voice.string = v;
        for (float& p : voice.pitchHistory)
            p = static_cast<float>(notes[v]);
        for (int h = 0; h < 8; ++h)
            for (int i = 0; i < kBlock; ++i)
            {
                const double phase = 2.0 * 3.141592653589793 * analysis->fundamental[v] * (h + 1) * i;
                analysis->harmonicRe[v][h][i] = 0.1 / (h + 1) * std::cos(phase);
                analysis->harmonicIm[v][h][i] = 0.1 / (h + 1) * std::sin(phase);
            }
        for (int i = 0; i < kBlock; ++i)
            analysis->envelope[v][i] = 0.5;
    }
    auto frame = std::make_unique<CadenzFrame>();
    frame->Reset();
    frame->blockMs = kBlock * 1000.0f / kRate;
    frame->externalAnalysis = analysis.get();
    AudioBlock block;
    int age = 0;
    for (auto _ : state)
    {
        for (int pos = 0; pos < kRate; pos += kBlock)
        {
            ++age;
            for (int v = 0; v < 6; ++v)
                analysis->age[v] = analysis->voices[v].age = age;
            const int n = std::min(kBlock, kRate - pos);
            block.numSamples = n;
            block.SetStoredCount(n);
            benchmark::DoNotOptimize(amp.Process(block, frame.get()));
        }
    }
    ReportSeconds(state);
}
BENCHMARK(BM_GravAmp)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
} // namespace

namespace
{
// The process's memory in use, in bytes (resident set).
double ResidentBytes()
{
    long pages = 0;
    long resident = 0;
    if (std::FILE* statm = std::fopen("/proc/self/statm", "r"))
    {
        if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(statm);
    }
    return static_cast<double>(resident) * 4096.0;
}

void BM_LoadBowModels(benchmark::State& state)
{
    double grown = 0.0;
    for (auto _ : state)
    {
        const double before = ResidentBytes();
        {
            // The streams of the double bass (model 1 and model 2).
            const TapotronDataPtr model1 = modellibrary::BuiltIn({ 17, 7, 9 });
            const TapotronDataPtr model2 = modellibrary::BuiltIn({ 16, 6, 8 });
            grown = ResidentBytes() - before;
            benchmark::DoNotOptimize(model1.get());
            benchmark::DoNotOptimize(model2.get());
        }
        state.PauseTiming();
        modellibrary::ReleaseUnused();
        state.ResumeTiming();
    }
    state.counters["resident_mb"] = grown / 1e6;
}
} // namespace

BENCHMARK(BM_LoadBowModels)->Unit(benchmark::kMillisecond);
