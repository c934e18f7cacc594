/*
 * Runs an effect whose processing lives in the GravExpressorScript functions, which act on a
 * GravExpressorState bound to the calling thread. The effect registers these functions in its
 * script entry table and calls BindScript before using them. Prepare tunes per-note followers and
 * filters to the rate. ProcessVoice shapes each note's eight harmonic bands by sustain, dynamics
 * and edge. ProcessTransient gates and drives the low and high parts of the input and feeds the
 * meters, which the panel reads back as pseudo-parameters.
 */
#include "modules/dsp/GravExpressor.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace
{
constexpr double kPi = 3.14159265358979323846;

// Peak jumps at once to a larger input and otherwise moves toward it by the release fraction per
// call; Smooth is a one-pole lag, usually fed first.
struct Follower
{
    double first = 0.0;  // the peak (or the gate)
    double smooth = 0.0; // the smoothed value
    double release = 0.0;
    double smoothing = 0.0;

    void Peak(double e) { first = e > first ? e : first + (e - first) * release; }
    void Smooth(double e) { smooth += smoothing * (e - smooth); }
};

struct LowPass
{
    double b0 = 0.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0, z1 = 0.0, z2 = 0.0;

    // Second-order Butterworth at the cutoff term theta (pi times the
    // cutoff); kept below half the rate, where the design stays stable.
    void Design(double theta, double rate)
    {
        // The cap keeps tan finite: at 44100 Hz a theta of 12800 pi gives w = 0.912, under the cap
        // of 1.539.
        const double w = std::min(theta / rate, 0.49 * kPi);
        const double c = 1.0 / std::tan(w);
        const double a0 = 1.0 / (1.0 + std::sqrt(2.0) * c + c * c);
        b0 = a0;
        b1 = 2.0 * a0;
        b2 = a0;
        a1 = 2.0 * a0 * (1.0 - c * c);
        a2 = a0 * (1.0 - std::sqrt(2.0) * c + c * c);
    }
    double Run(double x)
    {
        // Transposed direct form: the output uses the stored z1, then both states are updated from
        // x and y. Outputs within about 1e-8 of zero are flushed.
        double y = z1 + b0 * x;
        if (std::abs(y) <= 9.99999993922529e-09)
            y = 0.0;
        z1 = z2 + b1 * x - a1 * y;
        z2 = b2 * x - a2 * y;
        return y;
    }
};

struct Meter
{
    double sum = 0.0;
    int count = 0;
    int period = 4410;
    double scale = 1.0 / 4410.0;
    double value = 0.0;

    // Once count reaches period it publishes sum times scale and restarts. With the defaults that
    // happens after 4411 inputs, and value holds in between.
    void Feed(double input)
    {
        sum += input;
        if (count >= period)
        {
            value = sum * scale;
            sum = 0.0;
            count = 0;
        }
        else
            ++count;
    }
};

// Harmonics 1 to 8 are kHarmonic1 plus 0 to 7, that is, indices 5 to 12.
enum Parameter
{
    kSustain = 0,
    kAttack = 1,
    kDynamics = 2,
    kEdge = 3,
    kPlucktone = 4,
    kHarmonic1 = 5,
    kSubs = 13,
    kNoisegate = 14,
};

constexpr double kDefaults[GravExpressorScript::kParameters] = { 0.5, 0.5, 0.5, 0.0, 1.0, 1.0, 1.0, 1.0,
                                                                 1.0, 1.0, 1.0, 1.0, 1.0, 0.5, 0.5 };

constexpr const char* kParameterNames[GravExpressorScript::kParameters] = {
    "Sustain", "Attack", "Dynamics", "Edge", "Plucktone", "1", "2", "3", "4", "5", "6", "7", "8", "Subs", "Noisegate",
};

constexpr const char* kProgramNames[GravExpressorScript::kPrograms] = {
    "Default",           "Flat / dry",    "Odd dynamic short", "Even compressed long", "Thin compressed long",
    "Fat and edgy",      "Odd and edgy",  "Oboey",             "Clarinety",            "fluty bass",
    "fluty alt",         "fluty soprano", "dark organ",        "medium organ",         "bright organ",
    "rock organ/guitar",
};

// Row 0 is all zeros; SetCurrentProgram accepts only rows 1 to 15, so this row is never copied.
constexpr double kPrograms[GravExpressorScript::kPrograms][GravExpressorScript::kParameters] = {
    {},
    { 0.5, 0.5, 0.5, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0.5, 0.5 },
    { 0.2, 0.5, 0.3, 0, 1, 1, 0, 1, 0, 1, 0, 1, 0, 0.5, 0.5 },
    { 0.8, 0.5, 0.8, 0, 1, 1, 1, 0, 1, 0, 1, 0, 1, 0.5, 0.5 },
    { 0.9, 0.8, 0.8, 0, 1, 1, 0, 0, 0, 0, 1, 1, 1, 0.5, 0.5 },
    { 0.5, 0.5, 0.5, 0.5, 0.5, 1, 1, 1, 0, 0, 0, 0, 0, 0.5, 0.5 },
    { 0.5, 0.5, 0.5, 0.5, 0.5, 1, 0, 1, 0, 1, 0, 0.5, 0, 0.5, 0.5 },
    { 0.8, 1, 0.7, 0, 0.5, 0.5, 1, 1, 0, 0.5, 0.5, 0, 0, 0, 0 },
    { 0.8, 1, 0.7, 0, 0.5, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0 },
    { 0.8, 1, 0.7, 0, 0.5, 1, 0, 0, 0, 0, 0, 0, 0, 0.5, 0 },
    { 0.8, 1, 0.7, 0, 0.5, 0, 1, 0, 0, 0, 0, 0, 0, 0.5, 0 },
    { 0.8, 1, 0.7, 0, 0.5, 0, 0, 0, 1, 0, 0, 0, 0, 0.5, 0 },
    { 0.95, 1, 0.8, 0, 0.5, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0 },
    { 0.95, 1, 0.8, 0, 0.5, 1, 0, 1, 1, 1, 0, 0, 0, 0, 0 },
    { 0.95, 1, 0.8, 0, 0.5, 1, 0, 0, 1, 1, 1, 0, 0, 0, 0 },
    { 0.75, 0.9, 0.8, 0.15, 0.5, 1, 0.5, 1, 0.5, 1, 1, 0.5, 0.5, 0, 0 },
};

// N(x): the nearest integer, halves away from zero.
int Nearest(double x)
{
    return static_cast<int>(std::round(x));
}

// Grows exponentially with n; Prepare tunes each note's followers and low-pass from it.
double NoteFrequency(int n)
{
    return 6.875 * std::exp(0.05776226504666249 * n + 0.1732867951399875);
}
} // namespace

