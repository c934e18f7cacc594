#include "app/PatchLibrary.h"

#include "app/FactoryFiles.h"
#include "app/PatchFormat.h"
#include "engine/BoundedFolderSearch.h"

PatchLibrary::PatchLibrary(bool bass) : initialPatchName(bass ? "Rhodes" : "Test Piano") {}

FactoryInstall PatchLibrary::CreateFactoryPresets(int instrumentCode, const juce::File& folder,
                                                  const FactoryStateMaker& stateOf)
{
    return InstallFactoryPatches(folder, BuildFactoryPatches(instrumentCode, stateOf));
}
FactoryInstall PatchLibrary::WriteMidiMachineScripts(const juce::File& folder)
{
    return InstallFactoryFiles(folder, GetFactoryScripts(), ".lua");
}

juce::StringArray PatchLibrary::ListPatches(const juce::File& folder, bool rescan,
                                            const std::function<void(const juce::String&)>& log)
{
    {
        const std::lock_guard<std::mutex> lock(listLock);
        if (!rescan && !patchList.isEmpty())
            return patchList;
    }

    juce::StringArray names;
    names.add("Default");
    names.add(initialPatchName);
    BoundedFolderSearch search;
    search.maxFiles = search.maxEntries; // the entries read bound the list
    const BoundedFolderSearch::Result found = search.Find(folder, "*.opatch");
    if (found.stopped.isNotEmpty() && log)
        log(BoundedFolderSearch::DescribeStop(folder, found));
    for (const juce::File& file : found.files)
    {
        // Folder levels joined by "/"; a backslash stays part of its name.
        juce::String name = file.getRelativePathFrom(folder).replaceCharacter(juce::File::getSeparatorChar(), '/');
        // Only what loading by name finds: the extension in this case, and
        // a name it takes (no hidden file or folder, no control character).
        if (!name.endsWith(".opatch"))
            continue;
        name = name.dropLastCharacters(7);
        if (!patchformat::IsSafePatchName(name, true))
            continue;
        // The fixed names stand once; loading them takes their own rule.
        if (name == "Default" || name == initialPatchName)
            continue;
        names.add(name);
    }
    names.sort(true);

    const std::lock_guard<std::mutex> lock(listLock);
    patchList = names;
    return patchList;
}

int PatchLibrary::ProgramNumberOf(const juce::String& entry)
{
    juce::String part = entry.fromLastOccurrenceOf("/", false, false);
    part = part.fromLastOccurrenceOf("\\", false, false);
    if (part.contains(" _"))
        part = part.upToFirstOccurrenceOf(" _", false, false);
    if (part.isEmpty() || !part.containsOnly("0123456789"))
        return -1;
    // All zeros is program 0, so that the first program can select a
    // numbered patch too.
    while (part.length() > 1 && part.startsWithChar('0'))
        part = part.substring(1);
    if (part.length() > 4)
        return -1;
    return part.getIntValue();
}

juce::String PatchLibrary::PatchNameForProgram(int program) const
{
    if (static_cast<unsigned>(program) > 999u)
        return {};
    const std::lock_guard<std::mutex> lock(listLock);
    for (const juce::String& entry : patchList)
        if (ProgramNumberOf(entry) == program)
            return entry;
    return {};
}

bool PatchLibrary::IsEditablePatch(const juce::String& name)
{
    juce::String n = name.toLowerCase();
    if (n.isEmpty())
        n = GetCurrentPatchName().toLowerCase();
    return !(n == "default" || n == "test piano" || n == "rhodes");
}

bool PatchLibrary::IsPatchNameTaken(const juce::File& folder, const juce::String& name)
{
    if (name.equalsIgnoreCase("default") || name.startsWithIgnoreCase("test "))
        return true;
    // A name that would leave the patches folder is never free.
    if (!patchformat::IsSafePatchName(name, false))
        return true;
    return patchformat::PatchFileIn(folder, name).existsAsFile();
}

juce::String PatchLibrary::ExchangePendingPatch(const juce::String& name)
{
    const std::lock_guard<std::mutex> lock(pendingLock);
    juce::String previous = pendingPatch;
    pendingPatch = name;
    return previous;
}
