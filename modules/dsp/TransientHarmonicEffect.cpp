/*
 * Follows partials of the incoming frame that lie near harmonics of sounding voices, keeps them as
 * tracks from block to block, and measures each track in the block's audio by band-passing the
 * analytic signal of the first channel around its frequency. The measured phases and amplitudes
 * replace the outgoing frame's partial list. Process runs a fixed chain each block: mark harmonic
 * positions, collect candidates, assign and age tracks, set filter coefficients, analyse, follow
 * and publish. Tracks, the axis-position maps, the filter states and the phase and amplitude
 * arrays persist across blocks, and the two parameters are atomics read once per step.
 */
#include "modules/dsp/TransientHarmonicEffect.h"

#include "engine/frame/AudioBlock.h"

#include <algorithm>
#include <cmath>

namespace
{
// The phase and frequency constants below are fixed to a 44100 Hz rate.
constexpr double kTwoPi = 6.283185307179586;
// 44100 / 2 pi: phase advance per sample to Hz.
constexpr double kPhaseToHz = 7018.732990352585;
// pi / 44100 and 2 pi / 44100.
constexpr double kPiOverRate = 7.123792865282977e-05;
constexpr double kTwoPiOverRate = 0.00014247585730565955;
constexpr float kLn2 = 0.6931471805599453f;
constexpr float kLowestPartial = 80.0f;
constexpr float kHighestPartial = 1500.0f;
constexpr float kHighestActive = 3000.0f;
// A voice counts as sounding from this age on; younger voices mark no harmonics.
constexpr int kSoundingAge = 3;
constexpr float kSilentAmplitude = 1e-6f;
constexpr float kFadeInStep = 0.01f;
constexpr float kFadeOutFactor = 0.93f;
constexpr float kSilentFade = 1e-6f;
constexpr double kBandGain = 0.5011872336269909;

bool IsAxisPosition(int b)
{
    return b >= 0 && b < TransientHarmonicEffect::kAxisPositions;
}
} // namespace

// Trapezoidal state-variable step: ic1eq and ic2eq carry the two integrator states between
// samples. Scaling the band output by the same k used as damping brings the centre gain to about
// one.
double TransientHarmonicEffect::TrackBandpass::Run(double in)
{
    const double u = in - ic2eq;
    const double bp = a1 * ic1eq + a2 * u;
    const double lp = ic2eq + a2 * ic1eq + a3 * u;
    ic1eq = 2.0 * bp - ic1eq;
    ic2eq = 2.0 * lp - ic2eq;
    return k * bp;
}

TransientHarmonicEffect::TransientHarmonicEffect(ModuleAPI* host, int id)
    : Effect("Transient", ""), ownApi(host, id), ownFrame(std::make_unique<CadenzFrame>()),
      hilbert(init_hilbert(kMaxBlock))
{
    ownFrame->Reset();
    // -1 in a map means no track at that axis position.
    std::fill(std::begin(previousMap), std::end(previousMap), -1);
    std::fill(std::begin(currentMap), std::end(currentMap), -1);
}

TransientHarmonicEffect::~TransientHarmonicEffect() = default;

// ----- Parameters -----

void TransientHarmonicEffect::GetParameterLayout(int groups, std::vector<int>& layout)
{
    if (groups < 1)
        return;
    const int count = GetNumParameters();
    // Parameters are split into runs of ceil(count / groups) with -2 between runs. With two
    // parameters and two groups the run is 1, giving 0, -2, 1.
    const int run = (count + groups - 1) / groups;
    for (int i = 0; i < count; ++i)
    {
        if (i > 0 && i % run == 0)
            layout.push_back(-2);
        layout.push_back(i);
    }
}

juce::String TransientHarmonicEffect::GetParameterName(int index)
{
    if (index == 0)
        return "Transient";
    if (index == 1)
        return "Q";
    return "?";
}

double TransientHarmonicEffect::GetParameter(int index)
{
    if (index == 0)
        return transient.load(std::memory_order_relaxed);
    if (index == 1)
        return q.load(std::memory_order_relaxed);
    return 0.0;
}

