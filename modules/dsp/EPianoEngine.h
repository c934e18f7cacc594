#pragma once

// The electric piano's engine: up to 32 voices playing the looped 16-bit
// tones of the shared sample table (SampleTables.h), chosen by key group
// and velocity layer, each with a decaying envelope and a stereo position
// by key; a soft overdrive, a treble shelf and a tremolo / auto-pan LFO on
// the sum. A bank of 5 programs of 12 parameters.
//
// Each block takes the block's MIDI first (every message acts at the
// block's start) and then writes both channels.
//
// Threads: Process on the audio thread; SetSampleRate on the preparation
// thread while no block runs; program and parameter changes from any other
// thread only write the bank, which the engine reads at the start of its
// next block (SynthProgramBank.h). The sample table is read-only.

#include "modules/dsp/SampleTables.h"
#include "modules/dsp/SynthProgramBank.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>
#include <vector>

class EPianoEngine
{
public:
    static constexpr int kPrograms = 5;
    static constexpr int kParameters = 12;
    static constexpr int kVoices = 32;
    using Bank = SynthProgramBank<kParameters, kPrograms>;

    struct Coefficients
    {
        float width = 0.0f;
        int size = 0;                  // key-group shift ("Hardness")
        float lfoIncrement = 0.0f;
        float leftDepth = 0.0f;
        float rightDepth = 0.0f;
        float trebleGain = 0.0f;
        float trebleCoefficient = 0.0f;
        float fine = 0.0f;
        float random = 0.0f;
        float overdrive = 0.0f;
        float velocitySensitivity = 0.0f;
    };

    struct Voice
    {
        int increment = 0; // 16.16 fixed point
        int fraction = 0;
        int position = 0;
        int end = 0;
        int loop = 0;
        float env = 0.0f;
        float decay = 0.99f;
        float gainLeft = 0.0f;
        float gainRight = 0.0f;
        int note = 0;
        int record = 0;    // the key group's velocity layer it plays
    };

    // The factory bank, program 0, 44100 Hz, no voice sounding; takes the
    // shared sample table (generating it, the first time, on this thread).
    EPianoEngine();

    // Audio thread: applies the messages, then writes n samples into both
    // outputs, replacing what they held.
    void Process(float* left, float* right, int n, const std::vector<juce::MidiMessage>& messages);

    // Preparation: the rate and its reciprocal, then the coefficients.
    void SetSampleRate(float rate);

    Bank& GetBank() { return bank; }
    const Bank& GetBank() const { return bank; }

    static const char* ParameterName(int index);
    static const char* ParameterLabel(int index);
    static juce::String ParameterDisplay(int index, float value);

    // The engine's own view, for tests; read while no block runs.
    const Coefficients& GetCoefficients() const { return k; }
    const Voice& GetVoice(int i) const { return voices[i]; }
    int GetActiveVoices() const { return activeVoices; }
    float GetVolume() const { return volume; }

private:
    void TakeProgram();
    void Update();
    void NoteOn(int note, int velocity);
    void Release(int note);
    void Apply(const juce::MidiMessage& message);

    Bank bank;
    std::uint32_t seenEdits = 0;
    float p[kParameters] {};

    float sampleRate = 44100.0f;
    float inverseRate = 1.0f / 44100.0f;
    Voice voices[kVoices];
    int activeVoices = 0;
    const std::int16_t* samples;
    Coefficients k;
    float lfoSine = 0.0f;
    float lfoCosine = 1.0f;
    float trebleLeft = 0.0f;
    float trebleRight = 0.0f;
    float volume = 0.2f;
    float modWheel = 0.0f;
};

extern const SynthFactoryProgram<EPianoEngine::kParameters> kEPianoFactoryPrograms[EPianoEngine::kPrograms];
