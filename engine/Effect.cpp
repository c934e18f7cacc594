#include "engine/Effect.h"

#include <juce_audio_processors/juce_audio_processors.h>

Effect::Effect(const juce::String& name, const juce::String& description)
    : VSTHostProcessor(kTag), name(name), description(description)
{
}

void Effect::FillInPluginDescription(juce::PluginDescription& d)
{
    d.name = GetName();
    d.descriptiveName = description;
    d.pluginFormatName = "Built-in";
    d.category = "Effects";
    d.manufacturerName = "Velmora";
    d.version = "1.0";
    d.fileOrIdentifier = name;
    d.lastFileModTime = BuiltInModificationTime(2015);
    // Both id fields, so that identifier strings and duplicate checks of the
    // framework agree whichever one they read.
    d.uniqueId = 4;
    d.deprecatedUid = 4;
    d.isInstrument = false;
    d.numInputChannels = 2;
    d.numOutputChannels = 2;
    d.hasSharedContainer = false;
}
