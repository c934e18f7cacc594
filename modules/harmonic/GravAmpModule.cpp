/*
 * Turns the splitter's per-string analysis into additive resynthesis: Process finds the
 * SplitterAnalysis through the incoming frame, copies its settings and has ProcessVoice render
 * each of the seven voices into its own lane of an eight-lane block. ProcessVoice keeps per-voice
 * state across blocks (phases, last amplitudes, envelope, detune, modulation sources), restarts it
 * when the splitter reports age 1, and ramps partial amplitudes linearly from the previous block's
 * values. SumPartials supplies the sine sums for the many upper partials. Process also leaves
 * display values (summaries, ages, strings, a residual scope ring) that the panel methods read on
 * the GL thread to draw voice sketches, the scope and the sustain knob.
 */
#include "modules/harmonic/GravAmpModule.h"

#include "Graphics/MouseState.h"
#include "Graphics/Sprite.h"
#include "Graphics/Texture.h"
#include "engine/ModuleAPI.h"
#include "engine/frame/AudioBlock.h"
#include "modules/harmonic/FrameExchange.h"
#include "engine/PanelPlot.h"
#include "modules/harmonic/SamplerModule.h"
#include "platform/RandomSeed.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
constexpr double kTwoPi = 6.283185307179586;
constexpr double kPi = 3.141592653589793;
constexpr double kLn0001 = -6.907755278982137;

// Equal-tempered note to hertz: note 69 gives 6.875 * 2^6 = 440 Hz; fractional notes are accepted,
// as the averaged pitch passes them.
double NoteFrequency(double note)
{
    return 6.875 * std::pow(2.0, (note + 3.0) / 12.0);
}

// The four assignments Grav Mods leaves in the settings, in their order there.
const ModulationAssignment& Assignment(const FrameSettings& s, int k)
{
    // Maps the source index to an assignment out of order: source 0 takes assignment1, 1 takes
    // assignment3, 2 takes assignment2 and any other index assignment0.
    switch (k)
    {
    case 0: return s.gravMods.assignment1;
    case 1: return s.gravMods.assignment3;
    case 2: return s.gravMods.assignment2;
    default: return s.gravMods.assignment0;
    }
}

// Subtracts 2 pi at most once, so a phase stays in range only while each increment added is below
// 2 pi; negative phases come back unchanged.
double Wrap(double phase)
{
    return phase > kTwoPi ? phase - kTwoPi : phase;
}

// Shortest angular distance, in [0, pi]: for a = 0.1 and c = 2 pi - 0.1 the fmod gives 2 pi - 0.2,
// minus pi and the absolute value give pi - 0.2, so the result is 0.2.
double CircleDistance(double a, double c)
{
    return kPi - std::fabs(std::fmod(std::fabs(a - c), kTwoPi) - kPi);
}

// Lanes 0 to 3 are interleaved four wide in the first run, lanes 4 to 7 in the second: lane 5,
// sample 2 is LaneRun2() + 8 + 1.
float* LaneSample(AudioBlock& block, int lane, int i)
{
    return lane < 4 ? block.LaneRun1() + 4 * i + lane : block.LaneRun2() + 4 * i + (lane - 4);
}

// Panel layout.
struct Box
{
    float x, y, w, h;
};
constexpr std::uint32_t kReliefColour = 0xFFE6E6E6u;
constexpr std::uint32_t kFrameColour = 0xFF505050u;
constexpr std::uint32_t kLabelColour = 0xFFA0A0A0u;
constexpr std::uint32_t kPlotColour = 0xFFF080A0u;
constexpr Box kTonalBox { 0.07f, 0.15f, 0.4f, 0.3f };
constexpr Box kTransientBox { 0.53f, 0.15f, 0.4f, 0.17f };
constexpr Box kScopeArea { 0.55f, 0.15f, 0.36f, 0.17f };
constexpr Box kCurveArea { 0.09f, 0.15f, 0.36f, 0.3f };
constexpr Box kKnobArea { 0.5f, 0.65f, 0.5f, 0.2f };
constexpr float kCurveFrequencyScale = static_cast<float>(0.005 * 0.7978648009116934);
thread_local double knobStartValue = 0.0;
} // namespace

