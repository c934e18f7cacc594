#pragma once

// The MIDI family's built-in processors, registered by name.

class BuiltInProcessorRegistry;

// "Dynamics", "MIDI Legato", "Sustain", "Transposer", "Bassline",
// "Arpeggiator", "Poly Tuner" and "Chord Wheel". ("MIDI Output" is made by
// processor creation, which gives it the output routing.) `instrumentCode`
// is the application's instrument (10 guitar, 20 bass, 30 violin), fixed
// for the process: the Bassline takes its lowest note from it. Message
// thread, at start-up.
void RegisterMidiProcessors(BuiltInProcessorRegistry& registry, int instrumentCode);
