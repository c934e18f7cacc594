#pragma once

// The analogue synthesiser's voice engine: eight voices, each with two
// band-limited oscillators (a sine recursion shaped into a sinc pulse train
// and summed into a sawtooth, or with the second oscillator re-phased
// against the first into a pulse), noise, a resonant low-pass filter with
// soft saturation, an amplitude and a filter envelope and glide; one LFO
// for vibrato, pulse-width and filter modulation; polyphonic or
// monophonic play with legato and glide modes. A bank of 45 programs of
// 24 parameters (JX10Programs.h).
//
// Each block first takes the block's MIDI (controllers at once, note events
// collected), plays the note events at the block's start and then renders
// the voices into both channels. Envelope switching, filter envelope,
// cutoff, glide and LFO run once every 33 samples.
//
// Threads: RenderBlock on the audio thread; SetSampleRate on the
// preparation thread while no block runs; program and parameter changes
// from any other thread only write the bank, which the engine reads at the
// start of its next block (SynthProgramBank.h).

#include "modules/dsp/JX10Programs.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>
#include <vector>

class JX10Engine
{
public:
    static constexpr int kVoices = 8;
    // Note events collected before they are played; a block with more plays
    // them in batches, so none is lost.
    static constexpr int kNoteEventBatch = 40;
    // A voice's note while the sustain pedal holds it after its key was released.
    static constexpr int kPedalHeld = -1;
    using Bank = SynthProgramBank<kJX10Parameters, kJX10Programs>;

    // Values derived from the current program and the sample rate.
    struct Coefficients
    {
        int mode = 0;
        float volumeTrim = 0.0f;
        float noiseMix = 0.0f;
        float oscMix = 0.0f;
        float semitones = 0.0f;
        float cents = 0.0f;
        float detune = 0.0f;
        float tune = 0.0f;
        float vibrato = 0.0f;
        float pwmDepth = 0.0f;
        float lfoHz = 0.0f;
        float lfoStep = 0.0f;
        float filterFreq = 0.0f;
        float filterQ = 0.0f;
        float filterLfo = 0.0f;
        float filterEnvAmount = 0.0f;
        float filterVelocity = 0.0f;
        int velocityOff = 0;
        float attack = 0.0f;
        float decay = 0.0f;
        float sustainLevel = 0.0f;
        float release = 0.0f;
        float filterAttack = 0.0f;
        float filterDecay = 0.0f;
        float filterSustain = 0.0f;
        float filterRelease = 0.0f;
        float glide = 0.0f;
        float glideBend = 0.0f;
    };

    struct Voice
    {
        float period = 0.0f;
        float position = 0.0f;
        float loopLength = 0.0f;
        float step = 1.0f;
        float sine0 = 0.0f;
        float sine1 = 0.0f;
        float sineCoefficient = 0.0f;
        float dcOffset = 0.0f;
        float detune = 0.0f;
        float position2 = 0.0f;
        float loopLength2 = 0.0f;
        float step2 = 0.0f;
        float sine02 = 0.0f;
        float sine12 = 0.0f;
        float sineCoefficient2 = 0.0f;
        float dcOffset2 = 0.0f;
        float cutoffRoot = 0.0f;
        float cutoff = 0.0f;
        float filter0 = 0.0f;
        float filter1 = 0.0f;
        float filter2 = 0.0f;
        float saw = 0.0f;
        float env = 0.0f;
        float envRate = 0.99f;
        float envTarget = 0.0f;
        float filterEnv = 0.0f;
        float filterEnvRate = 0.0f;
        float filterEnvTarget = 0.0f;
        float level = 0.0f;
        float level2 = 0.0f;
        float targetPeriod = 0.0f;
        int note = 0; // 0 free, kPedalHeld after its key's release under the pedal
        float velocityLevel = 0.0f;
        float smoothedLevel = 0.0f;
    };

    // The factory bank, program 0, 44100 Hz, every voice silent.
    JX10Engine();

    // Audio thread: applies the messages and writes n samples into both
    // outputs, replacing what they held.
    void RenderBlock(const std::vector<juce::MidiMessage>& messages, float* left, float* right, int n);

    // Preparation: stores the rate and derives the coefficients again.
    void SetSampleRate(float rate);

    Bank& GetBank() { return bank; }
    const Bank& GetBank() const { return bank; }

    // The coefficients `values` (a program's 24 values) give at `rate`.
    static Coefficients Derive(const float* values, float rate);

    // The engine's own view, for tests; read while no block runs.
    const Coefficients& GetCoefficients() const { return k; }
    const Voice& GetVoice(int i) const { return voices[i]; }
    int GetActiveVoices() const { return activeVoices; }
    int GetSustain() const { return sustain; }
    float GetLfoPhase() const { return lfoPhase; }
    int GetLfoCounter() const { return lfoCounter; }
    std::uint32_t GetNoiseState() const { return noiseState; }
    float GetPitchBend() const { return pitchBend; }
    float GetInversePitchBend() const { return inversePitchBend; }

private:
    struct NoteEvent
    {
        int note;
        int velocity;
    };

    void TakeProgram();
    void Apply(const juce::MidiMessage& message);
    void AddNoteEvent(int note, int velocity);
    void PlayNoteEvents();
    void NoteOn(int note, int velocity);
    void NoteOff(int note);
    void StartVoice(int v, int note, int velocity, int held);
    void ReleaseVoice(Voice& voice);
    // The period of `note` for the voices: half a cycle in samples, doubled
    // until both oscillators' periods are at least 3 samples.
    double Period(double note) const;
    void UpdateLfoTerms(float s, float& ff, float& pwm, float& vib) const;

    Bank bank;
    std::uint32_t seenEdits = 0;
    float p[kJX10Parameters] {};
    float sampleRate = 44100.0f;

    NoteEvent noteEvents[kNoteEventBatch];
    int noteEventCount = 0;
    bool playedEvents = false;

    int sustain = 0;
    int activeVoices = 0;
    Voice voices[kVoices];
    Coefficients k;
    float filterZip = 0.0f;
    float filterWheel = 0.0f;
    float lfoPhase = 0.0f;
    float modWheel = 0.0f;
    float pressure = 0.0f;
    float pitchBend = 1.0f;
    float inversePitchBend = 1.0f;
    float resonanceWheel = 1.0f;
    float volume = 0.0005f;
    int lfoCounter = 0;
    int lastNote = 0;
    std::uint32_t noiseState = 22222;
};
