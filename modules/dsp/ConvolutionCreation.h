#pragma once

// The creation rules of the convolution processors and the soundstage, for
// processor creation from a plug-in description (app/ProcessorCreation):
//   format "Cabinet"                 a cabinet of the impulse file the
//                                    identifier names
//   format "Reverb"                  a reverb: of the file the identifier
//                                    names, of the parameter word it holds
//                                    (signed decimal), else the default
//   "Built-in" "1_<seed>"            a cabinet synthesised from the seed
//   "Built-in" "100_<word>"          a reverb synthesised from the word
//   identifier "Soundstage"          the soundstage
// Impulse files are read only from the user's folders (ImpulseFiles.h); a
// path elsewhere is refused with an error text. A file that no audio format
// reads still gives a processor, with an empty impulse (it passes its audio
// on), and a log text saying why.
//
// Each call returns a new processor (reference count 0) or null. Its
// convolvers get `renderingOffline`, the engine's flag (see
// ConvolverProcessor). Loader or message thread.

#include "engine/VSTHostProcessor.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>

class CadenzEngine;
class ModuleAPI;

struct ConvolutionCreation
{
    VSTHostProcessor* processor = nullptr;
    juce::String errorText; // the refusal; the processor is null
    juce::String logText;   // a problem worth an "Error" log line; the processor exists
};

ConvolutionCreation CreateFileCabinet(ModuleAPI* mother, const juce::String& path, int sampleRate, int blockSize,
                                      const std::atomic<bool>* renderingOffline);
VSTHostProcessor* CreateSeededCabinet(const juce::String& name, std::uint64_t seed, int sampleRate, int blockSize,
                                      const std::atomic<bool>* renderingOffline);
ConvolutionCreation CreateReverbFromEntry(ModuleAPI* mother, int slot, const juce::String& identifier,
                                          int sampleRate, int blockSize, const std::atomic<bool>* renderingOffline);
VSTHostProcessor* CreateSynthesisedReverb(ModuleAPI* mother, int slot, std::uint64_t word, int sampleRate,
                                          int blockSize, const std::atomic<bool>* renderingOffline);
VSTHostProcessor* CreateSoundstage(ModuleAPI* mother, int slot, CadenzEngine* engine);

// A numbered built-in identifier ("<type>_<value>", digits and "_" only),
// read leniently: no digits read as 0, a missing value as 0.
struct NumberedIdentifier
{
    int type = 0;
    std::uint64_t value = 0;
};
NumberedIdentifier ReadNumberedIdentifier(const juce::String& identifier);
