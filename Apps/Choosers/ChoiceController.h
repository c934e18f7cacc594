#pragma once

// What the choosing views (plug-in selectors, patch selector) see of the
// controller: the display names of catalogue entries, the patch list and the
// hidden names, and the loads they post. The application implements it over
// its controller; tests put a fake in its place.
//
// Threads: called on the GL (render) thread. The catalogue lists that the
// selectors show are the controller's juce::KnownPluginList objects (or
// snapshots of them), whose count and entries are read under each list's own
// lock; PatchNames and IsPatchHidden read the controller's caches without a lock.

#include <juce_audio_processors/juce_audio_processors.h>

class ChoiceController
{
public:
    virtual ~ChoiceController() = default;

    // The name by which selectors show, and loads find, a catalogue entry.
    virtual juce::String DisplayName(const juce::PluginDescription& description) = 0;
    // Posts an asynchronous load of the entry `name` (kind: 0 instrument,
    // 1 effect, 2 MIDI machine, 7 tracker) into `slot`.
    virtual void PostLoadPlugin(int slot, int kind, const juce::String& name) = 0;

    // The controller's cached patch list (names relative to the patches
    // folder, without the extension, sorted without regard to case); not
    // refreshed here.
    virtual juce::StringArray PatchNames() = 0;
    // Whether the patch `name` is hidden. Patches have no hidden set of their
    // own yet, so the application answers false; the plug-ins' hidden names
    // are never consulted for patches.
    virtual bool IsPatchHidden(const juce::String& name) = 0;
    // Posts a load of the patch `name` from its file, run on its own thread.
    virtual void PostLoadPatch(const juce::String& name) = 0;
};
