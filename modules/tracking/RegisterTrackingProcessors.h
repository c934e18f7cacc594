#pragma once

// The tracking family's built-in processors, registered by name.

class BuiltInProcessorRegistry;

// "Tonewire 2", "Tonewire 3", "Lowwire 2", "Bowwire" and "LiveTrack".
// Message thread, at start-up.
void RegisterTrackingProcessors(BuiltInProcessorRegistry& registry);
