#pragma once

// The slot selector: the overlay list that a rack slot button opens. It lists
// the catalogue entries that suit one player slot in two columns, the
// system's own modules on the left and external plug-ins in the middle,
// highlights the entry that is in the slot now and, on a click, posts the
// load of the clicked entry into the slot and removes itself.
//
// Columns come in two forms. The tracking and MIDI-machine selectors read the
// controller's list live (a copy taken under the list's lock each time they
// ask), so they follow later catalogue rebuilds. The header, master and
// effect selectors own two lists filled once at construction: each addition
// goes to the front of its list, and an entry with the same identifier and
// unique id as one already there replaces that one instead.
//
// MakeSlotSelector picks the selector for a slot. GL thread only.

#include "Apps/ViewContext.h"
#include "Graphics/Toolkit/ListView.h"

#include <string>
#include <vector>

class PluginSelectorView : public ListView
{
public:
    // Load kinds passed with a choice.
    static constexpr int kInstrumentKind = 0;
    static constexpr int kEffectKind = 1;
    static constexpr int kMidiMachineKind = 2;
    static constexpr int kTrackerKind = 7;

    PluginSelectorView(ViewShell* shell, ViewController* controller, int slot);

    bool DrawItem(Texture* texture, int row, int column) override;
    void ItemClicked(int row, int column) override;
    int ItemCount(int column) override;

    // The entries a column shows now (column 0 first, any other the second).
    const std::vector<CatalogueEntry>& Entries(int column);
    int Kind(int column) const { return column == 0 ? firstKind : secondKind; }
    int Slot() const { return slot; }
    const std::string& CurrentEntry() const { return currentEntry; }

protected:
    // Adds to the front of an own column, replacing a duplicate in place.
    void Add(int column, const CatalogueEntry& entry);
    // Entries of the system's own formats go to the first column, others to
    // the second.
    void Split(const std::vector<CatalogueEntry>& entries);

    ViewShell* shell;
    ViewController* controller;
    int slot;
    std::vector<CatalogueEntry> own[2];
    int liveList[2] = { -1, -1 }; // a controller list read live, or -1
    int firstKind = kEffectKind;
    int secondKind = kEffectKind;
    std::string currentEntry;

private:
    std::vector<CatalogueEntry> liveCopy;
};

// Slot 1.
class TrackingPluginSelectorView : public PluginSelectorView
{
public:
    TrackingPluginSelectorView(ViewShell* shell, ViewController* controller, int slot);
};

// Slots 3 to 6.
class MidiMachinePluginSelectorView : public PluginSelectorView
{
public:
    MidiMachinePluginSelectorView(ViewShell* shell, ViewController* controller, int slot);
};

// Slots 8, 12, 16 and 20: instruments that start a chain.
class HeaderPluginSelectorView : public PluginSelectorView
{
public:
    HeaderPluginSelectorView(ViewShell* shell, ViewController* controller, int slot);
};

// Slot 24: the head of the master chain.
class MasterPluginSelectorView : public PluginSelectorView
{
public:
    MasterPluginSelectorView(ViewShell* shell, ViewController* controller, int slot);
};

// Every other slot: effects.
class EffectPluginSelectorView : public PluginSelectorView
{
public:
    EffectPluginSelectorView(ViewShell* shell, ViewController* controller, int slot);
};

// The selector that suits `slot`; the caller hands it to the owner.
PluginSelectorView* MakeSlotSelector(ViewShell* shell, ViewController* controller, int slot);