struct GravExpressorState
{
    double parameters[GravExpressorScript::kParameters] = {};
    bool prepared = false;
    int sampleRate = 0;
    int bandCount = 8;
    // Host-owned ints given to Prepare; UpdateDerivedValues reads releaseMs and writes fadeInMs
    // through them, so they must stay valid while the state is used.
    int* fadeInMs = nullptr;
    int* releaseMs = nullptr;

    double sustainExponent = 0.0, dynamicsExponent = 0.0, voiceLevel = 0.0, transientLevel = 0.0;
    double dynamicsNormaliser = 0.0, releaseStep = 0.0, gateThreshold = 0.0, subsGain = 0.0;

    struct Note
    {
        double voiceGain = 0.0;
        Follower bands[8];
        Follower note;
        double maximum = 0.0;
        double normaliser = 0.0;
        LowPass lowPass;
    };
    // Indexed by note number. Prepare tunes notes 1 to 127 and leaves note 0's coefficients at
    // zero.
    Note notes[128];
    // Largest smoothed level per band over all voices since the last ProcessTransient, which
    // passes it to the meters and clears it.
    double bandMaximum[8] = {};

    // Filter state (s1, s2) and coefficients of the crossover that ProcessTransient runs.
    double s1 = 0.0, s2 = 0.0, k = 0.0, a1 = 0.0, a2 = 0.0, a3 = 0.0;
    Follower lowStage1, lowStage2, lowGate, highStage, highGate;
    LowPass toneLow, toneHigh;
    Meter meters[10]; // harmonics 1 to 8, the total, the transient
};

