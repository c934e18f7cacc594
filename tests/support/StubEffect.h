#pragma once

// A slot processor with one empty program, no parameters and no state: the
// part of the processor interface that most tests and benchmarks of the
// engine do not care about. Derive and override Prepare/Process.

#include "engine/Effect.h"

namespace testsupport
{
class StubEffect : public Effect
{
public:
    using Effect::Effect;

    int GetNumPrograms() override { return 1; }
    juce::String GetProgramName(int) override { return {}; }
    void SetCurrentProgram(int) override {}
    int GetNumParameters() override { return 0; }
    juce::String GetParameterName(int) override { return {}; }
    double GetParameter(int) override { return 0.0; }
    void SetParameter(int, double) override {}
    void GetState(juce::MemoryBlock&) override {}
    void SetState(const void*, int) override {}
};
} // namespace testsupport
