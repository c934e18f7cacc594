#pragma once

// Base of every module that works on the harmonic spectrum of the played
// notes: a module (kind 5) that owns one spectrum analyser and one
// resynthesiser. Its default processing renders the spectrum that the
// incoming frame carries into the slot's block and passes the frame on;
// subclasses write requests into the frame settings, publish a spectrum of
// their own in a frame copy, or change the resynthesis controls.
//
// Audio thread: Prepare and Process allocate nothing.

#include "engine/CadenzModule.h"
#include "modules/harmonic/DFTAnalyzer.h"
#include "modules/harmonic/ResynthProcessor.h"

class HarmonicProcessor : public CadenzModule
{
public:
    explicit HarmonicProcessor(ModuleAPI* host);
    ~HarmonicProcessor() override = default;

    // Stores the rate and prepares the analyser and the resynthesiser.
    void Prepare(int flag, int sampleRate) override;

    // A frame with the skip flag set passes on untouched. Otherwise the block
    // becomes two-channel, is cleared, and the frame's spectrum is rendered
    // into it (a frame without a spectrum leaves it silent). Returns `in`; a
    // null `in` passes on (null) with the block untouched.
    CadenzFrame* Process(AudioBlock& block, CadenzFrame* in) override;

    int GetPanelWidth() override { return 2; }

    float GetSampleRate() const { return sampleRate; }
    DFTAnalyzer& GetAnalyser() { return *analyser; }
    ResynthProcessor& GetResynthesiser() { return *resynth; }

protected:
    // Reference counted like every processor; the module holds one reference.
    juce::ReferenceCountedObjectPtr<DFTAnalyzer> analyser;
    juce::ReferenceCountedObjectPtr<ResynthProcessor> resynth;
    float sampleRate = 0.0f;
};
