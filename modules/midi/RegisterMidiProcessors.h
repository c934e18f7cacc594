#pragma once

// The MIDI family's built-in processors, registered by name.

class BuiltInProcessorRegistry;

// "Dynamics" and "MIDI Legato". ("MIDI Output" is made by processor
// creation, which gives it the output routing.) Message thread, at start-up.
void RegisterMidiProcessors(BuiltInProcessorRegistry& registry);
