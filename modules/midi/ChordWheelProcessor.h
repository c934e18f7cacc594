#pragma once

// The "Chord Wheel" MIDI machine: it holds a key, a root on the circle of
// fifths ("Root": C, G, D, A, E, B, F#, C#, G#, D#, A#, F) and a major or
// minor "Mode", for the views to read through its parameters. It makes no
// notes: the frame it hands on has no voices but carries the input's
// events and block data.
//
// Threads: Process on the audio thread (no allocation, no lock); the two
// values are atomic words that the parameter setters write.

#include "modules/midi/MidiProcessor.h"

#include <atomic>

class ChordWheelProcessor : public MidiProcessor
{
public:
    enum Parameter
    {
        kRoot = 0,
        kMode,
        kParameterCount,
    };

    ChordWheelProcessor();
    ~ChordWheelProcessor() override = default;

    juce::String GetName() override { return "Chord Wheel"; }
    int GetNumParameters() override { return kParameterCount; }
    juce::String GetParameterName(int index) override;
    double GetParameter(int index) override;
    // "Root": floor(11 v + 0.5); "Mode": floor(v + 0.5) (1 minor). Other
    // indices change nothing.
    void SetParameter(int index, double value) override;
    // 0 to 1 in whole steps: 1/11 for "Root", 1 for "Mode"; the step of any
    // other index is left as it was.
    void GetParameterRange(int index, double& min, double& max, double& step, bool& isInteger) override;
    // The twelve roots in circle order, or "Major" and "Minor", for the
    // values k / (count - 1).
    int GetParameterValueNames(int index, juce::StringArray& names) override;
    int GetPanelWidth(int n) override { return n; }

    // The two parameters as float32 values (8 bytes).
    void GetState(juce::MemoryBlock& state) override { SaveParameterState(*this, state); }
    void SetState(const void* data, int size) override { LoadParameterState(*this, data, size); }

    int GetRoot() const { return root.load(); }
    int GetKeyMode() const { return keyMode.load(); }

private:
    std::atomic<int> root { 0 };
    std::atomic<int> keyMode { 0 };
};