namespace GravExpressorScript
{
namespace
{
// Each thread sees only the state it bound itself; a thread that never called Bind sees null, and
// every entry point then returns early.
thread_local GravExpressorState* bound = nullptr;

void UpdateDerivedValues(GravExpressorState& s)
{
    const double* p = s.parameters;
    // Sustain 0.5 gives exponent 0, where FastPow returns the same value for any base, so sustain
    // gain no longer depends on level. Sustain 1 gives -1, boosting quieter notes; 0 gives +1.
    s.sustainExponent = 1.0 - 2.0 * p[kSustain];
    s.dynamicsExponent = 1.0 - 2.0 * p[kDynamics];
    s.voiceLevel = 2.0 * p[kAttack];
    // Attack 0.5 sets both levels to 1. At 1 the voice level is 2 and the transient is silent; at
    // 0 it is the reverse.
    s.transientLevel = 2.0 - 2.0 * p[kAttack];
    s.dynamicsNormaliser = 1.0 / std::min(10.0, FastPow(0.4, s.dynamicsExponent));
    const int releaseMs = s.releaseMs != nullptr ? std::max(1, *s.releaseMs) : 50;
    // The per-call fall of voiceGain in release: at 44100 Hz and 50 ms it is 1/2205, so the gain
    // reaches 0 after 2205 calls.
    s.releaseStep = 1.0 / (s.sampleRate * 0.0010000000474974513 * releaseMs);
    const double rate = static_cast<double>(s.sampleRate);
    // Pi times the cutoff that GetParameterText shows for Plucktone: 0.5 gives 800 Hz and 1 gives
    // 12800 Hz.
    const double theta = 157.079632675 * std::pow(2.0, 8.0 * p[kPlucktone]);
    s.toneLow.Design(theta, rate);
    s.toneHigh.Design(theta, rate);
    // Noisegate 0.5 gives -50 dB (0.00316), and Subs 0.5 gives -40 dB (0.01).
    s.gateThreshold = std::pow(10.0, (100.0 * p[kNoisegate] - 100.0) / 20.0);
    s.subsGain = std::pow(10.0, (100.0 * p[kSubs] - 90.0) / 20.0);
    // Written on every update, so after Prepare the fade-in reads 10, not the 30 that Prepare
    // wrote first.
    if (s.fadeInMs != nullptr)
        *s.fadeInMs = 10;
}

double OnePole(double w, double rate)
{
    // Coefficient of a one-pole step: w = 440 pi at 44100 Hz gives 0.0304.
    return w / (w + rate);
}

// The gate of a path: closes slowly at or below the threshold, opens at once.
void Gate(Follower& gate, double level, double threshold)
{
    // At or below the threshold the gate shrinks by the release fraction each call and never goes
    // negative. Above it, the gate jumps to 1 and then stays at 1.
    if (level <= threshold)
        gate.first = std::max(0.0, gate.first * (1.0 - gate.release));
    else if (gate.first < 1.0)
        gate.first = 1.0;
    else
        gate.first += (1.0 - gate.first) * gate.release;
    gate.Smooth(gate.first);
}

double Drive(double x, double edge, double limit)
{
    if (edge == 0.0)
        return x;
    // A nonzero edge multiplies by 1 + 7 * edge (2.05 at 0.15) and clips at 1.1 times the
    // reference level, so the clip point follows the signal's own level.
    return std::clamp(x + 7.0 * edge * x, -1.1 * limit, 1.1 * limit);
}
} // namespace

void Bind(GravExpressorState* state)
{
    bound = state;
}

// Approximates a to the power e from the bit pattern alone. The high 32 bits of a are scaled by e
// about a fixed offset, truncated, and stored back as the high word with a zero low word. With e =
// 0 the result is the same constant whatever a is.
double FastPow(double a, double e)
{
    std::uint64_t bits = 0;
    std::memcpy(&bits, &a, sizeof(bits));
    const auto high = static_cast<std::int32_t>(static_cast<std::uint32_t>(bits >> 32));
    const auto t = static_cast<std::int32_t>(std::trunc(e * (high - 1072632447) + 1072632447.0));
    const std::uint64_t out = static_cast<std::uint64_t>(static_cast<std::uint32_t>(t)) << 32;
    double result = 0.0;
    std::memcpy(&result, &out, sizeof(result));
    return result;
}

void* Construct(ModuleAPI*)
{
    // Without a bound state nothing happens; derived values are left for Prepare until the rate is
    // known. The return value is always null.
    if (bound == nullptr)
        return nullptr;
    std::copy(std::begin(kDefaults), std::end(kDefaults), bound->parameters);
    if (bound->prepared)
        UpdateDerivedValues(*bound);
    return nullptr;
}

void Prepare(void*, int instrumentCode, int sampleRate, int bandCount, int* fadeInMs, int* releaseMs, void*)
{
    // A rate below 1 is refused before anything changes.
    if (bound == nullptr || sampleRate < 1)
        return;
    GravExpressorState& s = *bound;
    s.prepared = true;
    s.sampleRate = sampleRate;
    // Bands past the clamped count keep the coefficients they had, which are zero in a fresh
    // state.
    s.bandCount = std::clamp(bandCount, 0, 8);
    s.fadeInMs = fadeInMs;
    s.releaseMs = releaseMs;
    // Defaults are written through the host's ints before UpdateDerivedValues reads releaseMs
    // back.
    if (fadeInMs != nullptr)
        *fadeInMs = 30;
    if (releaseMs != nullptr)
        *releaseMs = 50;
    const double rate = static_cast<double>(sampleRate);
    for (int n = 1; n < 128; ++n)
    {
        const double f = NoteFrequency(n);
        auto& note = s.notes[n];
        // Each note's edge low-pass sits at 12 times its frequency. Band b's followers use b times
        // the note's terms, so higher harmonics follow faster.
        note.lowPass.Design(12.0 * kPi * f, rate);
        note.note.release = OnePole(kPi * f, rate);
        note.note.smoothing = OnePole(8.0 * kPi * f, rate);
        for (int b = 1; b <= s.bandCount; ++b)
        {
            note.bands[b - 1].release = OnePole(kPi * b * f, rate);
            note.bands[b - 1].smoothing = OnePole(8.0 * kPi * b * f, rate);
        }
    }
    s.lowStage1.release = OnePole(47.12388980385, rate);
    s.lowStage1.smoothing = OnePole(471.2388980385, rate);
    s.lowStage2.release = s.lowStage2.smoothing = OnePole(628.318530718, rate);
    s.lowGate.release = OnePole(47.12388980385, rate);
    s.lowGate.smoothing = OnePole(251.3274122872, rate);
    s.highStage.release = s.highStage.smoothing = OnePole(628.318530718, rate);
    s.highGate.release = OnePole(62.8318530718, rate);
    s.highGate.smoothing = OnePole(502.6548245744, rate);

    s.s1 = s.s2 = 0.0;
    // The crossover is 40 Hz for instrument code 20 and 80 Hz otherwise; a1 to a3 follow from g
    // and the fixed damping k.
    const double g = std::tan(kPi * (instrumentCode == 20 ? 40.0 : 80.0) / rate);
    s.k = 0.3901806513004682;
    s.a1 = 1.0 / (1.0 + g * (g + s.k));
    s.a2 = s.a1 * g;
    s.a3 = s.a2 * g;
    // Meters restart from zero for the new rate.
    for (auto& meter : s.meters)
        meter = Meter {};
    // Runs last, because it needs the rate and reads releaseMs.
    UpdateDerivedValues(s);
}

// Mode 1 starts a note, mode 3 releases it, and any other mode only tracks it. On return, bands[0]
// holds the voice's output and bands 1 to 7 are zero.
void ProcessVoice(int note, int mode, double bands[8], const double levels[8])
{
    if (bound == nullptr)
        return;
    GravExpressorState& s = *bound;
    // Out-of-range notes are clamped onto 0 or 127.
    auto& n = s.notes[std::clamp(note, 0, 127)];
    for (int b = 0; b < 8; ++b)
    {
        Follower& band = n.bands[b];
        // At onset the followers jump straight to the given levels instead of rising through Peak.
        if (mode == 1)
            band.first = band.smooth = levels[b];
        else
        {
            band.Peak(levels[b]);
            band.Smooth(band.first);
        }
    }
    if (mode == 1)
        n.voiceGain = 1.0;
    // In release, voiceGain falls by releaseStep per call and rests at 0.
    if (mode == 3)
        n.voiceGain = std::max(0.0, n.voiceGain - s.releaseStep);

    double sum = 0.0;
    for (const auto& band : n.bands)
        sum += band.smooth;
    n.note.Peak(sum);
    n.note.Smooth(n.note.first);
    const double noteLevel = n.note.smooth;
    // maximum is the largest band sum since the onset, and normaliser scales it to 1.1. The
    // normalised note level is therefore near 1.1 at the peak and falls as the note decays.
    if (mode == 1 || sum > n.maximum)
    {
        n.maximum = sum;
        n.normaliser = sum > 0.0 ? 1.1 / sum : 0.0; // a silent onset has nothing to normalise
    }

    // With sustain above 0.5 the exponent is negative, so a decaying note gets more gain, up to 20
    // times. The dynamics gain depends on the note's peak and is capped at 10.
    const double sustainGain = std::min(20.0, FastPow(n.voiceGain * noteLevel * n.normaliser, s.sustainExponent));
    const double dynamicsGain = std::min(10.0, FastPow(n.maximum, s.dynamicsExponent));
    double acc = 0.0;
    for (int b = 0; b < 8; ++b)
    {
        // Each band is weighted by its harmonic fader, so a fader at 0 removes that harmonic.
        acc += sustainGain * bands[b] * s.parameters[kHarmonic1 + b] * dynamicsGain;
        s.bandMaximum[b] = std::max(s.bandMaximum[b], n.bands[b].smooth);
        bands[b] = 0.0;
    }
    const double edge = s.parameters[kEdge];
    double out;
    // With no edge the sum goes out linearly. With edge it is driven, clipped at 1.1 times the
    // note's peak, and low-passed at 12 times the note frequency.
    if (edge == 0.0)
        out = n.voiceGain * s.voiceLevel * 0.5 * s.dynamicsNormaliser * acc;
    else
    {
        const double a = Drive(s.dynamicsNormaliser * acc, edge, n.maximum);
        out = n.voiceGain * s.voiceLevel * 0.5 * n.lowPass.Run(a);
    }
    bands[0] = out;
}

double ProcessTransient(double x, double)
{
    if (bound == nullptr)
        return x;
    GravExpressorState& s = *bound;
    // One step of the two-integrator filter: bp and lp are its band and low outputs, and s1, s2
    // are updated from them. Because high is x minus low, the two paths always add back to x.
    const double d = x - s.s2;
    const double bp = s.a1 * s.s1 + s.a2 * d;
    const double lp = s.s2 + s.a2 * s.s1 + s.a3 * d;
    s.s1 = 2.0 * bp - s.s1;
    s.s2 = 2.0 * lp - s.s2;
    const double low = lp + s.k * bp / 2.0;
    const double high = x - lp - s.k * bp / 2.0;
    const double edge = s.parameters[kEdge];

    // The low path follows its level through two peak stages. The gate watches the second, slower
    // stage, while the dynamics gain uses the first.
    s.lowStage1.Peak(std::abs(low));
    s.lowStage1.Smooth(s.lowStage1.first);
    const double lowLevel = s.lowStage1.smooth;
    s.lowStage2.Peak(lowLevel);
    s.lowStage2.Smooth(s.lowStage2.first);
    Gate(s.lowGate, s.lowStage2.smooth, s.gateThreshold);
    const double sub = std::min(10.0, FastPow(lowLevel, s.dynamicsExponent)) * s.lowGate.smooth
                       * Drive(low, edge, lowLevel);
    const double ySub = s.toneLow.Run(sub);

    // The high path has a single stage whose level drives both its gate and its dynamics gain;
    // transientLevel sets how much of it is heard.
    s.highStage.Peak(std::abs(high));
    s.highStage.Smooth(s.highStage.first);
    const double highLevel = s.highStage.smooth;
    Gate(s.highGate, highLevel, s.gateThreshold);
    const double t = 0.5 * s.highGate.smooth * std::min(10.0, FastPow(highLevel, s.dynamicsExponent))
                     * s.dynamicsNormaliser * s.transientLevel * Drive(high, edge, highLevel);
    const double y = s.toneHigh.Run(t);

    double bandSum = 0.0;
    for (int b = 0; b < 8; ++b)
    {
        // Harmonic meters read 4 times the loudest voice's band level. The total meter adds the
        // transient's magnitude to the band sum.
        s.meters[b].Feed(4.0 * s.bandMaximum[b]);
        bandSum += s.bandMaximum[b];
        s.bandMaximum[b] = 0.0;
    }
    s.meters[9].Feed(std::abs(y));
    s.meters[8].Feed(std::abs(y) + bandSum);
    // At Subs 0.5 (gain 0.01) the low path is added at 0.005 times.
    return 0.5 * s.subsGain * ySub + y;
}

const char* GetParameterName(int index)
{
    return index >= 0 && index < kParameters ? kParameterNames[index] : nullptr;
}

double GetParameterValue(int index)
{
    if (bound == nullptr)
        return 0.0;
    if (index >= 0 && index < kParameters)
        return bound->parameters[index];
    // Meter readouts sit outside the parameter range: 98 is the transient, 99 the total and 100 to
    // 107 harmonics 1 to 8. Each is held under 0.99, and other indices give 0.
    if (index == 98)
        return std::min(0.99, bound->meters[9].value);
    if (index == 99)
        return std::min(0.99, bound->meters[8].value);
    if (index >= 100 && index <= 107)
        return std::min(0.99, bound->meters[index - 100].value);
    return 0.0;
}

// The second argument is never written, so the caller's text stays as it was. For example, Sustain
// 0.8 gives 60 "% longer", Attack 0.5 gives 50 "% pluck", Plucktone 1 gives 12800 "Hz" and
// Noisegate 0.5 gives -50 "dB".
void GetParameterText(int index, char*, int* value, char* unit)
{
    if (bound == nullptr || index < 0 || index >= kParameters)
        return;
    const double v = bound->parameters[index];
    const char* text = "%";
    int number = Nearest(100.0 * v);
    switch (index)
    {
    case kSustain:
        number = Nearest(std::abs(200.0 * v - 100.0));
        text = v >= 0.5 ? "% longer" : "% shorter";
        break;
    case kAttack:
        number = v > 0.5 ? Nearest(100.0 * v) : Nearest(100.0 - 100.0 * v);
        text = v > 0.5 ? "% sustain" : "% pluck";
        break;
    case kDynamics:
        number = Nearest(std::abs(200.0 * v - 100.0));
        text = v >= 0.5 ? "% compress" : "% expand";
        break;
    case kPlucktone:
        number = Nearest(50.0 * std::pow(2.0, 8.0 * v));
        text = "Hz";
        break;
    case kSubs:
        number = Nearest(100.0 * v - 90.0);
        text = " dB";
        break;
    case kNoisegate:
        number = Nearest(100.0 * v - 100.0);
        text = "dB";
        break;
    default: break;
    }
    *value = number;
    // Every unit string here is shorter than 31 characters, so its terminator is copied too.
    std::strncpy(unit, text, 31);
}

void SetParameterValue(int index, double value)
{
    if (bound == nullptr)
        return;
    // Values are held to 0..1. Once prepared, derived values are recomputed after every call,
    // whatever the index.
    if (index >= 0 && index < kParameters)
        bound->parameters[index] = std::clamp(value, 0.0, 1.0);
    if (bound->prepared)
        UpdateDerivedValues(*bound);
}

int GetNumPrograms()
{
    return kPrograms;
}

const char* GetProgramName(int index)
{
    return index >= 0 && index < kPrograms ? kProgramNames[index] : nullptr;
}

void SetCurrentProgram(int index)
{
    // Index 0, and any index outside 1 to 15, changes nothing.
    if (bound == nullptr || index < 1 || index >= kPrograms)
        return;
    std::copy(std::begin(::kPrograms[index]), std::end(::kPrograms[index]), bound->parameters);
    if (bound->prepared)
        UpdateDerivedValues(*bound);
}

int GetEditorWidth()
{
    return 6;
}

void CreateEditor(int page, EditorDescription* buffer)
{
    if (page != 0 || buffer == nullptr)
        return;
    // Appends one byte while there is room; bytes past kCapacity are dropped, so a long
    // description is cut short.
    const auto put = [buffer](int byte) {
        if (buffer->used >= 0 && buffer->used < EditorDescription::kCapacity)
            buffer->bytes[buffer->used++] = static_cast<std::uint8_t>(byte);
    };
    // A text entry is tag 21, the string's length, its characters, then x, y, w and h.
    const auto text = [&](const char* s, int x, int y, int w, int h) {
        put(21);
        put(static_cast<int>(std::strlen(s)));
        for (const char* c = s; *c != 0; ++c)
            put(static_cast<unsigned char>(*c));
        for (int b : { x, y, w, h })
            put(b);
    };
    // Each row is written after tag 22 as its five numbers; the first numbers are the indices of
    // the seven knob parameters.
    const int knobs[7][5] = { { 0, 7, 3, 7, 7 },   { 2, 14, 3, 7, 7 },  { 1, 21, 3, 7, 7 }, { 4, 3, 11, 7, 7 },
                              { 3, 10, 11, 7, 7 }, { 13, 17, 11, 7, 7 }, { 14, 24, 11, 7, 7 } };
    for (const auto& knob : knobs)
    {
        put(22);
        for (int b : knob)
            put(b);
    }
    text("-------------- G R A V  E X P R E S S O R  V 1.0 -------------- ", 5, 18, 30, 2);
    text("----------- S T R I N G    H A R M O N I C S ----------", 33, 3, 28, 2);
    const int numberX[8] = { 33, 36, 39, 42, 46, 49, 52, 55 };
    const char* numbers[8] = { "1", "2", "3", "4", "5", "6", "7", "8" };
    for (int i = 0; i < 8; ++i)
        text(numbers[i], numberX[i], 4, 14, 2);
    const int faderX[8] = { 32, 35, 38, 41, 45, 48, 51, 54 };
    // One entry per harmonic: tag 24, parameter 5 + i, meter index 100 + i, its x, then three
    // fixed numbers.
    for (int i = 0; i < 8; ++i)
        for (int b : { 24, 5 + i, 100 + i, faderX[i], 6, 2, 11 })
            put(b);
    const char* intervals[8] = { "root", "oct", "5th", "oct", "3rd", "5th", "b7th", "oct" };
    for (int i = 0; i < 8; ++i)
        text(intervals[i], faderX[i], 17, 10, 2);
}
} // namespace GravExpressorScript

