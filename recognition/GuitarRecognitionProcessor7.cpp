/*
 * Recognises guitar notes polyphonically from audio blocks and hands the chosen note set to a
 * tracker and an optional result. SetSampleRate must run first: it picks a spectrum front end for
 * the rate and clears the histories and countdowns. Process cleans each block and pushes it into
 * that front end; once a hop's worth of samples has built up, AnalyseHop runs the candidate
 * search, updates four harmonic-sum history rings, refreshes the per-note rise and onset
 * countdowns, turns them into onset weights, and then passes everything through the filter, the
 * decision and the tracker, in that order. The scratch buffers, the analysis, the rings and the
 * countdowns persist from one hop to the next.
 */
#include "recognition/GuitarRecognitionProcessor7.h"

#include "engine/frame/CadenzFrame.h"
#include "recognition/NoteTracker.h"
#include "recognition/SpectrumConditioning.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
// Process refuses larger blocks, and the scratch sample buffer is sized to this.
constexpr int kMaxBlock = 256;
constexpr float kInputGain = 0.33f;         // the input enters the analysis window scaled by this
constexpr int kSharpeningExponent = 8;
constexpr float kThresholdPerGate = 10.0f;  // acceptance threshold = noise gate x 10
constexpr float kGateMeterScale = 0.1f;     // gate meter = 0.1 x the best candidate's score
constexpr int kRateTolerance = 200;         // Hz either side of a supported rate
// Scaled by the rate multiple and truncated, e.g. 96000 gives 4458.23, so a 4458-sample window.
constexpr double kWelchWindow48kPerN = 2229.1156462585036; // 2048 x 48000 / 44100
constexpr int kPeakStrengthLookback = 11;   // hops back for the harmonic peak strength
constexpr int kOnsetLookback = 3;           // hops back for the onset differences
// A rise needs at least two of the four newest hop-to-hop ratios above 1.05, in both the root and
// the log rings.
constexpr float kRiseRatio = 1.05f;
constexpr int kRiseNeeded = 2;
// A countdown set to 10 is decremented at the start of each later hop, so it is non-zero in the
// hop that set it and the nine after.
constexpr int kCountdownHops = 10;
constexpr int kOnsetReach = 116;            // onset strengths indexed by note, with room for +-19
// Only the first eight addition candidates reach the filter.
constexpr int kAdditionsToFilter = 8;

// Indexes the histories array.
enum HistoryRing
{
    kLogSums = 0,
    kRootSums = 1,
    kRawSums = 2,
    kSharpSums = 3,
};

// Inclusive on both sides: 44300 counts as 44100, 44301 does not.
bool Near(int rate, int nominal)
{
    return std::abs(rate - nominal) <= kRateTolerance;
}

// How many of r0/r1, r1/r2, r2/r3, r3/r4 of a note's ring exceed the rise
// ratio. A NaN ratio (0/0 after silence) is no rise; an infinite one is.
int CountRises(const NoteHistory& h, int row)
{
    // Index 0 is the newest hop, so each ratio compares a hop with the hop before it, over the
    // five newest hops.
    int rises = 0;
    for (int t = 0; t < 4; ++t)
        if (h.At(row, t) / h.At(row, t + 1) > kRiseRatio)
            ++rises;
    return rises;
}
} // namespace

// Zeroed once in the constructor and reused by every hop, so a hop allocates nothing.
struct GuitarRecognitionProcessor7::HopScratch
{
    float samples[kMaxBlock];
    float spectrum[kSpectrumBins];
    float root[kSpectrumBins];
    float logSpectrum[kSpectrumBins];
    PeakList peaks;
    float harmonicPeakStrength[kNoteSlots];
    float onsetStrength[kOnsetReach];
    NoteCandidate onsets[kRecognisedNotes];
    int onsetCount;
    float onsetWeight[kNoteSlots];
    std::uint8_t noteAges[kNoteSlots];
    float selectedLevels[kNoteSlots][12];
    int ownedBin[kNoteSlots][12];
    float levelRows[kNoteSlots][12];
};

