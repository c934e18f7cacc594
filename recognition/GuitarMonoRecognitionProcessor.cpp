#include "recognition/GuitarMonoRecognitionProcessor.h"

#include "engine/frame/CadenzFrame.h"
#include "recognition/NoteFeatures.h"
#include "recognition/NoteSetDecision.h"
#include "recognition/NoteTracker.h"
#include "recognition/SpectrumConditioning.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

namespace
{
constexpr int kMaxBlock = 256;

// Rate families: within this many Hz of a nominal rate.
constexpr int kRateTolerance = 200;
// A short window follows fast single-note lines: 1152·N samples in the
// 44.1 kHz family and the same duration in the 48 kHz family. The 48 kHz
// lengths (1253, 2507, 5015) come from this per-N formula, truncated.
constexpr int kWindow44kPerN = 1152;
constexpr double kWindow48kPerN = 1253.8775510204082;
constexpr int kFftPerN = 8192;
constexpr int kHopPerN = 256;

// Samples enter the analysis window scaled by this many times the analysis gain.
constexpr float kAnalysisGainFactor = 2.0f;
constexpr float kDefaultAnalysisGain = 0.33f;

// Candidate search: a sharper spectrum than the polyphonic recogniser's (8).
constexpr int kSharpeningExponent = 18;
constexpr float kThresholdPerGate = 10.0f; // acceptance threshold = noise gate x 10
constexpr float kGateMeterScale = 0.1f;    // gate meter = 0.1 x the best candidate's score

// Per-note weights stored for the tracker: 0.7 below note 40, then rising
// by this slope per note up to 1.0.
constexpr float kNoteWeightLow = 0.7f;
constexpr int kNoteWeightKnee = 40;
constexpr float kNoteWeightSlope = 0.006382979f;
constexpr float kNoteWeightHigh = 1.0f;

// The open strings above the lowest one.
constexpr int kUpperOpenStrings[] = { 45, 50, 55, 59, 64 };

// Weak notes: the raw harmonic sum fell below this share of its value
// kRatioLookback hops ago, or a semitone neighbour's strength is more than
// twice the note's.
constexpr int kRatioLookback = 11;
constexpr float kFadedRatio = 0.4f;
constexpr float kNeighbourShare = 0.5f;

// Onset weights: a steady rise of the sharpened harmonic sum over three hops...
constexpr float kSharpStepRatio = 1.0f;
constexpr float kSharpTotalRatio = 1.2f;
constexpr float kSharpRiseWeight = 0.5f;
// ...and a place among the strongest rises of the log harmonic sum.
constexpr int kRisingLeaders = 3;
constexpr float kRisingWeight = 0.1f;
// A weight is remembered for this many hops.
constexpr int kOnsetMemoryHops = 10;

// Hypothesis chain.
constexpr int kMaxSetRecords = MonoHypothesisSet::kCapacity;
constexpr int kMaxMergeAge = 10;          // younger notes take the louder levels, older the quieter
constexpr float kBalanceRatio = 5.0f;     // quietest note's level sum x 5 below the loudest's: drop it
constexpr float kNegligibleNormaliser = 0.00001f;
constexpr float kReattackRatio = 0.5f;    // own levels x 0.5 above the stored ones: a twin
constexpr int kReattackMinAge = 2;
constexpr std::uint8_t kReattackAge = 3;

// Holds for new notes.
constexpr float kMinCoverage = 0.75f;
constexpr float kMinHarmonicSupport = 1.75f;
constexpr float kMinGoodShapeShare = 0.499f;
constexpr int kHoldHops = 1;

bool Near(int rate, int nominal)
{
    return std::abs(rate - nominal) <= kRateTolerance;
}

bool InRange(int note)
{
    return note >= kLowestRecognisedNote && note <= kHighestRecognisedNote;
}

int RowOf(int note)
{
    return note - kLowestRecognisedNote;
}

// The child's bookkeeping from its parent: a single note sliding a semitone
// keeps its age, any other note in both masks ages by one, a new note starts
// at 1; a re-attacked note restarts at 3.
void InitChildHypothesis(NoteSetHypothesis& child, const NoteSetHypothesis& parent, int hop, NoteMask parentMask,
                         NoteMask childMask, int reattackedNote)
{
    std::memset(&child, 0, sizeof child);
    child.hop = hop;
    child.parentMask = parentMask;
    child.mask = childMask;
    child.score = 0.0;

    const bool semitoneMove = std::popcount(parentMask) == 1 && childMask != 0
                              && (childMask == parentMask >> 1 || childMask == parentMask << 1);
    if (semitoneMove)
    {
        child.age[std::countr_zero(childMask)] = AgedByOne(parent.age[std::countr_zero(parentMask)]);
    }
    else
    {
        for (int i = 0; i < kRecognisedNotes; ++i)
            if ((childMask >> i) & 1)
                child.age[i] = AgedByOne(parent.age[i]);
    }
    if (InRange(reattackedNote))
        child.age[RowOf(reattackedNote)] = kReattackAge;
}

// Refined spectrum two bins either side of a harmonic, kept inside the spectrum.
float RefinedAt(const SpectrumAnalysis& analysis, int bin)
{
    return analysis.refinedSpectrum[std::clamp(bin, 0, kSpectrumBins - 1)];
}

// Whether a harmonic's bin has the shape of a partial in the sharpened
// spectrum: on the falling flank, at a peak whose right flank keeps falling,
// or on a rising flank whose left side falls away steadily.
bool HarmonicShapeIsGood(const SpectrumAnalysis& analysis, int b)
{
    const float r = RefinedAt(analysis, b);
    const float r1 = RefinedAt(analysis, b + 1), r2 = RefinedAt(analysis, b + 2);
    const float l1 = RefinedAt(analysis, b - 1), l2 = RefinedAt(analysis, b - 2);
    if (r >= r1 && r <= l1)
        return true;
    if (l1 < r && r >= r1 && r1 >= r2)
        return true;
    return r < r1 && l1 >= r && l2 >= l1;
}
} // namespace

