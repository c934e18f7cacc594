#pragma once

// The overlay list that a rack slot's button opens: the catalogue entries
// that can be loaded into that slot, the system's own modules in column 0
// (left third) and external plug-ins in column 1 (middle third). The entry in
// the slot now is drawn as dark text on a light grey bar, all others as white
// text; a click on a row posts one asynchronous load of that entry (with the
// column's load kind) and closes the selector. A click outside the columns
// closes it too (ListView).
//
// The Effect, Master and Header selectors own snapshots of two catalogue
// lists taken at construction; the MIDI-machine and tracking selectors show a
// controller list directly and read it every frame. A row at or beyond the
// list's count (the list shrank) draws nothing and posts nothing.
//
// GL thread only; each list's count and entries are read under its lock
// (KnownPluginList's own operations take it).

#include "Apps/Choosers/ChoiceController.h"
#include "Graphics/Toolkit/ListView.h"

#include <memory>

class PluginSelectorView : public ListView
{
public:
    static constexpr int kInstrumentKind = 0;
    static constexpr int kEffectKind = 1;
    static constexpr int kMidiMachineKind = 2;
    static constexpr int kTrackerKind = 7;

    // `current` is the display name of the processor in the slot (empty for
    // an empty slot). The lists may be null (an empty column).
    PluginSelectorView(ViewOwner* owner, ChoiceController* controller, int slot, juce::KnownPluginList* first,
                       juce::KnownPluginList* second, int firstKind, int secondKind, const juce::String& current);

    bool DrawItem(Texture* texture, int row, int column) override;
    void ItemClicked(int row, int column) override;
    int ItemCount(int column) override;

    int Slot() const { return slot; }

protected:
    juce::KnownPluginList* ListOf(int column) const { return column == 0 ? firstList : secondList; }
    int KindOf(int column) const { return column == 0 ? firstKind : secondKind; }
    // Entry `row` of the column's list, read under its lock; false beyond it.
    bool Entry(int column, int row, juce::PluginDescription& out) const;

    ChoiceController* controller;
    int slot;
    juce::KnownPluginList* firstList;
    juce::KnownPluginList* secondList;
    int firstKind;
    int secondKind;
    juce::String currentEntry;
};

// A selector that shows snapshots of two catalogue lists, copied at
// construction (A feeds column 0, B column 1).
class SnapshotPluginSelectorView : public PluginSelectorView
{
public:
    SnapshotPluginSelectorView(ViewOwner* owner, ChoiceController* controller, int slot,
                               const juce::KnownPluginList* a, const juce::KnownPluginList* b, int firstKind,
                               int secondKind, const juce::String& current);
    ~SnapshotPluginSelectorView() override;

private:
    std::unique_ptr<juce::KnownPluginList> ownedA;
    std::unique_ptr<juce::KnownPluginList> ownedB;
};

class EffectPluginSelectorView : public SnapshotPluginSelectorView
{
public:
    using SnapshotPluginSelectorView::SnapshotPluginSelectorView;
};

class MasterPluginSelectorView : public SnapshotPluginSelectorView
{
public:
    using SnapshotPluginSelectorView::SnapshotPluginSelectorView;
};

class HeaderPluginSelectorView : public SnapshotPluginSelectorView
{
public:
    using SnapshotPluginSelectorView::SnapshotPluginSelectorView;
};

// Shows a controller list directly (column 1 empty unless given).
class MidiMachinePluginSelectorView : public PluginSelectorView
{
public:
    using PluginSelectorView::PluginSelectorView;
};

class TrackingPluginSelectorView : public PluginSelectorView
{
public:
    using PluginSelectorView::PluginSelectorView;
};
