#pragma once

// Base of the MIDI processors (the MIDI machines): they rewrite the frame
// and take and give no audio. Unlike every other slot processor they keep the
// default Prepare. The tag names the machine (1 arpeggiator, 5 bassline,
// 12 poly tuner, 13 chord wheel).

#include "engine/VSTHostProcessor.h"

class FrameStateProcessor : public VSTHostProcessor
{
public:
    explicit FrameStateProcessor(int tag) : VSTHostProcessor(tag) {}
    ~FrameStateProcessor() override = default;

    juce::String GetName() override { return "?"; }
    int GetNumInputChannels() override { return 0; }
    int GetNumOutputChannels() override { return 0; }
};