struct GuitarMonoRecognitionProcessor::HopScratch
{
    SpectrumAnalysis analysis;
    float samples[kMaxBlock];
    float spectrum[kSpectrumBins];
    float secondSpectrum[kSpectrumBins];
    float logSpectrum[kSpectrumBins];
    PeakList peaks;
    float ratio[kNoteSlots];
    float onsetWeight[kNoteSlots];
    std::uint8_t ages[kNoteSlots];
    int childOwnedBin[kNoteSlots][12];
    float childLevel[kNoteSlots][12];
    int ownedBin[kNoteSlots][12];
    float levelRows[kNoteSlots][12];
};

GuitarMonoRecognitionProcessor::GuitarMonoRecognitionProcessor(int rate)
    : hypothesisRing(std::make_unique<MonoHypothesisSet[]>(kHypothesisHops)),
      analysisGain(kDefaultAnalysisGain),
      sampleRate(rate),
      scratch(std::make_unique<HopScratch>())
{
    std::memset(static_cast<void*>(scratch.get()), 0, sizeof(HopScratch));
    scratch->analysis.Reset();

    for (int n = 0; n < 128; ++n)
        noteWeights[n] = n < kNoteWeightKnee
                             ? kNoteWeightLow
                             : std::min(kNoteWeightLow + static_cast<float>(n - kNoteWeightKnee) * kNoteWeightSlope,
                                        kNoteWeightHigh);

    // Every hop's set starts as the empty hypothesis alone.
    for (int i = 0; i < kHypothesisHops; ++i)
    {
        MonoHypothesisSet& set = hypothesisRing[static_cast<std::size_t>(i)];
        std::memset(&set, 0, sizeof set);
        set.records[0].score = 1.0;
        set.count = 1;
    }

    SetSampleRate(rate);
}

