#pragma once

// `--load SLOT=NAME` of the command-line tools: a processor to load into a
// player slot by its display name, and the catalogue kind the slot takes.

#include "engine/CadenzPlayer.h"

#include <juce_core/juce_core.h>

struct SlotLoad
{
    int slot = 0;
    juce::String name;
};

// Reads "SLOT=NAME" with a slot from 0 to the last player slot; false when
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