namespace gravamp
{
// Sum over partials m = from..to (from = 1 + 4k) of
// (previous[m] + i * step[m]) * sin(m * theta), given sin and cos of theta; four partials at a time by
// the rotation recurrence: sin and cos of (m .. m + 3) theta advance by
// 4 theta with sin 4theta and cos 4theta - 1 = -2 sin^2 2theta.
double SumPartials(int from, int to, const float* previous, const float* step, int i, double s1, double c1)
{
    // An empty range, such as a note with no partials below the limit, contributes nothing.
    if (to < from)
        return 0.0;
    // The start values come from powers of e^(i theta).
    const double s2 = 2.0 * s1 * c1;
    const double c2 = c1 * c1 - s1 * s1;
    const double s4 = 2.0 * s2 * c2;
    const double c4m1 = -2.0 * s2 * s2;
    const double c4 = 1.0 + c4m1;
    double s[4], c[4];
    s[0] = s1;
    c[0] = c1;
    // Steps the start angle from theta to from * theta by whole 4 theta rotations: for from = 9
    // the loop runs at m = 1 and 5, giving 9 theta.
    for (int m = 1; m < from; m += 4) // from = 1 + 4k
    {
        const double sn = s[0] * c4 + c[0] * s4;
        c[0] = c[0] * c4 - s[0] * s4;
        s[0] = sn;
    }
    // Fills the other three lanes with (from + 1) to (from + 3) theta by single rotations, so lane
    // j always holds partial m + j of the current group.
    for (int j = 1; j < 4; ++j)
    {
        s[j] = s[j - 1] * c1 + c[j - 1] * s1;
        c[j] = c[j - 1] * c1 - s[j - 1] * s1;
    }
    // i is the sample index in the block, so previous + i * step ramps each amplitude linearly
    // from the last block's value towards this block's.
    const float at = static_cast<float>(i);
    double sum = 0.0;
    for (int m = from; m <= to; m += 4)
    {
        // The last group holds fewer than four partials when the range length is not a multiple of
        // four; the rotation still advances all four lanes.
        const int count = std::min(4, to - m + 1);
        for (int j = 0; j < count; ++j)
            sum += (previous[m + j] + at * step[m + j]) * s[j];
        for (int j = 0; j < 4; ++j)
        {
            // Adding only the small change, built from cos 4theta - 1 rather than cos 4theta,
            // keeps precision when 4 theta is small and cos 4theta is close to 1.
            const double sn = s[j] + (s[j] * c4m1 + c[j] * s4);
            const double cn = c[j] + (c[j] * c4m1 - s[j] * s4);
            s[j] = sn;
            c[j] = cn;
        }
    }
    return sum;
}

void PaintStaticPanel(Texture& texture)
{
    // The relief pass gets both frames in the relief colour; the brightness pass below redraws
    // them in the frame colour and adds the labels.
    auto boxes = [](DrawList& list, std::uint32_t colour) {
        list.SetColour(colour);
        list.RoundedRect(kTonalBox.x, kTonalBox.y, kTonalBox.w, kTonalBox.h, 0.05f, 0.0f);
        list.SetColour(colour);
        list.RoundedRect(kTransientBox.x, kTransientBox.y, kTransientBox.w, kTransientBox.h, 0.1f, 0.0f);
    };
    boxes(texture.relief, kReliefColour);
    DrawList& list = texture.brightness;
    list.SetColour(kFrameColour);
    list.RoundedRect(kTonalBox.x, kTonalBox.y, kTonalBox.w, kTonalBox.h, 0.05f, 0.0f);
    list.RoundedRect(kTransientBox.x, kTransientBox.y, kTransientBox.w, kTransientBox.h, 0.1f, 0.0f);
    list.SetColour(kLabelColour);
    list.Text("Tonal", 1, DrawFont::Bebas, 0.07f, 0.15f, 0.4f, 0.07f);
    list.Text("Transient", 1, DrawFont::Bebas, 0.53f, 0.15f, 0.4f, 0.07f);
    list.SetColour(kLabelColour);
    list.Text("Drop octave", 1, DrawFont::Bebas, 0.35f, 0.52f, 0.3f, 0.07f);
    list.Text("Detune", 1, DrawFont::Bebas, 0.0f, 0.85f, 0.5f, 0.07f);
    list.Text("Artificial Sustain", 1, DrawFont::Bebas, 0.5f, 0.85f, 0.5f, 0.07f);
}
} // namespace gravamp