GuitarMonoRecognitionProcessor::~GuitarMonoRecognitionProcessor() = default;

const SpectrumAnalysis& GuitarMonoRecognitionProcessor::GetAnalysis() const
{
    return scratch->analysis;
}

const MonoHypothesisSet& GuitarMonoRecognitionProcessor::GetNewestHypotheses() const
{
    return hypothesisRing[static_cast<std::size_t>(ringIndex)];
}

void GuitarMonoRecognitionProcessor::SetSampleRate(int rate)
{
    sampleRate = rate;
    std::fill(std::begin(holdCount), std::end(holdCount), 0);
    const float zeros[kRecognisedNotes] = {};
    for (int i = 0; i < NoteHistory::kHops; ++i)
    {
        rawSumHistory.Push(zeros);
        logSumHistory.Push(zeros);
        sharpSumHistory.Push(zeros);
    }
    samplesSinceAnalysis = 0;

    int multiple = 0;
    int windowLength = 0;
    if (Near(rate, 44100) || Near(rate, 88200) || Near(rate, 176400))
    {
        baseRate = 44100;
        multiple = static_cast<int>(std::floor(rate / 44100.0 + 0.5));
        windowLength = kWindow44kPerN * multiple;
    }
    else if (Near(rate, 48000) || Near(rate, 96000) || Near(rate, 192000))
    {
        baseRate = 48000;
        multiple = static_cast<int>(std::floor(rate / 48000.0 + 0.5));
        windowLength = static_cast<int>(multiple * kWindow48kPerN);
    }
    else
    {
        return; // the current front end, if any, stays
    }

    spectrumProcessor = new GuitarSpectrumProcessor(windowLength, kFftPerN * multiple, kHopPerN * multiple);
}

void GuitarMonoRecognitionProcessor::GetOpenStringNotes(int lowest, std::vector<int>& notes)
{
    notes.clear();
    notes.push_back(lowest);
    notes.insert(notes.end(), std::begin(kUpperOpenStrings), std::end(kUpperOpenStrings));
}

void GuitarMonoRecognitionProcessor::SetAnalysisGain(float gain)
{
    analysisGain.store(gain, std::memory_order_relaxed);
}

void GuitarMonoRecognitionProcessor::SetNoteWeight(int note, float weight)
{
    if (note >= 0 && note < 128)
        noteWeights[note] = weight;
}

void GuitarMonoRecognitionProcessor::SetReservedValue(int value)
{
    reservedValue = value;
}

void GuitarMonoRecognitionProcessor::SetPolyphony(int notes)
{
    polyphony = notes;
    SetSampleRate(sampleRate);
}

void GuitarMonoRecognitionProcessor::SetReservedFlag(std::uint8_t flag)
{
    reservedFlag = flag;
}

int GuitarMonoRecognitionProcessor::FeedSamples(const float* samples, int count, float spectrum[kSpectrumBins],
                                                float secondSpectrum[kSpectrumBins], double* binWidth,
                                                double* secondBinWidth)
{
    if (count < 0 || count > kMaxBlock || (samples == nullptr && count > 0))
        return 0;
    // Holds the front end for the whole call.
    const GuitarSpectrumProcessor::Ptr processor = spectrumProcessor;
    if (processor == nullptr)
        return 0;

    // A non-finite sample would poison the whole analysis window for its
    // length; it enters as silence instead.
    float* clean = scratch->samples;
    for (int i = 0; i < count; ++i)
        clean[i] = std::isfinite(samples[i]) ? samples[i] : 0.0f;

    const double width = static_cast<double>(sampleRate) / processor->fftLength;
    samplesSinceAnalysis += count;
    processor->stft->PushSamples(clean, count, kAnalysisGainFactor * analysisGain.load(std::memory_order_relaxed));
    processor->samplesSinceHop += count;
    if (processor->samplesSinceHop < processor->hopLength)
        return 0;

    processor->stft->Analyse(spectrum, kSpectrumBins);
    processor->samplesSinceHop = 0;
    std::memcpy(secondSpectrum, spectrum, sizeof(float) * kSpectrumBins);
    if (binWidth != nullptr)
        *binWidth = width;
    if (secondBinWidth != nullptr)
        *secondBinWidth = width;
    inputLevel = processor->stft->GetRms();
    elapsedMs = static_cast<float>(samplesSinceAnalysis / (sampleRate * 0.001));
    samplesSinceAnalysis = 0;
    return 1;
}

