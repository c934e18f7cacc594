#include "modules/dsp/EPianoSynth.h"

#include "engine/frame/AudioBlock.h"

#include <iterator>

namespace
{
constexpr int kLayout2[] = { 0, 1, -1, 2, 3, -1, 4, -1, 5, -2, 6, -1, 7, -1, 9, 10, -1, 11 };
constexpr int kLayoutOther[] = { 0, 1, -1, 6, 7, -2, 2, 3, -1, 4, 5, -2, 9, 10, -1, 11, -1, 8 };
} // namespace

EPianoSynth::EPianoSynth() : Synth("MDA E-Piano", "E-Piano/Rhodes") {}

juce::String EPianoSynth::GetProgramName(int index)
{
    return engine.GetBank().Name(index);
}

juce::String EPianoSynth::GetCurrentProgramName()
{
    return GetProgramName(engine.GetBank().Current());
}

void EPianoSynth::SetCurrentProgram(int index)
{
    engine.GetBank().Select(index);
}

void EPianoSynth::GetParameterLayout(int groups, std::vector<int>& layout)
{
    if (groups == 2)
        layout.insert(layout.end(), std::begin(kLayout2), std::end(kLayout2));
    else
        layout.insert(layout.end(), std::begin(kLayoutOther), std::end(kLayoutOther));
}

juce::String EPianoSynth::GetParameterName(int index)
{
    return EPianoEngine::ParameterName(index);
}

double EPianoSynth::GetParameter(int index)
{
    return engine.GetBank().Get(index);
}

void EPianoSynth::SetParameter(int index, double value)
{
    engine.GetBank().Set(index, static_cast<float>(value));
}

juce::String EPianoSynth::GetParameterText(int index)
{
    if (index < 0 || index >= EPianoEngine::kParameters)
        return {};
    return EPianoEngine::ParameterDisplay(index, engine.GetBank().Get(index)) + " "
           + EPianoEngine::ParameterLabel(index);
}

void EPianoSynth::GetState(juce::MemoryBlock& state)
{
    engine.GetBank().AppendState(state);
}

void EPianoSynth::SetState(const void* data, int size)
{
    engine.GetBank().RestoreState(data, size);
}

void EPianoSynth::Prepare(int sampleRate, int blockSize)
{
    Synth::Prepare(sampleRate, blockSize);
    engine.SetSampleRate(static_cast<float>(sampleRate));
}

CadenzFrame* EPianoSynth::Process(AudioBlock& block, CadenzFrame* in)
{
    const auto& messages = input.Collect(in);
    const StereoOutput out = ClearedStereo(block);
    engine.Process(out.left, out.right, out.numSamples, messages);
    return nullptr;
}
