/*
 * Splits the mono input into each playing voice's harmonics and a residual, handed on through the
 * frame's external analysis. Each block Process makes an analytic signal, updates the renderers
 * through the voice driver, and sets each voice's band-pass filters from its recent pitch.
 * ProcessVoice then pulls the voice's harmonics out of a private copy of the signal and takes the
 * same bands out of the shared residual. The residual's imaginary part becomes the audio, an
 * octave lower through OctaveDivider when switched. The meter ring, summaries and display arrays
 * written on the audio thread are read by the panel on the GL thread.
 */
#include "modules/harmonic/GravSplitterModule.h"

#include "Graphics/MouseState.h"
#include "Graphics/Texture.h"
#include "engine/frame/AudioBlock.h"
#include "engine/ModuleAPI.h"
#include "engine/RenderVoices.h"
#include "engine/PanelPlot.h"
#include "modules/harmonic/VoiceContinuation.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace
{
constexpr int kSamples = SplitterAnalysis::kSamples;
// exp(-kLn1000 / N) is the per-sample factor that falls 60 dB over N samples.
constexpr double kLn1000 = 6.907755278982137; // -ln 0.001: 60 dB
// Band-pass damping of the harmonic filters (a Q of about 20).
constexpr double kDamping = 0.05011872336269909;
// Upper limit on any band's centre frequency.
constexpr double kTopFrequency = 20000.0;

using f64x2 = double __attribute__((vector_size(16)));

// Note 69 gives 440 Hz and 81 gives 880 Hz; fractional notes give the frequencies between.
double NoteFrequency(double note)
{
    return 440.0 * std::exp2((note - 69.0) / 12.0);
}

// Mean of the seven newest entries of the voice's pitch ring.
double MeanRecentPitch(const FrameVoice& v)
{
    double sum = 0.0;
    for (int back = 0; back < 7; ++back)
        sum += FrameVoice::HistoryAt(v.pitchHistory, v.pitchIndex, back);
    return sum / 7.0;
}

bool Released(const GravSplitterModule::VoiceRenderer& r)
{
    return r.releaseMark > 0;
}

// The gain of the next sample: a linear attack while held, the release
// decay once released.
struct GainStep
{
    bool released;
    double attackStep;
    double decay;

    // At 48 kHz StartVoice makes the attack 336 samples, so each step adds 1/336 until 1; once
    // released each sample multiplies by the decay, which reaches 0.001 after 0.1 s.
    double Next(double v) const { return released ? v * decay : std::min(v + attackStep, 1.0); }
};

// Runs a pair of signals (lanes 0 and 1) through one trapezoidal
// state-variable band-pass, subtracting the gain-weighted band from them in
// place, and stores what was subtracted when `out0`/`out1` are given.
void SubtractBand(double* __restrict x0, double* __restrict x1, int n, const GravSplitterModule::VoiceRenderer::Band& b,
                  double (&ic1)[2], double (&ic2)[2], double gainAtStart, const GainStep& step, double* __restrict out0,
                  double* __restrict out1)
{
    // The real and imaginary lanes run side by side in one two-double vector (a GCC/Clang vector
    // extension), sharing coefficients but keeping their own states.
    f64x2 s1 = { ic1[0], ic1[1] };
    f64x2 s2 = { ic2[0], ic2[1] };
    const double a1 = b.a1;
    const double a2 = b.a2;
    const double a3 = b.a3;
    double v = gainAtStart;
    for (int i = 0; i < n; ++i)
    {
        // The gain is stepped before use, so the first sample already gets gainAtStart advanced
        // once; ProcessVoice advances voiceGain n times to match.
        v = step.Next(v);
        const f64x2 x = { x0[i], x1[i] };
        const f64x2 d = x - s2;
        const f64x2 p1 = a1 * s1 + a2 * d;
        const f64x2 p2 = s2 + a2 * s1 + a3 * d;
        // Trapezoidal update: each state becomes twice the new value minus its old one; p1 is the
        // band-pass output and p2 the low-pass.
        s1 = 2.0 * p1 - s1;
        s2 = 2.0 * p2 - s2;
        // Scaling the band-pass by the damping gives unity gain at the centre frequency, so at
        // gain 1 a sine exactly at the centre is removed from the input.
        const f64x2 y = (v * kDamping) * p1;
        x0[i] -= y[0];
        x1[i] -= y[1];
        if (out0 != nullptr)
        {
            out0[i] = y[0];
            out1[i] = y[1];
        }
    }
    // States are written back so the next block continues each filter without a jump.
    ic1[0] = s1[0];
    ic1[1] = s1[1];
    ic2[0] = s2[0];
    ic2[1] = s2[1];
}
// The panel: colours, places (fractions of the panel) and scales.
constexpr std::uint32_t kReliefColour = 0xFFE6E6E6u;
constexpr std::uint32_t kFrameColour = 0xFF505050u;
constexpr std::uint32_t kLabelColour = 0xFFA0A0A0u;
constexpr float kPreviewFrequencyScale = 0.005f * 0.7978648009116934f;
// 60 pixels of drag move knob 0 across its whole 0..1 range.
constexpr float kDragPixelsPerUnit = 60.0f;
constexpr float kPlotThickness = 0.002f;

struct Box
{
    float x, y, w, h;
};
constexpr Box kTonalDisplay { 0.07f, 0.15f, 0.4f, 0.3f };
constexpr float kTonalCorner = 0.05f;
constexpr Box kTransientDisplay { 0.53f, 0.15f, 0.4f, 0.17f };
constexpr float kTransientCorner = 0.1f;
constexpr Box kMeterArea { 0.55f, 0.15f, 0.36f, 0.17f };
constexpr float kMeterScale = 0.01f;
constexpr Box kPreviewArea { 0.09f, 0.15f, 0.36f, 0.3f };
constexpr Box kDragArea { 0.5f, 0.65f, 0.5f, 0.2f };

struct Label
{
    const char* text;
    Box box;
};
constexpr Label kLabels[] = {
    { "Tonal", { 0.07f, 0.15f, 0.4f, 0.07f } },
    { "Transient", { 0.53f, 0.15f, 0.4f, 0.07f } },
    { "Drop octave", { 0.35f, 0.52f, 0.3f, 0.07f } },
    { "Detune", { 0.0f, 0.85f, 0.5f, 0.07f } },
    { "Artificial Sustain", { 0.5f, 0.85f, 0.5f, 0.07f } },
};
constexpr int kLabelLayout = 1;

void PaintDisplays(DrawList& list, std::uint32_t colour)
{
    list.SetColour(colour);
    list.RoundedRect(kTonalDisplay.x, kTonalDisplay.y, kTonalDisplay.w, kTonalDisplay.h, kTonalCorner, 0.0f);
    list.RoundedRect(kTransientDisplay.x, kTransientDisplay.y, kTransientDisplay.w, kTransientDisplay.h,
                     kTransientCorner, 0.0f);
}

bool Inside(const Sprite& r, const MouseState& m)
{
    const float x = static_cast<float>(m.x);
    const float y = static_cast<float>(m.y);
    // Half-open test: a mouse exactly on the right or bottom edge counts as outside.
    return r.x <= x && x < r.x + r.w && r.y <= y && y < r.y + r.h;
}

// The value of the polynomial through (2, h[0]), (1, h[1]), (0, h[2]),
// (-1, h[3]), (-2, h[4]) at t.
double Lagrange5(const float (&h)[OctaveDivider::kHistory], double t)
{
    // Lagrange weights over the points at 2, 1, 0, -1, -2; at an integer t one weight is 1 and the
    // others 0, so t 0 returns h[2] exactly.
    double sum = 0.0;
    for (int a = 0; a < OctaveDivider::kHistory; ++a)
    {
        const double xa = 2.0 - a;
        double weight = 1.0;
        for (int b = 0; b < OctaveDivider::kHistory; ++b)
            if (b != a)
                weight *= (t - (2.0 - b)) / (xa - (2.0 - b));
        sum += weight * h[a];
    }
    return sum;
}
} // namespace