int GuitarMonoRecognitionProcessor::Process(const float* samples, int count, int, CadenzFrame* frame,
                                            RecognitionResult* result)
{
    // The front end must outlive the hop: the tracker reads its window.
    const GuitarSpectrumProcessor::Ptr processor = spectrumProcessor;
    double binWidth = 0.0, secondBinWidth = 0.0;
    if (FeedSamples(samples, count, scratch->spectrum, scratch->secondSpectrum, &binWidth, &secondBinWidth) == 0)
        return 0;
    AnalyseHop(processor.get(), binWidth, frame, result);
    return 1;
}

void GuitarMonoRecognitionProcessor::AnalyseHop(const GuitarSpectrumProcessor* processor, double binWidth,
                                                CadenzFrame* frame, RecognitionResult* result)
{
    HopScratch& s = *scratch;
    SpectrumAnalysis& a = s.analysis;

    s.spectrum[0] = 0.0f;
    LogSpectrum(s.spectrum, s.logSpectrum);

    const float gate = GetNoiseGate();
    a.Reset();
    AnalyseHarmonicCandidates(a, s.spectrum, s.peaks, baseRate, kSharpeningExponent, gate * kThresholdPerGate);
    const float bestScore = a.candidates[0].score;
    gateMeter.store(kGateMeterScale * bestScore, std::memory_order_relaxed);

    UpdateHistories();
    ComputeOnsetWeights();
    std::memcpy(a.onsetWeight, s.onsetWeight, sizeof a.onsetWeight);

    const bool belowGate = bestScore < gate * kThresholdPerGate;
    ExpandBestHypothesis(FindWeakNotes(), belowGate);

    // The chain's best record of this hop.
    const MonoHypothesisSet& set = hypothesisRing[static_cast<std::size_t>(ringIndex)];
    int best = 0;
    for (int r = 1; r < set.count; ++r)
        if (set.records[r].score > set.records[best].score)
            best = r;
    const NoteSetHypothesis& chosen = set.records[best];
    const NoteMask selection = chosen.mask;
    std::memset(s.ages, 0, sizeof s.ages);
    std::memcpy(s.ages + kLowestRecognisedNote, chosen.age, kRecognisedNotes);

    HoldWeakNewNotes(selection);

    NoteMask finalMask = selection;
    for (int n = kLowestRecognisedNote; n <= kHighestRecognisedNote; ++n)
        if (holdCount[n] > 0)
            finalMask &= ~NoteBit(n);
    const NoteMask unheld = finalMask;

    // Keep-previous: when nothing is left but the hop's most consistent
    // strong note still belongs to the last final mask, that mask goes on.
    // Its lowest note continues its chain from the ages the tracker last
    // saw, so that the tracker does not take it for a fresh strike.
    if (finalMask == 0 && a.firstNote >= kLowestRecognisedNote && MaskHasNote(previousFinal, a.firstNote))
    {
        finalMask = previousFinal;
        const int lowest = kLowestRecognisedNote + std::countr_zero(previousFinal);
        s.ages[lowest] = AgedByOne(std::max(s.ages[lowest], trackedAges[lowest]));
    }

    ComputeNoteHarmonicLevels(a, finalMask, s.ownedBin, s.levelRows);
    if (frame != nullptr)
        TrackNotes(frame, finalMask, s.ages, pitchBendMode, pitchBendRange, a, s.levelRows, sampleRate,
                   processor, binWidth);
    std::memcpy(trackedAges, s.ages, sizeof trackedAges);

    if (result != nullptr)
    {
        result->finalMask = finalMask;
        result->inputLevel = inputLevel;
        result->elapsedMs = elapsedMs;
        result->maskChanged = previousFinal != unheld ? 1 : 0;
        result->spectralChange = 0.0f;
        result->maskScore = 0.0f;
    }

    previousFinal = finalMask;
    previousSelection = selection;
    for (int& h : holdCount)
        if (h > 0)
            --h;
}