GuitarRecognitionProcessor7::GuitarRecognitionProcessor7(const StringTuning& t, int rate)
    : filter(this, t),
      sampleRate(rate),
      tuning(t),
      analysis(std::make_unique<SpectrumAnalysis>()),
      scratch(std::make_unique<HopScratch>())
{
    tuning.reserved = 0;
    std::memset(static_cast<void*>(analysis.get()), 0, sizeof(SpectrumAnalysis));
    std::memset(static_cast<void*>(scratch.get()), 0, sizeof(HopScratch));
    SetSampleRate(rate);
    decision.Clear();
}

GuitarRecognitionProcessor7::~GuitarRecognitionProcessor7() = default;

// Every ring is refilled with zero rows, so sums from the previous rate never feed the ratios and
// differences.
void GuitarRecognitionProcessor7::SetSampleRate(int rate)
{
    sampleRate = rate;
    std::fill(std::begin(riseCountdown), std::end(riseCountdown), 0);
    std::fill(std::begin(onsetCountdown), std::end(onsetCountdown), 0);
    decision.Clear();
    const float zeros[kRecognisedNotes] = {};
    for (int i = 0; i < NoteHistory::kHops; ++i)
        for (int ring : { kRawSums, kSharpSums, kLogSums, kRootSums })
            histories[ring].Push(zeros);

    // The multiple rounds the rate to a whole multiple of the base rate, e.g. 88200 gives 2: a
    // 4096 window, 16384 and 512.
    int multiple = 0;
    int windowLength = 0;
    if (Near(rate, 44100) || Near(rate, 88200) || Near(rate, 176400))
    {
        baseRate = 44100;
        multiple = static_cast<int>(std::floor(rate / 44100.0 + 0.5));
        windowLength = 2048 * multiple;
    }
    else if (Near(rate, 48000) || Near(rate, 96000) || Near(rate, 192000))
    {
        baseRate = 48000;
        multiple = static_cast<int>(std::floor(rate / 48000.0 + 0.5));
        windowLength = static_cast<int>(kWelchWindow48kPerN * multiple);
    }
    else
    {
        // With no front end, Process returns 0 on every call.
        baseRate = 0;
        spectrumProcessor = nullptr;
        return;
    }

    spectrumProcessor = new GuitarSpectrumProcessor(windowLength, 8192 * multiple, 256 * multiple);
}

int GuitarRecognitionProcessor7::Process(const float* samples, int count, int, CadenzFrame* frame,
                                         RecognitionResult* result)
{
    if (sampleRate == 0 || spectrumProcessor == nullptr)
        return 0;
    if (samples == nullptr || count < 0 || count > kMaxBlock)
        return 0;

    // Holds the front end for the whole call.
    const GuitarSpectrumProcessor::Ptr processor = spectrumProcessor;

    // A non-finite sample would poison the whole analysis window for its
    // length; it enters as silence instead.
    float* clean = scratch->samples;
    for (int i = 0; i < count; ++i)
        clean[i] = std::isfinite(samples[i]) ? samples[i] : 0.0f;

    // Hops are counted in samples: blocks of 100 with a hop of 256 complete one on the third call,
    // with 300 samples consumed.
    processor->stft->PushSamples(clean, count, kInputGain);
    processor->samplesSinceHop += count;
    if (processor->samplesSinceHop < processor->hopLength)
        return 0;

    processor->stft->Analyse(scratch->spectrum, kSpectrumBins);
    const int consumed = processor->samplesSinceHop;
    processor->samplesSinceHop = 0;

    inputLevel = processor->stft->GetRms();
    // That example gives 300 / 44.1 = 6.80 ms at 44100.
    elapsedMs = static_cast<float>(consumed / (sampleRate * 0.001));

    AnalyseHop(frame, result);
    return 1;
}

