// The FM synthesiser's factory bank.
//
// How the values sound on this engine (T the sample period):
//   Attack   time constant e^(8p-8) s of the envelope smoothing (0: instant,
//            0.5: 18 ms, 0.8: 0.2 s)
//   Decay    e^(8p-5) s while held (0.5: 0.37 s, 0.7: 1.8 s); above 0.98
//            the note sustains
//   Release  e^(5p-5) s after the key (0.3: 30 ms, 0.6: 0.14 s)
//   Coarse   floor(40.1 p^2) half-multiples of the carrier: 0.24 puts the
//            modulator on the carrier's frequency (harmonic spectrum), 0.33
//            an octave above (odd harmonics, reed-like)
//   Fine     below 0.5 a slight detune of the modulator (slow beating);
//            above, a fraction that makes the spectrum inharmonic (bells)
//   Mod Init, Mod Sus   modulation index at the key and while held: about
//            69 p^2 / (coarse + fine) radians at octave 0, twice that an
//            octave lower
//   Mod Dec, Mod Rel    time constants e^(7p-6) s and e^(8p-5) s
//   Mod Vel  how much the key velocity scales the modulation index
//   Vibrato  0.2 gives about 6 cents at middle C, more on low notes
//   Octave   0.4 one octave down, 0.5 none, 0.62 one up, 0.76 two up
//   Waveform 0 a soft, nearly sinusoidal carrier; towards 1 brighter and
//            more buzzing (and a little quieter)
//   Mod Thru the modulator heard directly, a sine at its own frequency
//   LFO Rate 25 p^2 Hz
// FineTune is 0.5 (no detune) in every program.

#include "modules/dsp/DX10.h"

