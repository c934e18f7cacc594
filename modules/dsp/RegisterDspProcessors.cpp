#include "modules/dsp/RegisterDspProcessors.h"

#include "modules/dsp/DX10Synth.h"
#include "modules/host/BuiltInProcessorFactory.h"

void RegisterDspProcessors(BuiltInProcessorRegistry& registry)
{
    registry.Register("mda DX10", [](ModuleAPI*, int) -> VSTHostProcessor* { return new DX10Synth(); });
    registry.Register("DX10 FM Synth", [](ModuleAPI*, int) -> VSTHostProcessor* { return new DX10Synth(); });
}