// ----- Octave divider -----

float OctaveDivider::Next(float x)
{
    // The queue is buffer[start, start + count); once it reaches the buffer's end the live entries
    // move to the front (memmove, as the ranges may overlap) before appending.
    const int before = count;
    if (start + count == kCapacity)
    {
        std::memmove(buffer, buffer + start, sizeof(float) * static_cast<std::size_t>(count));
        start = 0;
    }
    buffer[start + count] = x;
    ++count;
    // Cut runs once the queue already held kSpliceAt entries before this append.
    if (before >= kSpliceAt)
        Cut();

    // Reading at half speed: position grows 0.5 per call and one entry leaves each time it reaches
    // 1, so every input gives two outputs an octave lower and the queue grows one entry per two
    // calls, which Cut takes back.
    if (position >= 1.0)
    {
        for (int k = kHistory - 1; k > 0; --k)
            history[k] = history[k - 1];
        // history[0] is the newest point (at 2 in Lagrange5), taken kReadIndex entries into the
        // queue.
        history[0] = buffer[start + kReadIndex];
        position -= 1.0;
        ++start;
        --count;
    }
    const float y = static_cast<float>(Lagrange5(history, position));
    position += 0.5;
    return y;
}

void OctaveDivider::Cut()
{
    const float* q = buffer + start;
    // Only a match below kNoMatch counts; a NaN sum fails every comparison and never matches.
    double best = kNoMatch;
    int from = -1;
    int to = -1;
    // Compares the three samples around i with those around j and keeps the pair with the smallest
    // squared difference, so the splice joins two stretches that look alike.
    for (int i = kCutFromBegin; i < kCutFromEnd; ++i)
    {
        const double a0 = q[i - 1];
        const double a1 = q[i];
        const double a2 = q[i + 1];
        for (int j = kCutToBegin; j < kCutToEnd; ++j)
        {
            const double d0 = a0 - q[j - 1];
            const double d1 = a1 - q[j];
            const double d2 = a2 - q[j + 1];
            const double sum = d0 * d0 + d1 * d1 + d2 * d2;
            if (sum < best)
            {
                best = sum;
                from = i;
                to = j;
            }
        }
    }
    if (from < 0)
    {
        // Nothing matched (a queue of non-finite or enormous values). The
        // queue must not outgrow its buffer: once full, cut the shortest
        // stretch anyway.
        if (count < kCapacity)
            return;
        from = kCutFromBegin;
        to = kCutToBegin;
    }
    // Everything from `to` on moves down to `from`, dropping the to - from entries between them.
    std::memmove(buffer + start + from, buffer + start + to, sizeof(float) * static_cast<std::size_t>(count - to));
    count -= to - from;
}

