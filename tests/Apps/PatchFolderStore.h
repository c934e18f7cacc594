/*
 * A fake PatchStore for view tests that keeps each patch as a "<name>.opatch" file in a scratch
 * folder. Listing always adds "Default" to the sorted file names. Saving refuses the three factory
 * names, while WritePatchFile refuses only "default" and "test " names. Loading never touches
 * disk: it only renames the current patch, and posted loads and shares are recorded for later
 * assertions. Snapshot maps every path under the folder to its contents, so a test can compare the
 * folder before and after an action.
 */
#pragma once

#include "Apps/Choosers/PatchEditModel.h"
#include "tests/support/ScratchFolder.h"

#include <map>
#include <vector>

namespace viewtests
{
// A patch store over a temporary patches folder: a patch is a file
// "<name>.opatch" holding "blank" or the current state's text.
struct FolderStore : PatchStore
{
    // Declared before folder because members are initialised in declaration order, and folder
    // reads scratch.Get().
    testsupport::ScratchFolder scratch { "patch-folder" };
    juce::File folder = scratch.Get();
    juce::String current = "Lead";
    juce::String state = "state of Lead";
    std::vector<juce::String> posted;
    int shares = 0;


    // Writes a patch file directly, skipping SavePatch's factory check, so tests can seed any
    // name.
    void Add(const juce::String& name, const juce::String& content) { File(name).replaceWithText(content); }
    juce::File File(const juce::String& name) { return folder.getChildFile(name + ".opatch"); }

    // Case-insensitive, so "Rhodes" and "RHODES" both count as factory patches.
    static bool Factory(const juce::String& n)
    {
        return n.equalsIgnoreCase("default") || n.equalsIgnoreCase("test piano") || n.equalsIgnoreCase("rhodes");
    }

    juce::StringArray ListPatches(bool) override
    {
        // "Default" is listed although no file backs it.
        juce::StringArray names { "Default" };
        // Non-recursive and limited to "*.opatch", so files in subfolders or with other extensions
        // are never listed.
        for (const auto& f : folder.findChildFiles(juce::File::findFiles, false, "*.opatch"))
            names.add(f.getFileNameWithoutExtension());
        // The sort ignores case, so "bass" sorts before "Lead".
        names.sort(true);
        return names;
    }
    // An empty name means the current patch: with current "Lead", IsEditablePatch("") is true.
    bool IsEditablePatch(const juce::String& name) override { return !Factory(name.isEmpty() ? current : name); }
    bool IsPatchNameTaken(const juce::String& name) override
    {
        // "test "-prefixed names count as taken with no file, and the list lookup ignores case, so
        // "lead" is taken once Lead.opatch exists.
        return name.equalsIgnoreCase("default") || name.startsWithIgnoreCase("test ")
               || ListPatches(false).contains(name, true);
    }
    bool SavePatch(const juce::String& name, bool withState) override
    {
        // The factory check short-circuits before any write; without state the file holds "blank".
        return !Factory(name) && File(name).replaceWithText(withState ? state : juce::String("blank"));
    }
    bool WritePatchFile(const juce::String& name) override
    {
        return !name.equalsIgnoreCase("default") && !name.startsWithIgnoreCase("test ")
               && File(name).replaceWithText(state);
    }
    bool LoadPatchByName(const juce::String& name) override
    {
        // Loading always succeeds and only records the name; no file needs to exist.
        current = name;
        return true;
    }
    juce::File PatchFile(const juce::String& name) override { return File(name); }
    juce::String CurrentPatchName() override { return current; }
    void PostLoadPatch(const juce::String& name) override { posted.push_back(name); }
    void PostSharePatch() override { ++shares; }

    std::map<juce::String, juce::String> Snapshot()
    {
        std::map<juce::String, juce::String> files;
        // Recursive, and directories are included, so a new subfolder also shows as a change;
        // relative keys keep snapshots comparable.
        for (const auto& f : folder.findChildFiles(juce::File::findFilesAndDirectories, true))
            files[f.getRelativePathFrom(folder)] = f.loadFileAsString();
        return files;
    }
};
} // namespace viewtests
