/*
 * Limits a stereo block in place. Process takes each sample's louder magnitude, ComputeGain turns
 * it into a smoothed reduction in dB, and LookAhead spreads each reduction backward over the
 * look-ahead and holds it back. Meanwhile Delay holds the audio back by the same whole number of
 * samples, and a final multiply brings the two together. Prepare must run before Process: it sizes
 * the delay, the look-ahead ring and the two-channel side chain for AudioBlock::kMaxSamples, and
 * sets the fixed gain settings. The panel reads and writes one process-wide knob value that the
 * processing never reads, and copies it into the control table.
 */
#include "modules/dsp/LimiterModule.h"

#include "engine/frame/AudioBlock.h"
#include "platform/VectorOps.h"

#include <algorithm>
#include <cmath>

namespace Limiter
{
namespace
{
// The knob of every limiter panel: one value for the whole process.
std::atomic<float> sharedKnobValue { 0.5f };

// A reduction plus make-up at or below this gives a gain of exactly zero rather than a tiny power
// of ten.
constexpr float kSilentGainDb = -100.0f;

// The knob's box on the panel.
constexpr float kKnobX = 0.05f;
constexpr float kKnobY = 0.0f;
constexpr float kKnobW = 0.9f;
constexpr float kKnobH = 1.0f;
// ControlChanged redraws only controls 0 to 5 and returns on any other index.
constexpr int kRedrawnControls = 6;
} // namespace

// ----- Delay -----

void Delay::prepare(const juce::dsp::ProcessSpec& spec)
{
    specification = spec;
    // Truncates: 44100 Hz × 0.005 s = 220.5 gives 220. LookAhead::Prepare truncates the same
    // double product, so the audio and the reductions are held back by the same count.
    delaySamples = static_cast<int>(spec.sampleRate * delayTime);
    // One maximum block plus the delay: a whole block can be written before its delayed samples
    // are read without overwriting them.
    buffer.setSize(static_cast<int>(spec.numChannels), static_cast<int>(spec.maximumBlockSize) + delaySamples);
    buffer.clear(); // does nothing to a buffer that is clear already
    writePosition = 0;
}

void Delay::process(const juce::dsp::ProcessContextReplacing<float>& context)
{
    const juce::ScopedNoDenormals noDenormals;
    if (bypassed || context.isBypassed)
        return;
    auto& block = context.getOutputBlock();
    const int length = buffer.getNumSamples();
    const int count = static_cast<int>(block.getNumSamples());
    // An unprepared ring or a block longer than the ring leaves the audio untouched.
    if (length == 0 || count > length)
        return;
    const int channels = std::min(static_cast<int>(block.getNumChannels()), buffer.getNumChannels());

    // Samples that fit before the ring's end; the rest wrap to its start. With length 496,
    // writePosition 400 and count 256, 96 go at the end and 160 at the start.
    const int firstWrite = std::min(count, length - writePosition);
    int readPosition = writePosition - delaySamples;
    if (readPosition < 0)
        readPosition += length;
    const int firstRead = std::min(count, length - readPosition);

    for (int ch = 0; ch < channels; ++ch)
    {
        float* samples = block.getChannelPointer(static_cast<std::size_t>(ch));
        float* line = buffer.getWritePointer(ch);
        // Writing before reading lets a block longer than the delay read its own earlier samples,
        // so output i is always input i − delaySamples.
        std::copy(samples, samples + firstWrite, line + writePosition);
        std::copy(samples + firstWrite, samples + count, line);
        std::copy(line + readPosition, line + readPosition + firstRead, samples);
        std::copy(line, line + (count - firstRead), samples + firstRead);
    }
    writePosition = (writePosition + count) % length;
}

// ----- Look-ahead -----

void LimiterModule::LookAhead::Prepare(double rate, int maximumBlock)
{
    sampleRate = rate;
    blockSize = maximumBlock;
    delaySamples = static_cast<int>(delayTime * rate);
    // Room for delaySamples of history plus one maximum block of new values.
    ring.assign(static_cast<std::size_t>(delaySamples + blockSize), 0.0f);
    writePosition = 0;
    lastPushed = 0;
}

void LimiterModule::LookAhead::Process(float* values, int count)
{
    const int size = static_cast<int>(ring.size());
    if (size == 0 || count > size)
        return;

    // Push, and ramp: each new value, in time order, pulls the values
    // before it down to the straight line from it to 0 dB one look-ahead
    // earlier, walking back while they lie above that line. One value at a
    // time, so that every reduction gets its whole line whatever the block
    // size (a single walk back from the newest value kept only one line and
    // dropped the older reductions' lines where a later one crossed them).
    for (int i = 0; i < count; ++i)
    {
        int index = (writePosition + i) % size;
        const float v = values[i];
        ring[static_cast<std::size_t>(index)] = v;
        // Reductions are at most 0 dB, so the step is positive and the line climbs toward 0 going
        // back. For v = −16 dB over 240 samples, the step is about 0.0667 dB: the sample before is
        // capped at about −15.93, and the one 240 back at 0.
        const float step = -v / static_cast<float>(delaySamples);
        float next = v + step;
        for (int k = 0; k < delaySamples; ++k)
        {
            index = index == 0 ? size - 1 : index - 1;
            float& older = ring[static_cast<std::size_t>(index)];
            // Stops at the first value already on or below the line, and after delaySamples steps
            // at most.
            if (!(older > next))
                break;
            older = next;
            next += step;
        }
    }
    writePosition = (writePosition + count) % size;
    lastPushed = count;

    // Read the values that are one look-ahead old.
    int read = (writePosition - lastPushed - delaySamples) % size;
    if (read < 0)
        read += size;
    for (int i = 0; i < count; ++i)
        values[i] = ring[static_cast<std::size_t>((read + i) % size)];
}

// ----- Module -----

LimiterModule::LimiterModule(ModuleAPI* hostApi) : CadenzModule(hostApi, kInstrument) {}

float LimiterModule::GetSharedKnobValue()
{
    // Relaxed: a lone float that orders no other data.
    return sharedKnobValue.load(std::memory_order_relaxed);
}

void LimiterModule::Prepare(int /*flag*/, int rate)
{
    sampleRate = rate;
    gainComputer.sampleRate = rate;
    const float r = static_cast<float>(rate);
    // One-pole coefficient 1 − e^(−1/(τ·rate)) from the struct's attack and release times.
    gainComputer.attackCoefficient = 1.0f - std::exp(-1.0f / (gainComputer.attackTime * r));
    gainComputer.releaseCoefficient = 1.0f - std::exp(-1.0f / (gainComputer.releaseTime * r));
    gainComputer.slope = kPreparedSlope;

    delay.SetDelayTime(kLookAheadSeconds);
    delay.SetBypassed(false);
    delay.prepare({ static_cast<double>(rate), static_cast<juce::uint32>(AudioBlock::kMaxSamples), 2 });

    lookAhead.delayTime = kLookAheadSeconds;
    lookAhead.Prepare(rate, AudioBlock::kMaxSamples);

    gainComputer.attackTime = kLookAheadSeconds;
    // Replaces the attack with 5 ms, since 200/r equals 1/(0.005·r). At 48 kHz the coefficient is
    // about 0.0042.
    gainComputer.attackCoefficient = 1.0f - std::exp(-200.0f / r);

    // Channel 0 holds the level and channel 1 the reduction, for one maximum block.
    sideChain.setSize(2, AudioBlock::kMaxSamples);
    sideChain.clear();
    gainComputer.threshold = kPreparedThresholdDb;
    // The smoothed reduction restarts at 0 dB, i.e. no reduction.
    gainComputer.state = 0.0f;
}

void LimiterModule::ComputeGain(const float* level, float* reduction, int count)
{
    GainComputer& gc = gainComputer;
    for (int i = 0; i < count; ++i)
    {
        // A zero sample gives log10(0) = −∞ and lands in the first branch. With threshold −40 dB,
        // a level of 0.1 is −20 dB, an overshoot of 20.
        const float overshoot = 20.0f * std::log10(std::fabs(level[i])) - gc.threshold;
        float wanted = 0.0f;
        if (overshoot <= -gc.halfKnee)
            wanted = 0.0f;
        else if (overshoot > gc.halfKnee)
            wanted = gc.slope * overshoot;
        else
        {
            const float inKnee = overshoot + gc.halfKnee;
            wanted = 0.5f * gc.slope * inKnee * inKnee / gc.knee;
        }
        const float diff = wanted - gc.state;
        // A negative diff means a deeper reduction, which takes the attack coefficient; otherwise
        // release applies. Each sample closes that fraction of the gap.
        gc.state += diff * (diff < 0.0f ? gc.attackCoefficient : gc.releaseCoefficient);
        reduction[i] = gc.state;
    }
}

CadenzFrame* LimiterModule::Process(AudioBlock& block, CadenzFrame* in)
{
    MakeBlockStereo(block);
    const juce::ScopedNoDenormals noDenormals;
    const int n = block.ValidSamples();
    // Before Prepare the side chain has no samples, so every block returns untouched, as does any
    // block longer than it.
    if (n == 0 || sideChain.getNumSamples() < n)
        return in;
    const auto count = static_cast<std::size_t>(n);
    float* left = block.Channel1();
    float* right = block.Channel2();

    // Side chain: the louder channel's magnitude, then its reduction in dB.
    float* level = sideChain.getWritePointer(0);
    float* reduction = sideChain.getWritePointer(1);
    vec::Abs(left, level, count);
    // Channel 1 is scratch for the right magnitude until ComputeGain writes the reduction over it.
    vec::Abs(right, reduction, count);
    vec::Maximum(level, reduction, level, count);
    // The level comes from the audio before the delay, so each reduction is computed delaySamples
    // ahead of the audio it will scale.
    ComputeGain(level, reduction, n);

    float* channels[2] = { left, right };
    juce::dsp::AudioBlock<float> audio(channels, 2, count);
    delay.process(juce::dsp::ProcessContextReplacing<float>(audio));

    // Delays the reductions by the same delaySamples as the audio, with each ramp starting that
    // much earlier.
    lookAhead.Process(reduction, n);
    for (int i = 0; i < n; ++i)
    {
        const float dB = reduction[i] + gainComputer.makeUpGain;
        // −16 dB gives 10^(−0.8) ≈ 0.158.
        reduction[i] = dB <= kSilentGainDb ? 0.0f : std::pow(10.0f, 0.05f * dB);
    }
    vec::Multiply(left, reduction, left, count);
    vec::Multiply(right, reduction, right, count);
    return in;
}

// ----- Panel -----

void LimiterModule::PaintControls(const Sprite* panel, Texture* /*panelTexture*/, MouseState* mouse)
{
    if (host == nullptr || panel == nullptr)
        return;
    const Sprite area = host->MakeSprite(*panel, kKnobX, kKnobY, kKnobW, kKnobH, 0.0f);
    host->AddSpriteAt(*panel, layerIds[kKnobControl], kKnobX, kKnobY, kKnobW, kKnobH, 0.0f);

    float value = sharedKnobValue.load(std::memory_order_relaxed);
    // The shared value is stored only when the drag changed it.
    if (knobDrag.Update(area, mouse, value))
        sharedKnobValue.store(value, std::memory_order_relaxed);
    // The control table shows the knob; the host redraws it on a change.
    controlValues[kKnobControl][0].store(value, std::memory_order_relaxed);
    // These two entries, 0 and 1, reach DrawKnobWidget with the value through ControlChanged.
    controlValues[kKnobControl][1].store(0.0f, std::memory_order_relaxed);
    controlValues[kKnobControl][2].store(1.0f, std::memory_order_relaxed);
}

void LimiterModule::ControlChanged(int control, int /*layerId*/, float /*current*/, float /*previous*/)
{
    if (host == nullptr || control < 0 || control >= kRedrawnControls)
        return;
    host->DrawKnobWidget(0, 0, ControlValue(control, 0), ControlValue(control, 1), ControlValue(control, 2));
}
} // namespace Limiter

LimiterProcessor::LimiterProcessor(ModuleAPI* mother, int id) : ModuleHostProcessor(mother, "Limiter", id)
{
    SetModule(std::make_unique<Limiter::LimiterModule>(&GetHostAPI()));
}