void TransientHarmonicEffect::SetParameter(int index, double value)
{
    if (std::isnan(value))
        return;
    // NaN is ignored, other values are held to 0..1, and an unknown index changes nothing.
    const auto held = static_cast<float>(std::clamp(value, 0.0, 1.0));
    if (index == 0)
        transient.store(held, std::memory_order_relaxed);
    else if (index == 1)
        q.store(held, std::memory_order_relaxed);
}

juce::String TransientHarmonicEffect::GetParameterText(int index)
{
    // Shown as a rounded percentage: 0.456 gives 46.
    return juce::String(static_cast<int>(std::floor(GetParameter(index) * 100.0 + 0.5)));
}

void TransientHarmonicEffect::Prepare(int rate, int /*blockSize*/)
{
    sampleRate = rate;
}

// ----- Processing -----

void TransientHarmonicEffect::MarkHarmonics(const CadenzFrame& in)
{
    std::fill(std::begin(marks), std::end(marks), false);
    const int voices = ClampedCount(in.voiceCount, kFrameMaxVoices);
    for (int v = 0; v < voices; ++v)
    {
        const FrameVoice& voice = in.voices[v];
        if (voice.age < kSoundingAge)
            continue;
        const float p = FrameVoice::NewestEntry(voice.pitchHistory, voice.pitchIndex);
        // MIDI-style pitch to Hz: 6.875 * 2^(p/12 + 1/4), so p = 69 gives 6.875 * 64 = 440.
        const float f0 = 6.875f * std::exp(p * (kLn2 / 12.0f) + kLn2 / 4.0f);
        for (int h = 1; h <= kHarmonics; ++h)
        {
            const int b = ownApi.FrequencyToAxisRounded(static_cast<float>(h) * f0);
            if (!IsAxisPosition(b))
                continue;
            // Each harmonic marks its position and both neighbours, so a partial one step off
            // still counts.
            marks[b] = true;
            if (b >= 1)
                marks[b - 1] = true;
            if (b <= kAxisPositions - 2)
                marks[b + 1] = true;
        }
    }
}

int TransientHarmonicEffect::CollectCandidates(const CadenzFrame& in, int n)
{
    const FramePartials& list = in.partials;
    if (list.phases == nullptr || list.prevPhases == nullptr || list.amplitudes == nullptr)
        return 0;
    const int count = ClampedCount(list.count, kTracks);
    int kept = 0;
    for (int i = 0; i < count; ++i)
    {
        // Mean phase advance per sample turned into Hz: 0.0627 rad per sample gives about 440 Hz.
        const auto f = static_cast<float>((list.phases[i] - list.prevPhases[i]) / static_cast<float>(n) * kPhaseToHz);
        const int b = ownApi.FrequencyToAxisRounded(f);
        // Kept only inside 80..1500 Hz, on the axis, and at a position marked by a voice harmonic.
        if (!(f > kLowestPartial && f < kHighestPartial) || !IsAxisPosition(b) || !marks[b])
            continue;
        candidates[kept++] = { f, list.amplitudes[i], b };
    }
    return kept;
}

void TransientHarmonicEffect::AssignTracks(int candidateCount)
{
    std::fill(std::begin(currentMap), std::end(currentMap), -1);
    for (int c = 0; c < candidateCount; ++c)
    {
        const Candidate& candidate = candidates[c];
        const int b = candidate.position;

        // The track that held this position in the last block, else the one just above, else the
        // one just below.
        int t = previousMap[b];
        if (t < 0 && b <= kAxisPositions - 2)
            t = previousMap[b + 1];
        if (t < 0 && b >= 1)
            t = previousMap[b - 1];

        if (t >= 0)
        {
            PartialTrack& track = tracks[t];
            // Age 0 means another candidate already claimed this track in this block, so the two
            // are merged: frequencies averaged, the larger amplitude kept.
            if (track.age == 0)
            {
                track.frequency =
                    static_cast<float>((static_cast<double>(track.frequency) + candidate.frequency) / 2.0);
                track.amplitude = std::max(track.amplitude, candidate.amplitude);
            }
            else
            {
                track.frequency = candidate.frequency;
                track.amplitude = candidate.amplitude;
            }
            track.age = 0;
            currentMap[b] = t;
            continue;
        }

        // A new track: the one at the axis position or a neighbour when it
        // has been idle for more than a block, else the oldest (never 0).
        int oldest = 1;
        // Track 0 is never taken as the oldest; the search starts at 1.
        for (int i = 2; i < kTracks; ++i)
            if (tracks[i].age > tracks[oldest].age)
                oldest = i;
        if (tracks[b].age > 1)
            t = b;
        else if (b >= 1 && tracks[b - 1].age > 1)
            t = b - 1;
        else if (b <= kAxisPositions - 2 && tracks[b + 1].age > 1)
            t = b + 1;
        else
            t = oldest;
        PartialTrack& track = tracks[t];
        track.frequency = candidate.frequency;
        track.amplitude = candidate.amplitude;
        track.age = 0;
        currentMap[b] = t;
    }
}

