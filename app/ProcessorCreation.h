#pragma once

// Making a processor for a player slot from a plug-in description: the
// built-in processors first (by their name, through the registry that the
// module families filled), then the few built-in modules the registry does
// not make ("Soundstage", which shows the engine's slots; "MIDI Output",
// which needs the controller's MIDI output routing; "Mixer"), then cabinets and
// reverbs (format "Cabinet" with an impulse file, format "Reverb", the
// numbered "Built-in" identifiers "1_<seed>" and "100_<word>"; see
// modules/dsp/ConvolutionCreation.h), script effects (format "NHX" or
// "EQX", from the "Modules" folder of the data folder only; see
// modules/host/ScriptEffectLoader.h), then the external plug-in formats of
// the engine (LV2, VST3), whose instance an ExternalPluginProcessor hosts.
//
// Runs on a loader thread or the message thread, never on the audio
// thread: it allocates.

#include "modules/host/BuiltInProcessorFactory.h"
#include "modules/host/ScriptedEffect.h"

#include <atomic>

class CadenzEngine;
class ExternalAudioSystem;
class ModuleAPI;

// A registry holding the makers of every module family of this build
// (tracking, MIDI, harmonic), for the controller's instrument (its
// instrument code). Message thread, once per controller.
BuiltInProcessorRegistry MakeBuiltInProcessorRegistry(int instrumentCode);

// The user's script folder: "Modules" in the data folder of `mother`.
juce::File ScriptModulesFolder(ModuleAPI* mother);

// The failure text for a description that no way of making processors
// takes (among them a name that is no module at all).
inline constexpr const char* kNoPluginFormatText = "No compatible plug-in format exists for this plug-in";

// A new processor holding one reference, or null. `errorText` is empty on
// entry and stays empty on success; on failure it holds the reason, e.g.
// "No compatible plug-in format exists for this plug-in". Cabinets and
// reverbs hold the engine's rendering-offline flag. `audioSystem`
// (may be null) gives the "MIDI Output" module its outputs and is switched
// to the virtual MIDI output when one is created. A set `stop` (may be
// null) ends a script's compilation or trial under way (ScriptLoaderSettings).
VSTHostProcessor::Ptr CreateProcessor(const BuiltInProcessorRegistry& builtIns, ModuleAPI* mother,
                                      CadenzEngine& engine, const juce::PluginDescription& description, int slot,
                                      juce::String& errorText, ExternalAudioSystem* audioSystem,
                                      int instrumentCode = ScriptedEffect::kGuitarInstrument,
                                      const std::atomic<bool>* stop = nullptr);
