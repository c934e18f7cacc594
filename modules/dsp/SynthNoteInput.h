#pragma once

// The per-block glue that every synthesiser processor shares: the voices of
// the incoming frame become the block's MIDI messages (the frame's own
// events, note-offs for notes that ended or restarted, a centred bend and a
// note-on for every new voice, pressure, the single voice's bend), and the
// slot's block becomes two cleared channels for the engine to write.
//
// Audio thread only. The message list is reserved once, large enough for
// the most a frame can produce, so a block never allocates.

#include "engine/frame/CadenzFrame.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

class AudioBlock;

class SynthNoteInput
{
public:
    SynthNoteInput();

    // Marks the frame as played by an instrument (flag bit 0), turns it into
    // this block's messages with the frame's bend range and remembers its
    // (channel, note) pairs for the next block. A null frame gives no
    // messages and leaves the remembered pairs alone.
    const std::vector<juce::MidiMessage>& Collect(CadenzFrame* frame);

    const NotePairList& HeldNotes() const { return held; }

private:
    std::vector<juce::MidiMessage> messages;
    NotePairList held {};
};

// The block's two channels, each cleared for the block's sample count,
// whatever format the block came in.
struct StereoOutput
{
    float* left;
    float* right;
    int numSamples;
};
StereoOutput ClearedStereo(AudioBlock& block);