void GuitarMonoRecognitionProcessor::UpdateHistories()
{
    HopScratch& s = *scratch;
    const SpectrumAnalysis& a = s.analysis;

    float raw[kRecognisedNotes], logSum[kRecognisedNotes], sharp[kRecognisedNotes];
    for (int n = kLowestRecognisedNote; n <= kHighestRecognisedNote; ++n)
    {
        float x = 0.0f, l = 0.0f, w = 0.0f;
        for (int k = 0; k < kNoteHarmonics; ++k)
        {
            const int b = a.harmonicBin[n][k];
            if (b < 1)
                continue;
            x += s.spectrum[b];
            l += s.logSpectrum[b];
            w += a.refinedSpectrum[b];
        }
        raw[RowOf(n)] = x;
        logSum[RowOf(n)] = l;
        sharp[RowOf(n)] = w;
    }
    rawSumHistory.Push(raw);
    logSumHistory.Push(logSum);
    sharpSumHistory.Push(sharp);

    // 0/0 after silence is NaN, which no weakness test takes as weak.
    for (int n = 0; n < kNoteSlots; ++n)
        s.ratio[n] = InRange(n) ? rawSumHistory.At(RowOf(n), 0) / rawSumHistory.At(RowOf(n), kRatioLookback) : 0.0f;
}

void GuitarMonoRecognitionProcessor::ComputeOnsetWeights()
{
    HopScratch& s = *scratch;

    // Notes whose log harmonic sum rose over each of the last three hops,
    // steepest first (equal strengths keep ascending note order).
    NoteCandidate rising[kRecognisedNotes];
    int risingCount = 0;
    for (int n = kLowestRecognisedNote; n <= kHighestRecognisedNote; ++n)
    {
        const int row = RowOf(n);
        const float d0 = logSumHistory.At(row, 0) - logSumHistory.At(row, 1);
        const float d1 = logSumHistory.At(row, 1) - logSumHistory.At(row, 2);
        const float d2 = logSumHistory.At(row, 2) - logSumHistory.At(row, 3);
        if (d0 > 0.0f && d1 > 0.0f && d2 > 0.0f)
        {
            const NoteCandidate entry { d0 * d1 * d2, n };
            int j = risingCount++;
            while (j > 0 && rising[j - 1].score < entry.score)
            {
                rising[j] = rising[j - 1];
                --j;
            }
            rising[j] = entry;
        }
    }

    float* w = s.onsetWeight;
    std::fill(w, w + kNoteSlots, 0.0f);
    for (int n = kLowestRecognisedNote; n <= kHighestRecognisedNote; ++n)
    {
        const int row = RowOf(n);
        const float s0 = sharpSumHistory.At(row, 0), s1 = sharpSumHistory.At(row, 1);
        const float s2 = sharpSumHistory.At(row, 2), s3 = sharpSumHistory.At(row, 3);
        if (s0 / s1 > kSharpStepRatio && s1 / s2 > kSharpStepRatio && s2 / s3 > kSharpStepRatio
            && s0 / s3 > kSharpTotalRatio)
            w[n] += kSharpRiseWeight;
    }
    for (int i = 0; i < std::min(risingCount, kRisingLeaders); ++i)
        w[rising[i].note] += kRisingWeight;

    onsetWeightHistory.Push(w + kLowestRecognisedNote);
    for (int n = kLowestRecognisedNote; n <= kHighestRecognisedNote; ++n)
        for (int back = 1; back <= kOnsetMemoryHops; ++back)
            w[n] = std::max(w[n], onsetWeightHistory.At(RowOf(n), back));
}

