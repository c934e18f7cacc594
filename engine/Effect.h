#pragma once

// Base of the built-in processors (DSP effects, script effects and, through
// ScriptedEffect, every hosted module): a name, a description text, two
// input and two output channels and the built-in plug-in description.

#include "engine/VSTHostProcessor.h"

class Effect : public VSTHostProcessor
{
public:
    static constexpr int kTag = 20;

    // Most built-in processors pass the same text twice.
    Effect(const juce::String& name, const juce::String& description);
    ~Effect() override = default;

    juce::String GetName() override { return name; }
    int GetNumInputChannels() override { return 2; }
    int GetNumOutputChannels() override { return 2; }

    // Fills every field but the info-update time, which stays as it was.
    void FillInPluginDescription(juce::PluginDescription& description) override;

    const juce::String& GetDescription() const { return description; }

private:
    const juce::String name;
    const juce::String description;
};
