#pragma once

// The eight processor parameters that the spectrum analyser and the
// resynthesiser both present ("Transient" to "Vibrato Freq"). They are
// stored and shown but change neither analysis nor rendering; parameter 5
// ("PitchShift") has no storage and reads 0.
//
// Parameter values are single words written whole, so a setter on another
// thread may race the audio thread without tearing.

#include "engine/Effect.h"

#include <juce_core/juce_core.h>

#include <vector>

class AnalysisParameters
{
public:
    static constexpr int kCount = 8;

    // Initial values of the eight; index 5 is not stored and stays 0.
    struct Defaults
    {
        float values[kCount];
    };
    static constexpr Defaults kAnalyserDefaults { { 1.0f, 1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.1f } };
    static constexpr Defaults kZero { { 0, 0, 0, 0, 0, 0, 0, 0 } };

    explicit AnalysisParameters(const Defaults& defaults);

    // "?" above index 7 (and below 0).
    static juce::String Name(int index);
    // 0 for parameter 5 and for indices outside 0..7.
    double Get(int index) const;
    // Parameter 5 and indices outside 0..7 are ignored.
    void Set(int index, double value);
    // The value as a whole percentage, floor(value * 100 + 0.5), "-" first
    // when negative.
    juce::String Text(int index) const;
    // The parameters in `groups` runs of ceil(8 / groups) consecutive
    // indices, -2 before every run but the first; nothing for groups < 1.
    static void Layout(int groups, std::vector<int>& layout);

private:
    static constexpr int kUnstored = 5;
    float values[kCount];
};

// A slot processor whose parameters are these eight and that has one empty
// program and no state: the analyser and the resynthesiser answer the
// processor interface alike through it.
class AnalysisParameterEffect : public Effect
{
public:
    AnalysisParameterEffect(const juce::String& name, const AnalysisParameters::Defaults& defaults);

    int GetNumPrograms() override { return 1; }
    juce::String GetProgramName(int) override { return {}; }
    void SetCurrentProgram(int) override {}
    int GetNumParameters() override { return AnalysisParameters::kCount; }
    void GetParameterLayout(int groups, std::vector<int>& layout) override;
    juce::String GetParameterName(int index) override;
    double GetParameter(int index) override;
    void SetParameter(int index, double value) override;
    // Every parameter runs from 0 to 1 in steps of 0.01.
    void GetParameterRange(int index, double& min, double& max, double& step, bool& isInteger) override;
    juce::String GetParameterText(int index) override;
    void GetState(juce::MemoryBlock&) override {}
    void SetState(const void*, int) override {}
    CadenzFrame* Process(AudioBlock&, CadenzFrame*) override { return nullptr; }

protected:
    AnalysisParameters parameters;
};
