#pragma once

// The "Poly Tuner" MIDI machine: it keeps a note of its own for every note
// being played (at most 32), whose pitch and level history follows the
// matching input voice block by block, so that it holds the current pitch
// and level of every string for a tuning display. It changes nothing in
// the chain: Process returns null and the next slot gets the input frame.
//
// Threads: Process on the audio thread (no allocation, no lock); the notes
// are read by whoever holds the processor between blocks.

#include "modules/midi/MidiProcessor.h"

class PolyTuneProcessor : public MidiProcessor
{
public:
    PolyTuneProcessor();
    ~PolyTuneProcessor() override = default;

    juce::String GetName() override { return "Poly Tuner"; }

    // Follows the input's notes into the tuner's own, then returns null.
    CadenzFrame* Process(AudioBlock& block, CadenzFrame* in) override;

private:
    // A start adds a note unless it is held already or 32 are; an end
    // removes it.
    void NoteOn(int channel, int note, int velocity) override;
};