GravAmpModule::GravAmpModule(ModuleAPI* hostApi)
    : CadenzModule(hostApi, kHarmonicProcessor),
      frame(std::make_unique<CadenzFrame>()),
      environment(platform::SeedSource::System())
{
    frame->Reset();
    settings.Reset();
    for (auto& m : samplerModules)
        m = std::make_unique<SamplerModule>(hostApi);
}

GravAmpModule::~GravAmpModule() = default;

void GravAmpModule::ReleaseSamplers()
{
    // Resetting a slot drops the sampler built in it; a voice gets a new one only at its next
    // start through CreateSampler.
    for (Voice& v : voices)
        v.sampler.Reset();
}

void GravAmpModule::Prepare(int flag, int rate)
{
    // A non-positive rate keeps the previous one (44100 until a positive rate arrives), while the
    // sampler modules still receive the rate as given.
    if (rate > 0)
        sampleRate = rate;
    for (auto& m : samplerModules)
        m->Prepare(flag, rate);
}

CadenzSampler* GravAmpModule::CreateSampler(SamplerSlot& /*slot*/)
{
    // Without a sampler every voice plays the string's own normalised harmonic magnitudes.
    return nullptr;
}

int GravAmpModule::PartialCount(int note)
{
    // count * NoteFrequency(note) = 3200 * 6.875 = 22000 Hz, so count is the number of partials up
    // to 22 kHz. Note 69: 3200 / 64 = 50, and 50 & ~3 = 48; note 33 gives 400, limited to 100;
    // note 117 gives 3.125, truncated to 3, rounded down to 0.
    const double count = std::trunc(3200.0 / std::pow(2.0, (note + 3) / 12.0));
    const int limited = static_cast<int>(std::min(100.0, std::max(0.0, count)));
    return limited & ~3;
}

CadenzFrame* GravAmpModule::Process(AudioBlock& block, CadenzFrame* in)
{
    // The valid count is read before the block is cleared and written back once the block is
    // eight-lane.
    const int n = block.ValidSamples();
    block.Silence();
    const auto* analysis = in != nullptr ? static_cast<const SplitterAnalysis*>(in->externalAnalysis) : nullptr;
    // The analysis pointer is passed on to the module's own frame even when it is null.
    frame->externalAnalysis = in != nullptr ? in->externalAnalysis : nullptr;
    if (analysis == nullptr)
        return nullptr;

    BeginBlock();
    // Settings are copied from the incoming frame every block, so band gains, sampler factories
    // and modulation assignments follow upstream.
    settings = in->settings;
    MakeBlockEightLane(block);
    block.numSamples = n;
    block.SetStoredCount(n);

    // Sized for the splitter's block, so n must not exceed SplitterAnalysis::kSamples.
    float out[SplitterAnalysis::kSamples];
    for (int k = 0; k < kVoices; ++k)
    {
        // Each voice renders into a zeroed buffer that is then written to the lane matching its
        // slot; lane 7 is not written here.
        std::fill(out, out + n, 0.0f);
        ProcessVoice(k, *analysis, *in, n, out);
        for (int i = 0; i < n; ++i)
            *LaneSample(block, k, i) = out[i];
    }

    // The meter maxima cover only the seven voice records, each floored at 0.
    for (int m = 0; m < 4; ++m)
    {
        float largest = 0.0f;
        for (int k = 0; k < kVoices; ++k)
            largest = std::max(largest, exchange::Value(frame->analysis.analysisRecords[k], m));
        meterMaxima[m] = largest;
    }

    for (int i = 0; i < n; ++i)
    {
        // The index advances before the write, so it always names the newest sample; a block
        // longer than 64 samples leaves only its last 64.
        scopeIndex = (scopeIndex + 1) % kScopeLength;
        // Residual mapped to [0, 1]: r = -1 gives 0, 0 gives 0.5, 1 gives 1; residual values
        // beyond plus or minus 1/3 saturate.
        const double r = std::clamp(3.0 * analysis->residualIm[i], -1.0, 1.0);
        scopeRing[scopeIndex] = static_cast<float>(0.5 + 0.5 * r);
    }
    EndBlock();
    return frame.get();
}