const SynthFactoryProgram<DX10::kParameters> kDX10FactoryPrograms[DX10::kPrograms] = {
    // Att, Dec, Rel, Coarse, Fine, ModInit, ModDec, ModSus,
    //     ModRel, ModVel, Vibrato, Octave, FineTune, Waveform, ModThru, LFO
    { "E.Piano Pad",
      { 0.0f, 0.7f, 0.4f, 0.23f, 0.184f, 0.27f, 0.474f, 0.224f,
        0.8f, 0.974f, 0.25f, 0.5f, 0.5f, 0.428f, 0.836f, 0.5f } },
    { "Bright E.Piano",
      { 0.0f, 0.65f, 0.441f, 0.842f, 0.329f, 0.23f, 0.8f, 0.05f,
        0.8f, 0.9f, 0.0f, 0.5f, 0.5f, 0.447f, 0.0f, 0.414f } },
    { "Jazz E.Piano",
      { 0.0f, 0.5f, 0.1f, 0.671f, 0.0f, 0.441f, 0.336f, 0.243f,
        0.8f, 0.5f, 0.0f, 0.5f, 0.5f, 0.178f, 0.0f, 0.5f } },
    { "Soft Chimes",
      { 0.4f, 0.6f, 0.65f, 0.76f, 0.0f, 0.39f, 0.25f, 0.16f,
        0.9f, 0.5f, 0.362f, 0.5f, 0.5f, 0.401f, 0.296f, 0.493f } },
    { "Chiff Organ",
      { 0.6f, 0.99f, 0.4f, 0.32f, 0.283f, 0.57f, 0.3f, 0.05f,
        0.24f, 0.5f, 0.138f, 0.5f, 0.5f, 0.283f, 0.822f, 0.5f } },
    { "Tinkle",
      { 0.0f, 0.5f, 0.65f, 0.368f, 0.651f, 0.395f, 0.55f, 0.257f,
        0.9f, 0.5f, 0.3f, 0.8f, 0.5f, 0.0f, 0.414f, 0.5f } },
    { "Space Pad",
      { 0.0f, 0.7f, 0.52f, 0.23f, 0.197f, 0.52f, 0.72f, 0.28f,
        0.73f, 0.5f, 0.25f, 0.5f, 0.5f, 0.336f, 0.428f, 0.5f } },
    { "Harp",
      { 0.0f, 0.5f, 0.7f, 0.16f, 0.0f, 0.158f, 0.349f, 0.0f,
        0.28f, 0.9f, 0.0f, 0.618f, 0.5f, 0.401f, 0.0f, 0.5f } },
    { "FM Guitar",
      { 0.0f, 0.5f, 0.1f, 0.39f, 0.0f, 0.49f, 0.25f, 0.25f,
        0.8f, 0.5f, 0.0f, 0.5f, 0.5f, 0.263f, 0.145f, 0.5f } },
    { "FM Trumpet",
      { 0.0f, 0.99f, 0.1f, 0.23f, 0.0f, 0.0f, 0.2f, 0.45f,
        0.8f, 0.0f, 0.112f, 0.6f, 0.5f, 0.711f, 0.0f, 0.401f } },
    { "Horn",
      { 0.28f, 0.99f, 0.28f, 0.23f, 0.0f, 0.18f, 0.4f, 0.3f,
        0.8f, 0.5f, 0.0f, 0.4f, 0.5f, 0.217f, 0.48f, 0.5f } },
    { "Reed 1",
      { 0.22f, 0.99f, 0.25f, 0.17f, 0.0f, 0.24f, 0.31f, 0.257f,
        0.9f, 0.757f, 0.0f, 0.5f, 0.5f, 0.697f, 0.803f, 0.5f } },
    { "Reed 2",
      { 0.22f, 0.99f, 0.25f, 0.45f, 0.07f, 0.24f, 0.31f, 0.36f,
        0.9f, 0.5f, 0.211f, 0.5f, 0.5f, 0.184f, 0.0f, 0.414f } },
    { "Violin",
      { 0.697f, 0.99f, 0.421f, 0.23f, 0.138f, 0.75f, 0.39f, 0.513f,
        0.8f, 0.316f, 0.467f, 0.678f, 0.5f, 0.743f, 0.757f, 0.487f } },
    { "Chunky Bass",
      { 0.0f, 0.4f, 0.0f, 0.28f, 0.125f, 0.474f, 0.25f, 0.1f,
        0.5f, 0.5f, 0.0f, 0.4f, 0.5f, 0.579f, 0.592f, 0.5f } },
    { "E.Bass",
      { 0.23f, 0.5f, 0.1f, 0.395f, 0.0f, 0.388f, 0.092f, 0.25f,
        0.15f, 0.5f, 0.2f, 0.2f, 0.5f, 0.178f, 0.822f, 0.5f } },
    { "Thick Bass",
      { 0.0f, 0.6f, 0.4f, 0.17f, 0.145f, 0.29f, 0.35f, 0.1f,
        0.9f, 0.5f, 0.0f, 0.4f, 0.5f, 0.441f, 0.309f, 0.5f } },
    { "Sine Bass",
      { 0.0f, 0.6f, 0.49f, 0.17f, 0.151f, 0.099f, 0.4f, 0.0f,
        0.9f, 0.5f, 0.0f, 0.4f, 0.5f, 0.118f, 0.013f, 0.5f } },
    { "Upright Bass 1",
      { 0.3f, 0.5f, 0.4f, 0.28f, 0.0f, 0.18f, 0.54f, 0.0f,
        0.7f, 0.5f, 0.0f, 0.4f, 0.5f, 0.296f, 0.033f, 0.5f } },
    { "Upright Bass 2",
      { 0.3f, 0.5f, 0.4f, 0.36f, 0.0f, 0.461f, 0.07f, 0.07f,
        0.7f, 0.5f, 0.0f, 0.4f, 0.5f, 0.546f, 0.467f, 0.5f } },
    { "Harmonics",
      { 0.0f, 0.5f, 0.5f, 0.28f, 0.0f, 0.33f, 0.2f, 0.0f,
        0.7f, 0.5f, 0.0f, 0.5f, 0.5f, 0.151f, 0.079f, 0.5f } },
    { "Scratch",
      { 0.0f, 0.5f, 0.0f, 0.0f, 0.24f, 0.58f, 0.63f, 0.0f,
        0.0f, 0.5f, 0.0f, 0.6f, 0.5f, 0.816f, 0.243f, 0.5f } },
};
