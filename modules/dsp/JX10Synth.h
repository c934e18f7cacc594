#pragma once

// The built-in analogue-style synthesiser, "JX10 AM Synth": a Synth whose
// embedded eight-voice engine (JX10Engine.h) plays the incoming frame's
// notes. 24 parameters, 45 factory programs (JX10Programs.h), a 124-byte
// state (the current program index and that program's record).
//
// Threads as for every synthesiser: Process on the audio thread, Prepare on
// the preparation thread while no block runs, programs, parameters and
// state from other threads through the engine's bank (SynthProgramBank.h),
// which refuses program and parameter indices outside it.

#include "engine/Synth.h"
#include "modules/dsp/JX10Engine.h"
#include "modules/dsp/SynthNoteInput.h"

class JX10Synth : public Synth
{
public:
    static constexpr int kStateBytes = JX10Engine::Bank::kStateBytes;
    static_assert(kStateBytes == 124);

    JX10Synth();

    int GetNumPrograms() override { return kJX10Programs; }
    juce::String GetProgramName(int index) override;
    juce::String GetCurrentProgramName() override;
    void SetCurrentProgram(int index) override;

    int GetNumParameters() override { return kJX10Parameters; }
    void GetParameterLayout(int groups, std::vector<int>& layout) override;
    juce::String GetParameterName(int index) override;
    double GetParameter(int index) override;
    void SetParameter(int index, double value) override;
    // The display text, a blank and the unit label.
    juce::String GetParameterText(int index) override;

    void GetState(juce::MemoryBlock& state) override;
    void SetState(const void* data, int size) override;

    void Prepare(int sampleRate, int blockSize) override;
    CadenzFrame* Process(AudioBlock& block, CadenzFrame* in) override;

    const JX10Engine& GetEngine() const { return engine; }

private:
    JX10Engine engine;
    SynthNoteInput input;
};
