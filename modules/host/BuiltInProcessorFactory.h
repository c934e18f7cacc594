#pragma once

// Turning a processor's name into a new built-in processor for a player
// slot.
//
// One table knows every built-in name (the identifier, the file-or-
// identifier text of a processor's plug-in description) in a fixed order;
// some names must match exactly, others ignore case, and aliases give the
// processor of the canonical name. The table holds no code of the modules:
// each module family registers the makers of its processors beside its own
// code (RegisterTrackingProcessors, RegisterMidiProcessors,
// RegisterHarmonicProcessors), and the application calls those
// registrations once, at start-up. A name whose family has registered no
// maker yet answers null, like any unknown name.
//
// Registration runs on the message thread before any creation; creation
// runs on a loader thread or the message thread, never on the audio
// thread: it allocates. The registry does not change after registration, so
// creating needs no lock.

#include "engine/VSTHostProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstddef>
#include <vector>

class ModuleAPI;

// The edition's fixed name; the "Dynamics" panel is narrow in it.
inline constexpr const char* kEditionFixedName = "Tonewire Ziza";

// Makes a new processor (reference count 0) for player slot `slot`.
using BuiltInProcessorMaker = VSTHostProcessor* (*)(ModuleAPI* mother, int slot);
// Fills in the plug-in description that the processor of a name gives,
// without making one: for the processors whose making is costly.
using BuiltInProcessorDescriber = void (*)(juce::PluginDescription& description);

class BuiltInProcessorRegistry
{
public:
    BuiltInProcessorRegistry();

    // Sets the maker of `name`, written exactly as in the table, and
    // optionally its describer. False (and nothing set, with a debug
    // assertion) for a name the table does not hold.
    bool Register(const char* name, BuiltInProcessorMaker make, BuiltInProcessorDescriber describe = nullptr);

    // A new processor holding one reference, or null when `name` is no
    // built-in processor of this build. The first entry of the table that
    // matches decides.
    VSTHostProcessor::Ptr Create(ModuleAPI* mother, const juce::String& name, int slot) const;

    // Whether Create would make a processor for `name`, without making one.
    bool CanCreate(const juce::String& name) const;

    // The description of the processor Create would make for `name`: from
    // its describer when it has one, otherwise from a processor made for
    // the purpose (and released). False when Create would make none.
    bool Describe(ModuleAPI* mother, const juce::String& name, juce::PluginDescription& description) const;

private:
    // The table entry that decides for `name`; -1 for none.
    int Find(const juce::String& name) const;

    std::vector<BuiltInProcessorMaker> makers;         // one per table entry; null: none registered
    std::vector<BuiltInProcessorDescriber> describers; // one per table entry; null: made to describe
};
