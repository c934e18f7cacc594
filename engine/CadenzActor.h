#pragma once

// A schedulable actor: the engine and its player. Actors have one program
// ("default"), no parameters and their own entries in place of the slot
// interface; the engine and the player override the block entries and
// preparation of Processor2.

#include "engine/Processor2.h"

class CadenzActor : public Processor2
{
public:
    using Ptr = juce::ReferenceCountedObjectPtr<CadenzActor>;

    ~CadenzActor() override = default;

    juce::String GetName() override { return "actor"; }
    int GetNumPrograms() override { return 1; }
    juce::String GetProgramName(int /*index*/) override { return "default"; }
    void SetCurrentProgram(int /*index*/) override {}
    int GetNumParameters() override { return 0; }
    juce::String GetParameterName(int /*index*/) override { return {}; }
    double GetParameter(int /*index*/) override { return 0.0; }
    void SetParameter(int /*index*/, double /*value*/) override {}

    // Reserved actor entries: only their answers are fixed.
    virtual void Slot36() {}
    virtual void Slot37() {}
    virtual float Slot38() { return 1.0f; }
    virtual void* Slot39() { return nullptr; }
    virtual void Slot40() {}
    virtual void Slot41() {}
};
