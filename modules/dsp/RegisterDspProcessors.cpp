#include "modules/dsp/RegisterDspProcessors.h"

#include "modules/host/BuiltInProcessorFactory.h"

void RegisterDspProcessors(BuiltInProcessorRegistry& registry)
{
    (void)registry;
}
