/*
 * Runs the shared MIDI machine step from each input frame into the processor's own frame. It also
 * provides helpers that map a 0..1 value to a discrete step and that save or restore every
 * parameter as four raw float bytes.
 */
#include "modules/midi/MidiProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cmath>
#include <cstring>

CadenzFrame* MidiProcessor::Process(AudioBlock&, CadenzFrame* in)
{
    if (in == nullptr)
        return &outputFrame;

    // heldPairs carries the previous input's notes from block to block, so notes that have ended
    // can be released in this block.
    RunMachineStep(*in, heldPairs, outputFrame);
    return &outputFrame;
}

void MidiProcessor::FillInPluginDescription(juce::PluginDescription& description)
{
    FillMachineDescription(description, "MidiMachine");
}

int ParameterStep(double value, int steps)
{
    // Values outside 0..1 (and NaN, which fails value > 0.0) are clamped first: value 0.3 with 3
    // steps gives floor(1.4) = 1.
    const double v = value > 0.0 ? (value < 1.0 ? value : 1.0) : 0.0;
    return static_cast<int>(std::floor(static_cast<double>(steps) * v + 0.5));
}

void SaveParameterState(Processor2& processor, juce::MemoryBlock& block)
{
    const int n = processor.GetNumParameters();
    if (n <= 0)
        return;
    const std::size_t start = block.getSize();
    // Appends 4 * n bytes after the existing data, so three parameters add 12 bytes to whatever
    // the block already holds.
    block.setSize(start + 4u * static_cast<std::size_t>(n), false);
    auto* bytes = static_cast<char*>(block.getData()) + start;
    for (int i = 0; i < n; ++i)
    {
        const float value = static_cast<float>(processor.GetParameter(i));
        std::memcpy(bytes + 4 * i, &value, 4);
    }
}

bool LoadParameterState(Processor2& processor, const void* data, int size)
{
    const int n = processor.GetNumParameters();
    // A size mismatch rejects the whole block before any parameter is set, so a partial load
    // cannot happen.
    if (data == nullptr || n <= 0 || size != 4 * n)
        return false;
    const auto* bytes = static_cast<const char*>(data);
    for (int i = 0; i < n; ++i)
    {
        float value = 0.0f;
        std::memcpy(&value, bytes + 4 * i, 4);
        processor.SetParameter(i, static_cast<double>(value));
    }
    return true;
}
