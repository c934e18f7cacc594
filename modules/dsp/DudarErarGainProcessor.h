#pragma once

// The signal side of the DudarErar guitar tone module: a framework audio
// processor that holds the eight parameters, the eight programs, the five
// IIR filters and the signal state, and processes the left channel of a
// block sample by sample:
//
//   fixed 800 Hz dip (A) -> low cut (B) -> noise gate -> mid boost or cut
//   (C) -> input gain -> level normalisation with a 1 ms look-ahead (the
//   10 Hz envelope smoother D and a level follower) -> soft-clipping
//   overdrive -> high cut (E) -> output level
//
// Parameters (identifier, name, range, default):
//   0 "limiter"   "Gain"       0 to 30 dB        10
//   1 "noisegate" "Noisegate"  -120 to 0 dB      -60
//   2 "bassCut"   "Low"        note 14 to 70     14
//   3 "midGain"   "Amount"     -20 to 20 dB      0
//   4 "midFreq"   "Mid"        note 40 to 128    64
//   5 "driveTone" "High"       note 69 to 136    136
//   6 "gain"      "Overdrive"  0 to 40 dB        0
//   7 "level"     "Master"     -30 to 0 dB       -10
// A note number n stands for 440 * 2^((n - 69) / 12) Hz.
//
// Saved state: an XML element "Dudarerar" with the attributes "bassCutInt",
// "midGain", "noisegate", "gain", "driveToneInt", "limiter", "level" and
// "midFreq", in that order, stored as the framework stores XML in binary
// ("VC2!", a 32-bit little-endian byte count, the text, a zero byte).
//
// Threads: the parameters are the framework's parameter objects, whose
// values are atomic: the panel (GL thread) and the state and program calls
// (loader or message thread) set them, the audio thread reads them once per
// block. The filters and the signal state belong to the audio thread, and to
// Restart and prepareToPlay while no block runs; the filters are the
// framework's single-threaded IIR filters, so the audio thread takes no
// lock. Nothing on the block path allocates.

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>

namespace DudarErar
{
class GainProcessor : public juce::AudioProcessor
{
public:
    enum Parameter
    {
        kLimiter = 0,
        kNoiseGate,
        kBassCut,
        kMidGain,
        kMidFreq,
        kDriveTone,
        kGain,
        kLevel,
        kParameterCount
    };
    static constexpr int kProgramCount = 8;
    static constexpr int kDelayRoom = 9600;
    // Above this rate the processor does not prepare: audio passes unchanged.
    static constexpr int kHighestRate = 192000;
    // The overdrive runs from this "gain" on. The float parameters move in
    // steps of 0.01 dB and hold 0.1 dB as the float just below 0.1f, so the
    // test allows half a step.
    static constexpr float kDriveOnDb = 0.1f;
    static constexpr float kHalfParameterStep = 0.005f;
    // Filter designs stay below this fraction of the rate.
    static constexpr double kHighestDesignFraction = 0.49;

    // Parameters at their defaults, program 0, not prepared, all signal
    // state 0, for `sampleRate`.
    explicit GainProcessor(int sampleRate);
    ~GainProcessor() override = default;

    // ----- The framework's processor -----
    const juce::String getName() const override { return "Dudarerar"; }
    // Uses the stored rate, not its arguments: up to 192000 it prepares
    // (filters designed, follower and gate rates, a 1 ms delay cleared);
    // above it does nothing unless already prepared.
    void prepareToPlay(double sampleRate, int blockSize) override;
    void releaseResources() override {}
    void processBlock(juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    using AudioProcessor::processBlock;
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return currentProgram; }
    // 0 to 7 sets every parameter from the program table ("noisegate" -60,
    // "level" -10); any other index is refused and changes nothing.
    void setCurrentProgram(int index) override;
    // The program's name for 0 to 7, else empty.
    const juce::String getProgramName(int index) override;
    void changeProgramName(int, const juce::String&) override {}
    void getStateInformation(juce::MemoryBlock& destData) override;
    // A block without the "VC2!" header or whose element is not "Dudarerar"
    // changes nothing; otherwise each attribute (1.0 when missing) sets its
    // parameter, held to the parameter's range, where it differs. A value
    // that is not a finite number is refused.
    void setStateInformation(const void* data, int sizeInBytes) override;
    // The main input's channel set equals the main output's and has at least
    // one channel.
    bool isBusesLayoutSupported(const BusesLayout& layouts) const override;

    // ----- The module's side -----
    // A new rate: not prepared, all signal state 0, the parameters kept.
    // Preparation only.
    void Restart(int sampleRate);
    bool IsPrepared() const { return prepared; }
    int GetSampleRate() const { return rate; }
    int GetDelayLength() const { return delayLength; }

    // Processes `count` samples in place. Audio thread; prepared only.
    void ProcessSamples(float* samples, int count);

    // Parameter `index` (0 to 7), null outside.
    juce::RangedAudioParameter* GetParameter(int index) const;
    // The value in its own units (dB, note number); 0 outside 0 to 7.
    float GetValue(int index) const;
    // Sets a value in its own units through the framework, held to the
    // parameter's range; non-finite values and indices outside 0 to 7 are
    // refused.
    void SetValue(int index, float value);

    // The frequency of note number n.
    static double NoteFrequency(double note);

private:
    void DesignFilters();
    void ApplyParameterChanges();

    int rate;
    bool prepared = false;
    int currentProgram = 0;

    std::array<juce::RangedAudioParameter*, kParameterCount> parameters {};
    // The parameter values the derived gains come from; NaN: never derived.
    std::array<float, kParameterCount> derivedFrom {};
    int designedBassCut = -1;
    int designedMidFreq = -1;
    int designedDriveTone = -1;

    float drive = 0.0f;
    float driveCompensation = 0.0f;
    float inputGain = 0.0f;
    float outputGain = 0.0f;
    float midAmount = 0.0f;
    float gateThreshold = 0.0f;
    float gateRate = 0.0f;
    bool driveOn = false;

    float gate = 0.0f;

    std::array<float, kDelayRoom> delayLine {};
    int delayLength = 1;
    int delayPosition = 0;

    float followerAttack = 0.0f;
    float followerRelease = 0.0f;
    float follower = 0.0f;

    juce::SingleThreadedIIRFilter dip;        // A
    juce::SingleThreadedIIRFilter lowCut;     // B
    juce::SingleThreadedIIRFilter mid;        // C
    juce::SingleThreadedIIRFilter smoother;   // D
    juce::SingleThreadedIIRFilter highCut;    // E
};
} // namespace DudarErar
