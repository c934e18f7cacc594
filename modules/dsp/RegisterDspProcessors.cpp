#include "modules/dsp/RegisterDspProcessors.h"

#include "modules/dsp/DX10Synth.h"
#include "modules/dsp/DirectEffect.h"
#include "modules/dsp/DudarErarModule.h"
#include "modules/dsp/DynamicsEffects.h"
#include "modules/dsp/EPianoSynth.h"
#include "modules/dsp/JX10Synth.h"
#include "modules/dsp/LimiterModule.h"
#include "modules/dsp/PianoSynth.h"
#include "modules/dsp/TransientHarmonicEffect.h"
#include "modules/host/BuiltInProcessorFactory.h"

void RegisterDspProcessors(BuiltInProcessorRegistry& registry)
{
    registry.Register("Transient", [](ModuleAPI* m, int s) -> VSTHostProcessor* {
        return new TransientHarmonicEffect(m, s);
    });
    registry.Register("Limiter", [](ModuleAPI* m, int s) -> VSTHostProcessor* { return new LimiterProcessor(m, s); });
    registry.Register("Microphone", [](ModuleAPI*, int) -> VSTHostProcessor* { return new DirectEffect(); });
    registry.Register("DudarErar", [](ModuleAPI* m, int s) -> VSTHostProcessor* {
        return new DudarErarProcessor(m, s);
    });
    registry.Register("Compressor", [](ModuleAPI*, int) -> VSTHostProcessor* { return new CompressorEffect(); });
    registry.Register(LimiterEffect::kCatalogueName,
                      [](ModuleAPI*, int) -> VSTHostProcessor* { return new LimiterEffect(); });
    registry.Register("mda Piano", [](ModuleAPI*, int) -> VSTHostProcessor* { return new PianoSynth(); });
    registry.Register("MDA Piano", [](ModuleAPI*, int) -> VSTHostProcessor* { return new PianoSynth(); });
    registry.Register("mda ePiano", [](ModuleAPI*, int) -> VSTHostProcessor* { return new EPianoSynth(); });
    registry.Register("MDA E-Piano", [](ModuleAPI*, int) -> VSTHostProcessor* { return new EPianoSynth(); });
    registry.Register("mda JX10", [](ModuleAPI*, int) -> VSTHostProcessor* { return new JX10Synth(); });
    registry.Register("JX10 AM Synth", [](ModuleAPI*, int) -> VSTHostProcessor* { return new JX10Synth(); });
    registry.Register("mda DX10", [](ModuleAPI*, int) -> VSTHostProcessor* { return new DX10Synth(); });
    registry.Register("DX10 FM Synth", [](ModuleAPI*, int) -> VSTHostProcessor* { return new DX10Synth(); });
}