// ----- Voices -----

void GravSplitterModule::VoiceRenderer::StartVoice(VoiceRendererPool* /*module*/, const FrameVoice* v, int rate,
                                                   float /*blockMs*/)
{
    // A rate of 0 or less falls back to 44100.
    const double r = rate > 0 ? rate : 44100;
    // Release falls 60 dB over 0.1 s; the attack lasts 7 ms, at least one sample (308.7 samples at
    // 44100).
    releaseDecay = std::exp(-kLn1000 / (0.1 * r));
    attackLength = std::clamp(static_cast<double>(0.007f * static_cast<float>(r)), 1.0, r);
    finished = 0;
    releaseMark = 0;
    voiceGain = 0.0;
    std::fill(std::begin(summary), std::end(summary), 0.0f);
    const int note = v != nullptr ? v->note : 69;
    // (note + 3) / 12 is integer division, so the count changes only every twelve notes: note 69
    // gives 2909.09 / 64 = 45, clamped to kHarmonics; note 105 gives 2909.09 / 512 = 5.68, so 5;
    // no voice means note 69.
    const double count = std::trunc(2909.090909090909 / std::exp2((note + 3) / 12.0));
    harmonicCount = static_cast<std::int32_t>(std::clamp(count, 0.0, static_cast<double>(kHarmonics)));
}

void GravSplitterModule::VoiceRenderer::ClearFilters()
{
    for (Band& b : bands)
    {
        std::fill(std::begin(b.voiceIc1), std::end(b.voiceIc1), 0.0);
        std::fill(std::begin(b.voiceIc2), std::end(b.voiceIc2), 0.0);
        std::fill(std::begin(b.residualIc1), std::end(b.residualIc1), 0.0);
        std::fill(std::begin(b.residualIc2), std::end(b.residualIc2), 0.0);
    }
}

