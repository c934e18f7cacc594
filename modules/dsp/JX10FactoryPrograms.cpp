// The analogue synthesiser's factory bank.
//
// How the values sound on its engine:
//   OSC Mix      level of the second oscillator (0: one sawtooth; with
//                Vibrato below 0.5 the pair makes a pulse wave)
//   OSC Tune     second oscillator floor(48 p) - 24 semitones away (0.26 an
//                octave down, 0.5 unison, 0.76 an octave up)
//   OSC Fine     its detune: (15.876 p - 7.938)^3 tenths of a cent (0.72
//                about 4 cents, 0.82 about 13)
//   Glide        play mode floor(7.9 p): below 0.26 polyphonic, 0.26 and
//                0.38 polyphonic legato and glide, 0.51 mono, 0.76 mono
//                legato, 0.89 mono glide
//   Glide Rate   time constant e^(7p - 6) s; Glide Bend a start offset of
//                (6.604 p - 3.302)^3 semitones
//   VCF Freq     cutoff e^(8p - 1.5) / pi times the note's frequency (0.33
//                puts it on the fundamental); VCF Reso its resonance
//   VCF Env      envelope depth 12 p - 6 (0.5 none); VCF LFO, VCF Vel depth
//                of the LFO and of the key velocity
//   VCF and ENV Att, Dec, Rel   time constants e^(7.5p - 5.5) s (0: 4 ms,
//                0.3: 40 ms, 0.5: 0.17 s, 0.7: 0.7 s); Sus the held level
//   LFO Rate     e^(7p - 4) Hz (0.5: 0.6 Hz, 0.81: 5.3 Hz)
//   Vibrato      from 0.5 up vibrato depth; below 0.5 pulse-width modulation
//   Noise        noise level; Octave floor(4.9 p) - 2 octaves (0.3 one
//                down, 0.5 none, 0.7 one up, 0.9 two up)
// Tuning is 0.5 (no detune) in every program.

#include "modules/dsp/JX10Programs.h"