NoteMask GuitarMonoRecognitionProcessor::FindWeakNotes() const
{
    const HopScratch& s = *scratch;
    const float* strength = s.analysis.noteStrength;
    NoteMask weak = 0;
    for (int n = kLowestRecognisedNote; n <= kHighestRecognisedNote; ++n)
    {
        const float above = InRange(n + 1) ? strength[n + 1] : 0.0f;
        const float below = InRange(n - 1) ? strength[n - 1] : 0.0f;
        if (s.ratio[n] < kFadedRatio || strength[n] < kNeighbourShare * above || strength[n] < kNeighbourShare * below)
            weak |= NoteBit(n);
    }
    return weak;
}

void GuitarMonoRecognitionProcessor::ExpandBestHypothesis(NoteMask weak, bool belowGate)
{
    SpectrumAnalysis& a = scratch->analysis;

    // Only the best record of the previous hop is carried on (the first of equals).
    const MonoHypothesisSet& newest = hypothesisRing[static_cast<std::size_t>(ringIndex)];
    int best = 0;
    for (int r = 1; r < newest.count; ++r)
        if (newest.records[r].score > newest.records[best].score)
            best = r;
    const NoteSetHypothesis& parent = newest.records[best];
    const NoteMask p = parent.mask;

    const int nextIndex = (ringIndex + 1) % kHypothesisHops;
    MonoHypothesisSet& next = hypothesisRing[static_cast<std::size_t>(nextIndex)];
    std::memset(&next, 0, sizeof next);

    // Release; the parent continued without its weak notes; and, above the
    // gate, the hop's strongest candidate alone.
    EvaluateMonoChildHypothesis(next, hopCounter, p, 0, parent, a, belowGate, -1);
    EvaluateMonoChildHypothesis(next, hopCounter, p, p & ~weak, parent, a, belowGate, -1);
    if (!belowGate)
    {
        const int n = a.candidates[0].note;
        if (InRange(n) && IsNotePlausible(a, n, 0, false))
            EvaluateMonoChildHypothesis(next, hopCounter, p, NoteBit(n) & ~weak, parent, a, false, -1);
    }

    ringIndex = nextIndex;
    ++hopCounter;
}