// ----- The effect -----

GravExpressorEffect::GravExpressorEffect(ModuleAPI* host)
    : ScriptedNHXEffect(host, kEffect), state(std::make_unique<GravExpressorState>())
{
    // One layer id per parameter, taken from the host; 0 when there is no host.
    for (int& id : layerIds)
        id = host != nullptr ? host->NextUniqueId() : 0;
}

GravExpressorEffect::~GravExpressorEffect()
{
    // Clears the binding only on the thread that destroys the effect, since bound is thread-local.
    GravExpressorScript::Bind(nullptr);
}

void GravExpressorEffect::BindScriptTable(ModuleAPI* hostApi)
{
    namespace S = GravExpressorScript;
    ScriptEntryTable& t = GetTable();
    t.Set(ScriptEntryTable::kConstruct, &S::Construct);
    t.Set(ScriptEntryTable::kPrepare, &S::Prepare);
    t.Set(ScriptEntryTable::kProcessVoice, &S::ProcessVoice);
    t.Set(ScriptEntryTable::kProcessTransient, &S::ProcessTransient);
    t.Set(ScriptEntryTable::kGetParameterName, &S::GetParameterName);
    t.Set(ScriptEntryTable::kGetParameterValue, &S::GetParameterValue);
    t.Set(ScriptEntryTable::kGetParameterText, &S::GetParameterText);
    t.Set(ScriptEntryTable::kSetParameterValue, &S::SetParameterValue);
    t.Set(ScriptEntryTable::kGetNumPrograms, &S::GetNumPrograms);
    t.Set(ScriptEntryTable::kGetProgramName, &S::GetProgramName);
    t.Set(ScriptEntryTable::kSetCurrentProgram, &S::SetCurrentProgram);
    t.Set(ScriptEntryTable::kGetEditorWidth, &S::GetEditorWidth);
    t.Set(ScriptEntryTable::kCreateEditor, &S::CreateEditor);
    // Construct runs after BindScript and sets the defaults only if a state is bound on this
    // thread by then; SetInstance always receives null.
    BindScript();
    SetInstance(S::Construct(hostApi));
}