GravSplitterModule::GravSplitterModule(ModuleAPI* hostApi)
    : CadenzModule(hostApi, kHarmonicProcessor), analysis(std::make_unique<SplitterAnalysis>())
{
    // The analysis starts all zero; previousEnvelope 1 and displayString -1 match what
    // ProcessVoice writes for a finished slot.
    std::memset(analysis.get(), 0, sizeof(SplitterAnalysis));
    for (int c = 0; c < 2; ++c)
        for (int j = 0; j < 3; ++j)
            controlValues[c][j].store(0.0f);
    std::fill(std::begin(previousEnvelope), std::end(previousEnvelope), 1.0);
    std::fill(std::begin(displayString), std::end(displayString), -1.0f);
    frame.Reset();
    emptyInput.Reset();
    InitVoiceBank(ended);
}

void GravSplitterModule::Prepare(int /*flag*/, int rate)
{
    if (rate > 0)
        sampleRate = rate;
    // Process checks hilbert and, while it is null, passes the frame on without analysis.
    hilbert = init_hilbert(kSamples);
}

::VoiceRenderer* GravSplitterModule::AllocateVoiceRenderer()
{
    // Only the first kAllocatable renderers are handed out; with none free the Assert is reached
    // and null is returned.
    VoiceRenderer* best = ChooseFreeRenderer(renderers, kAllocatable);
    if (best == nullptr)
        Assert(false, "no free splitter voice");
    return best;
}

void GravSplitterModule::ResetExchangeRecord(int i)
{
    // Clears one slot's record to mode 0, no entries and zero data, with smoothing 0.01.
    AnalysisRecord& r = frame.analysis.analysisRecords[i];
    r.mode = 0;
    r.smoothing = 0.01f;
    std::memset(r.reserved, 0, sizeof r.reserved);
    r.count = 0;
    std::memset(r.data, 0, sizeof r.data);
}

CadenzFrame* GravSplitterModule::Process(AudioBlock& block, CadenzFrame* in)
{
    const CadenzFrame& input = in != nullptr ? *in : emptyInput;
    // MakeBlockMono runs before the bypass check, so it applies to bypassed blocks as well.
    MakeBlockMono(block);
    const int n = block.ValidSamples();
    const double rate = sampleRate;

    if (hilbert == nullptr)
    {
        frame.UpdateFrom(input, nullptr);
        frame.externalAnalysis = nullptr;
        return &frame;
    }

    // Analytic signal, continuing both branches' histories.
    float* samples = block.Channel1();
    for (int i = 0; i < n; ++i)
        monoInput[i] = samples[i];
    AnalyticBlock(*hilbert, monoInput, n, sourceRe, sourceIm);
    // The residual starts as the whole analytic signal; each voice subtracts its bands from it in
    // ProcessVoice.
    std::copy(sourceRe, sourceRe + n, analysis->residualRe);
    std::copy(sourceIm, sourceIm + n, analysis->residualIm);

    // Envelope decay: 60 dB over the requested time (at least 1 ms).
    const double requested = input.settings.dynamicsScale;
    const double envelopeMs = requested >= 1.0 ? requested : 1.0;
    // Example: 48 kHz and 10 ms give 480 samples and a factor of about 0.9857; a NaN or sub-1 ms
    // request falls back to 1 ms.
    const double envelopeCoefficient = std::exp(-kLn1000 / (0.001 * rate * envelopeMs));
    // 128 samples at 48 kHz are about 2.67 ms.
    const float blockMs = static_cast<float>(n * 1000.0 / rate);

    // Renderer bookkeeping around the voice driver.
    for (VoiceRenderer& r : renderers)
    {
        // A nonzero releaseMark grows by one per block until the renderer finishes, so it counts
        // blocks since it was set; active is cleared before RenderVoices runs.
        r.active = 0;
        if (!r.IsFinished() && r.releaseMark != 0)
            ++r.releaseMark;
    }
    RenderVoices(*this, input, frame, sampleRate, ended);
    // Voices that left the frame: their histories run on; a held one whose
    // end was never listed is released, so its renderer comes free.
    ContinueVoicesThatLeft(renderers, kRenderers, blockMs);

    // Filter coefficients from each voice's recent pitch, once per block.
    for (int i = 0; i < kAllocatable; ++i)
    {
        VoiceRenderer& r = renderers[i];
        // Coefficients use the mean of the last seven pitches even for a released voice, whose
        // fundamental in ProcessVoice is taken from its note instead.
        const double f0 = NoteFrequency(MeanRecentPitch(r.voice));
        for (int k = 0; k < kHarmonics; ++k)
        {
            VoiceRenderer::Band& b = r.bands[k];
            if (r.IsFinished())
            {
                std::fill(std::begin(b.voiceIc1), std::end(b.voiceIc1), 0.0);
                std::fill(std::begin(b.voiceIc2), std::end(b.voiceIc2), 0.0);
                std::fill(std::begin(b.residualIc1), std::end(b.residualIc1), 0.0);
                std::fill(std::begin(b.residualIc2), std::end(b.residualIc2), 0.0);
                continue;
            }
            // Never at or past Nyquist, where the tangent turns; a pitch that
            // is not finite silences the band instead of poisoning it.
            const double hz = std::min({ (k + 1) * f0, kTopFrequency, 0.49 * rate });
            const double g = std::isfinite(hz) && hz > 0.0 ? std::tan(std::numbers::pi * hz / rate) : 0.0;
            b.g = g;
            b.k = kDamping;
            // Trapezoidal state-variable coefficients with damping k; at 48 kHz a 440 Hz band has
            // g = tan(pi 440 / 48000), about 0.0288.
            b.a1 = 1.0 / (1.0 + g * (g + kDamping));
            b.a2 = g * b.a1;
            b.a3 = g * b.a2;
        }
    }

    for (int i = 0; i < kAllocatable; ++i)
    {
        // Every allocatable slot runs in order, finished ones included, which ProcessVoice resets.
        ProcessVoice(i, n, input, envelopeCoefficient);
        analysis->blockMs = input.blockMs;
    }

    for (int i = 0; i < n; ++i)
    {
        // Maps 3 times the residual's imaginary part, clamped to -1..1, onto 0..1: 0.1 gives 0.65,
        // and 0.34 or more gives 1.
        const double r = std::clamp(3.0 * analysis->residualIm[i], -1.0, 1.0);
        meter[meterIndex] = static_cast<float>(r * 0.5 + 0.5);
        meterIndex = (meterIndex + 1) % kMeterLength;
    }

    // Only the imaginary part of the residual becomes the block's audio.
    if (OctaveDown())
        for (int i = 0; i < n; ++i)
            samples[i] = divider.Next(static_cast<float>(analysis->residualIm[i]));
    else
        for (int i = 0; i < n; ++i)
            samples[i] = static_cast<float>(analysis->residualIm[i]);

    // Later modules read the analysis through this pointer; the module keeps owning it.
    frame.externalAnalysis = analysis.get();
    return &frame;
}

