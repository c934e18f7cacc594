// Cost of the built-in synthesisers per second of audio at 44.1 kHz in
// 256-sample blocks, with eight voices sounding the whole time; the time of
// one iteration is the cost of one second of audio (the "realtime" counter
// is how many times faster than real time that is). Each processor plays
// its frame's voices through its full block path (MIDI from the frame, the
// engine, the two-channel block).
//   BM_DX10Synth   eight FM voices, a held program

#include "engine/frame/AudioBlock.h"
#include "engine/frame/CadenzFrame.h"
#include "modules/dsp/DX10Synth.h"

#include <benchmark/benchmark.h>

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
// sound on (the synth's decay parameter set to hold them).
void RunSynth(benchmark::State& state, VSTHostProcessor& synth)
{
    synth.Prepare(kRate, kBlock);
    auto frame = EightVoices();
    AudioBlock block;
    bool first = true;
    for (auto _ : state)
    {
        for (int pos = 0; pos < kRate; pos += kBlock)
        {
            for (int v = 0; v < frame->voiceCount; ++v)
                frame->voices[v].age = first ? 1 : 2;
            first = false;
            block.format = AudioBlock::kMono;
            block.numSamples = std::min(kBlock, kRate - pos);
            synth.Process(block, frame.get());
            benchmark::DoNotOptimize(block.data);
        }
    }
    state.SetItemsProcessed(state.iterations() * kRate);
    state.counters["realtime"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_DX10Synth(benchmark::State& state)
{
    DX10Synth synth;
    synth.SetParameter(1, 0.99); // held notes do not decay
    RunSynth(state, synth);
}
BENCHMARK(BM_DX10Synth)->Unit(benchmark::kMillisecond);
} // namespace
