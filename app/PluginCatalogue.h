#pragma once

// The controller's catalogue lists: one list of loadable processors per
// slot-loading kind (0 instrument, 1 effect, 2 MIDI machine, 3 cabinet,
// 4 reverb, 5 harmonic effect, 6 harmonic instrument, 7 tracker), and the
// display names by which selectors show, patches store and loading finds
// their entries. Filling the lists (the built-in MIDI machines, the plug-in
// metadata and the module catalogue) arrives with its own parts.
//
// Threads: message thread; loader threads read the lists.

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>

// The display name of a catalogue entry: the name with the format in
// parentheses for "VST", "VST3", "AudioUnit" (AU) and "SFZ", with the
// identifier for numbered built-in items, else the plain name.
juce::String PluginDisplayName(const juce::PluginDescription& description);

// Whether `text` holds only digits and underscores (a numbered built-in
// item's identifier).
bool IsNumberedIdentifier(const juce::String& text);

class PluginCatalogue
{
public:
    static constexpr int kKinds = 8;

    // The list of a kind; a kind outside 0 to 7 gives kind 0's.
    juce::KnownPluginList& GetList(int kind);

    // Start-up steps: the built-in MIDI machines, then the plug-in lists.
    void DiscoverBuiltInMidiMachines();
    void ReloadPluginMetadata();

private:
    std::array<juce::KnownPluginList, kKinds> lists;
};
