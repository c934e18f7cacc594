#include "modules/dsp/DX10Synth.h"

#include "engine/frame/AudioBlock.h"

#include <iterator>

namespace
{
constexpr int kLayout3[] = { 0, 1, 2, -1, 3, 4, -2, 5, 6, 7, 8, 9, -1, 14, -2, 13, 10, 15, -1, 11, 12 };
constexpr int kLayout2[] = { 0, 1, 2, -1, 3, 4, -1, 13, 10, 15, -2, 14, -1, 5, 6, 7, 8, 9, -1, 11, 12 };
constexpr int kLayoutOther[] = { 0, 1, 2, -1, 3, 4, -2, 5, 6, 7, 8, 9, -2, 14, -1, 13, 10, 15, -2, 11, 12 };
} // namespace

DX10Synth::DX10Synth() : Synth("DX10 FM Synth", "DX10 FM Synth") {}

juce::String DX10Synth::GetProgramName(int index)
{
    return engine.GetBank().Name(index);
}

juce::String DX10Synth::GetCurrentProgramName()
{
    return GetProgramName(engine.GetBank().Current());
}

void DX10Synth::SetCurrentProgram(int index)
{
    engine.GetBank().Select(index);
}

void DX10Synth::GetParameterLayout(int groups, std::vector<int>& layout)
{
    if (groups == 3)
        layout.insert(layout.end(), std::begin(kLayout3), std::end(kLayout3));
    else if (groups == 2)
        layout.insert(layout.end(), std::begin(kLayout2), std::end(kLayout2));
    else
        layout.insert(layout.end(), std::begin(kLayoutOther), std::end(kLayoutOther));
}

juce::String DX10Synth::GetParameterName(int index)
{
    return DX10::ParameterName(index);
}

double DX10Synth::GetParameter(int index)
{
    return engine.GetBank().Get(index);
}

void DX10Synth::SetParameter(int index, double value)
{
    engine.GetBank().Set(index, static_cast<float>(value));
}

juce::String DX10Synth::GetParameterText(int index)
{
    if (index < 0 || index >= DX10::kParameters)
        return {};
    return DX10::ParameterDisplay(index, engine.GetBank().Get(index)) + " " + DX10::ParameterLabel(index);
}

void DX10Synth::GetState(juce::MemoryBlock& state)
{
    engine.GetBank().AppendState(state);
}

void DX10Synth::SetState(const void* data, int size)
{
    engine.GetBank().RestoreState(data, size);
}

void DX10Synth::Prepare(int sampleRate, int blockSize)
{
    Synth::Prepare(sampleRate, blockSize);
    engine.SetSampleRate(static_cast<float>(sampleRate));
}

CadenzFrame* DX10Synth::Process(AudioBlock& block, CadenzFrame* in)
{
    const auto& messages = input.Collect(in);
    const StereoOutput out = ClearedStereo(block);
    engine.Process(out.left, out.right, out.numSamples, messages);
    return nullptr;
}