void GravAmpModule::ProcessVoice(int k, const SplitterAnalysis& a, const CadenzFrame& in, int n, float* acc)
{
    Voice& v = voices[k];
    AnalysisRecord& record = frame->analysis.analysisRecords[k];
    const double rate = static_cast<double>(sampleRate);

    v.copy = a.voices[k];
    // A released voice keeps sounding through its release decay; only a zero fundamental ends it
    // at once.
    const bool released = a.releaseMarker[k] >= 1;
    const float fundamental = a.fundamental[k];
    // Exchange values are cleared on release or silence so the panels show no stale meters or
    // modulation.
    if (released || fundamental == 0.0f)
        exchange::ClearValues(record);

    // A silent slot resets its display and envelope and adds nothing, so its lane stays zero.
    if (fundamental == 0.0f)
    {
        displayAge[k] = 0.0f;
        displayString[k] = -1.0f;
        summary[k][0] = 0.0f;
        v.envelope = 0.0;
        exchange::ResetRecord(record);
        return;
    }

    // Age 1 marks a new note in this slot: all per-voice state starts over, and drop and band
    // tracking are latched here, so switching them takes effect from the next note.
    if (a.age[k] == 1)
    {
        v.attackPeak = 0.0f;
        std::fill(std::begin(v.previous), std::end(v.previous), 0.0f);
        std::fill(std::begin(v.phases), std::end(v.phases), 0.0);
        std::fill(std::begin(v.detune), std::end(v.detune), 0.0f);
        v.detuneAccumulator = 0.0f;
        // Per-sample factor that falls to 0.001 in 0.1 s: at 44100 Hz, exp(ln 0.001 / 4410), about
        // 0.99843 per sample.
        v.releaseDecay = std::exp(kLn0001 / (0.1 * rate));
        const float r = static_cast<float>(sampleRate);
        // About 7 ms of linear attack, at least one sample: 0.007 * 44100 = 308.7 samples.
        v.attackLength = std::max(std::min(0.007f * r, r), 1.0f);
        v.finished = false;
        std::fill(std::begin(v.silentBand), std::end(v.silentBand), false);
        v.sampler.Reset();
        // The returned pointer is not kept; the sampler is reached later through the slot.
        CreateSampler(v.sampler);
        v.drop = GetTranspose() == -12;
        v.bandTracking = IsSwitchOn();
        for (int s = 0; s < 4; ++s)
        {
            v.sources[s] = ModulationSource {};
            v.sources[s].Start(Assignment(settings, s));
        }
    }

    // Pitch.
    double pitch = static_cast<double>(v.copy.note);
    // Held voices use the mean of the last seven pitch history entries, which smooths the pitch;
    // released voices fall back to the note.
    if (!released)
    {
        double sum = 0.0;
        for (int back = 0; back < 7; ++back)
            sum += FrameVoice::HistoryAt(v.copy.pitchHistory, v.copy.pitchIndex, back);
        pitch = sum / 7.0;
    }
    const double f = NoteFrequency(pitch);
    // Block length in milliseconds, the time step of the modulation sources and the sampler: 64
    // samples at 44100 Hz give about 1.45 ms.
    const float blockMs = static_cast<float>(n * 1000.0 / rate);
    float m[4];
    for (int s = 0; s < 4; ++s)
        m[s] = ModulationSource::Evaluate(v.sources[s], v.copy, blockMs, environment);
    if (!released)
    {
        // Record values 4 to 7 take sources 3, 0, 1, 2, which through Assignment's mapping are
        // assignments 0, 1, 3, 2.
        exchange::SetValue(record, 4, m[3]);
        exchange::SetValue(record, 5, m[0]);
        exchange::SetValue(record, 6, m[1]);
        exchange::SetValue(record, 7, m[2]);
    }

    // The string's own spectrum, normalised to a sum of 10.
    const int q = v.copy.note - (v.drop ? 12 : 0);
    // Magnitudes are read at the block's last sample; an empty block reads sample 0.
    const int last = std::max(n - 1, 0);
    auto magnitude = [&](int h, int i) {
        const double re = a.harmonicRe[k][h - 1][i];
        const double im = a.harmonicIm[k][h - 1][i];
        return std::sqrt(re * re + im * im);
    };
    const int partials = PartialCount(q);
    // Only the first eight harmonics are measured, so S has at most eight nonzero bins.
    const int measured = std::min(partials, kTrackedPartials);
    float S[128] {};
    double magnitudeSum = 0.0;
    float spectrumSum = 0.0f;
    for (int h = 1; h <= measured; ++h)
    {
        const double mag = magnitude(h, last);
        magnitudeSum += mag;
        S[h] = static_cast<float>(10.0 * mag);
        spectrumSum += S[h];
    }
    // The 0.01 floor avoids dividing by zero when every harmonic is silent; S then stays zero.
    // Example: magnitudes 0.2 and 0.3 give S = 2 and 3, sum 5, factor 2, so 4 and 6.
    const float normalise = 10.0f / std::max(spectrumSum, 0.01f);
    for (float& s : S)
        s *= normalise;
    // attackPeak keeps the largest total magnitude, times 10, over the first ten blocks, and is
    // handed to the sampler.
    if (v.copy.age < 10)
        v.attackPeak = std::max(v.attackPeak, static_cast<float>(10.0 * magnitudeSum));

    // The voice's spectrum: the sampler's when it makes one.
    float V[128] {};
    bool sampled = false;
    if (CadenzSampler* sampler = v.sampler.Get())
    {
        if (CadenzSamplerFactory* factory = settings.samplerFactories[0])
            factory->ApplyParameters(*sampler);
        FrameVoice voice = v.copy;
        voice.note = q;
        float x = 0.0f;
        float meters[4];
        // The sampler's meters round-trip through record values 0 to 3, so each call sees the
        // values it left the block before.
        for (int j = 0; j < 4; ++j)
            meters[j] = exchange::Value(record, j);
        sampled = sampler->RenderHarmonics(voice, V, &x, nullptr, meters, v.attackPeak, blockMs, environment);
        for (int j = 0; j < 4; ++j)
            exchange::SetValue(record, j, meters[j]);
        if (sampled)
        {
            // x = 0.5 leaves the pitch alone; x = 1 drifts by 0.05 f/rate cycles per sample. The
            // accumulator counts cycles, so folding it by 1 leaves 2 pi h times the detune
            // unchanged modulo 2 pi for every whole harmonic h.
            const float stepPerSample = static_cast<float>(0.1 * (f / rate)) * (x - 0.5f);
            for (int i = 0; i < n; ++i)
            {
                v.detuneAccumulator += stepPerSample;
                if (v.detuneAccumulator > 1.0f)
                    v.detuneAccumulator -= 1.0f;
                if (v.detuneAccumulator < -1.0f)
                    v.detuneAccumulator += 1.0f;
                v.detune[i] = v.detuneAccumulator;
            }
        }
    }
    // Without a sampler spectrum the string's own is used, and the detune array keeps the values
    // it last held, all zero if nothing was sampled since the voice started.
    if (!sampled)
        std::copy(std::begin(S), std::end(S), V);
    // Bin 0 would be a constant offset, so it is forced to zero.
    V[0] = 0.0f;

    float D[128] {};
    // Per-sample amplitude step from the previous block's spectrum to this one; the floor of 1
    // avoids dividing by zero for an empty block.
    for (int h = 1; h < 128; ++h)
        D[h] = (V[h] - v.previous[h]) / static_cast<float>(std::max(n, 1));

    // After 50 ms of sounding, harmonics still below 0.01 are marked silent until the next note;
    // their phase then runs free instead of following the splitter.
    if (static_cast<float>(v.copy.age) * in.blockMs >= 50.0f)
        for (int h = 1; h <= kTrackedPartials; ++h)
            if (magnitude(h, last) < 0.01)
                v.silentBand[h - 1] = true;

    // Radians per sample of the fundamental: 440 Hz at 44100 Hz gives about 0.0627; drop mode
    // halves it.
    double w = kTwoPi * f / rate;
    if (v.drop)
        w *= 0.5;

    // Without band tracking a single phase drives every partial through SumPartials, and no band
    // gain applies.
    if (!v.bandTracking)
    {
        double& phi = v.phases[0];
        for (int i = 0; i < n; ++i)
        {
            phi = Wrap(phi + w);
            const double theta = phi + kTwoPi * v.detune[i];
            acc[i] += static_cast<float>(gravamp::SumPartials(1, partials, v.previous, D, i, std::sin(theta), std::cos(theta)));
        }
    }
    else
    {
        // Harmonic 1 is played even when PartialCount gives 0; at most eight harmonics are
        // tracked.
        const int tracked = std::min(std::max(partials, 1), kTrackedPartials);
        for (int h = 1; h <= tracked; ++h)
        {
            double& phi = v.phases[h - 1];
            const float gain = settings.bandGains[h - 1];
            for (int i = 0; i < n; ++i)
            {
                const double re = a.harmonicRe[k][h - 1][i];
                const double im = a.harmonicIm[k][h - 1][i];
                double sinPhi, cosPhi;
                if (v.silentBand[h - 1])
                {
                    // A silent band keeps its own running phase at h times the fundamental rate.
                    phi = Wrap(phi + h * w);
                    sinPhi = std::sin(phi);
                    cosPhi = std::cos(phi);
                }
                else if (!v.drop)
                {
                    // The phase is the harmonic's own: its sine and cosine
                    // come straight from the harmonic, the angle itself is
                    // needed only where the block ends.
                    const double magnitude = std::sqrt(re * re + im * im);
                    sinPhi = magnitude > 0.0 ? im / magnitude : 0.0;
                    cosPhi = magnitude > 0.0 ? re / magnitude : 1.0;
                    if (i == n - 1)
                        phi = std::atan2(im, re);
                }
                else
                {
                    // Halving the harmonic's angle has two answers pi apart; of the three
                    // candidates the one nearest the previous phase wins, ties going to the later
                    // one, so the half-rate phase stays continuous.
                    const double b = std::atan2(im, re);
                    const double candidates[3] = { 0.5 * b, 0.5 * b + kPi, 0.5 * b - kPi };
                    double best = candidates[0];
                    double bestDistance = CircleDistance(candidates[0], phi);
                    for (int c = 1; c < 3; ++c)
                    {
                        const double d = CircleDistance(candidates[c], phi);
                        if (d <= bestDistance)
                        {
                            best = candidates[c];
                            bestDistance = d;
                        }
                    }
                    phi = best;
                    sinPhi = std::sin(phi);
                    cosPhi = std::cos(phi);
                }
                // theta = phi + 2 pi h d_i.
                double sinTheta = sinPhi;
                double cosTheta = cosPhi;
                // The detune offset is scaled by h, as a time shift of the whole waveform would
                // be; zero detune skips the sine and cosine.
                if (v.detune[i] != 0.0f)
                {
                    const double delta = kTwoPi * h * v.detune[i];
                    const double sd = std::sin(delta);
                    const double cd = std::cos(delta);
                    sinTheta = sinPhi * cd + cosPhi * sd;
                    cosTheta = cosPhi * cd - sinPhi * sd;
                }
                // Partials 9 and up are added once per sample from harmonic 1's phase, so they
                // follow the fundamental and get no band gain; with fewer than nine partials
                // nothing is added.
                if (h == 1 && partials >= 9)
                    acc[i] += static_cast<float>(gravamp::SumPartials(9, partials, v.previous, D, i, sinTheta, cosTheta));
                // Only harmonics 1 to 8 pass through the band gains of the settings.
                acc[i] += gain * (v.previous[h] + static_cast<float>(i) * D[h]) * static_cast<float>(sinTheta);
            }
        }
    }

    // Envelope: the splitter's envelope signal, then the voice's own attack
    // and release.
    for (int i = 0; i < n; ++i)
    {
        // The splitter's envelope applies first, then the voice's own: released voices decay per
        // sample and snap to zero below 1e-9, held voices ramp up by 1/attackLength per sample
        // until 1.
        acc[i] = static_cast<float>(acc[i] * a.envelope[k][i]);
        if (released)
        {
            v.envelope *= v.releaseDecay;
            if (!v.finished && v.envelope < 1e-9)
            {
                v.envelope = 0.0;
                v.finished = true;
            }
        }
        else if (v.envelope < 1.0)
            v.envelope = std::min(1.0, v.envelope + 1.0 / v.attackLength);
        acc[i] = static_cast<float>(acc[i] * v.envelope);
    }
    // A released voice's meter 3 reads zero for the panels.
    if (released)
        exchange::SetValue(record, 3, 0.0f);

    // Only the fundamental and the splitter envelope are summarised; entries 2 to 8 are zeroed, so
    // the panel sketch is a single sine.
    summary[k][0] = static_cast<float>(NoteFrequency(v.copy.CurrentPitch()));
    summary[k][1] = static_cast<float>(a.envelope[k][last]);
    std::fill(summary[k] + 2, summary[k] + 9, 0.0f);
    // Age in milliseconds; the panel draws a voice only while this is above 0.
    displayAge[k] = static_cast<float>(v.copy.age) * in.blockMs;
    displayString[k] = static_cast<float>(v.copy.string);
    // This block's spectrum becomes the start of the next block's amplitude ramp.
    std::copy(std::begin(V), std::end(V), v.previous);
}

