#include "engine/FrameStateProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstring>

namespace
{
int HeldCount(std::int32_t count, int capacity)
{
    return count < 0 ? 0 : (count > capacity ? capacity : count);
}
} // namespace

void RememberVoicePairs(const CadenzFrame& frame, NotePairList& held)
{
    held.count = 0;
    const int voices = HeldCount(frame.voiceCount, kFrameMaxVoices);
    for (int i = 0; i < voices; ++i)
        held.Append(frame.voices[i].channel, frame.voices[i].note);
}

void CarryFrameData(const CadenzFrame& in, CadenzFrame& out)
{
    out.flags |= in.flags;
    out.lateNoteOffs = in.lateNoteOffs;
    out.polyPressure = in.polyPressure;
    out.blockMs = in.blockMs;
    // The history copy of the block length travels too: a module after a MIDI
    // machine (the dynamics module) pushes its histories with it.
    out.historyBlockMs = in.historyBlockMs;
    out.inputEnvelope = in.inputEnvelope;
    out.styleLow = in.styleLow;
    out.styleHigh = in.styleHigh;
    out.eventCount = HeldCount(in.eventCount, kFrameMaxEvents);
    std::memcpy(out.events, in.events, sizeof out.events);
}

FrameStateProcessor::FrameStateProcessor(int tag) : VSTHostProcessor(tag)
{
    outputFrame.Reset();
    heldPairs.count = 0;
    for (auto& p : heldPairs.pairs)
        p = { 0, 0 };
}

CadenzFrame* FrameStateProcessor::Process(AudioBlock&, CadenzFrame* in)
{
    if (in == nullptr)
        return &outputFrame;
    RememberVoicePairs(*in, heldPairs);
    CarryFrameData(*in, outputFrame);
    return &outputFrame;
}

void FrameStateProcessor::FillInPluginDescription(juce::PluginDescription& description)
{
    FillMachineDescription(description, "?");
}

void FrameStateProcessor::FillMachineDescription(juce::PluginDescription& d, const juce::String& formatAndCategory)
{
    const juce::String name = GetName();
    d.name = name;
    d.descriptiveName = name;
    d.pluginFormatName = formatAndCategory;
    d.category = formatAndCategory;
    d.manufacturerName = "Velmora";
    d.version = "1.0";
    d.fileOrIdentifier = name;
    d.lastFileModTime = BuiltInModificationTime(2015);
    d.uniqueId = 0;
    d.deprecatedUid = 0;
    d.isInstrument = false;
    d.numInputChannels = 0;
    d.numOutputChannels = 0;
    d.hasSharedContainer = false;
}
