/*
 * Holds the eight analysis parameters as floats behind range-checked accessors, and lays out,
 * names and formats them. The kUnstored index always reads 0 and ignores writes.
 * AnalysisParameterEffect forwards the Effect parameter calls to one AnalysisParameters instance
 * and reports 0..1 in steps of 0.01 for every index.
 */
#include "modules/harmonic/AnalysisParameters.h"

#include <cmath>

namespace
{
const char* const kNames[AnalysisParameters::kCount] = {
    "Transient", "Sustain", "Synth", "Morph", "Q", "PitchShift", "Vibrato Depth", "Vibrato Freq",
};
} // namespace

AnalysisParameters::AnalysisParameters(const Defaults& defaults)
{
    // kUnstored starts at 0 whatever the defaults hold, matching what Get returns for it.
    for (int i = 0; i < kCount; ++i)
        values[i] = i == kUnstored ? 0.0f : defaults.values[i];
}

juce::String AnalysisParameters::Name(int index)
{
    return index >= 0 && index < kCount ? juce::String(kNames[index]) : juce::String("?");
}

double AnalysisParameters::Get(int index) const
{
    if (index < 0 || index >= kCount || index == kUnstored)
        return 0.0;
    return values[index];
}

void AnalysisParameters::Set(int index, double value)
{
    if (index < 0 || index >= kCount || index == kUnstored)
        return;
    // No clamping is done here: values outside 0..1 are stored as given.
    values[index] = static_cast<float>(value);
}

juce::String AnalysisParameters::Text(int index) const
{
    // The value is rounded to whole percent. Example: 0.456 gives floor(46.1) = 46.
    const double percent = std::floor(Get(index) * 100.0 + 0.5);
    return juce::String(static_cast<long long>(percent));
}

void AnalysisParameters::Layout(int groups, std::vector<int>& layout)
{
    if (groups < 1)
        return;
    // run is ceil(kCount / groups). Example: 3 groups gives runs of 3, laid out as 0 1 2 −2 3 4 5
    // −2 6 7.
    const int run = (kCount + groups - 1) / groups;
    for (int i = 0; i < kCount; ++i)
    {
        if (i > 0 && i % run == 0)
            layout.push_back(-2);
        layout.push_back(i);
    }
}

AnalysisParameterEffect::AnalysisParameterEffect(const juce::String& name, const AnalysisParameters::Defaults& defaults)
    : Effect(name, name), parameters(defaults)
{
}

void AnalysisParameterEffect::GetParameterLayout(int groups, std::vector<int>& layout)
{
    AnalysisParameters::Layout(groups, layout);
}

juce::String AnalysisParameterEffect::GetParameterName(int index)
{
    return AnalysisParameters::Name(index);
}

double AnalysisParameterEffect::GetParameter(int index)
{
    return parameters.Get(index);
}

void AnalysisParameterEffect::SetParameter(int index, double value)
{
    parameters.Set(index, value);
}

void AnalysisParameterEffect::GetParameterRange(int /*index*/, double& min, double& max, double& step, bool& isInteger)
{
    // Every index, kUnstored included, reports the same range.
    min = 0.0;
    max = 1.0;
    step = 0.01;
    isInteger = false;
}

juce::String AnalysisParameterEffect::GetParameterText(int index)
{
    return parameters.Text(index);
}