// ----- Panel -----

void GravAmpModule::PaintPanel(const Sprite* /*panel*/, Texture* panelTexture, MouseState* /*mouse*/)
{
    // The static frames and labels are drawn only when a texture is provided.
    if (panelTexture != nullptr)
        gravamp::PaintStaticPanel(*panelTexture);
}

void GravAmpModule::PaintControls(const Sprite* panel, Texture* /*panelTexture*/, MouseState* mouse)
{
    if (host == nullptr || panel == nullptr)
        return;

    // The residual's scope, newest first.
    for (int j = 0; j < kScopeLength; ++j)
        scopeBuffer[j] = scopeRing[((scopeIndex - j) % kScopeLength + kScopeLength) % kScopeLength];
    const Sprite scope = host->MakeSprite(*panel, kScopeArea.x, kScopeArea.y, kScopeArea.w, kScopeArea.h, 0.0f);
    AddLinePlot(*host, scope, scopeBuffer, kScopeLength, 0.01f, 0.0f, 1.0f);

    // A sketch of every sounding voice, lifted by its string, fading with age.
    const Sprite curveArea = host->MakeSprite(*panel, kCurveArea.x, kCurveArea.y, kCurveArea.w, kCurveArea.h, 0.0f);
    for (int k = 0; k < kVoices; ++k)
    {
        const float age = displayAge[k];
        // Silent voices have age 0; the negated test also skips a NaN age.
        if (!(age > 0.0f))
            continue;
        // Each string sits 0.1 above the next: string 5 at 0.3, string 0 at 0.8.
        const float base = 0.3f + 0.1f * (5.0f - std::trunc(displayString[k]));
        const float F = summary[k][0] * kCurveFrequencyScale;
        for (int j = 0; j < kCurvePoints; ++j)
        {
            float y = base;
            // Of these only summary[k][1], the splitter envelope, is nonzero, so y is base plus
            // the envelope times sin(j F).
            for (int c = 1; c <= 8; ++c)
                y += summary[k][c] * std::sin(static_cast<float>(c * j) * F);
            curves[k][j] = std::clamp(y, 0.0f, 1.0f);
        }
        // Thickness 0.1 / sqrt(age in ms), floored at 0.01: age 1 ms gives 0.1, from 100 ms on it
        // is 0.01.
        const float thickness = std::max(0.1f / std::sqrt(age), 0.01f);
        AddLinePlot(*host, curveArea, curves[k], kCurvePoints, thickness, 0.0f, 1.0f);
    }

    host->SetColour(kPlotColour);

    // "Artificial Sustain": a drag from the value at the press, 60 pixels for
    // the whole range.
    const Sprite knob = host->MakeSprite(*panel, kKnobArea.x, kKnobArea.y, kKnobArea.w, kKnobArea.h, 0.0f);
    // Input already consumed by another control is ignored.
    if (mouse != nullptr && mouse->consumed == 0)
    {
        const bool inside = mouse->x >= knob.x && mouse->x < knob.x + knob.w && mouse->y >= knob.y
                            && mouse->y < knob.y + knob.h;
        if (inside && mouse->pressed != 0)
        {
            // The press is consumed and its start value kept in a thread-local shared by every
            // instance drawn on this thread.
            mouse->pressed = 0;
            knobStartValue = controlValues[kSustainControl][0].load();
            dragging = true;
            host->SelectOwnParameter(-1);
        }
        // Releasing the button ends the drag anywhere, but updates happen only while the pointer
        // stays inside the knob.
        if (mouse->down == 0)
            dragging = false;
        if (inside && dragging && mouse->dragging != 0)
        {
            // Right and up raise the value: start 0.5 plus a 30-pixel drag right gives 1.0; the
            // range is stored as 0 to 1.
            const double value = std::clamp(knobStartValue + mouse->dragX / 60.0 - mouse->dragY / 60.0, 0.0, 1.0);
            controlValues[kSustainControl][0].store(static_cast<float>(value));
            controlValues[kSustainControl][1].store(0.0f);
            controlValues[kSustainControl][2].store(1.0f);
        }
    }
    host->AddValueSpriteAt(*panel, layerIds[0], kKnobArea.x, kKnobArea.y, kKnobArea.w, kKnobArea.h, 1.0f, 0.0f);
}

void GravAmpModule::ControlChanged(int control, int /*layerId*/, float /*current*/, float /*previous*/)
{
    if (host == nullptr)
        return;
    // Controls 0 and 1 get a knob drawn from their value and range, control 2 a glyph, others
    // nothing.
    if (control == 0 || control == 1)
        host->DrawKnobWidget(0, 1, controlValues[control][0].load(), controlValues[control][1].load(),
                             controlValues[control][2].load());
    else if (control == 2)
        host->DrawGlyphWidget(68, 0);
}
