/*
 * Registers the harmonic family's built-in processors by name: first the instruments through
 * RegisterHarmonicInstruments, then Grav Tune and the effects. Each lambda takes the host API and
 * an id and returns a new processor on every call. Most wrap one module in HarmonicHost, while
 * Spectrum and Grav EQ use processor classes of their own.
 */
#include "modules/harmonic/RegisterHarmonicProcessors.h"

#include "modules/harmonic/GravEQModule.h"
#include "modules/harmonic/GravMods.h"
#include "modules/harmonic/HarmonicAutoTune.h"
#include "modules/harmonic/HarmonicCompressor.h"
#include "modules/harmonic/HarmonicFreeze.h"
#include "modules/harmonic/HarmonicHarmonicsModule.h"
#include "modules/harmonic/HarmonicMorph.h"
#include "modules/harmonic/HarmonicNoise.h"
#include "modules/harmonic/HarmonicPitchShift.h"
#include "modules/harmonic/HarmonicSustainer.h"
#include "modules/harmonic/HarmonicVibrato.h"
#include "modules/harmonic/SpectrumModule.h"
#include "modules/host/BuiltInProcessorFactory.h"
#include "modules/host/ModuleHostProcessor.h"

#include <memory>

namespace
{
// A generic host of one harmonic module, with the table's two names.
template <typename Module>
class HarmonicHost : public ModuleHostProcessor
{
public:
    HarmonicHost(ModuleAPI* mother, const juce::String& name, const juce::String& displayName, int id)
        : ModuleHostProcessor(mother, name, displayName, id)
    {
        // The base is constructed first, so GetHostAPI is available here; the module gets that
        // API's address and is passed to SetModule as a unique_ptr.
        SetModule(std::make_unique<Module>(&GetHostAPI()));
    }
};
} // namespace

void RegisterHarmonicProcessors(BuiltInProcessorRegistry& registry)
{
    RegisterHarmonicInstruments(registry);
    registry.Register("Grav Tune", [](ModuleAPI* m, int s) -> VSTHostProcessor* {
        // The first string is the registry key and also the processor's name, the second its
        // display name; for Grav Tune they match.
        return new HarmonicHost<HarmonicAutoTune>(m, "Grav Tune", "Grav Tune", s);
    });

    // The harmonic effect modules.
    registry.Register("Grav Mods", [](ModuleAPI* m, int s) -> VSTHostProcessor* {
        return new HarmonicHost<GravMods>(m, "Grav Mods", "Grav Mods", s);
    });
    registry.Register("Grav Sustainer", [](ModuleAPI* m, int s) -> VSTHostProcessor* {
        // Here the two names differ: the key is Grav Sustainer, the display name Harmonic
        // Sustainer.
        return new HarmonicHost<HarmonicSustainer>(m, "Grav Sustainer", "Harmonic Sustainer", s);
    });
    registry.Register("Freeze", [](ModuleAPI* m, int s) -> VSTHostProcessor* {
        return new HarmonicHost<HarmonicFreeze>(m, "Freeze", "Harmonic Freeze", s);
    });
    registry.Register("Vibrato", [](ModuleAPI* m, int s) -> VSTHostProcessor* {
        return new HarmonicHost<HarmonicVibrato>(m, "Vibrato", "Harmonic Vibrato", s);
    });
    registry.Register("Pitch Shift", [](ModuleAPI* m, int s) -> VSTHostProcessor* {
        return new HarmonicHost<HarmonicPitchShift>(m, "Pitch Shift", "Harmonic Pitch Shift", s);
    });
    registry.Register("PolyMorph", [](ModuleAPI* m, int s) -> VSTHostProcessor* {
        return new HarmonicHost<HarmonicMorph>(m, "PolyMorph", "Harmonic Morph", s);
    });
    registry.Register("Noise", [](ModuleAPI* m, int s) -> VSTHostProcessor* {
        return new HarmonicHost<HarmonicNoise>(m, "Noise", "Harmonic Noise", s);
    });
    registry.Register("Harmonic Compressor", [](ModuleAPI* m, int s) -> VSTHostProcessor* {
        return new HarmonicHost<HarmonicCompressor>(m, "Harmonic Compressor", "Harmonic Compressor", s);
    });
    // Spectrum is built directly from the host API and id, without the HarmonicHost wrapper; so is
    // Grav EQ below.
    registry.Register("Spectrum", [](ModuleAPI* m, int s) -> VSTHostProcessor* { return new SpectrumProcessor(m, s); });
    registry.Register("Harmonics", [](ModuleAPI* m, int s) -> VSTHostProcessor* {
        return new HarmonicHost<HarmonicHarmonicsModule>(m, "Harmonics", "Harmonics", s);
    });
    registry.Register("Grav EQ", [](ModuleAPI* m, int s) -> VSTHostProcessor* { return new GravEQProcessor(m, s); });
}
