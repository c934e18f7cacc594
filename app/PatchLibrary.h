#pragma once

// The controller's patches: the current patch as a tree mirroring the
// ".opatch" file, its name, the patch a first start begins with, and the
// factory patches and MIDI-machine script files written on the first start
// of a version. Loading, saving, the patch folders and program changes
// arrive with their own parts.
//
// Threads: message thread (and the patch loader thread while no other
// thread touches the patch).

#include <juce_data_structures/juce_data_structures.h>

class PatchLibrary
{
public:
    // The bass starts with "Rhodes", every other instrument with "Test Piano".
    explicit PatchLibrary(bool bass);

    const juce::String& GetInitialPatchName() const noexcept { return initialPatchName; }

    // First start of a version: the factory patches, then the script files.
    void CreateFactoryPresets();
    // The example scripts into `folder` (app/FactoryFiles.h).
    void WriteMidiMachineScripts(const juce::File& folder);

    juce::ValueTree patchState { "patch" };
    juce::String currentPatchName;

private:
    const juce::String initialPatchName;
};
