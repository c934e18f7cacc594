#include "modules/dsp/RegisterDspProcessors.h"

#include "modules/dsp/DirectEffect.h"
#include "modules/dsp/DudarErarModule.h"
#include "modules/dsp/DynamicsEffects.h"
#include "modules/dsp/GravExpressor.h"
#include "modules/dsp/LimiterModule.h"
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
    registry.Register("Grav Expressor",
                      [](ModuleAPI* m, int s) -> VSTHostProcessor* { return new GravExpressorProcessor(m, s); });
}
