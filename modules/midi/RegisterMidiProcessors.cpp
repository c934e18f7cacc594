/*
 * Registers the MIDI family's built-in processor makers by name. It also stores the instrument
 * code in a process-wide atomic, which only the Bassline maker reads, at the moment it builds a
 * processor. The first four makers pass on the host API and slot id they are given, and the last
 * four ignore both.
 */
#include "modules/midi/RegisterMidiProcessors.h"

#include "modules/host/BuiltInProcessorFactory.h"
#include "modules/host/ScriptedEffect.h"
#include "modules/midi/ArpeggiatorProcessor.h"
#include "modules/midi/BasslineMidiProcessor.h"
#include "modules/midi/ChordWheelProcessor.h"
#include "modules/midi/MidiLegatoModule.h"
#include "modules/midi/MidiVelocityModule.h"
#include "modules/midi/PolyTuneProcessor.h"
#include "modules/midi/SustainModule.h"
#include "modules/midi/TransposerModule.h"

#include <atomic>

namespace
{
// The instrument the makers build for: one per process, set at start-up.
std::atomic<int> instrument { ScriptedEffect::kGuitarInstrument };
} // namespace

void RegisterMidiProcessors(BuiltInProcessorRegistry& registry, int instrumentCode)
{
    // Stored before any maker is registered, so every Bassline built later reads this code and not
    // the guitar default.
    instrument.store(instrumentCode);
    using P = VSTHostProcessor*;
    registry.Register("Dynamics", [](ModuleAPI* m, int s) -> P { return new MidiVelocityProcessor(m, s); });
    registry.Register("MIDI Legato", [](ModuleAPI* m, int s) -> P { return new MidiLegatoProcessor(m, s); });
    registry.Register("Sustain", [](ModuleAPI* m, int s) -> P { return new SustainProcessor(m, s); });
    registry.Register("Transposer", [](ModuleAPI* m, int s) -> P { return new TransposerProcessor(m, s); });
    // The code is loaded when the maker runs, not when it is registered. A later call to this
    // function therefore changes what new Basslines get.
    registry.Register("Bassline", [](ModuleAPI*, int) -> P { return new BasslineMidiProcessor(instrument.load()); });
    registry.Register("Arpeggiator", [](ModuleAPI*, int) -> P { return new ArpeggiatorProcessor(); });
    registry.Register("Poly Tuner", [](ModuleAPI*, int) -> P { return new PolyTuneProcessor(); });
    registry.Register("Chord Wheel", [](ModuleAPI*, int) -> P { return new ChordWheelProcessor(); });
}