void GuitarRecognitionProcessor7::AnalyseHop(CadenzFrame* frame, RecognitionResult* result)
{
    HopScratch& s = *scratch;
    SpectrumAnalysis& a = *analysis;

    // Bin 0 also marks a missing harmonic in harmonicBin, so it is zeroed before the derived
    // spectra and the search read it.
    s.spectrum[0] = 0.0f;
    RootSpectrum(s.spectrum, s.root);
    LogSpectrum(s.spectrum, s.logSpectrum);

    a.Reset();
    // A gate of 0.15 gives an acceptance threshold of 1.5.
    AnalyseHarmonicCandidates(a, s.spectrum, s.peaks, baseRate, kSharpeningExponent,
                              GetNoiseGate() * kThresholdPerGate);
    gateMeter.store(kGateMeterScale * a.candidates[0].score, std::memory_order_relaxed);

    // The countdowns are decremented before UpdateOnsets sets them, so a note flagged this hop
    // keeps the full 10.
    UpdateHistories();
    for (int n = kLowestRecognisedNote; n <= kHighestRecognisedNote; ++n)
    {
        if (riseCountdown[n] > 0)
            --riseCountdown[n];
        if (onsetCountdown[n] > 0)
            --onsetCountdown[n];
    }
    UpdateOnsets();
    ComputeOnsetWeights();
    // The filter and the decision read the weights through the analysis.
    std::memcpy(a.onsetWeight, s.onsetWeight, sizeof a.onsetWeight);

    const int additions = std::min(a.additionCandidates.count, kAdditionsToFilter);
    filter.Update(a, a.candidates, a.additionCandidates.entries, additions, s.onsetWeight, s.harmonicPeakStrength,
                  polyphony, decision.RecentChange());
    const NoteMask selection = filter.SelectBest(s.noteAges, s.selectedLevels);
    const NoteSetDecision::Outcome outcome =
        decision.Decide(a, filter, selection, tuning, s.onsetWeight, s.ownedBin, s.levelRows);

    if (result != nullptr)
    {
        result->finalMask = outcome.finalMask;
        result->inputLevel = inputLevel;
        result->elapsedMs = elapsedMs;
        result->maskChanged = outcome.changed ? 1 : 0;
        std::memcpy(result->noteHarmonicSums, a.harmonicSum + kLowestRecognisedNote, sizeof result->noteHarmonicSums);
        result->spectralChange = outcome.spectralChange;
        result->maskScore = outcome.finalScore;
    }

    // The bin width is the rate over the FFT length, e.g. 44100 / 8192 ≈ 5.38 Hz.
    if (frame != nullptr)
        TrackNotes(frame, outcome.finalMask, s.noteAges, pitchBendMode, pitchBendRange, a, s.levelRows, sampleRate,
                   spectrumProcessor.get(), static_cast<double>(sampleRate) / spectrumProcessor->fftLength);

    // The decision receives the outcome only after the tracker has used it.
    decision.AfterTracking(outcome);
}

// Sums four spectra over each note's harmonic bins, skipping bin 0 (no harmonic). It then sets a
// peak strength per note: the newest raw sum over the raw sum 11 hops back, e.g. 6.0 / 2.0 gives
// 3.0. Slots below the lowest recognised note get 0.
void GuitarRecognitionProcessor7::UpdateHistories()
{
    HopScratch& s = *scratch;
    const SpectrumAnalysis& a = *analysis;

    float logSum[kRecognisedNotes], rootSum[kRecognisedNotes], rawSum[kRecognisedNotes], sharpSum[kRecognisedNotes];
    for (int n = kLowestRecognisedNote; n <= kHighestRecognisedNote; ++n)
    {
        const int row = n - kLowestRecognisedNote;
        float l = 0.0f, r = 0.0f, x = 0.0f, w = 0.0f;
        for (int k = 0; k < kNoteHarmonics; ++k)
        {
            const int b = a.harmonicBin[n][k];
            if (b == 0)
                continue;
            l += s.logSpectrum[b];
            r += s.root[b];
            x += s.spectrum[b];
            w += a.refinedSpectrum[b];
        }
        logSum[row] = l;
        rootSum[row] = r;
        rawSum[row] = x;
        sharpSum[row] = w;
    }
    histories[kRawSums].Push(rawSum);
    histories[kSharpSums].Push(sharpSum);
    histories[kLogSums].Push(logSum);
    histories[kRootSums].Push(rootSum);

    for (int n = 0; n < kNoteSlots; ++n)
    {
        if (n < kLowestRecognisedNote)
        {
            s.harmonicPeakStrength[n] = 0.0f;
            continue;
        }
        const int row = n - kLowestRecognisedNote;
        s.harmonicPeakStrength[n] = histories[kRawSums].At(row, 0) / histories[kRawSums].At(row, kPeakStrengthLookback);
    }
}