void GravSplitterModule::ProcessVoice(int i, int n, const CadenzFrame& in, double envelopeCoefficient)
{
    VoiceRenderer& r = renderers[i];
    SplitterAnalysis& a = *analysis;
    const double rate = sampleRate;

    // A released voice is centred on its note, a held one on its mean recent pitch; f0 only sets
    // the fundamental written below.
    const double pitch = Released(r) ? static_cast<double>(r.voice.note) : MeanRecentPitch(r.voice);
    const double f0 = NoteFrequency(pitch);

    if (Released(r) || r.IsFinished())
    {
        // The instrument's meter and modulation values of this voice slot.
        AnalysisRecord& record = frame.analysis.analysisRecords[i];
        // Zeroes the last eight floats of this slot's record, the exchange values the instrument
        // reads, once the voice is released or finished.
        std::memset(record.data + sizeof record.data - 8 * sizeof(float), 0, 8 * sizeof(float));
    }
    // The marker and voice are copied for every slot before the early return for finished ones.
    a.releaseMarker[i] = r.releaseMark;
    a.voices[i] = r.voice;

    if (r.IsFinished())
    {
        displayAge[i] = 0.0f;
        displayString[i] = -1.0f;
        std::fill(std::begin(r.summary), std::end(r.summary), 0.0f);
        r.ClearFilters();
        r.voiceGain = 0.0;
        previousEnvelope[i] = 1.0;
        std::fill(std::begin(a.envelope[i]), std::end(a.envelope[i]), 0.0);
        std::fill(std::begin(a.sustainGain[i]), std::end(a.sustainGain[i]), 0.0);
        a.fundamental[i] = 0.0f;
        ResetExchangeRecord(i);
        return;
    }

    a.age[i] = r.voice.age;
    // Fundamental as a fraction of the rate: 440 Hz at 48 kHz gives about 0.00917.
    a.fundamental[i] = static_cast<float>(f0 / rate);
    for (int k = 0; k < kHarmonics; ++k)
    {
        // All kSamples entries are cleared, so past n, and in bands beyond the voice's harmonic
        // count, the buffers read 0.
        std::fill(a.harmonicRe[i][k], a.harmonicRe[i][k] + kSamples, 0.0);
        std::fill(a.harmonicIm[i][k], a.harmonicIm[i][k] + kSamples, 0.0);
    }

    // The voice works on its own copy of the analytic signal, each harmonic
    // taken out before the next one is looked for; the same bands then take
    // the voice out of the residual.
    double copyRe[kSamples];
    double copyIm[kSamples];
    // The copy lets each harmonic be found after the lower ones are removed, without touching the
    // source the next voice starts from.
    std::copy(sourceRe, sourceRe + n, copyRe);
    std::copy(sourceIm, sourceIm + n, copyIm);
    const GainStep step { Released(r), 1.0 / r.attackLength, r.releaseDecay };
    const int harmonics = std::min<int>(r.harmonicCount, kHarmonics);
    for (int k = 0; k < harmonics; ++k)
    {
        VoiceRenderer::Band& b = r.bands[k];
        SubtractBand(copyRe, copyIm, n, b, b.voiceIc1, b.voiceIc2, r.voiceGain, step, a.harmonicRe[i][k],
                     a.harmonicIm[i][k]);
    }
    // The residual pass uses the same coefficients and gain ramp but its own filter states.
    for (int k = 0; k < harmonics; ++k)
    {
        VoiceRenderer::Band& b = r.bands[k];
        SubtractBand(a.residualRe, a.residualIm, n, b, b.residualIc1, b.residualIc2, r.voiceGain, step, nullptr,
                     nullptr);
    }

    // Envelope of the first three harmonics and the sustain gain.
    const bool settled = static_cast<double>(r.voice.age) * in.blockMs >= 50.0;
    double e = previousEnvelope[i];
    double s = previousSustain[i];
    for (int j = 0; j < n; ++j)
    {
        double m = 0.0;
        // Mean magnitude of the first three harmonics' analytic samples; harmonics beyond the
        // voice's count add 0.
        for (int k = 0; k < 3; ++k)
            m += std::sqrt(a.harmonicRe[i][k][j] * a.harmonicRe[i][k][j] + a.harmonicIm[i][k][j] * a.harmonicIm[i][k][j]);
        m /= 3.0;
        if (settled)
        {
            // One-pole move toward m; the sustain gain smooths the envelope-to-level ratio kept in
            // 1..10: e 0.2 over m 0.05 pulls it toward 4, and m is floored at 1e-5 so it never
            // divides by 0.
            e = (e - m) * envelopeCoefficient + m;
            s = 0.99 * s + 0.01 * std::clamp(e / std::max(m, 1e-5), 1.0, 10.0);
        }
        else
        {
            e = m;
            s = 1.0;
        }
        a.envelope[i][j] = e;
        a.sustainGain[i][j] = s;
    }
    previousEnvelope[i] = e;
    previousSustain[i] = s;

    // Stepped n times, as each SubtractBand did per sample, so voiceGain matches where the filters
    // ended.
    double v = r.voiceGain;
    for (int j = 0; j < n; ++j)
        v = step.Next(v);
    r.voiceGain = v;
    // With the decay of 0.001 per 0.1 s, a gain of 1 drops below 1e-9 after about 0.3 s, and the
    // renderer is marked finished.
    if (Released(r) && v < 1e-9)
    {
        r.finished = 1;
        r.ClearFilters();
        r.voiceGain = 0.0;
    }

    // The panel's sketch reads summary[0] as a frequency and summary[1] onward as amplitudes; only
    // the envelope is filled, so the sketch is one sine.
    r.summary[0] = static_cast<float>(NoteFrequency(r.voice.CurrentPitch()));
    r.summary[1] = static_cast<float>(e);
    std::fill(r.summary + 2, std::end(r.summary), 0.0f);
    displayAge[i] = static_cast<float>(r.voice.age) * in.blockMs;
    displayString[i] = static_cast<float>(r.voice.string);
}

