/*
 * Lists catalogue entries in two columns and turns a click into a load request for one rack slot.
 * Each column reads through a KnownPluginList pointer chosen by column number. Entry copies that
 * list's array once, and DrawItem and ItemClicked both go through it, so a row past a shrunken
 * list draws and posts nothing. The snapshot variant builds private copies of its two lists and
 * points the base's column pointers at them.
 */
#include "Apps/Choosers/PluginSelectorView.h"

namespace
{
// A null source gives a null list, which ItemCount reads as an empty column.
std::unique_ptr<juce::KnownPluginList> Snapshot(const juce::KnownPluginList* source)
{
    if (source == nullptr)
        return nullptr;
    auto copy = std::make_unique<juce::KnownPluginList>();
    for (const juce::PluginDescription& d : source->getTypes()) // copied under the source's lock
        copy->addType(d);
    return copy;
}
} // namespace

PluginSelectorView::PluginSelectorView(ViewOwner* viewOwner, ChoiceController* choiceController, int slotNumber,
                                       juce::KnownPluginList* first, juce::KnownPluginList* second, int kind0,
                                       int kind1, const juce::String& current)
    : ListView(viewOwner),
      controller(choiceController),
      slot(slotNumber),
      firstList(first),
      secondList(second),
      firstKind(kind0),
      secondKind(kind1),
      currentEntry(current)
{
}

bool PluginSelectorView::Entry(int column, int row, juce::PluginDescription& out) const
{
    juce::KnownPluginList* list = ListOf(column);
    if (list == nullptr || row < 0)
        return false;
    const juce::Array<juce::PluginDescription> types = list->getTypes(); // one read under the lock
    // The row is checked against the copy's size, not a fresh count, so a list that shrank between
    // frames cannot be indexed past its end.
    if (row >= types.size())
        return false;
    out = types.getReference(row);
    return true;
}

int PluginSelectorView::ItemCount(int column)
{
    juce::KnownPluginList* list = ListOf(column);
    return list == nullptr ? 0 : list->getNumTypes();
}

bool PluginSelectorView::DrawItem(Texture* texture, int row, int column)
{
    juce::PluginDescription entry;
    if (texture == nullptr || !Entry(column, row, entry))
        return false;
    const juce::String name = controller->DisplayName(entry);
    DrawList& list = texture->brightness;
    // The match is by display name, so every entry whose name equals the slot's is highlighted.
    if (name == currentEntry)
    {
        list.SetColour(0xFFAAAAAAu);
        list.FillRect(0.0f, 0.0f, 1.0f, 1.0f, 0.0f);
        list.SetColour(0xFF333333u);
    }
    else
    {
        list.SetColour(0xFFFFFFFFu);
    }
    list.Text(name.toRawUTF8(), 1, 0, 0.0f, 0.0f, 1.0f, 1.0f);
    return true;
}

void PluginSelectorView::ItemClicked(int row, int column)
{
    juce::PluginDescription entry;
    if (!Entry(column, row, entry))
        return;
    // The load is posted before the view is removed, while slot and the column's kind are still
    // read from this view.
    controller->PostLoadPlugin(slot, KindOf(column), controller->DisplayName(entry));
    if (owner != nullptr)
        owner->RemoveView(this);
}

SnapshotPluginSelectorView::SnapshotPluginSelectorView(ViewOwner* viewOwner, ChoiceController* choiceController,
                                                       int slotNumber, const juce::KnownPluginList* a,
                                                       const juce::KnownPluginList* b, int kind0, int kind1,
                                                       const juce::String& current)
    : PluginSelectorView(viewOwner, choiceController, slotNumber, nullptr, nullptr, kind0, kind1, current),
      ownedA(Snapshot(a)),
      ownedB(Snapshot(b))
{
    // The base was given null lists because these owned copies are built only after it; both
    // columns now point at them.
    firstList = ownedA.get();
    secondList = ownedB.get();
}

SnapshotPluginSelectorView::~SnapshotPluginSelectorView()
{
    ownedB.reset();
    ownedA.reset();
}
