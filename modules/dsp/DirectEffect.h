#pragma once

// "Microphone": the built-in pass-through. The slot's audio and frame go on
// untouched; no parameters, no panel controls, no saved state.
//
// Threads: nothing of its own; Process does nothing on the audio thread.

#include "engine/Effect.h"

class DirectEffect : public Effect
{
public:
    DirectEffect() : Effect("Microphone", "Direct throughput") {}

    int GetNumPrograms() override { return 1; }
    juce::String GetProgramName(int) override { return "default"; }
    void SetCurrentProgram(int) override {}
    int GetNumParameters() override { return 0; }
    juce::String GetParameterName(int) override { return {}; }
    double GetParameter(int) override { return 0.0; }
    void SetParameter(int, double) override {}
    void GetState(juce::MemoryBlock&) override {}
    void SetState(const void*, int) override {}

    // Null: the block stays as it came and the input frame passes on.
    CadenzFrame* Process(AudioBlock&, CadenzFrame*) override { return nullptr; }
    int GetPanelWidth(int) override { return 2; }
};
