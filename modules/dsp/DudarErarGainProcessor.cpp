/*
 * Implements the guitar tone processor. The constructor registers eight framework parameters from
 * a spec table, Restart clears all signal state, and prepareToPlay designs the five filters and
 * sets the gate, follower and delay rates for the stored rate. Each ProcessSamples call first
 * reads every parameter once, redesigns filters only when a rounded note number has moved and
 * derives gains again only for changed values, then runs the chain sample by sample. Programs and
 * saved state both go through SetValue, so their changes reach the audio thread only as parameter
 * values read at the next block.
 */
#include "modules/dsp/DudarErarGainProcessor.h"

#include "engine/BoundedXml.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace DudarErar
{
namespace
{
// One row per parameter in the enum's order, so row i builds parameter i; low, high and initial
// are in the parameter's own units.
struct ParameterSpec
{
    const char* id;
    const char* name;
    bool isInteger;
    float low, high, initial;
};

constexpr ParameterSpec kParameters[GainProcessor::kParameterCount] = {
    { "limiter", "Gain", false, 0.0f, 30.0f, 10.0f },
    { "noisegate", "Noisegate", false, -120.0f, 0.0f, -60.0f },
    { "bassCut", "Low", true, 14.0f, 70.0f, 14.0f },
    { "midGain", "Amount", false, -20.0f, 20.0f, 0.0f },
    { "midFreq", "Mid", true, 40.0f, 128.0f, 64.0f },
    { "driveTone", "High", true, 69.0f, 136.0f, 136.0f },
    { "gain", "Overdrive", false, 0.0f, 40.0f, 0.0f },
    { "level", "Master", false, -30.0f, 0.0f, -10.0f },
};

// The field order differs from the enum; setCurrentProgram puts each field in its slot and adds
// the fixed noise gate and level.
struct Program
{
    const char* name;
    float limiter, bassCut, midGain, midFreq, driveTone, gain;
};

constexpr Program kPrograms[GainProcessor::kProgramCount] = {
    { "Old Fashioned", 24, 46, 6, 92, 104, 0 },  { "Almost clean", 20, 45, 0, 80, 136, 12 },
    { "Fusion Lead 1", 30, 70, 15, 74, 99, 30 }, { "Fusion Lead 2", 30, 70, 0, 80, 103, 30 },
    { "Rhythm", 15, 40, -10, 81, 120, 0 },        { "Spanky Drive", 21, 41, 11, 107, 108, 20 },
    { "Thick Drive", 10, 22, 20, 78, 129, 40 },   { "Clean Comp", 20, 40, 0, 80, 136, 0 },
};
constexpr float kProgramNoiseGate = -60.0f;
constexpr float kProgramLevel = -10.0f;

// Attributes of the saved element, in writing order, with their parameter.
struct StateAttribute
{
    const char* name;
    int parameter;
    bool asInteger;
};

// Each entry names its parameter, so the attribute order can differ from the enum; integer entries
// are written rounded.
constexpr StateAttribute kStateAttributes[] = {
    { "bassCutInt", GainProcessor::kBassCut, true },    { "midGain", GainProcessor::kMidGain, false },
    { "noisegate", GainProcessor::kNoiseGate, false },  { "gain", GainProcessor::kGain, false },
    { "driveToneInt", GainProcessor::kDriveTone, true }, { "limiter", GainProcessor::kLimiter, false },
    { "level", GainProcessor::kLevel, false },           { "midFreq", GainProcessor::kMidFreq, true },
};
constexpr const char* kStateTag = "Dudarerar";

constexpr float kDipAmount = 0.68377f;
constexpr double kDipFrequency = 800.0;
constexpr double kBandQ = 0.707;
constexpr double kButterworthQ = 0.70710678118654752;
constexpr double kSmootherFrequency = 10.0;
// The rates of the gate and of the level follower, in Hz.
constexpr double kGateHz = 31.400001049041748;
constexpr double kFollowerReleaseHz = 628.000020980835;
constexpr double kFollowerAttackHz = 6280.00020980835;

// A design frequency the bilinear designs can take at `rate`: past half the
// rate their poles leave the unit circle.
double DesignFrequency(double frequency, double rate)
{
    return std::fmin(frequency, GainProcessor::kHighestDesignFraction * rate);
}

// lround rounds halves away from zero: 45.5 gives 46 and -0.5 gives -1.
int NearestInteger(float value)
{
    return static_cast<int>(std::lround(value));
}
} // namespace

GainProcessor::GainProcessor(int sampleRate)
    : AudioProcessor(BusesProperties()
                         .withInput("Input", juce::AudioChannelSet::stereo(), true)
                         .withOutput("Output", juce::AudioChannelSet::stereo(), true)),
      rate(sampleRate)
{
    // The framework owns each added parameter; the array keeps plain pointers for indexed access.
    for (int i = 0; i < kParameterCount; ++i)
    {
        const ParameterSpec& spec = kParameters[i];
        juce::RangedAudioParameter* parameter = nullptr;
        if (spec.isInteger)
            parameter = new juce::AudioParameterInt(juce::ParameterID(spec.id, 1), spec.name,
                                                    static_cast<int>(spec.low), static_cast<int>(spec.high),
                                                    static_cast<int>(spec.initial));
        else
            parameter = new juce::AudioParameterFloat(juce::ParameterID(spec.id, 1), spec.name, spec.low, spec.high,
                                                      spec.initial);
        addParameter(parameter);
        parameters[static_cast<std::size_t>(i)] = parameter;
    }
    Restart(sampleRate);
}

// Note 69 gives 440 Hz, 81 gives 880 Hz, 14 about 18.4 Hz and 136 about 21.1 kHz.
double GainProcessor::NoteFrequency(double note)
{
    return 440.0 * std::pow(2.0, (note - 69.0) / 12.0);
}

juce::RangedAudioParameter* GainProcessor::GetParameter(int index) const
{
    return index >= 0 && index < kParameterCount ? parameters[static_cast<std::size_t>(index)] : nullptr;
}

float GainProcessor::GetValue(int index) const
{
    const auto* parameter = GetParameter(index);
    // The parameter holds a 0..1 value; converting it back gives dB or a note number.
    return parameter != nullptr ? parameter->convertFrom0to1(parameter->getValue()) : 0.0f;
}

void GainProcessor::SetValue(int index, float value)
{
    auto* parameter = GetParameter(index);
    if (parameter == nullptr || !std::isfinite(value))
        return;
    parameter->setValueNotifyingHost(parameter->convertTo0to1(value));
}

// ----- Preparation -----

void GainProcessor::Restart(int sampleRate)
{
    rate = sampleRate;
    prepared = false;
    // NaN compares unequal to every value, so the first ApplyParameterChanges derives every gain.
    derivedFrom.fill(std::numeric_limits<float>::quiet_NaN());
    designedBassCut = designedMidFreq = designedDriveTone = -1;
    drive = driveCompensation = inputGain = outputGain = midAmount = gateThreshold = gateRate = 0.0f;
    driveOn = false;
    gate = 0.0f;
    delayLine.fill(0.0f);
    delayLength = 1;
    delayPosition = 0;
    followerAttack = followerRelease = follower = 0.0f;
    for (auto* filter : { &dip, &lowCut, &mid, &smoother, &highCut })
    {
        filter->makeInactive();
        filter->reset();
    }
}

void GainProcessor::prepareToPlay(double /*sampleRate*/, int /*blockSize*/)
{
    // A rate above kHighestRate leaves prepared false, and ProcessSamples then returns at once
    // with the samples untouched.
    if (rate <= kHighestRate)
        prepared = true;
    else if (!prepared)
        return;

    DesignFilters();
    const double r = rate;
    // Each one-pole coefficient is f/(r+f): at 44100 Hz the gate moves about 0.0007 of its
    // distance per sample, the follower releases about 0.014 and attacks about 0.125.
    gateRate = static_cast<float>(kGateHz / (r + kGateHz));
    followerRelease = static_cast<float>(kFollowerReleaseHz / (r + kFollowerReleaseHz));
    followerAttack = static_cast<float>(kFollowerAttackHz / (r + kFollowerAttackHz));

    // 1 ms, at least one sample and within the line's room.
    delayLength = juce::jlimit(1, kDelayRoom, static_cast<int>(std::lround(r * 0.001)));
    delayPosition = 0;
    delayLine.fill(0.0f);
}

void GainProcessor::DesignFilters()
{
    const double r = rate;
    // The rounded notes are kept so that ApplyParameterChanges can tell when a new design is due.
    designedBassCut = NearestInteger(GetValue(kBassCut));
    designedMidFreq = NearestInteger(GetValue(kMidFreq));
    designedDriveTone = NearestInteger(GetValue(kDriveTone));
    dip.setCoefficients(juce::IIRCoefficients::makeBandPass(r, DesignFrequency(kDipFrequency, r), kBandQ));
    lowCut.setCoefficients(
        juce::IIRCoefficients::makeHighPass(r, DesignFrequency(NoteFrequency(designedBassCut), r), kButterworthQ));
    mid.setCoefficients(
        juce::IIRCoefficients::makeBandPass(r, DesignFrequency(NoteFrequency(designedMidFreq), r), kBandQ));
    smoother.setCoefficients(
        juce::IIRCoefficients::makeLowPass(r, DesignFrequency(kSmootherFrequency, r), kButterworthQ));
    highCut.setCoefficients(
        juce::IIRCoefficients::makeLowPass(r, DesignFrequency(NoteFrequency(designedDriveTone), r), kButterworthQ));
}

// ----- Processing -----

void GainProcessor::ApplyParameterChanges()
{
    // Each parameter is read once, so the whole block uses one set of values even while other
    // threads change them.
    float values[kParameterCount];
    for (int i = 0; i < kParameterCount; ++i)
        values[i] = GetValue(i);

    // Only a move of a rounded note triggers a new design, so fractional changes do not recompute
    // coefficients every block.
    if (NearestInteger(values[kBassCut]) != designedBassCut || NearestInteger(values[kMidFreq]) != designedMidFreq
        || NearestInteger(values[kDriveTone]) != designedDriveTone)
        DesignFilters();

    // Written as !(==) so that a NaN in derivedFrom counts as changed.
    auto changed = [&](int index) { return !(values[index] == derivedFrom[static_cast<std::size_t>(index)]); };
    if (changed(kMidGain))
        midAmount = std::pow(10.0f, values[kMidGain] / 20.0f) - 1.0f;
    if (changed(kNoiseGate))
        gateThreshold = std::pow(10.0f, values[kNoiseGate] / 20.0f);
    if (changed(kLevel))
        outputGain = std::pow(10.0f, values[kLevel] / 20.0f);
    if (changed(kGain) || changed(kLimiter))
    {
        // The extra -1 scales drive by a tenth: 0 dB gives 0.1, 20 dB gives 1 and 40 dB gives 10.
        drive = std::pow(10.0f, values[kGain] / 20.0f - 1.0f);
        inputGain = std::pow(10.0f, values[kLimiter] / 20.0f);
        // For drive 0.1 this is about 3.08; it is applied only while drive is below 1.
        driveCompensation = 1.0f / ((drive - 1.0f) * 0.75f + 1.0f);
    }
    driveOn = values[kGain] >= kDriveOnDb - kHalfParameterStep;
    for (int i = 0; i < kParameterCount; ++i)
        derivedFrom[static_cast<std::size_t>(i)] = values[i];
}

void GainProcessor::ProcessSamples(float* samples, int count)
{
    if (!prepared)
        return;
    ApplyParameterChanges();

    for (int i = 0; i < count; ++i)
    {
        const float x = samples[i];
        // Subtracts a share of the band-passed signal, cutting the band around the dip frequency.
        const float x1 = x - kDipAmount * dip.processSingleSampleRaw(x);
        const float b = lowCut.processSingleSampleRaw(x1);

        // Below the threshold the gate loses the fraction gateRate of itself; above it, it gains
        // 25 times gateRate of its distance to 1, so it opens far faster than it closes and never
        // passes 1.
        if (std::fabs(b) <= gateThreshold)
            gate -= gate * gateRate;
        else
            gate = std::fmin(gate + gateRate * (25.0f - 25.0f * gate), 1.0f);

        const float m = (b + midAmount * mid.processSingleSampleRaw(b)) * inputGain;
        // The floor of 1 makes e settle near 1 for quiet signals, so inverse stays 1 and only
        // levels above 1 are reduced.
        const float e = smoother.processSingleSampleRaw(std::fmax(std::fabs(m), 1.0f));
        const float inverse = e > 1.0f ? 1.0f / e : 1.0f;

        const float p = std::fmax(0.5f * std::fabs(inverse * m), 1.0f);
        // p is at least 1, so once this step has run with a positive rate the follower is positive
        // and the division below has a nonzero divisor.
        follower += (p > follower ? followerAttack : followerRelease) * (p - follower);

        // Reading before writing delays m by exactly delayLength samples, while inverse and
        // follower come from the current sample, so the level reduction acts on the signal that
        // reached them one delay earlier.
        const float delayed = delayLine[static_cast<std::size_t>(delayPosition)];
        delayLine[static_cast<std::size_t>(delayPosition)] = m;
        if (++delayPosition >= delayLength)
            delayPosition = 0;

        const float v = inverse * gate * delayed / follower;
        float value = v;
        if (driveOn)
        {
            float s = std::fmin(std::fmax(v * drive, -1.0f), 1.0f);
            // This is about 1.5s - 0.5s³: at s = 1 it gives 1 with zero slope, and at s = 0.5 it
            // gives 0.6875.
            s = 1.5f * s + 1.5f * s * (s * s) * -0.33333f;
            if (drive < 1.0f)
                s *= driveCompensation;
            value = gate * s;
        }
        // The high cut and the output level close both paths, with or without drive.
        samples[i] = outputGain * highCut.processSingleSampleRaw(value);
    }
}

// ----- Programs and state -----

void GainProcessor::setCurrentProgram(int index)
{
    // A refused index also leaves currentProgram as it was.
    if (index < 0 || index >= kProgramCount)
        return;
    currentProgram = index;
    const Program& program = kPrograms[index];
    const float values[kParameterCount] = { program.limiter, kProgramNoiseGate, program.bassCut, program.midGain,
                                            program.midFreq,  program.driveTone,  program.gain,    kProgramLevel };
    // Only values that differ go through SetValue, so unchanged parameters send the host no
    // notification.
    for (int i = 0; i < kParameterCount; ++i)
        if (GetValue(i) != values[i])
            SetValue(i, values[i]);
}

const juce::String GainProcessor::getProgramName(int index)
{
    return index >= 0 && index < kProgramCount ? juce::String(kPrograms[index].name) : juce::String();
}

void GainProcessor::getStateInformation(juce::MemoryBlock& destData)
{
    juce::XmlElement element(kStateTag);
    for (const StateAttribute& attribute : kStateAttributes)
    {
        const float value = GetValue(attribute.parameter);
        // Note parameters are stored as integers and the rest as decimal text.
        if (attribute.asInteger)
            element.setAttribute(attribute.name, NearestInteger(value));
        else
            element.setAttribute(attribute.name, juce::String(value));
    }
    copyXmlToBinary(element, destData);
}

void GainProcessor::setStateInformation(const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 0)
        return;
    // A state comes from a patch file: its text is read within the bounds
    // of engine/BoundedXml.h.
    const auto element = boundedxml::ParseBinaryXml(data, static_cast<std::size_t>(sizeInBytes)).xml;
    if (element == nullptr || !element->hasTagName(kStateTag))
        return;
    for (const StateAttribute& attribute : kStateAttributes)
    {
        // A missing attribute reads as 1.0, which SetValue holds to the range: a missing
        // "bassCutInt" becomes 14, and a missing "level" or "noisegate" becomes 0 dB.
        const auto value = static_cast<float>(element->getDoubleAttribute(attribute.name, 1.0));
        if (GetValue(attribute.parameter) != value)
            SetValue(attribute.parameter, value);
    }
}

bool GainProcessor::isBusesLayoutSupported(const BusesLayout& layouts) const
{
    const auto& input = layouts.getMainInputChannelSet();
    // Mono in with mono out passes; stereo in with mono out fails.
    return input == layouts.getMainOutputChannelSet() && input.size() >= 1;
}

juce::AudioProcessorEditor* GainProcessor::createEditor()
{
    // The generic editor shows one control for each added parameter.
    return new juce::GenericAudioProcessorEditor(*this);
}
} // namespace DudarErar
