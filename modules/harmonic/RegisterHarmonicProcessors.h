#pragma once

// The harmonic family's built-in processors, registered by name.

class BuiltInProcessorRegistry;

// "Grav Tune". Message thread, at start-up.
void RegisterHarmonicProcessors(BuiltInProcessorRegistry& registry);

// The RAW instruments (HarmonicInstruments.cpp). Called by the above.
void RegisterHarmonicInstruments(BuiltInProcessorRegistry& registry);
