#pragma once

// What the application's module host services need of the application
// around them: the user's folders and settings, the log, the parameter
// selected for modulation editing, and whether a player slot holds a
// processor. The controller implements it; tests give a fake.
//
// Threads: every operation may be called from whichever thread a module or
// view runs on (loader, message and GL threads). None of them is for the
// audio thread: they build texts, touch files or read the settings.

#include <juce_core/juce_core.h>

class ModuleHostEnvironment
{
public:
    // Slot records of the player; slot numbers outside 0 to kSlotCount - 1
    // name no slot.
    static constexpr int kSlotCount = 100;

    virtual ~ModuleHostEnvironment() = default;

    // The folder that holds the settings file when `name` is empty, else its
    // sub-folder `name`; a missing folder is created first. Full path.
    virtual juce::String GetUserFolder(const juce::String& name) = 0;

    // The user setting of `key`, empty when there is none.
    virtual juce::String GetSetting(const juce::String& key) = 0;

    // Appends one line to the log. Writers are serialised by the log.
    virtual void WriteLogLine(const juce::String& text) = 0;

    // Records (slot, index) as the parameter under modulation edit; a
    // negative slot selects nothing.
    virtual void SelectParameter(int slot, int index) = 0;

    // The recorded selection, as SelectParameter last stored it.
    virtual void GetSelectedParameter(int& slot, int& index) = 0;

    // Whether the player's slot record `slot` holds a processor right now.
    // False for a number outside 0 to kSlotCount - 1.
    virtual bool SlotHoldsProcessor(int slot) = 0;
};
