#include "modules/dsp/PianoSynth.h"

#include "engine/frame/AudioBlock.h"

#include <iterator>

namespace
{
constexpr int kLayout2[] = { 0, 1, -1, 2, 3, -1, 4, 5, -2, 6, -1, 7, -1, 9, 10, 11 };
constexpr int kLayout3[] = { 0, 1, -1, 2, 3, -2, 4, 5, -1, 6, 7, -2, 8, -1, 9, 10, 11 };
} // namespace

PianoSynth::PianoSynth() : Synth("MDA Piano", "Piano") {}

juce::String PianoSynth::GetProgramName(int index)
{
    return engine.GetBank().Name(index);
}

juce::String PianoSynth::GetCurrentProgramName()
{
    return GetProgramName(engine.GetBank().Current());
}

void PianoSynth::SetCurrentProgram(int index)
{
    engine.GetBank().Select(index);
}

void PianoSynth::GetParameterLayout(int groups, std::vector<int>& layout)
{
    if (groups == 2)
        layout.insert(layout.end(), std::begin(kLayout2), std::end(kLayout2));
    else if (groups == 3)
        layout.insert(layout.end(), std::begin(kLayout3), std::end(kLayout3));
    else
        Synth::GetParameterLayout(groups, layout);
}

juce::String PianoSynth::GetParameterName(int index)
{
    return PianoEngine::ParameterName(index);
}

double PianoSynth::GetParameter(int index)
{
    return engine.GetBank().Get(index);
}

void PianoSynth::SetParameter(int index, double value)
{
    engine.GetBank().Set(index, static_cast<float>(value));
}

juce::String PianoSynth::GetParameterText(int index)
{
    if (index < 0 || index >= PianoEngine::kParameters)
        return {};
    return PianoEngine::ParameterDisplay(index, engine.GetBank().Get(index)) + " " + PianoEngine::ParameterLabel(index);
}

void PianoSynth::GetState(juce::MemoryBlock& state)
{
    engine.GetBank().AppendState(state);
}

void PianoSynth::SetState(const void* data, int size)
{
    engine.GetBank().RestoreState(data, size);
}

void PianoSynth::Prepare(int sampleRate, int blockSize)
{
    Synth::Prepare(sampleRate, blockSize);
    engine.Prepare(static_cast<float>(sampleRate));
}

CadenzFrame* PianoSynth::Process(AudioBlock& block, CadenzFrame* in)
{
    const auto& messages = input.Collect(in);
    const StereoOutput out = ClearedStereo(block);
    engine.Process(out.left, out.right, out.numSamples, messages);
    return nullptr;
}
