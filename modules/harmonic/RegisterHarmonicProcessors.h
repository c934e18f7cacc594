#pragma once

// The harmonic family's built-in processors, registered by name.

class BuiltInProcessorRegistry;

// "Grav Tune"; the effect modules "Grav Mods", "Grav Sustainer", "Freeze",
// "Vibrato", "Pitch Shift", "PolyMorph", "Noise", "Harmonic Compressor",
// "Spectrum", "Harmonics" and "Grav EQ". Message thread, at start-up.
void RegisterHarmonicProcessors(BuiltInProcessorRegistry& registry);

// The harmonic instruments: "Grav Amp" and its family, the RAW instruments
// (HarmonicInstruments.cpp). Called by the above.
void RegisterHarmonicInstruments(BuiltInProcessorRegistry& registry);