// ----- Panel -----

void GravSplitterModule::PaintPanel(const Sprite* /*panel*/, Texture* panelTexture, MouseState* /*mouse*/)
{
    if (panelTexture == nullptr)
        return;
    // The display frames go into both the relief and brightness lists, in different colours.
    PaintDisplays(panelTexture->relief, kReliefColour);
    DrawList& brightness = panelTexture->brightness;
    PaintDisplays(brightness, kFrameColour);
    brightness.SetColour(kLabelColour);
    for (const Label& label : kLabels)
        brightness.Text(label.text, kLabelLayout, DrawFont::Bebas, label.box.x, label.box.y, label.box.w,
                        label.box.h);
}

void GravSplitterModule::PaintControls(const Sprite* panel, Texture* /*panelTexture*/, MouseState* mouse)
{
    if (host == nullptr || panel == nullptr)
        return;

    // The residual meter, newest first. The ring is written by the audio
    // thread; a frame may show values of two blocks.
    for (int k = 0; k < kMeterLength; ++k)
        meterPlot[k] = meter[(meterIndex - 1 - k + 2 * kMeterLength) % kMeterLength];
    const Sprite meterArea = host->MakeSprite(*panel, kMeterArea.x, kMeterArea.y, kMeterArea.w, kMeterArea.h, 0.0f);
    AddLinePlot(*host, meterArea, meterPlot, kMeterLength, kPlotThickness, 0.0f, kMeterScale);

    // A sketch of each sounding voice: its harmonics' envelopes as a sum of
    // sines at the voice's frequency, lifted by its string.
    const Sprite previewArea =
        host->MakeSprite(*panel, kPreviewArea.x, kPreviewArea.y, kPreviewArea.w, kPreviewArea.h, 0.0f);
    for (int i = 0; i < kAllocatable; ++i)
    {
        // Finished slots have age 0, so only sounding voices are sketched; a NaN age is skipped as
        // well.
        if (!(displayAge[i] > 0.0f))
            continue;
        const float* summary = renderers[i].summary;
        // String 5 sits at 0.3, string 0 at 0.8.
        const float base = 0.3f + 0.1f * (5.0f - displayString[i]);
        for (int x = 0; x < kPreviewPoints; ++x)
        {
            float y = base;
            for (int k = 1; k <= kHarmonics; ++k)
                y += summary[k] * std::sin(static_cast<float>(k * x) * summary[0] * kPreviewFrequencyScale);
            previews[i][x] = std::clamp(y, 0.0f, 1.0f);
        }
        AddLinePlot(*host, previewArea, previews[i], kPreviewPoints, kPlotThickness, 0.0f, 1.0f);
    }

    // Knob 0: a drag sets it from its value at the press.
    host->AddSpriteAt(*panel, layerIds[kKnob0], kDragArea.x, kDragArea.y, kDragArea.w, kDragArea.h, 0.0f);
    if (mouse == nullptr)
        return;
    const Sprite dragArea = host->MakeSprite(*panel, kDragArea.x, kDragArea.y, kDragArea.w, kDragArea.h, 0.0f);
    // Only an unconsumed press inside the drag area starts a drag; the value at the press is kept
    // so the drag is relative to it.
    if (mouse->pressed != 0 && mouse->consumed == 0 && Inside(dragArea, *mouse))
    {
        dragging = true;
        dragStartValue = ControlValue(kKnob0);
        host->SelectOwnParameter(-1);
    }
    if (!dragging)
        return;
    if (mouse->down == 0)
    {
        dragging = false;
        return;
    }
    if (mouse->dragging != 0)
    {
        // dragX 30 and dragY -30 give 60 / 60 = 1, a full sweep; the result is clamped to 0..1 and
        // the range reset to 0..1.
        const float moved = static_cast<float>(mouse->dragX - mouse->dragY) / kDragPixelsPerUnit;
        controlValues[kKnob0][0].store(std::clamp(dragStartValue + moved, 0.0f, 1.0f));
        controlValues[kKnob0][1].store(0.0f);
        controlValues[kKnob0][2].store(1.0f);
    }
}

void GravSplitterModule::ControlChanged(int control, int /*layerId*/, float /*current*/, float /*previous*/)
{
    if (host == nullptr)
        return;
    // Both knobs redraw from their triple, the octave switch from OctaveDown; other controls draw
    // nothing.
    if (control == kKnob0 || control == kKnob1)
        host->DrawKnobWidget(0, 0, ControlValue(control, 0), ControlValue(control, 1), ControlValue(control, 2));
    else if (control == kOctaveSwitch)
        host->DrawGlyphWidget(kOctaveGlyph, OctaveDown() ? 1 : 0);
}
