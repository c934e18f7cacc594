#pragma once

// The built-in piano, "MDA Piano" ("Piano"): a Synth whose embedded engine
// plays the incoming frame's notes from the shared piano sample table.
// 12 parameters, 8 factory programs, a 76-byte state (the current program
// index and that program's record).
//
// Threads as for every synthesiser: Process on the audio thread, Prepare on
// the preparation thread while no block runs, programs, parameters and
// state from other threads through the engine's bank (SynthProgramBank.h),
// which refuses program and parameter indices outside it.

#include "engine/Synth.h"
#include "modules/dsp/PianoEngine.h"
#include "modules/dsp/SynthNoteInput.h"

class PianoSynth : public Synth
{
public:
    static constexpr int kStateBytes = PianoEngine::Bank::kStateBytes;
    static_assert(kStateBytes == 76);

    PianoSynth();

    int GetNumPrograms() override { return PianoEngine::kPrograms; }
    juce::String GetProgramName(int index) override;
    juce::String GetCurrentProgramName() override;
    void SetCurrentProgram(int index) override;

    int GetNumParameters() override { return PianoEngine::kParameters; }
    void GetParameterLayout(int groups, std::vector<int>& layout) override;
    juce::String GetParameterName(int index) override;
    double GetParameter(int index) override;
    void SetParameter(int index, double value) override;
    juce::String GetParameterText(int index) override;

    void GetState(juce::MemoryBlock& state) override;
    void SetState(const void* data, int size) override;

    void Prepare(int sampleRate, int blockSize) override;
    CadenzFrame* Process(AudioBlock& block, CadenzFrame* in) override;

    const PianoEngine& GetEngine() const { return engine; }

private:
    PianoEngine engine;
    SynthNoteInput input;
};