NoteSetHypothesis* GuitarMonoRecognitionProcessor::EvaluateMonoChildHypothesis(
    MonoHypothesisSet& set, int hop, NoteMask parentMask, NoteMask childMask, const NoteSetHypothesis& parent,
    SpectrumAnalysis& a, bool belowGate, int reattackNote)
{
    if (set.count >= kMaxSetRecords)
        return nullptr;
    HopScratch& s = *scratch;

    NoteSetHypothesis child;
    InitChildHypothesis(child, parent, hop, parentMask, childMask, reattackNote);

    // Levels: this hop's own, merged with the parent's stored levels of the
    // same note (the louder while the note is young, the quieter after).
    ComputeNoteHarmonicLevels(a, childMask, s.childOwnedBin, s.childLevel);
    int parentNotes[kMaxHypothesisNotes];
    const int parentListed = ListNotesAscending(parentMask, parentNotes, kMaxHypothesisNotes);
    int notes[kMaxHypothesisNotes];
    const int listed = ListNotesAscending(childMask, notes, kMaxHypothesisNotes);
    MergeChildLevels(child, parent, notes, listed, parentNotes, parentListed, s.childLevel, kMaxMergeAge);

    // Balance: a note far quieter than the loudest is dropped from the child.
    if (listed > 0)
    {
        float smallest = 0.0f, largest = 0.0f;
        int quietest = -1;
        for (int i = 0; i < listed; ++i)
        {
            float sum = 0.0f;
            for (int k = 0; k < kNoteHarmonics; ++k)
                sum += child.level[i][k];
            if (quietest < 0 || sum < smallest)
            {
                smallest = sum;
                quietest = notes[i];
            }
            if (i == 0 || sum > largest)
                largest = sum;
        }
        if (kBalanceRatio * smallest < largest)
            return EvaluateMonoChildHypothesis(set, hop, parentMask, childMask & ~NoteBit(quietest), parent, a,
                                               belowGate, -1);
    }

    // Score: the parent's plus the energy the child explains, per peak the
    // most that one of its harmonics accounts for.
    const float total = ExplainedPeakEnergy(a, child, notes, listed);
    const bool negligible = a.normaliser > 0.0f && a.normaliser <= kNegligibleNormaliser;
    child.score = parent.score + (negligible ? 0.0 : static_cast<double>(total));

    NoteSetHypothesis* stored = nullptr;
    for (int r = 0; r < set.count; ++r)
        if (set.records[r].mask == childMask)
        {
            if (set.records[r].score >= child.score)
                return nullptr;
            stored = &set.records[r];
            break;
        }
    if (stored == nullptr)
        stored = &set.records[set.count++];
    *stored = child;

    if (reattackNote >= 0 || belowGate)
        return stored;

    // Re-attack twins: in an established chain, a note clearly louder than
    // its stored levels may have been struck again; its twin restarts its age.
    int youngest = 0;
    for (int i = 0; i < kRecognisedNotes; ++i)
        if (child.age[i] != 0 && (youngest == 0 || child.age[i] < youngest))
            youngest = child.age[i];
    if (youngest == 0 || youngest < kReattackMinAge)
        return stored;

    // Read the scratch levels before a twin's evaluation overwrites them.
    bool louder[kMaxHypothesisNotes] = {};
    for (int i = 0; i < listed; ++i)
    {
        const int note = notes[i];
        float own = 0.0f, kept = 0.0f;
        for (int k = 1; k <= kNoteHarmonics; ++k)
            if (s.childOwnedBin[note][k] != 0)
            {
                own += s.childLevel[note][k];
                kept += child.level[i][k - 1];
            }
        louder[i] = kReattackRatio * own > kept;
    }
    for (int i = 0; i < listed; ++i)
        if (louder[i] && IsNotePlausible(a, notes[i], childMask & ~NoteBit(notes[i]), false))
            EvaluateMonoChildHypothesis(set, hop, parentMask, childMask, parent, a, false, notes[i]);
    return stored;
}

void GuitarMonoRecognitionProcessor::HoldWeakNewNotes(NoteMask selection)
{
    const SpectrumAnalysis& a = scratch->analysis;
    int fresh[kMaxHypothesisNotes];
    const int freshCount = ListNotesAscending(selection & ~previousSelection, fresh, kMaxHypothesisNotes);
    if (freshCount == 0)
        return;

    auto hold = [this](int note) { holdCount[note] = std::max(holdCount[note], kHoldHops); };

    if (MaskCoverage(a, selection) < kMinCoverage)
        for (int i = 0; i < freshCount; ++i)
            hold(fresh[i]);

    for (int i = 0; i < freshCount; ++i)
    {
        const int note = fresh[i];
        // Written as "not at least" so that a 0/0 measure holds the note.
        if (!(NoteHarmonicSupport(a, note, selection) >= kMinHarmonicSupport))
            hold(note);

        int good = 0, bad = 0;
        for (int k = 0; k < kNoteHarmonics; ++k)
        {
            const int b = a.harmonicBin[note][k];
            if (b == 0)
                break;
            if (a.sidelobe[b] != 0.0f || !HarmonicShapeIsGood(a, b))
                ++bad;
            else
                ++good;
        }
        const float goodShare = static_cast<float>(good) / static_cast<float>(good + bad);
        if (!(goodShare >= kMinGoodShapeShare))
            hold(note);
    }
}
