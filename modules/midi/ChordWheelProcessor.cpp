/*
 * Exposes the root (0..11, an index into the circle-of-fifths name list) and the mode (0 major, 1
 * minor) as normalised parameters, with one value name per step, so the root reads as index/11 and
 * the mode as its own value.
 */
#include "modules/midi/ChordWheelProcessor.h"

namespace
{
constexpr int kTrackerId = 13;
// Root value k is named by entry k, so stored roots step by fifths, not by semitones.
const char* const kRootNames[12] = { "C", "G", "D", "A", "E", "B", "F#", "C#", "G#", "D#", "A#", "F" };
} // namespace

ChordWheelProcessor::ChordWheelProcessor() : MidiProcessor(kTrackerId) {}

juce::String ChordWheelProcessor::GetParameterName(int index)
{
    return index == kRoot ? "Root" : (index == kMode ? "Mode" : "");
}

double ChordWheelProcessor::GetParameter(int index)
{
    if (index == kRoot)
        return static_cast<double>(static_cast<float>(root.load()) * (1.0f / 11.0f));
    if (index == kMode)
        return keyMode.load();
    return 0.0;
}

void ChordWheelProcessor::SetParameter(int index, double value)
{
    if (index == kRoot)
        root.store(ParameterStep(value, 11));
    else if (index == kMode)
        keyMode.store(ParameterStep(value, 1));
}

void ChordWheelProcessor::GetParameterRange(int index, double& min, double& max, double& step, bool& isInteger)
{
    min = 0.0;
    max = 1.0;
    isInteger = true;
    if (index == kRoot)
        step = static_cast<double>(1.0f / 11.0f);
    else if (index == kMode)
        step = 1.0;
}

int ChordWheelProcessor::GetParameterValueNames(int index, juce::StringArray& names)
{
    if (index == kRoot)
    {
        for (const char* name : kRootNames)
            names.add(name);
        // The count matches the names added: value k/11 shows the kth name.
        return 12;
    }
    if (index == kMode)
    {
        names.add("Major");
        names.add("Minor");
        return 2;
    }
    return 0;
}
