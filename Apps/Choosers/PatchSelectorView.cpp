/*
 * Turns the controller's flat patch list into two columns. Open collects the folder names and
 * shows the first folder. SelectFolder fills column 1 with that folder's row texts, read from the
 * same list. DrawItem and ItemCount serve both columns from `folderNames` and `patchNames`.
 * ItemClicked rejoins the folder and row into a full patch name for the load. `shownFolder` is
 * what lets a row's text map back to its full name.
 */
#include "Apps/Choosers/PatchSelectorView.h"

#include <algorithm>

PatchSelectorView::PatchSelectorView(ViewOwner* viewOwner, PatchChoices* patchChoices)
    : ListView(viewOwner),
      controller(patchChoices)
{
}

void PatchSelectorView::SplitName(const juce::String& name, juce::String& folder, juce::String& row)
{
    // Only the first backslash splits. "Live\Lead\Soft" gives folder "Live" and row "Lead\Soft",
    // and "\Lead" gives the empty folder and row "Lead".
    const int slash = name.indexOfChar('\\');
    if (slash < 0)
    {
        folder = kDefaultFolder;
        row = name;
        return;
    }
    folder = name.substring(0, slash);
    row = name.substring(slash + 1);
}

void PatchSelectorView::Open()
{
    folderNames.clear();
    for (const juce::String& name : controller->PatchNames())
    {
        juce::String folder, row;
        SplitName(name, folder, row);
        if (!folderNames.contains(folder, false)) // exact, case-sensitive
            folderNames.add(folder);
    }
    // The first folder is the one of the first patch in the list's order.
    SelectFolder(folderNames.isEmpty() ? juce::String(kDefaultFolder) : folderNames[0]);
}

void PatchSelectorView::SelectFolder(const juce::String& folder)
{
    patchNames.clear();
    shownFolder = folder;
    for (const juce::String& name : controller->PatchNames())
    {
        juce::String f, row;
        SplitName(name, f, row);
        // Rows match their folder exactly, in the same case-sensitive way folders are collected.
        if (f == folder)
            patchNames.add(row);
    }
}

int PatchSelectorView::ItemCount(int column)
{
    if (column == 1)
        return patchNames.size();
    if (column == 0)
        return folderNames.size();
    return 0;
}

bool PatchSelectorView::DrawItem(Texture* texture, int row, int column)
{
    // Only columns 0 and 1 are drawn, and only when there is a texture.
    if (texture == nullptr || (column != 0 && column != 1))
        return false;
    const juce::StringArray& rows = column == 1 ? patchNames : folderNames;
    const juce::String& highlight = column == 1 ? highlightedPatch : highlightedFolder;
    if (row < 0 || row >= rows.size())
        return false;
    const juce::String& text = rows[row];
    DrawList& list = texture->brightness;
    // The highlight must match the row text exactly. The folder and patch columns each have their
    // own highlight.
    if (text == highlight)
    {
        list.SetColour(0xFFAAAAAAu);
        list.FillRect(0.0f, 0.0f, 1.0f, 1.0f, 0.0f);
    }
    list.SetColour(controller->IsHiddenName(text) ? 0xFF404040u : 0xFFFFFFFFu);
    list.Text(text.toRawUTF8(), 1, 0, 0.0f, 0.0f, 1.0f, 1.0f);
    return true;
}

void PatchSelectorView::ResetRows()
{
    for (Column& c : columns)
    {
        for (CacheEntry& e : c.cache)
            e.row = -1;
        // Cached rows are dropped and each column is put back at the top, clamped into its scroll
        // range, with no leftover motion.
        c.scroll.settledRow = std::clamp(0.0, c.scroll.minimum, c.scroll.maximum);
        c.scroll.position = std::clamp(0.0, c.scroll.minimum, c.scroll.maximum);
        c.scroll.velocity = 0.0;
    }
}

void PatchSelectorView::ItemClicked(int row, int column)
{
    if (column == 0)
    {
        if (row >= 0 && row < folderNames.size())
        {
            SelectFolder(folderNames[row]);
            ResetRows();
        }
        return;
    }
    if (column != 1 || row < 0 || row >= patchNames.size())
        return;
    const juce::String& text = patchNames[row];
    // Rows of "My Patches" load by the row text alone. Any other folder joins back as folder,
    // backslash, row: "Live" and "Lead" load "Live\Lead".
    controller->PostLoadPatch(shownFolder == kDefaultFolder ? text : shownFolder + "\\" + text);
    // The load is posted before the selector removes itself.
    if (owner != nullptr)
        owner->RemoveView(this);
}
