#pragma once

// Base of the built-in sound generators: a name and a short description,
// no audio inputs and two outputs. The synthesisers supply programs,
// parameters, state and Process; the catalogue description is the same
// for all of them.

#include "engine/VSTHostProcessor.h"

class Synth : public VSTHostProcessor
{
public:
    static constexpr int kTag = 1;

    Synth(const juce::String& name, const juce::String& description)
        : VSTHostProcessor(kTag), name(name), description(description)
    {
    }
    ~Synth() override = default;

    juce::String GetName() override { return name; }
    juce::String GetVendorName() override { return description; }
    int GetNumInputChannels() override { return 0; }
    int GetNumOutputChannels() override { return 2; }

    // An instrument of format "Built-in" and category "Synth" named (and
    // identified) by the name, with the description as its descriptive name,
    // no inputs, two outputs and the 2016 modification time. The last-
    // information-update time stays as the caller had it.
    void FillInPluginDescription(juce::PluginDescription& description) override;
    // The same description for a synthesiser of that name and description,
    // without one at hand.
    static void Describe(juce::PluginDescription& d, const juce::String& name, const juce::String& description);

    const juce::String& GetDescription() const { return description; }

private:
    const juce::String name;
    const juce::String description;
};
