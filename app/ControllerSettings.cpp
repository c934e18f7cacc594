#include "app/ControllerSettings.h"

#include "app/ControllerLog.h"
#include "app/SettingsStore.h"

ControllerSettings::ControllerSettings(const juce::String& productName)
    : file(OpenSettingsStore(productName, &startNotes))
{
    const juce::StringArray reset = ResetUnusableSettings(*file);
    file->AddDifferences(reset);
    startNotes.addArray(reset);
}

ControllerSettings::~ControllerSettings() = default;

void ControllerSettings::SaveFallback(const juce::String& defaultPatch, ControllerLog& log)
{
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
        if (bass)
            return GetUserFolder(settings, bass, "BassPatches");
    }
    const juce::File base = settings != nullptr ? settings->file->GetPath().getParentDirectory() : GetUserDataFolder();
    return MakeUserFolder(base, name);
}
