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

#include "modules/dsp/BankedSynth.h"
#include "modules/dsp/JX10Engine.h"

class JX10Synth : public BankedSynth<JX10Engine>
{
public:
    static_assert(kStateBytes == 124);

    JX10Synth();

    void GetParameterLayout(int groups, std::vector<int>& layout) override;
    juce::String GetParameterName(int index) override;
    // The display text, a blank and the unit label.
    juce::String GetParameterText(int index) override;
};
