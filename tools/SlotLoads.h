#pragma once

// `--load SLOT=NAME` of the command-line tools: a processor to load into a
// player slot by its display name, the slots that may take one, and the
// catalogue kind a load searches.

#include "app/PluginCatalogue.h"
#include "engine/CadenzPlayer.h"

#include <juce_core/juce_core.h>

struct SlotLoad
{
    int slot = 0;
    juce::String name;
};

// Reads "SLOT=NAME" with a slot number of at most two digits; false when
// the text is not of that form.
inline bool ParseSlotLoad(const juce::String& text, SlotLoad& load)
{
    const juce::String slot = text.upToFirstOccurrenceOf("=", false, false);
    if (!text.contains("=") || slot.isEmpty() || slot.length() > 2 || !slot.containsOnly("0123456789")
        || slot.getIntValue() >= CadenzPlayer::kSlotCount)
        return false;
    load.slot = slot.getIntValue();
    load.name = text.fromFirstOccurrenceOf("=", false, false);
    return true;
}

// The slots the player runs: the tracker, the MIDI machines, the display
// slot and the rack route's chains and master slots. A processor in any
// other slot would never run.
inline bool IsRunSlot(int slot)
{
    return slot == CadenzPlayer::kTrackingSlot || (slot >= 3 && slot <= 6) || (slot >= 12 && slot <= 27)
           || slot == 29;
}

// The same list, for messages.
inline constexpr const char* kRunSlotsText =
    "1 (tracker), 3 to 6 (MIDI machines), 12 to 23 (the three chains), 24 to 27 (master slots) or 29 (display)";

// The catalogue kind a slot takes its processors from: the tracker, the
// MIDI machines, the chains' first slots (instruments), the cabinets and
// the reverb; every other slot takes effects.
inline int SlotKind(int slot)
{
    if (slot == CadenzPlayer::kTrackingSlot)
        return 7;
    if (slot >= 3 && slot <= 6)
        return 2;
    if (slot == 12 || slot == 16 || slot == 20)
        return 0;
    if (slot == 23 || slot == 26)
        return 3;
    if (slot == 27)
        return 4;
    return 1;
}

// The kind to load `name` into `slot` with: the slot's own kind, unless the
// slot lies in the chains or master slots, which run instruments and
// effects alike, and the name is listed only among the (harmonic) effects
// or instruments.
inline int LoadKind(const PluginCatalogue& catalogue, int slot, const juce::String& name)
{
    const int own = SlotKind(slot);
    juce::PluginDescription found;
    if (slot < 12 || slot > 27 || catalogue.FindByDisplayName(own, name, found))
        return own;
    for (const int kind : { PluginCatalogue::kEffects, PluginCatalogue::kInstruments, PluginCatalogue::kHarmonicEffects,
                            PluginCatalogue::kHarmonicInstruments })
        if (catalogue.FindByDisplayName(kind, name, found))
            return kind;
    return own;
}
