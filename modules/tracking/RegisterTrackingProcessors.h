#pragma once

// The tracking family's built-in processors, registered by name.

class BuiltInProcessorRegistry;

// "Tonewire 2", "Tonewire 3" and "Lowwire 2". Message thread, at start-up.
void RegisterTrackingProcessors(BuiltInProcessorRegistry& registry);
