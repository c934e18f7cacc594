// Cost of the built-in synthesisers per second of audio at 44.1 kHz in
// 256-sample blocks, with eight voices sounding the whole time; the time of
// one iteration is the cost of one second of audio (the "realtime" counter
// is how many times faster than real time that is). Each processor plays
// its frame's voices through its full block path (MIDI from the frame, the
// engine, the two-channel block).
//   BM_DX10Synth    eight FM voices, a held program
//   BM_PianoSynth   eight piano voices at the longest decay
//   BM_EPianoSynth  eight electric-piano voices at the longest decay
//   BM_JX10Synth    eight analogue voices of the first program (full sustain)

#include "engine/frame/AudioBlock.h"
#include "engine/frame/CadenzFrame.h"
#include "modules/dsp/DX10Synth.h"
#include "modules/dsp/EPianoSynth.h"
#include "modules/dsp/JX10Synth.h"
#include "modules/dsp/PianoSynth.h"

#include <benchmark/benchmark.h>

#include <functional>
#include <memory>

namespace
{
constexpr int kRate = 44100;
constexpr int kBlock = 256;
constexpr int kNotes[8] = { 40, 45, 50, 55, 59, 64, 69, 76 };

// A frame holding eight voices; `age` 1 starts them, 2 keeps them.
std::unique_ptr<CadenzFrame> EightVoices()
{
    auto frame = std::make_unique<CadenzFrame>();
    frame->Reset();
    for (int note : kNotes)
    {
        FrameVoice& v = frame->voices[frame->voiceCount++];
        ResetVoice(v);
        v.channel = 1;
        v.note = note;
        v.age = 1;
        for (int i = 0; i < kVoiceHistoryLength; ++i)
        {
            v.pitchHistory[i] = static_cast<float>(note);
            v.levelHistory[i] = 90.0f;
        }
    }
    return frame;
}

// Plays one second per iteration; the voices start in the first block and
// sound on (the synth's decay parameter set to hold them). The sample
// players' notes decay however long they are held, so each iteration plays
// a fresh instance (made and prepared outside the timing): eight voices
// sound for the whole second.
void RunSynth(benchmark::State& state, const std::function<std::unique_ptr<VSTHostProcessor>()>& make)
{
    auto frame = EightVoices();
    AudioBlock block;
    for (auto _ : state)
    {
        state.PauseTiming();
        auto synth = make();
        synth->Prepare(kRate, kBlock);
        state.ResumeTiming();
        for (int pos = 0; pos < kRate; pos += kBlock)
        {
            for (int v = 0; v < frame->voiceCount; ++v)
                frame->voices[v].age = pos == 0 ? 1 : 2;
            block.format = AudioBlock::kMono;
            block.numSamples = std::min(kBlock, kRate - pos);
            synth->Process(block, frame.get());
            benchmark::DoNotOptimize(block.data);
        }
        state.PauseTiming();
        synth.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kRate);
    state.counters["realtime"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// A synthesiser with `parameter` set to `value`.
template <typename S>
std::function<std::unique_ptr<VSTHostProcessor>()> With(int parameter, double value)
{
    return [=] {
        auto synth = std::make_unique<S>();
        if (parameter >= 0)
            synth->SetParameter(parameter, value);
        return synth;
    };
}

void BM_DX10Synth(benchmark::State& state)
{
    RunSynth(state, With<DX10Synth>(1, 0.99)); // held notes do not decay
}
BENCHMARK(BM_DX10Synth)->Unit(benchmark::kMillisecond);

void BM_PianoSynth(benchmark::State& state)
{
    RunSynth(state, With<PianoSynth>(0, 1.0)); // the longest decay
}
BENCHMARK(BM_PianoSynth)->Unit(benchmark::kMillisecond);

void BM_EPianoSynth(benchmark::State& state)
{
    RunSynth(state, With<EPianoSynth>(0, 1.0)); // the longest decay
}
BENCHMARK(BM_EPianoSynth)->Unit(benchmark::kMillisecond);

void BM_JX10Synth(benchmark::State& state)
{
    RunSynth(state, With<JX10Synth>(-1, 0.0)); // "Solid Backing" sustains at full level
}
BENCHMARK(BM_JX10Synth)->Unit(benchmark::kMillisecond);
} // namespace
