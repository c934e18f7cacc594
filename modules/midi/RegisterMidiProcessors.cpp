#include "modules/midi/RegisterMidiProcessors.h"

#include "modules/host/BuiltInProcessorFactory.h"
#include "modules/midi/MidiLegatoModule.h"
#include "modules/midi/MidiVelocityModule.h"

void RegisterMidiProcessors(BuiltInProcessorRegistry& registry)
{
    registry.Register("Dynamics", [](ModuleAPI* m, int s) -> VSTHostProcessor* { return new MidiVelocityProcessor(m, s); });
    registry.Register("MIDI Legato", [](ModuleAPI* m, int s) -> VSTHostProcessor* { return new MidiLegatoProcessor(m, s); });
}
