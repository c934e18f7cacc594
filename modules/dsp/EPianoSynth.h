#pragma once

// The built-in electric piano, "MDA E-Piano" ("E-Piano/Rhodes"): a Synth
// whose embedded engine plays the incoming frame's notes from the shared
// electric-piano sample table. 12 parameters, 5 factory programs, a 76-byte
// state (the current program index and that program's record).
//
// Threads as for every synthesiser: Process on the audio thread, Prepare on
// the preparation thread while no block runs, programs, parameters and
// state from other threads through the engine's bank (SynthProgramBank.h),
// which refuses program and parameter indices outside it.

#include "modules/dsp/BankedSynth.h"
#include "modules/dsp/EPianoEngine.h"

class EPianoSynth : public BankedSynth<EPianoEngine>
{
public:
    static_assert(kStateBytes == 76);
    static constexpr const char* kName = "MDA E-Piano";
    static constexpr const char* kDescription = "E-Piano/Rhodes";

    EPianoSynth();

    // Its catalogue description, without making one (which renders the
    // electric piano's sample table the first time).
    static void Describe(juce::PluginDescription& d) { Synth::Describe(d, kName, kDescription); }

    void GetParameterLayout(int groups, std::vector<int>& layout) override;
};
