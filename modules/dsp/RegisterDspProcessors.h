#pragma once

// The synthesisers' and effects' built-in processors, registered by name.

class BuiltInProcessorRegistry;

// Message thread, at start-up.
void RegisterDspProcessors(BuiltInProcessorRegistry& registry);