// A note's onset value is its sharp-sum gain over 3 hops, kept only when its root sum has not
// fallen over the same span: sharp 5→9 with root 2→3 gives 4, while a falling root sum gives 0.
// Notes without a fundamental bin are skipped.
void GuitarRecognitionProcessor7::UpdateOnsets()
{
    HopScratch& s = *scratch;
    const SpectrumAnalysis& a = *analysis;

    std::fill(std::begin(s.onsetStrength), std::end(s.onsetStrength), 0.0f);
    s.onsetCount = 0;
    for (int n = kLowestRecognisedNote; n <= kHighestRecognisedNote; ++n)
    {
        if (a.harmonicBin[n][0] == 0)
            continue;
        const int row = n - kLowestRecognisedNote;
        const float d3 = histories[kSharpSums].At(row, 0) - histories[kSharpSums].At(row, kOnsetLookback);
        const float d1 = histories[kRootSums].At(row, 0) - histories[kRootSums].At(row, kOnsetLookback);
        const float v = (d1 >= 0.0f && d3 >= 0.0f) ? d3 : 0.0f;
        if (v > 0.0f)
        {
            s.onsetStrength[n] = v;
            s.onsets[s.onsetCount++] = { v, n };
        }
    }
    std::sort(s.onsets, s.onsets + s.onsetCount, CompareOnsetStrength);

    // top and second are the two highest notes among those already handled in sorted order.
    int top = 0, second = 0;
    const float* o = s.onsetStrength;
    for (int i = 0; i < s.onsetCount; ++i)
    {
        const float v = s.onsets[i].score;
        const int n = s.onsets[i].note;
        const int row = n - kLowestRecognisedNote;

        // The rise countdown is set whether or not the onset test below passes.
        if (CountRises(histories[kRootSums], row) >= kRiseNeeded && CountRises(histories[kLogSums], row) >= kRiseNeeded)
            riseCountdown[n] = kCountdownHops;

        // Stronger than its octave and octave-and-fifth above and its
        // semitone neighbours, and not dominated by its octave or
        // octave-and-fifth below.
        if (n > second && o[n + 12] < v && o[n + 19] < v && o[n - 12] < 1.334f * v && o[n - 19] < 2.0f * v
            && 0.5f * o[n - 12] + 0.33333334f * o[n - 19] < 1.334f * v && o[n - 1] < v && o[n + 1] < v)
            onsetCountdown[n] = kCountdownHops;

        if (n > top)
        {
            second = top;
            top = n;
        }
        else if (n > second)
        {
            second = n;
        }
    }
}

void GuitarRecognitionProcessor7::ComputeOnsetWeights()
{
    HopScratch& s = *scratch;
    const SpectrumAnalysis& a = *analysis;

    std::fill(std::begin(s.onsetWeight), std::end(s.onsetWeight), 0.0f);
    // If either list is empty, every weight stays 0.
    if (a.candidates.Empty() || a.additionCandidates.Empty())
        return;

    int top = 0, second = 0;
    for (int i = 0; i < a.candidates.count; ++i)
    {
        const int n = a.candidates[i].note;
        if (n >= 0 && n < kNoteSlots && onsetCountdown[n] >= 1 && riseCountdown[n] >= 1
            && a.additionCandidates.Contains(n))
            s.onsetWeight[n] = n > top ? 0.75f : (n > second ? 0.5f : 0.25f);

        if (n > top)
        {
            second = top;
            top = n;
        }
        else if (n > second)
        {
            second = n;
        }
    }
}