void TransientHarmonicEffect::AgeTracks()
{
    for (PartialTrack& track : tracks)
    {
        const int old = track.age;
        track.age = old + 1;
        // A track not matched in this block had age 1 or more here, so its amplitude drops to
        // zero; matched tracks go from 0 to 1.
        if (old > 0)
            track.amplitude = 0.0f;
        if (track.amplitude < kSilentAmplitude)
            track.amplitude = 0.0f;
    }
    // This block's assignments become the lookup for the next block's matching.
    std::copy(std::begin(currentMap), std::end(currentMap), std::begin(previousMap));
}

void TransientHarmonicEffect::SetFilterCoefficients()
{
    const float width = q.load(std::memory_order_relaxed) * 10.0f + 5.0f;
    // Q maps to a width of 5..15; Q = 0.5 gives width 10 and k = 0.5012 / 10.7071, about 0.047,
    // and a larger width narrows the band.
    const double k = kBandGain / (static_cast<double>(width) + 0.7071);
    for (int t = 0; t < kTracks; ++t)
    {
        const double g = std::tan(tracks[t].frequency * kPiOverRate);
        const double a1 = 1.0 / (1.0 + g * (g + k));
        const double a2 = g * a1;
        const double a3 = g * a2;
        // The real and imaginary banks get identical coefficients so both parts of the analytic
        // signal see the same band.
        for (auto& bank : bandpass)
        {
            TrackBandpass& filter = bank[t];
            filter.g = g;
            filter.k = k;
            filter.a1 = a1;
            filter.a2 = a2;
            filter.a3 = a3;
        }
    }
}

void TransientHarmonicEffect::AnalyseBlock(const AudioBlock& block, int n)
{
    for (int i = 0; i < n; ++i)
        analysed[i] = block.FirstChannelSample(i);
    // Gives a real and an imaginary part for each sample, a pair whose angle serves as the phase
    // of each band.
    AnalyticBlock(*hilbert, analysed, n, real, imaginary);
    for (int i = 0; i < n; ++i)
    {
        workReal[i] = static_cast<float>(real[i]);
        workImaginary[i] = static_cast<float>(imaginary[i]);
    }
}

