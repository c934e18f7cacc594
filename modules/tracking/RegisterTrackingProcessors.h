#pragma once

// The tracking family's built-in processors, registered by name.

class BuiltInProcessorRegistry;

// "Tonewire 2" and "Tonewire 3". Message thread, at start-up.
void RegisterTrackingProcessors(BuiltInProcessorRegistry& registry);
