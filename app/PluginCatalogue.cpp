#include "app/PluginCatalogue.h"

bool IsNumberedIdentifier(const juce::String& text)
{
    return text.containsOnly("0123456789_");
}

juce::String PluginDisplayName(const juce::PluginDescription& description)
{
    const juce::String& format = description.pluginFormatName;
    if (format == "VST")
        return description.name + " (VST)";
    if (format == "VST3")
        return description.name + " (VST3)";
    if (format == "AudioUnit")
        return description.name + " (AU)";
    if (format == "SFZ")
        return description.name + " (SFZ)";
    if (format == "Built-in" && IsNumberedIdentifier(description.fileOrIdentifier))
        return description.name + " (" + description.fileOrIdentifier + ")";
    return description.name;
}

juce::KnownPluginList& PluginCatalogue::GetList(int kind)
{
    return lists[static_cast<size_t>(kind >= 0 && kind < kKinds ? kind : 0)];
}

// The built-in MIDI machines and the plug-in metadata hook in here.
void PluginCatalogue::DiscoverBuiltInMidiMachines() {}
void PluginCatalogue::ReloadPluginMetadata() {}
