#pragma once

// The slot processor that the MIDI machines which are not modules (Bassline,
// Arpeggiator, Chord Wheel, Poly Tuner) are built on. Each block it works
// out which notes of the previous input frame have ended, carries the
// input's block data into its own output frame and replays the input through
// TransformFrame into its note operations, from which the subclass builds the
// output frame's voices. The note operations do nothing here.
//
// Audio thread: Process allocates nothing and takes no lock; the released
// list lives on the stack.

#include "engine/FrameStateProcessor.h"
#include "modules/midi/MidiTransformer.h"

class MidiProcessor : public FrameStateProcessor, private MidiTransformer
{
public:
    // Tags: Bassline 5, Arpeggiator 1, Poly Tuner 12, Chord Wheel 13.
    explicit MidiProcessor(int tag) : FrameStateProcessor(tag) {}
    ~MidiProcessor() override = default;

    void GetState(juce::MemoryBlock&) override {}
    void SetState(const void*, int) override {}
    int GetNumInputChannels() override { return 0; }
    int GetNumOutputChannels() override { return 0; }

    // Releases (velocity-0 NoteOn) the pairs of the previous input whose note
    // has ended or started again, remembers the input's voices, carries its
    // block data across, replays its voices and events, and returns the
    // output frame. A null input returns the output frame unchanged.
    CadenzFrame* Process(AudioBlock& block, CadenzFrame* in) override;

    // Format name and category "MidiMachine".
    void FillInPluginDescription(juce::PluginDescription& description) override;

protected:
    // The replay of Process for a machine that runs its own block: the
    // released pairs, the input's voices and events through the note
    // operations (MidiTransformer::TransformFrame).
    void ReplayInput(const CadenzFrame& in, const NotePairList& released) { TransformFrame(in, released); }

    void NoteOn(int, int, int) override {}
    void NotePressure(int, int, int) override {}
    void NoteBend(int, int, double) override {}
    void HandleMidiMessage(const juce::MidiMessage&) override {}
};

// The stored step of a discrete parameter of k + 1 values: floor(k * v + 0.5),
// with v held to 0..1 (a value that is not a number counts as 0), so that a
// stored state from elsewhere cannot put a parameter outside its range.
int ParameterStep(double value, int steps);

// The shared saved state of the MIDI machines with parameters: one float32
// per parameter, in parameter order and native (little-endian) byte order,
// appended to `block`. Nothing is appended without parameters.
void SaveParameterState(Processor2& processor, juce::MemoryBlock& block);

// Sets every parameter from a block written by SaveParameterState; false
// (nothing changed) unless `size` is exactly four bytes per parameter.
bool LoadParameterState(Processor2& processor, const void* data, int size);
