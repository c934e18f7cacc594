#pragma once

// Turning a processor's name into a new processor for a player slot.
//
// CreateBuiltInProcessor knows the built-in processors by their identifier
// (the file-or-identifier text of their plug-in description). It tests the
// name against the whole table of built-in names, in a fixed order; some
// names must match exactly, others ignore case, and aliases give the
// processor of the canonical name. A name whose processor this build does
// not contain yet answers null, like any unknown name.
//
// CreateProcessor makes a processor from a plug-in description: the
// built-in factory first, then the few built-in modules it does not make
// ("MIDI Output"), then the external plug-in formats of the engine.
//
// Both run on a loading thread or the message thread, never on the audio
// thread: they allocate. The factory lives beside the controller because it
// builds modules of every family (tracking, MIDI, harmonic), and the
// tracking library itself builds on the module host.

#include "engine/VSTHostProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

class CadenzEngine;
class ExternalAudioSystem;
class ModuleAPI;

// The edition's fixed name; the "Dynamics" panel is narrow in it.
inline constexpr const char* kEditionFixedName = "Tonewire Ziza";

// A new processor holding one reference, or null when `name` is no built-in
// processor of this build. `engine` is not consulted.
VSTHostProcessor::Ptr CreateBuiltInProcessor(ModuleAPI* mother, const juce::String& name, CadenzEngine& engine,
                                             int slot);

// A new processor holding one reference, or null. `errorText` is empty on
// entry and stays empty on success; on failure it holds the reason, e.g.
// "No compatible plug-in format exists for this plug-in". `audioSystem`
// (may be null) gives the "MIDI Output" module its outputs and is switched
// to the virtual MIDI output when one is created.
VSTHostProcessor::Ptr CreateProcessor(ModuleAPI* mother, CadenzEngine& engine,
                                      const juce::PluginDescription& description, int slot,
                                      juce::String& errorText, ExternalAudioSystem* audioSystem);
