#pragma once

// The analogue synthesiser's program record and factory bank: 45 programs
// of 24 parameter values (OSC Mix, OSC Tune, OSC Fine, Glide, Glide Rate,
// Glide Bend, VCF Freq, VCF Reso, VCF Env, VCF LFO, VCF Vel, VCF Att,
// VCF Dec, VCF Sus, VCF Rel, ENV Att, ENV Dec, ENV Sus, ENV Rel, LFO Rate,
// Vibrato, Noise, Octave, Tuning) and a 24-byte name.

#include "modules/dsp/SynthProgramBank.h"

inline constexpr int kJX10Parameters = 24;
inline constexpr int kJX10Programs = 45;

using JX10Program = SynthProgram<kJX10Parameters>;
static_assert(sizeof(JX10Program) == 120);

extern const SynthFactoryProgram<kJX10Parameters> kJX10FactoryPrograms[kJX10Programs];
