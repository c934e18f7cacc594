// The settings file, read as the controller opens it at every start, and
// every value read back as text and as a number; then saved as the
// shut-down saves it, with the values a run sets itself (the patch and the
// program's path as long as a path may be), which the start counted in
// their room, and read again as the next start reads it. What the start
// read, the save keeps: nothing left out. What the save wrote, the next
// start reads whole: nothing set aside, left out or passed over, no line in
// the log, every value the same.

#include "app/ControllerSettings.h"
#include "fuzz/FuzzScratch.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const juce::File folder = fuzz::UserDataFolder();
    // What earlier inputs left kept aside would take every name at last.
    if (folder.isDirectory())
        for (const juce::File& kept :
             folder.findChildFiles(juce::File::findFilesAndDirectories, false, "Tonewire.settings.bad*"))
            kept.deleteRecursively();
    fuzz::WriteInput(folder.getChildFile("Tonewire.settings"), data, size);

    const juce::String path = "/" + juce::String::repeatedString("x", 4095);
    const RunValues run {
        { "patch", path },
        { "standalonepath64", path },
        { "eula-standalone", "2.8.0" },
        { "inputgain", kLongestGainText, false },
    };
    // Its keys compared with regard to case, as the store compares them
    // ("Patch" the user wrote beside the "patch" the run sets are two
    // values): a pair array ignores case unless told, and an assignment
    // keeps the array's own choice.
    juce::StringPairArray saved(false);
    {
        ControllerSettings settings("Tonewire", run);
        SettingsFile& file = settings.GetFile();
        const juce::StringPairArray& values = file.getAllProperties();
        for (const juce::String& key : values.getAllKeys())
        {
            (void)file.getValue(key);
            (void)file.getDoubleValue(key);
            (void)file.getIntValue(key);
        }
        file.setValue("patch", path);
        file.setValue("standalonepath64", path);
        file.setValue("eula-standalone", "2.8.0");
        file.setValue("inputgain", SettingsNumberText(static_cast<float>(file.getDoubleValue("inputgain", 1.0))));
        juce::StringArray notes;
        const juce::String refused = file.Save(&notes);
        if (refused.startsWith("is not saved"))
            return 0; // the file could not be kept: this run never writes it
        if (refused.isNotEmpty() || !notes.isEmpty())
            std::abort(); // what a start read could not be saved again
        saved = values;
    }
    ControllerSettings again("Tonewire", run);
    if (!again.TakeStartNotes().isEmpty() || !(again.GetFile().getAllProperties() == saved))
        std::abort(); // the next start did not read what the save wrote
    return 0;
}
