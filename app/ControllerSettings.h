#pragma once

// The controller's settings: the settings file of the product (see
// SettingsStore.h for where it lives and how it is read), the crash-safe
// save of the start-up and the user's data folders.
//
// The file is read at start-up and written at two moments only: the
// start-up fallback and the shut-down. Every change in between lives in
// memory, so that a run which ends in a crash leaves the fallback on disk
// (no patch, audio system or MIDI device) and the next start opens none of
// what may have caused it.
//
// Threads: construction and SaveFallback on the message thread, the final
// save by the controller's destructor; the values and the folders from any
// thread (the properties file guards its values with its own lock).

#include "app/SettingsStore.h"

#include <juce_data_structures/juce_data_structures.h>

#include <memory>
#include <utility>

class ControllerLog;

class ControllerSettings
{
public:
    // Opens the settings file of `productName`: an unreadable file is kept
    // aside and stale temporaries of interrupted saves go (SettingsStore.h),
    // and numeric values the system cannot use are removed, so that their
    // readers take the defaults. `runValues`: those the run sets itself
    // (RunValues for the controller).
    explicit ControllerSettings(const juce::String& productName, const RunValues& runValues = {});

    // What a run of the controller sets itself: the program's path and the
    // version (`versionText`) at its start; the input's gain as it was read,
    // the patch (`initialPatch` when there was none) and the audio system
    // and MIDI devices (empty when there were none).
    static RunValues ControllerRunValues(const juce::String& versionText, const juce::String& initialPatch);
    ~ControllerSettings();

    SettingsFile& GetFile() noexcept { return *file; }

    // What the opening found and did, one sentence each, for the log (which
    // opens after the settings); empty afterwards.
    juce::StringArray TakeStartNotes() { return std::exchange(startNotes, {}); }

    // Saves the file with no patch, audio system or MIDI device, so that a
    // start after a crash opens none of what may have caused it, and puts
    // the values back in memory for the shut-down save (the patch becomes
    // `defaultPatch` when none was set). Logs "Saving settings (fallback)".
    void SaveFallback(const juce::String& defaultPatch, ControllerLog& log);

    // Saves the file; a value left out of it, or a refused save, is a
    // warning in the log.
    void Save(ControllerLog& log);

    // The user data folder for the empty name, else its sub-folder `name`,
    // created when missing. "Patches" answers the setting "patchesFolder"
    // when that names an existing folder, and "BassPatches" for the bass.
    // Without settings (null) the folders lie in the default user data
    // folder and no folder is chosen.
    static juce::File GetUserFolder(const ControllerSettings* settings, bool bass, const juce::String& name);

private:
    juce::StringArray startNotes;
    std::unique_ptr<SettingsFile> file;
};
