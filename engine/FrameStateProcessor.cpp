/*
 * Process rebuilds the record of the input's voice pairs, then copies the input's block data into
 * the machine's own output frame and returns that frame. The subclass's voices in the output frame
 * are left untouched. Descriptions are built from GetName through FillBuiltInDescription.
 */
#include "engine/FrameStateProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstring>

void RememberVoicePairs(const CadenzFrame& frame, NotePairList& held)
{
    // The list is rebuilt from scratch on every block, so pairs from frames before the previous
    // one never linger.
    held.count = 0;
    const int voices = ClampedCount(frame.voiceCount, kFrameMaxVoices);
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
    // The count is clamped, but the whole fixed event array is copied whatever the count, so the
    // copy never depends on the count being in range.
    out.eventCount = ClampedCount(in.eventCount, kFrameMaxEvents);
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
    BuiltInDescription fields;
    fields.name = GetName();
    fields.descriptiveName = fields.name;
    fields.identifier = fields.name;
    fields.formatName = formatAndCategory;
    fields.category = formatAndCategory;
    FillBuiltInDescription(d, fields);
}