const SynthFactoryProgram<kJX10Parameters> kJX10FactoryPrograms[kJX10Programs] = {
    // Mix, Tune, Fine, Glide, GRate, GBend, VFreq, VReso, VEnv, VLFO, VVel, VAtt, VDec, VSus, VRel,
    // EAtt, EDec, ESus, ERel, LRate, Vib, Noise, Oct, Tuning
    { "Solid Backing", { 1.0f, 0.26f, 0.14f, 0.0f, 0.35f, 0.5f, 0.3f, 0.25f, 0.7f, 0.0f, 0.63f, 0.0f, 0.35f, 0.0f, 0.25f,
                         0.0f, 0.5f, 1.0f, 0.3f, 0.81f, 0.5f, 0.5f, 0.5f, 0.5f } },
    { "Velocity Backing", { 0.6f, 0.5f, 0.72f, 0.0f, 0.3f, 0.5f, 0.42f, 0.2f, 0.62f, 0.0f, 0.9f, 0.0f, 0.45f, 0.3f, 0.35f,
                            0.05f, 0.5f, 0.8f, 0.35f, 0.6f, 0.52f, 0.0f, 0.5f, 0.5f } },
    { "Rubber Backing", { 0.3f, 0.76f, 0.5f, 0.0f, 0.3f, 0.5f, 0.32f, 0.62f, 0.78f, 0.0f, 0.6f, 0.0f, 0.38f, 0.05f, 0.3f,
                          0.0f, 0.55f, 0.35f, 0.3f, 0.4f, 0.5f, 0.0f, 0.5f, 0.5f } },
    { "Echo Pad", { 0.85f, 0.5f, 0.75f, 0.0f, 0.35f, 0.5f, 0.44f, 0.45f, 0.6f, 0.2f, 0.4f, 0.55f, 0.7f, 0.6f, 0.7f,
                    0.45f, 0.7f, 0.85f, 0.72f, 0.45f, 0.55f, 0.08f, 0.5f, 0.5f } },
    { "Space Chimes", { 0.7f, 0.65f, 0.5f, 0.0f, 0.3f, 0.5f, 0.5f, 0.75f, 0.62f, 0.1f, 0.7f, 0.0f, 0.6f, 0.1f, 0.6f,
                        0.0f, 0.62f, 0.0f, 0.62f, 0.7f, 0.55f, 0.0f, 0.72f, 0.5f } },
    { "808 State Lead", { 1.0f, 0.5f, 0.5f, 0.78f, 0.3f, 0.5f, 0.58f, 0.55f, 0.66f, 0.1f, 0.5f, 0.0f, 0.35f, 0.3f, 0.3f,
                          0.02f, 0.5f, 0.9f, 0.2f, 0.78f, 0.38f, 0.0f, 0.5f, 0.5f } },
    { "Mono Glide", { 0.0f, 0.25f, 0.5f, 1.0f, 0.46f, 0.5f, 0.51f, 0.0f, 0.5f, 0.0f, 0.0f, 0.0f, 0.3f, 0.0f, 0.25f,
                      0.37f, 0.5f, 1.0f, 0.38f, 0.81f, 0.62f, 0.0f, 0.5f, 0.5f } },
    { "Hard Lead", { 0.7f, 0.76f, 0.55f, 0.58f, 0.25f, 0.62f, 0.62f, 0.45f, 0.65f, 0.0f, 0.55f, 0.0f, 0.4f, 0.55f, 0.3f,
                     0.0f, 0.5f, 1.0f, 0.2f, 0.82f, 0.62f, 0.05f, 0.5f, 0.5f } },
    { "Bubble", { 0.0f, 0.5f, 0.5f, 0.0f, 0.3f, 0.5f, 0.3f, 0.8f, 0.82f, 0.35f, 0.5f, 0.0f, 0.25f, 0.0f, 0.2f,
                  0.0f, 0.38f, 0.2f, 0.2f, 0.72f, 0.5f, 0.0f, 0.7f, 0.5f } },
    { "Monosynth", { 0.55f, 0.26f, 0.5f, 0.6f, 0.3f, 0.5f, 0.4f, 0.4f, 0.72f, 0.0f, 0.5f, 0.05f, 0.45f, 0.3f, 0.3f,
                     0.02f, 0.5f, 0.85f, 0.25f, 0.6f, 0.5f, 0.0f, 0.5f, 0.5f } },
    { "Moogcury Lite", { 0.8f, 0.5f, 0.62f, 0.82f, 0.4f, 0.5f, 0.46f, 0.3f, 0.68f, 0.0f, 0.6f, 0.0f, 0.5f, 0.4f, 0.3f,
                         0.02f, 0.5f, 0.9f, 0.3f, 0.78f, 0.6f, 0.0f, 0.3f, 0.5f } },
    { "Gangsta Whine", { 0.0f, 0.5f, 0.5f, 0.92f, 0.5f, 0.3f, 0.45f, 0.75f, 0.55f, 0.0f, 0.0f, 0.0f, 0.5f, 1.0f, 0.3f,
                         0.1f, 0.5f, 1.0f, 0.3f, 0.8f, 0.66f, 0.0f, 0.9f, 0.5f } },
    { "Higher Synth", { 0.5f, 0.76f, 0.58f, 0.0f, 0.3f, 0.5f, 0.55f, 0.35f, 0.65f, 0.1f, 0.7f, 0.0f, 0.35f, 0.2f, 0.25f,
                        0.0f, 0.45f, 0.6f, 0.3f, 0.5f, 0.56f, 0.1f, 0.9f, 0.5f } },
    { "303 Saw Bass", { 0.0f, 0.51f, 0.5f, 0.83f, 0.49f, 0.5f, 0.55f, 0.75f, 0.69f, 0.35f, 0.5f, 0.0f, 0.56f, 0.0f, 0.56f,
                        0.0f, 0.8f, 1.0f, 0.24f, 0.26f, 0.49f, 0.0f, 0.07f, 0.5f } },
    { "303 Square Bass", { 1.0f, 0.5f, 0.5f, 0.85f, 0.45f, 0.5f, 0.5f, 0.78f, 0.72f, 0.0f, 0.55f, 0.0f, 0.55f, 0.0f, 0.5f,
                           0.0f, 0.8f, 1.0f, 0.22f, 0.3f, 0.45f, 0.0f, 0.3f, 0.5f } },
    { "Analog Bass", { 0.9f, 0.26f, 0.55f, 0.55f, 0.2f, 0.5f, 0.35f, 0.35f, 0.7f, 0.0f, 0.5f, 0.0f, 0.5f, 0.15f, 0.3f,
                       0.0f, 0.6f, 0.8f, 0.25f, 0.6f, 0.5f, 0.0f, 0.3f, 0.5f } },
    { "Analog Bass 2", { 0.6f, 0.5f, 0.6f, 0.55f, 0.2f, 0.58f, 0.28f, 0.5f, 0.8f, 0.0f, 0.65f, 0.0f, 0.35f, 0.0f, 0.25f,
                         0.0f, 0.55f, 0.5f, 0.22f, 0.6f, 0.5f, 0.0f, 0.3f, 0.5f } },
    { "Low Pulses", { 1.0f, 0.5f, 0.5f, 0.0f, 0.3f, 0.5f, 0.5f, 0.2f, 0.58f, 0.0f, 0.4f, 0.0f, 0.5f, 0.5f, 0.3f,
                      0.0f, 0.5f, 0.9f, 0.3f, 0.55f, 0.2f, 0.0f, 0.3f, 0.5f } },
    { "Sine Infra-Bass", { 0.0f, 0.5f, 0.5f, 0.55f, 0.35f, 0.5f, 0.22f, 0.0f, 0.5f, 0.0f, 0.0f, 0.0f, 0.3f, 0.0f, 0.25f,
                           0.05f, 0.55f, 1.0f, 0.3f, 0.8f, 0.5f, 0.0f, 0.1f, 0.5f } },
    { "Wobble Bass", { 0.8f, 0.26f, 0.55f, 0.55f, 0.25f, 0.5f, 0.4f, 0.6f, 0.5f, 0.7f, 0.3f, 0.0f, 0.4f, 1.0f, 0.3f,
                       0.0f, 0.5f, 1.0f, 0.25f, 0.62f, 0.5f, 0.0f, 0.3f, 0.5f } },
    { "Squelch Bass", { 0.3f, 0.5f, 0.5f, 0.85f, 0.3f, 0.5f, 0.3f, 0.82f, 0.85f, 0.0f, 0.7f, 0.0f, 0.42f, 0.0f, 0.3f,
                        0.0f, 0.6f, 0.7f, 0.22f, 0.5f, 0.5f, 0.0f, 0.3f, 0.5f } },
    { "Rubber Bass", { 0.5f, 0.26f, 0.5f, 0.6f, 0.3f, 0.42f, 0.26f, 0.55f, 0.7f, 0.0f, 0.5f, 0.0f, 0.48f, 0.1f, 0.3f,
                       0.0f, 0.6f, 0.6f, 0.25f, 0.5f, 0.5f, 0.0f, 0.3f, 0.5f } },
    { "Soft Pick Bass", { 0.4f, 0.5f, 0.56f, 0.0f, 0.3f, 0.5f, 0.36f, 0.25f, 0.66f, 0.0f, 0.6f, 0.0f, 0.35f, 0.1f, 0.25f,
                          0.0f, 0.62f, 0.0f, 0.3f, 0.5f, 0.5f, 0.12f, 0.3f, 0.5f } },
    { "Fretless Bass", { 0.0f, 0.5f, 0.5f, 0.78f, 0.42f, 0.5f, 0.34f, 0.3f, 0.6f, 0.0f, 0.6f, 0.15f, 0.5f, 0.3f, 0.3f,
                         0.08f, 0.75f, 0.4f, 0.3f, 0.75f, 0.6f, 0.0f, 0.3f, 0.5f } },
    { "Whistler", { 0.0f, 0.5f, 0.5f, 0.3f, 0.4f, 0.5f, 0.33f, 0.9f, 0.5f, 0.0f, 0.0f, 0.0f, 0.5f, 1.0f, 0.3f,
                    0.35f, 0.5f, 0.9f, 0.4f, 0.8f, 0.68f, 0.25f, 0.9f, 0.5f } },
    { "Very Soft Pad", { 0.7f, 0.5f, 0.7f, 0.0f, 0.3f, 0.5f, 0.38f, 0.1f, 0.56f, 0.1f, 0.2f, 0.6f, 0.7f, 0.8f, 0.6f,
                         0.62f, 0.7f, 0.9f, 0.66f, 0.4f, 0.55f, 0.05f, 0.5f, 0.5f } },
    { "Synth Strings", { 0.95f, 0.5f, 0.82f, 0.0f, 0.3f, 0.5f, 0.5f, 0.15f, 0.55f, 0.05f, 0.4f, 0.5f, 0.6f, 0.7f, 0.55f,
                         0.5f, 0.6f, 0.9f, 0.56f, 0.8f, 0.58f, 0.0f, 0.5f, 0.5f } },
    { "Synth Strings 2", { 0.85f, 0.76f, 0.78f, 0.0f, 0.3f, 0.5f, 0.42f, 0.2f, 0.6f, 0.08f, 0.3f, 0.65f, 0.7f, 0.7f, 0.6f,
                           0.6f, 0.7f, 0.95f, 0.6f, 0.76f, 0.6f, 0.0f, 0.3f, 0.5f } },
    { "Leslie Organ", { 0.65f, 0.76f, 0.5f, 0.0f, 0.3f, 0.5f, 0.55f, 0.1f, 0.5f, 0.3f, 0.0f, 0.0f, 0.5f, 1.0f, 0.1f,
                        0.0f, 0.5f, 1.0f, 0.1f, 0.83f, 0.35f, 0.0f, 0.5f, 0.5f } },
    { "Click Organ", { 0.8f, 0.5f, 0.5f, 0.0f, 0.3f, 0.5f, 0.45f, 0.2f, 0.75f, 0.0f, 0.0f, 0.0f, 0.15f, 0.3f, 0.1f,
                       0.0f, 0.5f, 1.0f, 0.08f, 0.7f, 0.42f, 0.0f, 0.5f, 0.5f } },
    { "Hard Organ", { 1.0f, 0.5f, 0.5f, 0.0f, 0.3f, 0.5f, 0.62f, 0.35f, 0.55f, 0.05f, 0.0f, 0.0f, 0.5f, 1.0f, 0.1f,
                      0.0f, 0.5f, 1.0f, 0.05f, 0.78f, 0.45f, 0.0f, 0.5f, 0.5f } },
    { "Bass Clarinet", { 1.0f, 0.5f, 0.5f, 0.0f, 0.3f, 0.5f, 0.4f, 0.1f, 0.56f, 0.0f, 0.5f, 0.3f, 0.5f, 0.8f, 0.3f,
                         0.3f, 0.5f, 0.95f, 0.3f, 0.78f, 0.49f, 0.1f, 0.3f, 0.5f } },
    { "Trumpet", { 0.2f, 0.5f, 0.55f, 0.3f, 0.2f, 0.38f, 0.4f, 0.15f, 0.72f, 0.0f, 0.7f, 0.25f, 0.5f, 0.6f, 0.3f,
                   0.2f, 0.5f, 0.9f, 0.25f, 0.78f, 0.62f, 0.05f, 0.5f, 0.5f } },
    { "Soft Horn", { 0.3f, 0.5f, 0.5f, 0.0f, 0.3f, 0.5f, 0.3f, 0.1f, 0.64f, 0.0f, 0.6f, 0.4f, 0.6f, 0.5f, 0.35f,
                     0.38f, 0.6f, 0.9f, 0.35f, 0.75f, 0.56f, 0.0f, 0.3f, 0.5f } },
    { "Brass Section", { 0.9f, 0.5f, 0.72f, 0.0f, 0.3f, 0.5f, 0.45f, 0.12f, 0.7f, 0.0f, 0.6f, 0.3f, 0.55f, 0.55f, 0.3f,
                         0.22f, 0.55f, 0.9f, 0.3f, 0.75f, 0.58f, 0.0f, 0.5f, 0.5f } },
    { "Synth Brass", { 0.8f, 0.76f, 0.62f, 0.0f, 0.3f, 0.5f, 0.38f, 0.35f, 0.78f, 0.0f, 0.6f, 0.15f, 0.45f, 0.45f, 0.3f,
                       0.1f, 0.55f, 0.85f, 0.3f, 0.7f, 0.52f, 0.0f, 0.3f, 0.5f } },
    { "Power PWM", { 1.0f, 0.5f, 0.5f, 0.0f, 0.3f, 0.5f, 0.55f, 0.3f, 0.62f, 0.0f, 0.4f, 0.0f, 0.5f, 0.6f, 0.3f,
                     0.0f, 0.5f, 1.0f, 0.3f, 0.6f, 0.1f, 0.0f, 0.5f, 0.5f } },
    { "Water Velocity", { 0.4f, 0.76f, 0.5f, 0.0f, 0.3f, 0.5f, 0.35f, 0.7f, 0.7f, 0.25f, 1.0f, 0.1f, 0.5f, 0.4f, 0.5f,
                          0.0f, 0.62f, 0.3f, 0.5f, 0.7f, 0.55f, 0.0f, 0.5f, 0.5f } },
    { "Ghost", { 0.6f, 0.5f, 0.8f, 0.0f, 0.3f, 0.5f, 0.4f, 0.7f, 0.55f, 0.15f, 0.3f, 0.6f, 0.7f, 0.6f, 0.7f,
                 0.65f, 0.7f, 0.9f, 0.72f, 0.62f, 0.7f, 0.45f, 0.7f, 0.5f } },
    { "Soft E.Piano", { 0.25f, 0.76f, 0.5f, 0.0f, 0.3f, 0.5f, 0.3f, 0.2f, 0.66f, 0.0f, 0.7f, 0.0f, 0.45f, 0.15f, 0.4f,
                        0.0f, 0.7f, 0.0f, 0.4f, 0.72f, 0.5f, 0.0f, 0.5f, 0.5f } },
    { "Thumb Piano", { 0.0f, 0.5f, 0.5f, 0.0f, 0.3f, 0.5f, 0.3f, 0.55f, 0.6f, 0.0f, 0.6f, 0.0f, 0.3f, 0.0f, 0.45f,
                       0.0f, 0.5f, 0.0f, 0.5f, 0.5f, 0.5f, 0.0f, 0.7f, 0.5f } },
    { "Steel Drums", { 0.6f, 0.9f, 0.5f, 0.0f, 0.3f, 0.5f, 0.45f, 0.6f, 0.64f, 0.0f, 0.6f, 0.0f, 0.4f, 0.1f, 0.4f,
                       0.0f, 0.55f, 0.0f, 0.45f, 0.5f, 0.5f, 0.0f, 0.7f, 0.5f } },
    { "Helicopter", { 0.0f, 0.25f, 0.5f, 0.0f, 0.35f, 0.5f, 0.08f, 0.36f, 0.69f, 1.0f, 0.5f, 1.0f, 1.0f, 0.0f, 1.0f,
                      0.96f, 0.5f, 1.0f, 0.92f, 0.97f, 0.5f, 1.0f, 0.0f, 0.5f } },
    { "Arctic Wind", { 0.0f, 0.5f, 0.5f, 0.0f, 0.3f, 0.5f, 0.45f, 0.85f, 0.5f, 0.45f, 0.0f, 0.7f, 0.5f, 1.0f, 0.7f,
                       0.8f, 0.5f, 1.0f, 0.8f, 0.3f, 0.5f, 1.0f, 0.9f, 0.5f } },
    { "Squelchy Frog", { 0.5f, 0.4f, 0.5f, 0.92f, 0.55f, 0.3f, 0.32f, 0.82f, 0.88f, 0.3f, 0.6f, 0.0f, 0.35f, 0.0f, 0.3f,
                         0.0f, 0.5f, 0.8f, 0.25f, 0.72f, 0.5f, 0.0f, 0.3f, 0.5f } },
};
