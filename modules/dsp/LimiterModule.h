#pragma once

// The "Limiter" module: compresses a two-channel block by a gain computed
// from the louder channel in dB (threshold -40 dB, 5:1, no knee), smooths
// that gain with attack and release, fades every gain reduction in ahead of
// time along a straight line in dB over a 5 ms look-ahead, and delays the
// audio by the same 5 ms so that each reduction lands on time. Its settings
// are fixed; its panel shows one knob that the processing does not read.
//
// Threads: Prepare allocates (preparation, never during a block); Process
// runs on the audio thread and allocates nothing; the panel runs on the GL
// thread. The knob's value is one process-wide atomic float, written by the
// panels and read by nobody else.

#include "engine/CadenzModule.h"
#include "modules/dsp/PanelControls.h"
#include "modules/host/ModuleHostProcessor.h"

#include <juce_dsp/juce_dsp.h>

#include <atomic>
#include <vector>

namespace Limiter
{
// A multichannel delay line of the framework's DSP processor kind: the
// output is the input `delay time` earlier, in whole samples.
class Delay : public juce::dsp::ProcessorBase
{
public:
    Delay() = default;

    void SetDelayTime(float seconds) { delayTime = seconds; }
    void SetBypassed(bool bypass) { bypassed = bypass; }
    int GetDelaySamples() const { return delaySamples; }

    // Delay in samples = integer part of rate * delay time; a buffer of the
    // spec's channels and (maximum block + delay) samples, cleared; write
    // position 0. Allocates.
    void prepare(const juce::dsp::ProcessSpec& spec) override;
    // Delays the context's block in place (up to the buffer's channels),
    // with flush-to-zero on, unless bypassed. No allocation.
    void process(const juce::dsp::ProcessContextReplacing<float>& context) override;
    void reset() override {}

private:
    juce::dsp::ProcessSpec specification { -1.0, 0, 0 };
    float delayTime = 0.0f; // seconds
    int delaySamples = 0;
    bool bypassed = false;
    int writePosition = 0;
    juce::AudioBuffer<float> buffer;
};

class LimiterModule : public CadenzModule
{
public:
    static constexpr float kLookAheadSeconds = 0.005f;
    static constexpr float kPreparedThresholdDb = -40.0f;
    static constexpr float kPreparedSlope = -0.8f;
    static constexpr int kKnobControl = 0;

    struct GainComputer
    {
        double sampleRate = 0.0;
        float knee = 0.0f; // dB
        float halfKnee = 0.0f;
        float threshold = -10.0f; // dB
        float attackTime = 0.01f; // s
        float releaseTime = 0.15f; // s
        float slope = -0.5f;
        float makeUpGain = 0.0f; // dB
        float state = 0.0f;      // dB, the smoothed reduction
        float attackCoefficient = 0.0f;
        float releaseCoefficient = 0.0f;
    };

    // A ring of gain reductions that lets every reduction start the
    // look-ahead time earlier, along a straight line in dB.
    struct LookAhead
    {
        double sampleRate = 0.0;
        int blockSize = 0;
        float delayTime = 0.01f; // s
        int delaySamples = 0;
        int writePosition = 0;
        int lastPushed = 0;
        std::vector<float> ring;

        void Prepare(double rate, int maximumBlock);
        // Push, ramp and read back `count` values in place.
        void Process(float* values, int count);
    };

    // Prepared (or constructed) with the host's processor values: threshold
    // -10 dB, attack 0.01 s, release 0.15 s, slope -0.5, knee 0, make-up 0.
    explicit LimiterModule(ModuleAPI* host);
    ~LimiterModule() override = default;

    // Sets the rates, the coefficients and the fixed settings (slope -0.8,
    // threshold -40 dB, attack 5 ms), and resets the delay, the look-ahead
    // and the side chain for blocks of up to 256 samples (the module
    // interface passes no block size; no block is longer). Allocates.
    void Prepare(int flag, int sampleRate) override;
    // Limits the block in place as two channels; returns `in`.
    CadenzFrame* Process(AudioBlock& block, CadenzFrame* in) override;

    void PaintPanel(const Sprite*, Texture*, MouseState*) override {}
    void PaintControls(const Sprite* panel, Texture* panelTexture, MouseState* mouse) override;
    void ControlChanged(int control, int layerId, float current, float previous) override;
    int GetPanelWidth() override { return 4; }

    const GainComputer& GetGainComputer() const { return gainComputer; }
    int GetDelaySamples() const { return delay.GetDelaySamples(); }

    // The knob's process-wide value, common to every limiter panel.
    static float GetSharedKnobValue();

private:
    void ComputeGain(const float* level, float* reduction, int count);

    double sampleRate = 0.0;
    Delay delay;
    GainComputer gainComputer;
    LookAhead lookAhead;
    juce::AudioBuffer<float> sideChain;
    panel::KnobDrag knobDrag;
};
} // namespace Limiter

// The processor that puts a limiter module into a slot: "Limiter".
class LimiterProcessor : public ModuleHostProcessor
{
public:
    LimiterProcessor(ModuleAPI* mother, int id);
};
