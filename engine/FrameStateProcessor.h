#pragma once

// Base of the MIDI processors (the MIDI machines): they rewrite the frame
// and take and give no audio. Unlike every other slot processor they keep the
// default Prepare. The tag names the machine (1 arpeggiator, 5 bassline,
// 12 poly tuner, 13 chord wheel).
//
// A MIDI processor owns the frame it hands to the next slot (valid until its
// next block) and remembers the (channel, note) of every voice of the
// previous input frame, so that it can tell which notes ended. The base's
// Process carries the input's flags, option bytes, block durations, input
// level and MIDI events across and leaves the output's voices to the
// subclass.
//
// Threads: Process on the audio thread (no allocation, no lock); the
// description, state and program operations on the message or loader
// thread. Nothing here takes a lock.

#include "engine/frame/CadenzFrame.h"
#include "engine/VSTHostProcessor.h"

// Refills `held` with the (channel, note) of every voice of `frame`, in voice
// order, at most 64 pairs (each cut to 8 bits).
void RememberVoicePairs(const CadenzFrame& frame, NotePairList& held);

// Carries the block data of an input frame into a MIDI machine's own output
// frame: the flag word is OR-ed in (bits are never cleared), then the
// late-note-off and poly-pressure bytes, both block durations, the input
// level, the note-range bytes and the whole event list are copied. Voices,
// settings and the analysis pointers are left alone.
void CarryFrameData(const CadenzFrame& in, CadenzFrame& out);

class FrameStateProcessor : public VSTHostProcessor
{
public:
    // The output frame starts empty (Reset) and no pairs are held.
    explicit FrameStateProcessor(int tag);
    ~FrameStateProcessor() override = default;

    juce::String GetName() override { return "?"; }
    juce::String GetVendorName() override { return "Velmora"; }

    int GetNumPrograms() override { return 1; }
    juce::String GetProgramName(int) override { return {}; }
    void SetCurrentProgram(int) override {}

    int GetNumParameters() override { return 0; }
    juce::String GetParameterName(int) override { return {}; }
    double GetParameter(int) override { return 0.0; }
    void SetParameter(int, double) override {}

    void GetState(juce::MemoryBlock&) override {}
    void SetState(const void*, int) override {}

    int GetNumInputChannels() override { return 0; }
    int GetNumOutputChannels() override { return 0; }

    // Remembers the input's voices, carries its block data across and
    // returns the output frame (whose voices stay as the subclass left them).
    // A null input (which the slot chain never passes) returns the output
    // frame unchanged.
    CadenzFrame* Process(AudioBlock& block, CadenzFrame* in) override;

    // Format name and category "?"; see FillMachineDescription.
    void FillInPluginDescription(juce::PluginDescription& description) override;

    const CadenzFrame& GetOutputFrame() const { return outputFrame; }
    const NotePairList& GetHeldPairs() const { return heldPairs; }

protected:
    // Every field of a built-in MIDI machine's description: its name (twice,
    // and again as the identifier), the given format name and category,
    // maker "Velmora", version "1.0", the 2015 modification time, id 0, no
    // audio. The last-information-update time is left as the caller had it.
    void FillMachineDescription(juce::PluginDescription& description, const juce::String& formatAndCategory);

    CadenzFrame outputFrame;
    NotePairList heldPairs;
};