double GravExpressorEffect::GetParameterValue(int index)
{
    // Each script function acts on whatever state the calling thread has bound, so BindScript runs
    // first.
    BindScript();
    return GravExpressorScript::GetParameterValue(index);
}

void GravExpressorEffect::SetParameterValue(int index, double value)
{
    BindScript();
    GravExpressorScript::SetParameterValue(index, value);
}

int GravExpressorEffect::GetParameterLayer(int index) const
{
    return index >= 0 && index < GravExpressorScript::kParameters ? layerIds[index] : 0;
}

juce::String GravExpressorEffect::GetParameterText(int index)
{
    char text[32] = {};
    char unit[32] = {};
    int value = 0;
    BindScript();
    GravExpressorScript::GetParameterText(index, text, &value, unit);
    // The script leaves text empty, so the result is the value followed by the unit, such as "60%
    // longer".
    return juce::String(text) + juce::String(value) + juce::String(unit);
}

void GravExpressorEffect::SetCurrentProgram(int index)
{
    BindScript();
    GravExpressorScript::SetCurrentProgram(index);
}

void GravExpressorEffect::PaintPanel(const Sprite*, Texture*, MouseState*)
{
    if (host == nullptr)
        return;
    // Eight columns 0.0625 wide starting at x = 0.4 span up to 0.9, the same area as the faders in
    // PaintControls.
    const char* numbers[8] = { "H1", "H2", "H3", "H4", "H5", "H6", "H7", "H8" };
    const char* intervals[8] = { "Root", "Oct", "Fifth", "Oct", "Third", "Fifth", "b7th", "Oct" };
    for (int i = 0; i < 8; ++i)
    {
        const float x = 0.4f + 0.0625f * static_cast<float>(i);
        host->SetColour(0xff4c4c4cu);
        host->DrawText(numbers[i], 1, 0, x, 0.13f, 0.0625f, 0.07f, 0.3f);
        host->ReliefRoundedRect(x + 0.02291668f, 0.2f, 0.016666668f, 0.7f, 0.1f, 0.1f, 0.1f, 1.0f, 0.9f);
        host->SetColour(0xff333333u);
        host->FillRect(x + 0.02291668f, 0.2f, 0.016666668f, 0.7f, 0.1f, 0.0f, 0.2f);
        host->SetColour(0xff4c4c4cu);
        host->DrawText(intervals[i], 1, 0, x, 0.9f, 0.0625f, 0.07f, 0.3f);
    }
    // Every parameter's layer is repainted, knobs first and the eight faders last.
    const int order[GravExpressorScript::kParameters] = { 0, 1, 2, 3, 4, 13, 14, 5, 6, 7, 8, 9, 10, 11, 12 };
    for (int index : order)
        PaintParameter(index, static_cast<float>(GetParameterValue(index)));
}

