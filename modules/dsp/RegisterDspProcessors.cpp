/*
 * Registers each built-in synthesiser and effect with the registry under a catalogue name, paired
 * with a factory that returns a new processor. Several kinds are registered under two names with
 * identical factories, so either name creates the same kind. Factories for processors bound to the
 * host pass on the ModuleAPI and slot, while the others ignore both. The two piano synthesisers
 * also pass their Describe function with the factory.
 */
#include "modules/dsp/RegisterDspProcessors.h"

#include "modules/dsp/DX10Synth.h"
#include "modules/dsp/DirectEffect.h"
#include "modules/dsp/DudarErarModule.h"
#include "modules/dsp/DynamicsEffects.h"
#include "modules/dsp/EPianoSynth.h"
#include "modules/dsp/GravExpressor.h"
#include "modules/dsp/JX10Synth.h"
#include "modules/dsp/LimiterModule.h"
#include "modules/dsp/PianoSynth.h"
#include "modules/dsp/SynthFilterModule.h"
#include "modules/dsp/TransientHarmonicEffect.h"
#include "modules/dsp/UnisonModule.h"
#include "modules/host/BuiltInProcessorFactory.h"
#include "modules/host/ModuleHostProcessor.h"

#include <memory>

namespace
{
// A host of one lane module under the one name that is both its name and its
// display name.
template <typename Module>
class LaneModuleHost : public ModuleHostProcessor
{
public:
    // The module is created in the body, after the base is built, because it takes the base's host
    // API.
    LaneModuleHost(ModuleAPI* mother, const juce::String& name, int id) : ModuleHostProcessor(mother, name, id)
    {
        SetModule(std::make_unique<Module>(&GetHostAPI()));
    }
};
} // namespace

void RegisterDspProcessors(BuiltInProcessorRegistry& registry)
{
    registry.Register("Transient", [](ModuleAPI* m, int s) -> VSTHostProcessor* {
        return new TransientHarmonicEffect(m, s);
    });
    registry.Register("Limiter", [](ModuleAPI* m, int s) -> VSTHostProcessor* { return new LimiterProcessor(m, s); });
    // These effects ignore the host and slot arguments and are built with no arguments.
    registry.Register("Microphone", [](ModuleAPI*, int) -> VSTHostProcessor* { return new DirectEffect(); });
    registry.Register("DudarErar", [](ModuleAPI* m, int s) -> VSTHostProcessor* {
        return new DudarErarProcessor(m, s);
    });
    registry.Register("Compressor", [](ModuleAPI*, int) -> VSTHostProcessor* { return new CompressorEffect(); });
    // This limiter's name comes from its class constant. The "Limiter" entry above builds a
    // different, host-bound processor.
    registry.Register(LimiterEffect::kCatalogueName,
                      [](ModuleAPI*, int) -> VSTHostProcessor* { return new LimiterEffect(); });
    // Each pair of names here builds the same class. Both names pass the same Describe function,
    // so either one is described alike.
    registry.Register("mda Piano", [](ModuleAPI*, int) -> VSTHostProcessor* { return new PianoSynth(); },
                      &PianoSynth::Describe);
    registry.Register("MDA Piano", [](ModuleAPI*, int) -> VSTHostProcessor* { return new PianoSynth(); },
                      &PianoSynth::Describe);
    registry.Register("mda ePiano", [](ModuleAPI*, int) -> VSTHostProcessor* { return new EPianoSynth(); },
                      &EPianoSynth::Describe);
    registry.Register("MDA E-Piano", [](ModuleAPI*, int) -> VSTHostProcessor* { return new EPianoSynth(); },
                      &EPianoSynth::Describe);
    registry.Register("mda JX10", [](ModuleAPI*, int) -> VSTHostProcessor* { return new JX10Synth(); });
    registry.Register("JX10 AM Synth", [](ModuleAPI*, int) -> VSTHostProcessor* { return new JX10Synth(); });
    registry.Register("mda DX10", [](ModuleAPI*, int) -> VSTHostProcessor* { return new DX10Synth(); });
    registry.Register("DX10 FM Synth", [](ModuleAPI*, int) -> VSTHostProcessor* { return new DX10Synth(); });
    // LaneModuleHost uses the name given here as both name and display name, so it is kept equal
    // to the registered name.
    registry.Register("Poly Filter", [](ModuleAPI* m, int s) -> VSTHostProcessor* {
        return new LaneModuleHost<SynthFilter::SynthFilterModule>(m, "Poly Filter", s);
    });
    registry.Register("Unison", [](ModuleAPI* m, int s) -> VSTHostProcessor* {
        return new LaneModuleHost<Unison::UnisonModule>(m, "Unison", s);
    });
    registry.Register("Grav Expressor",
                      [](ModuleAPI* m, int s) -> VSTHostProcessor* { return new GravExpressorProcessor(m, s); });
}
