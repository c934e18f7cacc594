#include "modules/dsp/RegisterDspProcessors.h"

#include "modules/dsp/DX10Synth.h"
#include "modules/dsp/EPianoSynth.h"
#include "modules/dsp/JX10Synth.h"
#include "modules/dsp/PianoSynth.h"
#include "modules/host/BuiltInProcessorFactory.h"

void RegisterDspProcessors(BuiltInProcessorRegistry& registry)
{
    registry.Register("mda Piano", [](ModuleAPI*, int) -> VSTHostProcessor* { return new PianoSynth(); });
    registry.Register("MDA Piano", [](ModuleAPI*, int) -> VSTHostProcessor* { return new PianoSynth(); });
    registry.Register("mda ePiano", [](ModuleAPI*, int) -> VSTHostProcessor* { return new EPianoSynth(); });
    registry.Register("MDA E-Piano", [](ModuleAPI*, int) -> VSTHostProcessor* { return new EPianoSynth(); });
    registry.Register("mda JX10", [](ModuleAPI*, int) -> VSTHostProcessor* { return new JX10Synth(); });
    registry.Register("JX10 AM Synth", [](ModuleAPI*, int) -> VSTHostProcessor* { return new JX10Synth(); });
    registry.Register("mda DX10", [](ModuleAPI*, int) -> VSTHostProcessor* { return new DX10Synth(); });
    registry.Register("DX10 FM Synth", [](ModuleAPI*, int) -> VSTHostProcessor* { return new DX10Synth(); });
}
