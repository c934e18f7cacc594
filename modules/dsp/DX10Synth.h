#pragma once

// The built-in FM synthesiser, "DX10 FM Synth": a Synth whose embedded DX10
// engine plays the notes of the incoming frame. 16 parameters, 22 factory
// programs, a 92-byte state (the current program index and that program's
// record).
//
// Threads: Process on the audio thread; Prepare on the preparation thread
// while no block runs; programs, parameters and texts on the GL, message
// and loader threads, state on the loader and message threads. These only
// write the engine's bank, whose hand-over to the block is described in
// SynthProgramBank.h; a program or parameter index outside the bank, and a
// state of the wrong size or with such an index, change nothing.

#include "engine/Synth.h"
#include "modules/dsp/DX10.h"
#include "modules/dsp/SynthNoteInput.h"

class DX10Synth : public Synth
{
public:
    static constexpr int kStateBytes = DX10::Bank::kStateBytes;
    static_assert(kStateBytes == 92);

    DX10Synth();

    int GetNumPrograms() override { return DX10::kPrograms; }
    juce::String GetProgramName(int index) override;
    juce::String GetCurrentProgramName() override;
    void SetCurrentProgram(int index) override;

    int GetNumParameters() override { return DX10::kParameters; }
    void GetParameterLayout(int groups, std::vector<int>& layout) override;
    juce::String GetParameterName(int index) override;
    double GetParameter(int index) override;
    void SetParameter(int index, double value) override;
    // The engine's display text, a blank and the unit.
    juce::String GetParameterText(int index) override;

    void GetState(juce::MemoryBlock& state) override;
    void SetState(const void* data, int size) override;

    void Prepare(int sampleRate, int blockSize) override;
    // Plays the frame's notes and writes the engine's output over both
    // channels of the block; returns no frame.
    CadenzFrame* Process(AudioBlock& block, CadenzFrame* in) override;

    const DX10& GetEngine() const { return engine; }
    const NotePairList& GetHeldNotes() const { return input.HeldNotes(); }

private:
    DX10 engine;
    SynthNoteInput input;
};
