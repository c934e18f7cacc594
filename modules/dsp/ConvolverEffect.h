#pragma once

// The cabinet: an effect that convolves its slot's audio with an impulse
// response, either synthesised from a 64-bit seed (a short noise burst with
// an exponential decay through a resonant ladder low-pass) or read from a
// file of the user's "cabinets" folder.
//
// The impulse is written only while the effect is constructed, before it is
// shared, and read afterwards by Prepare (and by views). Prepare and
// Unprepare build and drop the ConvolverProcessor; they never run while a
// block runs the effect (see engine/VSTHostProcessor.h), so Process reads
// the processor without a lock.
//
// A cabinet that convolves nothing (an impulse that could not be read, or a
// rate the processor refuses) passes its slot's audio on unchanged.

#include "engine/Effect.h"
#include "modules/dsp/ConvolverProcessor.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <cstdint>
#include <memory>

// One channel of the ladder low-pass: four trapezoidal one-pole stages with
// feedback, each stage's saturation replaced by the Padé factor
// T(u) = (u⁴ + 105u² + 945) / (15u⁴ + 420u² + 945) of its previous state.
struct LadderState
{
    double s1 = 0.0, s2 = 0.0, s3 = 0.0, s4 = 0.0;
    double previousInput = 0.0;
    double sampleRate = 44100.0;
    double cachedCutoff = -1.0;
    double cachedG = 0.0;
};

// One sample of the ladder low-pass.
double LadderLowPass(LadderState& state, double x, double cutoffHz, double resonance);

// Fills `out` with numChannels channels of a noise burst under the envelope
// pre-delay (t0 s), attack (t1 s), exponential decay (t2 s, falling
// 60 × amount dB) and tail (t3 s), from the 48-bit generator seeded with
// `seed`; filterKind 1 runs each channel through the ladder low-pass
// (5000 Hz, resonance 0.375). Each channel is then normalised to a peak of
// 1. A buffer already large enough keeps its size. One seed always gives
// one impulse.
void MakeSyntheticImpulse(int filterKind, std::uint64_t seed, int numChannels, int sampleRate,
                          juce::AudioBuffer<float>& out, double preDelay, double attack, double decay, double tail,
                          double decayAmount);

class ConvolverEffect : public Effect
{
public:
    static constexpr int kCabinetType = 1;
    static constexpr int kSyntheticRate = 44100;

    // The six built-in cabinets: "Cabinet 1" to "Cabinet 6".
    static constexpr int kBuiltInCount = 6;
    static const std::uint64_t kBuiltInSeeds[kBuiltInCount];

    // A synthetic cabinet. With `defer` nothing is made or prepared (a
    // description only); otherwise a cabinet (type 1) synthesises the
    // impulse of `seed` and is prepared for the rate and block size.
    // `renderingOffline` is the engine's flag for the convolvers (may be
    // null: always real time; see ConvolverProcessor).
    ConvolverEffect(const juce::String& name, int type, std::uint64_t seed, bool defer, int sampleRate,
                    int blockSize, const std::atomic<bool>* renderingOffline = nullptr);
    // A cabinet of an impulse file, named after the file. The caller has
    // checked that the file may be read (ImpulseFiles.h). With `defer`
    // nothing is read; otherwise the file is read (at most 10 s) and the
    // effect prepared. A file no audio format reads leaves the impulse empty
    // and the reason in GetLoadError.
    ConvolverEffect(const juce::File& file, bool defer, int sampleRate, int blockSize,
                    const std::atomic<bool>* renderingOffline = nullptr);
    ~ConvolverEffect() override;

    juce::String GetName() override { return name; }
    int GetNumPrograms() override { return 1; }
    juce::String GetProgramName(int) override { return "Default"; }
    void SetCurrentProgram(int) override {}
    int GetNumParameters() override { return 0; }
    juce::String GetParameterName(int index) override { return juce::String(index); }
    double GetParameter(int) override { return 0.0; }
    void SetParameter(int, double) override {}
    // No state of its own: a patch names the cabinet through its entry.
    void GetState(juce::MemoryBlock&) override {}
    void SetState(const void*, int) override {}
    int GetPanelWidth(int) override { return 2; }

    // Audio thread: convolves the block (one or two channels; eight lanes
    // are summed into two channels) and returns no frame, so the input
    // frame passes on.
    CadenzFrame* Process(AudioBlock& block, CadenzFrame* in) override;

    void FillInPluginDescription(juce::PluginDescription& description) override;

    // Creates the processor on the first call; prepares it again only when
    // the rate or the block size changed.
    void Prepare(int sampleRate, int blockSize) override;
    // Drops the processor.
    void Unprepare() override;

    int GetType() const { return type; }
    std::uint64_t GetSeed() const { return seed; }
    const juce::AudioBuffer<float>& GetImpulse() const { return impulse; }
    int GetImpulseRate() const { return impulseRate; }
    const juce::String& GetFilePath() const { return filePath; }
    const juce::String& GetLoadError() const { return loadError; }
    const ConvolverProcessor* GetProcessor() const { return processor.get(); }

private:
    const int type;
    const std::uint64_t seed;
    juce::AudioBuffer<float> impulse;
    int impulseRate = kSyntheticRate;
    const juce::String filePath;
    const juce::String name;
    const std::atomic<bool>* const renderingOffline;
    juce::String loadError;
    std::unique_ptr<ConvolverProcessor> processor;
    int processorBlockSize = 0;
    juce::MidiBuffer noMidi; // always empty
};
