#pragma once

// The list that the rack header's patch button opens: patch folders in
// column 0, the patches of the folder being shown in column 1. Folders are
// not directories: a patch whose name holds a backslash belongs to the folder
// named by the text before the first backslash (empty when the name starts
// with one) and shows the rest as its row; every other patch belongs to
// "My Patches" and shows its whole name (sub-directory names carry "/" and so
// stay in "My Patches"). Folders are listed once each, compared exactly
// (case-sensitive), in the order of their first patch.
//
// Clicking a folder shows its patches and starts both columns again at the
// top; clicking a patch posts a load of that patch by its full name and
// closes the selector. Rows equal to the highlight texts are drawn on a light
// grey bar; rows, folders or patches, whose text is one of the controller's
// hidden names (those the plug-in browser keeps) are drawn grey, all others
// white.
//
// GL thread only; the patch list is the controller's cache, read without a
// lock and never refreshed here.

#include "Apps/Choosers/ChoiceController.h"
#include "Graphics/Toolkit/ListView.h"

class PatchSelectorView : public ListView
{
public:
    static constexpr const char* kDefaultFolder = "My Patches";

    PatchSelectorView(ViewOwner* owner, PatchChoices* controller);

    // Fills the folder list from the controller's patch list and shows the
    // first folder (or "My Patches" when there is none).
    void Open();
    // Shows the patches of folder `folder`.
    void SelectFolder(const juce::String& folder);

    bool DrawItem(Texture* texture, int row, int column) override;
    void ItemClicked(int row, int column) override;
    int ItemCount(int column) override;

    // The folder and row text of a patch name.
    static void SplitName(const juce::String& name, juce::String& folder, juce::String& row);

    juce::StringArray patchNames;  // column 1
    juce::StringArray folderNames; // column 0
    juce::String highlightedPatch;
    juce::String highlightedFolder;

private:
    void ResetRows();

    PatchChoices* controller;
    juce::String shownFolder;
};
