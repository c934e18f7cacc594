#pragma once

// The two-operator FM voice engine of the FM synthesiser: eight voices, each
// a sine modulator (a two-term recursion) whose output, scaled by its own
// envelope, bends the phase of a carrier that a polynomial shapes into the
// waveform; one shared LFO for vibrato; a bank of 22 programs of 16
// parameters. Each block takes the block's MIDI first (every message acts at
// the block's start) and then renders one mono signal into both channels.
//
// Threads: Process runs on the audio thread; SetSampleRate on the
// preparation thread while no block runs. The program and parameter
// operations run on any other thread: they only write the bank, and the
// engine takes the changes at the start of its next block (see
// SynthProgramBank.h), so the coefficients the voices use are written only
// by the thread that renders.

#include "modules/dsp/SynthProgramBank.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>
#include <vector>

using DX10Program = SynthProgram<16>;
static_assert(sizeof(DX10Program) == 88);

class DX10
{
public:
    static constexpr int kPrograms = 22;
    static constexpr int kParameters = 16;
    static constexpr int kVoices = 8;
    // A voice's note while the sustain pedal holds it after its key was released.
    static constexpr int kPedalHeld = 128;
    using Bank = SynthProgramBank<kParameters, kPrograms>;

    // Coefficients derived from the current program and the sample rate.
    struct Coefficients
    {
        float tune = 0.0f;            // carrier increment of note 0, per sample
        float coarseRatio = 0.0f;
        float fineRatio = 0.0f;
        float ratio = 0.0f;           // modulator increment per carrier increment
        float attack = 0.0f;          // carrier envelope smoothing rate
        float decay = 0.0f;           // carrier envelope multiplier while held
        float release = 0.0f;         // carrier envelope multiplier after release
        float modDepth = 0.0f;
        float modSustain = 0.0f;
        float modDecay = 0.0f;
        float modRelease = 0.0f;
        float velocitySensitivity = 0.0f;
        float vibratoDepth = 0.0f;
        float richness = 0.0f;        // waveform shaping
        float modMix = 0.0f;          // direct modulator level ("Mod Thru")
        float lfoIncrement = 0.0f;
    };

    struct Voice
    {
        float env = 0.0f;             // carrier envelope
        float modCoefficient = 0.0f;  // 2 cos(modulator step)
        float modOut = 0.0f;
        float modPrevious = 0.0f;
        float modEnv = 0.0f;
        float modTarget = 0.0f;
        float modRate = 0.0f;
        float phase = 0.0f;           // carrier phase, -1..1
        float increment = 0.0f;       // carrier phase increment, bend included
        float smoothedEnv = 0.0f;
        float smoothingRate = 0.0f;
        float multiplier = 0.99f;     // carrier envelope factor per sample
        int note = 0;
        float gainTarget = 0.0f;      // velocity / 127
        float smoothedGain = 0.0f;
        float unbentIncrement = 0.0f; // the increment before the pitch bend
        float modStep = 0.0f;         // modulator increment in radians per sample
    };

    // The factory bank, program 0 current, 44100 Hz, every voice silent.
    DX10();

    // Audio thread. Applies every message (in order, all at the block's
    // start), then writes n samples of the voices' mono sum into both
    // outputs, replacing what they held.
    void Process(float* left, float* right, int n, const std::vector<juce::MidiMessage>& messages);

    // Preparation: stores the rate and derives the coefficients again.
    void SetSampleRate(float rate);

    // The bank; any thread but the audio thread for writes.
    Bank& GetBank() { return bank; }
    const Bank& GetBank() const { return bank; }

    // Parameter texts of value `value` of parameter `index` (any index
    // outside 0..14 reads as the LFO rate).
    static const char* ParameterName(int index);
    static const char* ParameterLabel(int index);
    static juce::String ParameterDisplay(int index, float value);

    // The engine's own view, for the processor's tests and meters; read
    // while no block runs.
    const Coefficients& GetCoefficients() const { return k; }
    const Voice& GetVoice(int i) const { return voices[i]; }
    float GetPitchBendFactor() const { return bendFactor; }
    int GetSustain() const { return sustain; }
    int GetActiveVoices() const { return activeVoices; }
    float GetSampleRate() const { return sampleRate; }

private:
    // Takes the bank's changes, if any, and derives the coefficients again.
    void TakeProgram();
    void Update();
    void NoteOn(int note, int velocity);
    void Bend(int data1, int data2);
    void Apply(const juce::MidiMessage& message);

    Bank bank;
    std::uint32_t seenEdits = 0;
    float p[kParameters] {}; // the current program as this engine last took it

    float sampleRate = 44100.0f;
    Voice voices[kVoices];
    int sustain = 0;
    int activeVoices = 0;
    int controlCounter = 0;
    Coefficients k;
    float lfoSine = 0.0f;
    float lfoCosine = 1.0f;
    float modWheel = 0.0f;
    float vibratoTerm = 0.0f;
    float bendFactor = 1.0f;
    float volume = 0.0035f;
};

// The factory programs, in program order.
extern const SynthFactoryProgram<DX10::kParameters> kDX10FactoryPrograms[DX10::kPrograms];
