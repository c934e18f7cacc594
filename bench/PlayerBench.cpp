// One player block of 256 samples at 44.1 kHz through the engine, as the
// host calls it, with the rack route and an empty rack:
//   BM_PlayerBlock/0  no tracking slot
//   BM_PlayerBlock/1  the tracking slot running the polyphonic recogniser
//                     on plucked three-note chords
// The counter cpu_per_audio_s is the CPU time spent per second of audio
// (0.01 means 1 % of one core in real time).

#include "engine/CadenzEngine.h"
#include "engine/CadenzModule.h"
#include "engine/CadenzPlayer.h"
#include "engine/Effect.h"
#include "engine/GravAmpWiring.h"
#include "engine/ModuleAPI.h"
#include "recognition/GuitarRecognitionProcessor7.h"
#include "tests/support/StubEffect.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

namespace
{
constexpr int kRate = 44100;
constexpr int kBlock = 256;

class SilentLog : public EngineHost
{
public:
    void WriteLogLine(const juce::String&) override {}
};

class Host : public ModuleAPI
{
};

// Stands in for the splitter module until it exists: hands its own frame on.
class PassSplitter : public CadenzModule
{
public:
    explicit PassSplitter(ModuleAPI* host) : CadenzModule(host, kHarmonicProcessor) { own.Reset(); }
    void Prepare(int, int) override {}
    CadenzFrame* Process(AudioBlock&, CadenzFrame* in) override
    {
        own.voiceCount = 0;
        own.blockMs = in->blockMs;
        return &own;
    }
    void PaintControls(const Sprite*, Texture*, MouseState*) override {}

private:
    CadenzFrame own;
};

// The tracking slot: runs the recogniser on the player's mono block and
// returns the frame it writes the tracked voices into.
class RecognitionSlot : public testsupport::StubEffect
{
public:
    RecognitionSlot() : StubEffect("recognition", "recognition"), recogniser(StringTuning::Standard(), kRate)
    {
        frame.Reset();
    }

    void Prepare(int, int) override {}
    void FillFrameSettings(FrameSettings& settings) override { settings.pitchBendRange = 2; }

    CadenzFrame* Process(AudioBlock& block, CadenzFrame*) override
    {
        recogniser.Process(block.Channel1(), block.numSamples, 0, &frame, &result);
        return &frame;
    }

private:
    GuitarRecognitionProcessor7 recogniser;
    CadenzFrame frame;
    RecognitionResult result;
};

// Chords of three plucked notes with five decaying harmonics each, a new
// chord every half second, over a little noise; seeded.
std::vector<float> PluckedChords(int seconds)
{
    const int n = seconds * kRate;
    std::vector<float> x(static_cast<std::size_t>(n));
    std::mt19937 random(7);
    std::normal_distribution<float> noise(0.0f, 0.001f);
    const int chords[4][3] = { { 40, 47, 52 }, { 45, 52, 57 }, { 43, 50, 55 }, { 48, 52, 55 } };
    const int chordLength = kRate / 2;
    for (int i = 0; i < n; ++i)
    {
        const int c = (i / chordLength) % 4;
        const double t = static_cast<double>(i % chordLength) / kRate;
        double s = 0.0;
        for (const int note : chords[c])
        {
            const double f = 440.0 * std::pow(2.0, (note - 69) / 12.0);
            for (int h = 1; h <= 5; ++h)
                s += 0.08 / h * std::exp(-3.0 * t * h) * std::sin(2.0 * M_PI * f * h * t);
        }
        x[static_cast<std::size_t>(i)] = static_cast<float>(s) + noise(random);
    }
    return x;
}

void BM_PlayerBlock(benchmark::State& state)
{
    SilentLog log;
    Host host;
    CadenzEngine engine(log);
    CadenzPlayer::Ptr player = new CadenzPlayer(&host, &engine);
    engine.AddPlayer(player.get());
    player->InstallOutputStage(
        std::make_shared<GravAmpWiring>(&host, [](ModuleAPI* h) { return std::make_unique<PassSplitter>(h); }));
    player->rackRoute = 1;
    if (state.range(0) == 1)
        InstallProcessor(player->slots[CadenzPlayer::kTrackingSlot], new RecognitionSlot());
    engine.PrepareToPlay(kRate, kBlock);

    const std::vector<float> signal = PluckedChords(4);
    const int blocks = static_cast<int>(signal.size()) / kBlock;
    juce::AudioBuffer<float> in(2, kBlock);
    juce::AudioBuffer<float> out(2, kBlock);
    juce::MidiBuffer hostMidi;
    juce::MidiBuffer toHost;
    toHost.ensureSize(4096);

    // The host's copy of its input into the buffer is timed with the block:
    // it costs next to nothing beside it, and pausing the timer would not.
    int block = 0;
    for (auto _ : state)
    {
        const float* x = signal.data() + static_cast<std::ptrdiff_t>(block) * kBlock;
        in.copyFrom(0, 0, x, kBlock);
        in.copyFrom(1, 0, x, kBlock);
        toHost.clear();
        block = (block + 1) % blocks;

        engine.ProcessEngineBlock(in, out, hostMidi, &toHost, -1);
        benchmark::DoNotOptimize(out.getReadPointer(0));
        benchmark::ClobberMemory();
    }

    const double audioSeconds = static_cast<double>(state.iterations()) * kBlock / kRate;
    state.counters["cpu_per_audio_s"] =
        benchmark::Counter(audioSeconds, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
} // namespace

BENCHMARK(BM_PlayerBlock)->Arg(0)->Arg(1);
