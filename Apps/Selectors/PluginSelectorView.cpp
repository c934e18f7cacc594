/*
 * Implements the slot selector's two columns and the per-slot selector types. Every read of a
 * column goes through Entries, which returns either the selector's own list or a fresh copy of a
 * live controller list, so ItemCount, DrawItem and ItemClicked each see the column as it stands at
 * their own call. Each subclass constructor decides which column is live, fills the own lists
 * through Add and Split, and sets the load kinds that ItemClicked passes on. MakeSlotSelector maps
 * a slot number to one of these types.
 */
#include "Apps/Selectors/PluginSelectorView.h"

#include <algorithm>

PluginSelectorView::PluginSelectorView(ViewShell* shell_, ViewController* controller_, int slot_)
    : ListView(shell_ != nullptr ? shell_->Owner() : nullptr), shell(shell_), controller(controller_), slot(slot_)
{
    // Without a controller, or with an empty slot, currentEntry stays empty; the processor fetched
    // is handed back whether or not it is null.
    if (controller != nullptr)
    {
        VSTHostProcessor::Ptr processor = controller->SlotProcessor(slot);
        if (processor != nullptr)
            currentEntry = controller->SlotIdentifier(slot);
        controller->HandBack(processor);
    }
}

const std::vector<CatalogueEntry>& PluginSelectorView::Entries(int column)
{
    // Any column other than 0 uses index 1, so column 2 reads the second list too.
    const int c = column == 0 ? 0 : 1;
    if (liveList[c] < 0)
        return own[c];
    // A live column is copied into liveCopy on every call, so the returned reference holds only
    // until the next Entries call for a live column.
    liveCopy = controller != nullptr ? controller->CatalogueEntries(liveList[c]) : std::vector<CatalogueEntry> {};
    return liveCopy;
}

int PluginSelectorView::ItemCount(int column)
{
    return int(Entries(column).size());
}

bool PluginSelectorView::DrawItem(Texture* texture, int row, int column)
{
    const std::vector<CatalogueEntry>& entries = Entries(column);
    if (texture == nullptr || row < 0 || row >= int(entries.size()))
        return false;
    const std::string& name = entries[size_t(row)].displayName;
    DrawList& d = texture->brightness;
    // The name is compared with the slot's identifier taken at construction, so the highlight does
    // not follow a load made while the selector is open.
    if (name == currentEntry)
    {
        d.SetColour(0xFFAAAAAAu);
        d.FillRect(0.0f, 0.0f, 1.0f, 1.0f, 0.0f);
        d.SetColour(0xFF333333u);
    }
    else
        d.SetColour(0xFFFFFFFFu);
    d.Text(name.c_str(), 1, 0, 0.0f, 0.0f, 1.0f, 1.0f);
    return true;
}

void PluginSelectorView::ItemClicked(int row, int column)
{
    const std::vector<CatalogueEntry>& entries = Entries(column);
    if (row < 0 || row >= int(entries.size()))
        return;
    if (controller != nullptr)
        controller->PostLoadPlugin(slot, Kind(column), entries[size_t(row)].displayName.c_str());
    if (owner != nullptr)
        owner->RemoveView(this);
}

void PluginSelectorView::Add(int column, const CatalogueEntry& entry)
{
    std::vector<CatalogueEntry>& list = own[column == 0 ? 0 : 1];
    // Duplicates match on identifier and unique id together, not on display name. A match is
    // overwritten in place and keeps its position, and a new entry goes to the front: adding A,
    // then B, then A' with A's ids gives B, A'.
    const auto same = std::find_if(list.begin(), list.end(), [&](const CatalogueEntry& e) {
        return e.identifier == entry.identifier && e.uniqueId == entry.uniqueId;
    });
    if (same != list.end())
        *same = entry;
    else
        list.insert(list.begin(), entry);
}

void PluginSelectorView::Split(const std::vector<CatalogueEntry>& entries)
{
    for (const CatalogueEntry& e : entries)
    {
        // Only these three format strings count as the system's own; every other format goes to
        // the second column.
        const bool ownModule = e.format == "Built-in" || e.format == "NHX" || e.format == "Reverb";
        Add(ownModule ? 0 : 1, e);
    }
}

namespace
{
std::vector<CatalogueEntry> ListOf(ViewController* controller, int list)
{
    return controller != nullptr ? controller->CatalogueEntries(list) : std::vector<CatalogueEntry> {};
}
} // namespace

TrackingPluginSelectorView::TrackingPluginSelectorView(ViewShell* s, ViewController* c, int slot_)
    : PluginSelectorView(s, c, slot_)
{
    // Only the second column is live; nothing fills own[0] here, so the first column shows no
    // rows.
    liveList[1] = ViewController::kTrackerList;
    secondKind = kTrackerKind;
}

MidiMachinePluginSelectorView::MidiMachinePluginSelectorView(ViewShell* s, ViewController* c, int slot_)
    : PluginSelectorView(s, c, slot_)
{
    liveList[1] = ViewController::kMidiMachineList;
    secondKind = kMidiMachineKind;
}

HeaderPluginSelectorView::HeaderPluginSelectorView(ViewShell* s, ViewController* c, int slot_)
    : PluginSelectorView(s, c, slot_)
{
    // Harmonic instruments go in first, so the instruments that Split adds afterwards sit above
    // them in the second column. The routing entries, less the three excluded ones, land in front
    // of the own-format instruments in the first column.
    for (const CatalogueEntry& e : ListOf(c, ViewController::kHarmonicInstrumentList))
        Add(1, e);
    Split(ListOf(c, ViewController::kInstrumentList));
    for (const CatalogueEntry& e : ListOf(c, ViewController::kRoutingList))
        if (e.identifier != "Mixer" && e.identifier != "Soundstage" && e.identifier != "Reverb")
            Add(0, e);
    firstKind = secondKind = kInstrumentKind;
}

MasterPluginSelectorView::MasterPluginSelectorView(ViewShell* s, ViewController* c, int slot_)
    : PluginSelectorView(s, c, slot_)
{
    Split(ListOf(c, ViewController::kInstrumentList));
    for (const CatalogueEntry& e : ListOf(c, ViewController::kRoutingList))
        Add(0, e);
    firstKind = secondKind = kInstrumentKind;
}

EffectPluginSelectorView::EffectPluginSelectorView(ViewShell* s, ViewController* c, int slot_)
    : PluginSelectorView(s, c, slot_)
{
    Split(ListOf(c, ViewController::kEffectList));
}

PluginSelectorView* MakeSlotSelector(ViewShell* shell, ViewController* controller, int slot)
{
    // The tests run in this order. Slot 30 gives an effect selector, 24 the master one, 12 a
    // header one and 5 a MIDI-machine one, while 0, 2, 7 and negative slots fall through to an
    // effect selector.
    if (slot > 24)
        return new EffectPluginSelectorView(shell, controller, slot);
    if (slot == 1)
        return new TrackingPluginSelectorView(shell, controller, slot);
    if (slot == 24)
        return new MasterPluginSelectorView(shell, controller, slot);
    if (slot == 8 || slot == 12 || slot == 16 || slot == 20)
        return new HeaderPluginSelectorView(shell, controller, slot);
    if (slot >= 3 && slot <= 6)
        return new MidiMachinePluginSelectorView(shell, controller, slot);
    return new EffectPluginSelectorView(shell, controller, slot);
}
