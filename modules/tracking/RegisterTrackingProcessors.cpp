/*
 * Fills the registry with the five tracking processors, each under its class's kName. Each name is
 * paired with a lambda that builds that processor from the ModuleAPI pointer and integer it
 * receives and returns it as a VSTHostProcessor.
 */
#include "modules/tracking/RegisterTrackingProcessors.h"

#include "modules/host/BuiltInProcessorFactory.h"
#include "modules/tracking/BassTrackerModule.h"
#include "modules/tracking/LiveTracksModule.h"
#include "modules/tracking/Tonewire2Module.h"
#include "modules/tracking/Tonewire3Module.h"
#include "modules/tracking/ViolinTrackerModule.h"

void RegisterTrackingProcessors(BuiltInProcessorRegistry& registry)
{
    // Each factory allocates a fresh processor with new on every call, and the integer becomes its
    // id.
    registry.Register(Tonewire2Processor::kName,
                      [](ModuleAPI* m, int s) -> VSTHostProcessor* { return new Tonewire2Processor(m, s); });
    registry.Register(Tonewire3Processor::kName,
                      [](ModuleAPI* m, int s) -> VSTHostProcessor* { return new Tonewire3Processor(m, s); });
    registry.Register(Lowwire2Processor::kName,
                      [](ModuleAPI* m, int s) -> VSTHostProcessor* { return new Lowwire2Processor(m, s); });
    registry.Register(Bowwire1Processor::kName,
                      [](ModuleAPI* m, int s) -> VSTHostProcessor* { return new Bowwire1Processor(m, s); });
    registry.Register(LiveTracksProcessor::kName,
                      [](ModuleAPI* m, int s) -> VSTHostProcessor* { return new LiveTracksProcessor(m, s); });
}