void GravExpressorEffect::PaintParameter(int index, float value)
{
    // Relies on host being set, which both callers check first. Indices 5 to 12 draw as faders;
    // all others draw as 0..1 knobs.
    host->SelectLayer(layerIds[index]);
    host->ClearLayer();
    if (index >= 5 && index <= 12)
        host->DrawFaderWidget(value);
    else
        host->DrawKnobWidget(0, 1, value, 0.0f, 1.0f);
}

void GravExpressorEffect::PaintControls(const Sprite* panel, Texture*, MouseState* mouse)
{
    if (host == nullptr || panel == nullptr)
        return;
    // The knobs fill the left 40 % of the panel.
    struct Knob
    {
        int index;
        float box[4];
    };
    static constexpr Knob kKnobs[] = { { 0, { 0.0f, 0.15f, 1.0f, 0.25f } },  { 1, { 0.0f, 0.4f, 0.5f, 0.25f } },
                                       { 2, { 0.5f, 0.4f, 0.5f, 0.25f } },   { 3, { 0.0f, 0.7f, 0.25f, 0.2f } },
                                       { 4, { 0.25f, 0.7f, 0.25f, 0.2f } },  { 13, { 0.5f, 0.7f, 0.25f, 0.2f } },
                                       { 14, { 0.75f, 0.7f, 0.25f, 0.2f } } };
    Sprite knobArea = *panel;
    knobArea.w *= 0.4f;
    for (const Knob& knob : kKnobs)
    {
        const double before = GetParameterValue(knob.index);
        harmonicpanel::ScriptKnobControl(*this, *this, knobArea, knob.index, mouse, knob.box[0], knob.box[1],
                                         knob.box[2], knob.box[3]);
        // The knob's needle follows the value the control stored.
        const double after = GetParameterValue(knob.index);
        // Only a changed value is repainted.
        if (after != before)
            PaintParameter(knob.index, static_cast<float>(after));
    }

    // The eight harmonic faders side by side under their labels; a fader
    // repaints itself, and a held fader reports its parameter to the host.
    const Sprite faderArea = host->MakeSprite(*panel, 0.4f, 0.2f, 0.5f, 0.7f, 0.0f);
    for (int i = 0; i < 8; ++i)
    {
        const int index = 5 + i;
        float value = static_cast<float>(GetParameterValue(index));
        float low = 0.0f, high = 1.0f;
        // The harmonic's meter, index 100 + i, is drawn with its fader.
        const auto meter = static_cast<float>(GetParameterValue(100 + i));
        // A true return means the control changed the value, which is then stored; low and high
        // stay fixed at 0 and 1.
        if (harmonicpanel::KnobRangeControl(*this, faderArea, layerIds[index], index, value, low, high, mouse,
                                            0.125f * static_cast<float>(i), 0.0f, 0.125f, 1.0f, meter))
            SetParameterValue(index, value);
    }
}

GravExpressorProcessor::GravExpressorProcessor(ModuleAPI* mother, int id)
    : ModuleHostProcessor(mother, "Grav Expressor", id)
{
    // The effect gets the processor's own host API, its script table is filled and constructed,
    // and only then is ownership passed to SetModule.
    auto effect = std::make_unique<GravExpressorEffect>(&GetHostAPI());
    effect->BindScriptTable(&GetHostAPI());
    SetModule(std::move(effect));
}
