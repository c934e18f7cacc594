#pragma once

// What the choosing views see of the controller. ChoiceController: the
// plug-in selectors' and the plug-in browser's side (display names of
// catalogue entries, the loads they post, the plug-in preferences and the
// scanner). PatchChoices: the patch selector's side (the patch list, hidden
// patches, patch loads). The application implements them over its
// controller; tests put fakes in their place.
//
// Threads: called on the GL (render) thread. The catalogue lists that the
// selectors show are the controller's juce::KnownPluginList objects (or
// snapshots of them), whose count and entries are read under each list's own
// lock; PatchNames and IsHiddenName read the controller's caches without a lock.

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

    // ----- Plug-in browser -----
    // A whole catalogue list of a kind (2 MIDI machines, 0 instruments,
    // 1 effects), copied under the catalogue's lock.
    virtual juce::Array<juce::PluginDescription> CatalogueEntries(int kind) = 0;
    // The plug-in preferences, keyed by display name.
    virtual bool IsPluginHidden(const juce::String& name) = 0;
    virtual void SetPluginHidden(const juce::String& name, bool hidden) = 0;
    virtual bool HasWindowAspect(const juce::String& name) = 0;
    virtual int WindowAspect(const juce::String& name) = 0;
    virtual void SetWindowAspect(const juce::String& name, int aspect) = 0;
    virtual bool IsBigWindow(const juce::String& name) = 0;
    virtual void SetBigWindow(const juce::String& name, bool big) = 0;
    // Writes the plug-in's metadata file (`defaultAspect` when no aspect was
    // chosen); the outcome is not reported.
    virtual void SavePluginMetadata(const juce::String& name, int defaultAspect) = 0;
    // A scan counts as running while the controller holds a scanner that has
    // not finished.
    virtual bool ScanRunning() = 0;
    // Takes the scanner's oldest status text; false when there is none.
    virtual bool PopScanStatus(juce::String& text) = 0;
    // Starts a scan unless the controller still holds a scanner.
    virtual void StartPluginScan() = 0;
};

class PatchChoices
{
public:
    virtual ~PatchChoices() = default;

    // The controller's cached patch list (names relative to the patches
    // folder, without the extension, sorted without regard to case); not
    // refreshed here.
    virtual juce::StringArray PatchNames() = 0;
    // Whether a text is one of the controller's hidden names: the display
    // names that the plug-in browser marks hidden (the patch selector greys
    // a row whose text is one of them).
    virtual bool IsHiddenName(const juce::String& text) = 0;
    // Posts a load of the patch `name` from its file, run on its own thread.
    virtual void PostLoadPatch(const juce::String& name) = 0;
};
