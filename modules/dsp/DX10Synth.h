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

#include "modules/dsp/BankedSynth.h"
#include "modules/dsp/DX10.h"

class DX10Synth : public BankedSynth<DX10>
{
public:
    static_assert(kStateBytes == 92);

    DX10Synth();

    void GetParameterLayout(int groups, std::vector<int>& layout) override;

    const NotePairList& GetHeldNotes() const { return input.HeldNotes(); }
};