void TransientHarmonicEffect::FollowTracks(int n)
{
    for (int t = 0; t < kTracks; ++t)
    {
        PartialTrack& track = tracks[t];
        // Only tracks matched in this block, which AgeTracks left at age 1, and below 3000 Hz fade
        // in.
        track.active = track.frequency < kHighestActive && track.age == 1;
        // A silent inactive track is skipped, its outputs zeroed.
        if (track.fadeGain == 0.0f && !track.active)
        {
            amplitudeOut[t] = 0.0f;
            phaseOut[t] = 0.0f;
            continue;
        }

        TrackBandpass& re = bandpass[0][t];
        TrackBandpass& im = bandpass[1][t];
        double bandR = 0.0;
        double bandI = 0.0;
        float gain = track.fadeGain;
        for (int i = 0; i < n; ++i)
        {
            if (track.active)
                gain = std::min(1.0f, gain + kFadeInStep);
            else
            {
                // Fading in adds 0.01 per sample (full after 100 samples); fading out multiplies
                // by 0.93 until under 1e-6, when gain and both filter states are cleared.
                gain *= kFadeOutFactor;
                if (gain < kSilentFade)
                {
                    gain = 0.0f;
                    re.ic1eq = re.ic2eq = 0.0;
                    im.ic1eq = im.ic2eq = 0.0;
                }
            }
            const float x = workReal[i];
            const float y = workImaginary[i];
            bandR = re.Run(x);
            bandI = im.Run(y);
            // Each track's band is taken out of the work signal, so the next track filters what is
            // left.
            workReal[i] = static_cast<float>(x - gain * bandR);
            workImaginary[i] = static_cast<float>(y - gain * bandI);
        }
        track.fadeGain = gain;

        // The phase at the block's end, unwrapped to the turn nearest to
        // the advance the track's frequency expects.
        const double phi = std::atan2(bandI, bandR);
        const auto expected = static_cast<float>(track.frequency * kTwoPiOverRate * n);
        const double previous = phases[t];
        double d = phi - previous;
        // The difference is moved by whole turns while its ratio to the expected advance gets
        // closer to one: expected 2.0 and d = -4.0 give error 3, d + 2 pi = 2.28 gives 0.14, a
        // further turn gives 3.28, so 2.28 is kept.
        double error = std::fabs(d / expected - 1.0);
        for (;;)
        {
            const double e = std::fabs((d + kTwoPi) / expected - 1.0);
            if (!(e < error))
                break;
            d += kTwoPi;
            error = e;
        }
        for (;;)
        {
            const double e = std::fabs((d - kTwoPi) / expected - 1.0);
            if (!(e < error))
                break;
            d -= kTwoPi;
            error = e;
        }
        phaseOut[t] = static_cast<float>(previous + d);
        amplitudeOut[t] = gain * track.amplitude;
    }
}

void TransientHarmonicEffect::Publish()
{
    // Amplitudes are scaled by 4 at Transient 0, 3 at 0.25 and 0 at 1.
    const float scale = 4.0f - 4.0f * transient.load(std::memory_order_relaxed);
    for (float& a : amplitudeOut)
        a *= scale;

    // The published arrays shift one step: current becomes previous, new values become current.
    std::copy(std::begin(phases), std::end(phases), std::begin(previousPhases));
    std::copy(std::begin(amplitudes), std::end(amplitudes), std::begin(previousAmplitudes));
    std::copy(std::begin(phaseOut), std::end(phaseOut), std::begin(phases));
    std::copy(std::begin(amplitudeOut), std::end(amplitudeOut), std::begin(amplitudes));

    // The frame points at this effect's own arrays, which the next Process overwrites.
    FramePartials& list = ownFrame->partials;
    list.count = kTracks;
    list.prevPhases = previousPhases;
    list.phases = phases;
    list.prevAmplitudes = previousAmplitudes;
    list.amplitudes = amplitudes;

    // Phases stay bounded: whole turns come off both ends of an entry.
    constexpr float twoPi = static_cast<float>(kTwoPi);
    for (int t = 0; t < kTracks; ++t)
    {
        // Both entries lose the same turns, so their difference, the advance read downstream, is
        // unchanged.
        while (previousPhases[t] > twoPi)
        {
            previousPhases[t] -= twoPi;
            phases[t] -= twoPi;
        }
    }
}

CadenzFrame* TransientHarmonicEffect::Process(AudioBlock& block, CadenzFrame* in)
{
    // Without an input frame or an analytic transform there is no output frame.
    if (in == nullptr || hilbert == nullptr)
        return nullptr;
    const int n = block.ValidSamples();

    *ownFrame = *in;
    ownFrame->partials.flag = 0;

    MarkHarmonics(*in);
    // An empty block yields no candidates, so every track goes unmatched and fades out.
    const int candidateCount = n > 0 ? CollectCandidates(*in, n) : 0;
    AssignTracks(candidateCount);
    // Ageing must follow assignment: it turns this block's matches from age 0 to 1, the mark
    // FollowTracks reads.
    AgeTracks();
    SetFilterCoefficients();
    AnalyseBlock(block, n);
    FollowTracks(n);
    Publish();
    return ownFrame.get();
}
