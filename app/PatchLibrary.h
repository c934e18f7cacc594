#pragma once

// The controller's patches: the current patch as a tree mirroring the
// ".opatch" file (PatchFormat.h), its name, the list of patch names the
// selectors show, the program-number lookup, the name checks of the patch
// editor, the patch a program change asks for, and the factory patches and
// MIDI-machine script files written on the first start of a version.
//
// The list holds the paths of the ".opatch" files below the patches folder
// relative to it ("/" between folders, extension cut), plus "Default" and
// the initial patch name, sorted without regard to case. A patch name
// carries a program number when its last path component, cut before the
// first " _", is all digits ("Live/012 _Clean" is 12, "000 _First" is 0).
//
// Listing and loading agree: an entry is listed only when loading it by
// name can work, so a file whose extension differs in case is not listed,
// nor a hidden file or one in a hidden folder (IsSafePatchName), nor a file
// whose name is no UTF-8 text (engine/BoundedFolderSearch.h),
// and "Default" and the initial patch name are listed once even when a file
// carries them (loading by name takes the built-in text for "Default" and
// "Test Piano", the file for any other name). The folder is searched within
// bounds (engine/BoundedFolderSearch.h): a linked folder or patch file is
// listed under the link's name wherever it leads (as loading by name finds
// it), a link back up into the folder adds nothing, and a tree too large or
// too deep is listed in part, with a line in the log.
//
// Threads: the patch state, the current patch name and the learn map
// (GlobalParameters) are guarded by the patch lock, which the message
// thread, the GL thread and the patch loader thread take and the audio
// thread never does. The list is rebuilt aside and exchanged under its own
// lock; readers get a copy. The pending patch has its own lock.

#include "app/FactoryPatches.h"

#include <juce_data_structures/juce_data_structures.h>

#include <functional>
#include <mutex>

class PatchLibrary
{
public:
    // The bass starts with "Rhodes", every other instrument with "Test Piano".
    explicit PatchLibrary(bool bass);

    const juce::String& GetInitialPatchName() const noexcept { return initialPatchName; }

    // First start of a version (or a start after an install that did not
    // complete): the factory patches of the instrument into `folder`
    // (app/FactoryPatches.h), each module state from `stateOf`.
    FactoryInstall CreateFactoryPresets(int instrumentCode, const juce::File& folder, const FactoryStateMaker& stateOf);
    // The example scripts into `folder` (app/FactoryFiles.h).
    FactoryInstall WriteMidiMachineScripts(const juce::File& folder);

    // ----- The list -----
    // The list; rebuilt from `folder` first when `rescan` is set or the list
    // is empty (`log` hears of a search that stopped early). Any thread but
    // the audio thread.
    juce::StringArray ListPatches(const juce::File& folder, bool rescan,
                                  const std::function<void(const juce::String&)>& log = {});
    // The first listed name that carries the program number, or the empty
    // text (also for a number outside 0 to 999). Never rebuilds the list.
    juce::String PatchNameForProgram(int program) const;
    // False for "default", "test piano" and "rhodes" (any case); the empty
    // name asks about the current patch.
    bool IsEditablePatch(const juce::String& name);
    // True for "default", names beginning with "test " (any case) and names
    // whose file exists in `folder`.
    static bool IsPatchNameTaken(const juce::File& folder, const juce::String& name);
    // The number a list entry carries, or -1.
    static int ProgramNumberOf(const juce::String& entry);

    // ----- The current patch (under GetLock) -----
    std::recursive_mutex& GetLock() noexcept { return patchLock; }
    juce::ValueTree patchState { "patch" };
    juce::String currentPatchName;
    juce::String GetCurrentPatchName()
    {
        const std::lock_guard<std::recursive_mutex> lock(patchLock);
        return currentPatchName;
    }

    // ----- The patch a program change asks for -----
    // Exchanges the pending name; returns the one it replaces.
    juce::String ExchangePendingPatch(const juce::String& name);

private:
    const juce::String initialPatchName;
    std::recursive_mutex patchLock;
    mutable std::mutex listLock;
    juce::StringArray patchList;
    std::mutex pendingLock;
    juce::String pendingPatch;
};
