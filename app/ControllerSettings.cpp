/*
 * Opens the product's settings file, drops values the system cannot use, and keeps what it found
 * as start notes for the log, which opens later. Save writes the file and reports problems as log
 * warnings; SaveFallback blanks the patch, audio system and MIDI devices only around its own save.
 * GetUserFolder finds user folders beside the settings file, or in the default data folder without
 * settings.
 */
#include "app/ControllerSettings.h"

#include "app/ControllerLog.h"
#include "app/SettingsStore.h"

// startNotes is declared before file, so it already exists when OpenSettingsStore receives its
// address; swapping the two members would pass the address of an array not yet constructed.
ControllerSettings::ControllerSettings(const juce::String& productName, const RunValues& runValues)
    : file(OpenSettingsStore(productName, &startNotes, runValues))
{
    const juce::StringArray reset = ResetUnusableSettings(*file);
    file->AddDifferences(reset);
    startNotes.addArray(reset);
}

ControllerSettings::~ControllerSettings() = default;

RunValues ControllerSettings::ControllerRunValues(const juce::String& versionText, const juce::String& initialPatch)
{
    return {
        { "standalonepath64", juce::File::getSpecialLocation(juce::File::currentExecutableFile).getFullPathName() },
        { "eula-standalone", versionText },
        // Written back as it was read (SettingsNumberText).
        { "inputgain", kLongestGainText, false },
        // SaveFallback puts these back as they were, or empty; the patch's
        // name, the system and the devices the user chooses are names of
        // files and devices.
        { "patch", initialPatch, false },
        { "audiosystem", {}, false },
        { "midiinput", {}, false },
        { "midioutput", {}, false },
    };
}

void ControllerSettings::SaveFallback(const juce::String& defaultPatch, ControllerLog& log)
{
    // The four values are read before they are blanked, because the restore below puts back these
    // copies; an empty patch comes back as defaultPatch.
    juce::String patch = file->getValue("patch");
    if (patch.isEmpty())
        patch = defaultPatch;
    const juce::String audio = file->getValue("audiosystem");
    const juce::String input = file->getValue("midiinput");
    const juce::String output = file->getValue("midioutput");
    for (const char* key : { "patch", "audiosystem", "midiinput", "midioutput" })
        file->setValue(key, juce::String());

    log.WriteLine("Saving settings (fallback)");
    Save(log);

    file->setValue("patch", patch);
    file->setValue("audiosystem", audio);
    file->setValue("midiinput", input);
    file->setValue("midioutput", output);
}

void ControllerSettings::Save(ControllerLog& log)
{
    for (const juce::String& note : file->SaveAndTell(false))
        log.Write(ControllerLog::kWarning, note);
}

juce::File ControllerSettings::GetUserFolder(const ControllerSettings* settings, bool bass, const juce::String& name)
{
    if (name == "Patches")
    {
        const juce::String chosen = settings != nullptr ? settings->file->getValue("patchesFolder") : juce::String();
        if (chosen.isNotEmpty() && juce::File::isAbsolutePath(chosen) && juce::File(chosen).isDirectory())
            return juce::File(chosen);
        // The recursion stops after one step, since "BassPatches" is not "Patches": with bass set
        // and no usable patchesFolder, the result is MakeUserFolder(base, "BassPatches").
        if (bass)
            return GetUserFolder(settings, bass, "BassPatches");
    }
    const juce::File base = settings != nullptr ? settings->file->GetPath().getParentDirectory() : GetUserDataFolder();
    return MakeUserFolder(base, name);
}
