#pragma once

// The piano's engine: up to 32 voices playing the looped 16-bit tones of
// the shared piano sample table (SampleTables.h) from 15 key groups, each
// with a decaying level, a one-pole muffling low-pass set by velocity and
// note, tuning offsets (fine, random per key, stretched above middle C) and
// a stereo position by key; a comb-filter delay on the sum spreads it into
// stereo. Notes from 94 up have no damper: their key release changes
// nothing. A bank of 8 programs of 12 parameters.
//
// Each block takes the block's MIDI first (every message acts at the
// block's start) and then writes both channels.
//
// Threads: Process on the audio thread; Prepare on the preparation thread
// while no block runs; program and parameter changes from any other thread
// only write the bank, which the engine reads at the start of its next
// block (SynthProgramBank.h). The sample table is read-only.

#include "modules/dsp/SampleTables.h"
#include "modules/dsp/SynthProgramBank.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>
#include <vector>

class PianoEngine
{
public:
    static constexpr int kPrograms = 8;
    static constexpr int kParameters = 12;
    static constexpr int kVoices = 32;
    static constexpr int kCombSize = 256;
    // Key releases from this note up leave the note ringing.
    static constexpr int kFirstUndampedNote = 94;
    using Bank = SynthProgramBank<kParameters, kPrograms>;

    struct Coefficients
    {
        float combDepth = 0.0f;
        float width = 0.0f;
        float trim = 0.0f;
        int size = 0;
        float fine = 0.0f;
        float random = 0.0f;
        float stretch = 0.0f;
        float muffVelocity = 0.0f;
        float sizeVelocity = 0.0f;
        float velocitySensitivity = 0.0f;
    };

    struct Voice
    {
        int step = 0; // 16.16 fixed point
        int fraction = 0;
        int position = 0;
        int end = 0;
        int loop = 0;
        float level = 0.0f;
        float decay = 0.99f;
        float filterOut = 0.0f;
        float lastInput = 0.0f;
        float filterCoeff = 0.0f;
        float gainLeft = 0.0f;
        float gainRight = 0.0f;
        int note = 0;
        int group = 0; // the key group it plays
    };

    // The factory bank, program 0, 44100 Hz, no voice sounding; takes the
    // shared sample table (generating it, the first time, on this thread).
    PianoEngine();

    // Audio thread: applies the messages, then writes n samples into both
    // outputs, replacing what they held.
    void Process(float* left, float* right, int n, const std::vector<juce::MidiMessage>& messages);

    // Preparation: the rate, the comb's length for it (128 samples up to
    // 64 kHz, else 256), a cleared comb, the coefficients.
    void Prepare(float rate);

    Bank& GetBank() { return bank; }
    const Bank& GetBank() const { return bank; }

    static const char* ParameterName(int index);
    static const char* ParameterLabel(int index);
    static juce::String ParameterDisplay(int index, float value);

    // The engine's own view, for tests; read while no block runs.
    const Coefficients& GetCoefficients() const { return k; }
    const Voice& GetVoice(int i) const { return voices[i]; }
    int GetActiveVoices() const { return activeVoices; }
    int GetCombMask() const { return combMask; }
    float GetMuff() const { return muff; }
    float GetVolume() const { return volume; }

private:
    void TakeProgram();
    void Update();
    void NoteOn(int note, int velocity);
    void Apply(const juce::MidiMessage& message);

    Bank bank;
    std::uint32_t seenEdits = 0;
    float p[kParameters] {};

    float sampleRate = 44100.0f;
    float inverseRate = 1.0f / 44100.0f;
    Voice voices[kVoices];
    int activeVoices = 0;
    int combPosition = 0;
    const std::int16_t* samples;
    int combMask = 127;
    float comb[kCombSize] {};
    Coefficients k;
    float muff = 160.0f;
    float volume = 0.2f;
};

extern const SynthFactoryProgram<PianoEngine::kParameters> kPianoFactoryPrograms[PianoEngine::kPrograms];
