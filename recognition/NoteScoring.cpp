#include "recognition/NoteScoring.h"

#include "recognition/NoteFeatures.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
// Acceptance: the score is tilted so that low notes need more evidence: a
// weight of 0.7 at MIDI 40 rising by 0.3 over the 47 notes up to MIDI 87.
constexpr int kTiltReferenceNote = 40;
constexpr float kTiltBase = 0.7f;
constexpr float kTiltPerNote = 0.006382979f;

constexpr int kAcceptanceExamined = 11;   // only the best 11 candidates may be added
constexpr int kFirstNoteExamined = 3;     // firstNote comes from the best three
constexpr float kAcceptanceContrast = 1.0f;

// The single candidate listed when no note qualifies.
constexpr int kFallbackCandidateNote = 40;

// IsHarmonicallyConsistent
constexpr float kAboveFloorRatio = 1.05f;
constexpr float kRequiredAboveShare = 0.7f;
constexpr float kRequiredHarmonicRatioTest = 0.5f;
constexpr float kRequiredHarmonicSumRatio = 0.9f;

float MedianOfThree(float a, float b, float c)
{
    return std::max(std::min(a, b), std::min(std::max(a, b), c));
}

float SumOfPeaks(const float perPeak[kPeakCapacity])
{
    float sum = 0.0f;
    for (int p = 0; p < kPeakCapacity; ++p)
        sum += perPeak[p];
    return sum;
}

void ClearNoteTables(SpectrumAnalysis& analysis, int note)
{
    std::memset(analysis.harmonicBin[note], 0, sizeof analysis.harmonicBin[note]);
    std::memset(analysis.harmonicRefined[note], 0, sizeof analysis.harmonicRefined[note]);
    std::memset(analysis.harmonicAmplitude[note], 0, sizeof analysis.harmonicAmplitude[note]);
    std::memset(analysis.harmonicWeight[note], 0, sizeof analysis.harmonicWeight[note]);
    analysis.noteScore[note] = 0.0f;
}

// Harmonic bins, refined, capped and peak-resolved amplitudes of one note.
void FillNoteTables(SpectrumAnalysis& analysis, int note)
{
    ClearNoteTables(analysis, note);

    const float fundamental = analysis.fundamentalBin[note];
    int* bins = analysis.harmonicBin[note];
    int present = 0;
    if (fundamental != 0.0f)
    {
        for (int k = 0; k < kNoteHarmonics; ++k)
        {
            // fundamentalBin is a multiple of 0.25, so this is exact.
            const int bin = static_cast<int>(std::floor(static_cast<float>(k + 1) * fundamental + 0.5f));
            if (bin >= kSpectrumBins)
                break;
            bins[k] = bin;
            present = k + 1;
        }
    }

    if (!(analysis.harmonicSum[note] > 0.0f))
        return;

    const float* refined = analysis.refinedSpectrum;
    float* a = analysis.harmonicRefined[note];
    for (int k = 0; k < present; ++k)
        a[k] = refined[bins[k]];

    // No harmonic may stand far above the note's first three: cap them at the
    // smaller of the larger of the first two and the median of the first three.
    const float cap = std::min(std::max(a[0], a[1]), MedianOfThree(refined[bins[0]], refined[bins[1]], refined[bins[2]]));
    float* amplitude = analysis.harmonicAmplitude[note];
    for (int k = 0; k < present; ++k)
        amplitude[k] = std::min(cap, a[k]);
    // A dominant fundamental escapes the cap, and so does a second harmonic
    // that dominates the third.
    if (a[0] > a[1] && a[0] > a[2])
    {
        amplitude[0] = a[0];
        if (a[1] > a[2])
            amplitude[1] = a[1];
    }

    // Harmonics in one spectral peak share the value of the highest-numbered one.
    float perPeak[kPeakCapacity] = {};
    for (int k = 0; k < present; ++k)
        perPeak[analysis.peakOfBin[bins[k]]] = amplitude[k];
    for (int k = 0; k < present; ++k)
        analysis.harmonicWeight[note][k] = perPeak[analysis.peakOfBin[bins[k]]];
}

// The sum of all 200 entries of perPeak after AccumulateHarmonicPeaks, in
// index order, adding only the entries the note touched (adding a zero
// changes no sum), and clearing them again for the next note. Peak ranges
// rise with the bins, so the touched peaks come in ascending order, apart
// from peak 0, which also holds the bins above a cut-off peak list.
float SumAndClearTouchedPeaks(const SpectrumAnalysis& analysis, float perPeak[kPeakCapacity], int note)
{
    const int* bins = analysis.harmonicBin[note];
    float score = perPeak[0];
    perPeak[0] = 0.0f;
    for (int k = 0; k < kNoteHarmonics && bins[k] != 0; ++k)
    {
        const int peak = analysis.peakOfBin[bins[k]];
        score += perPeak[peak]; // zero once added and cleared
        perPeak[peak] = 0.0f;
    }
    return score;
}

void SelectCandidates(SpectrumAnalysis& analysis)
{
    // Scores are sums of non-negative values; a NaN one (from a non-finite
    // input) is left out before sorting, so the comparison stays a strict
    // weak order.
    NoteCandidate entries[kRecognisedNotes];
    int count = 0;
    for (int note = kLowestRecognisedNote; note <= kHighestRecognisedNote; ++note)
        if (analysis.noteScore[note] >= 0.0f)
            entries[count++] = { analysis.noteScore[note], note };

    std::sort(entries, entries + count, CompareCandidateScore);

    analysis.candidates.Clear();
    for (int i = 0; i < count; ++i)
        analysis.candidates.Append(entries[i].score, entries[i].note);
    if (analysis.candidates.Empty())
        analysis.candidates.Append(0.0f, kFallbackCandidateNote);
}

void AcceptCandidates(SpectrumAnalysis& analysis, float threshold)
{
    analysis.additionCandidates.Clear();
    const int examined = std::min(kAcceptanceExamined, analysis.candidates.count);
    for (int i = 0; i < examined; ++i)
    {
        const NoteCandidate candidate = analysis.candidates[i];
        const float tilt = kTiltBase + static_cast<float>(candidate.note - kTiltReferenceNote) * kTiltPerNote;
        const float weighted = candidate.score * tilt;
        const bool consistent = IsHarmonicallyConsistent(analysis, candidate.note, kAcceptanceContrast);

        if (weighted >= threshold && consistent)
            analysis.additionCandidates.Append(candidate.score, candidate.note);

        if (i < kFirstNoteExamined && analysis.firstNote == 0 && consistent)
            analysis.firstNote = candidate.note;
    }
}

void ComputeStrengths(SpectrumAnalysis& analysis)
{
    for (int note = kLowestRecognisedNote; note <= kHighestRecognisedNote; ++note)
    {
        float sum = 0.0f;
        for (int k = 0; k < kNoteHarmonics; ++k)
            sum += analysis.refinedSpectrum[analysis.harmonicBin[note][k]];
        analysis.noteStrength[note] = sum;
    }
}

// The sum over all peaks that are not side lobes of each peak's highest
// sharpened value.
void ComputeNormaliser(SpectrumAnalysis& analysis)
{
    float perPeak[kPeakCapacity] = {};
    for (int i = 0; i < kSpectrumBins; ++i)
    {
        const int peak = analysis.peakOfBin[i];
        if (analysis.sidelobe[i] == 0.0f && analysis.refinedSpectrum[i] > perPeak[peak])
            perPeak[peak] = analysis.refinedSpectrum[i];
    }
    analysis.normaliser = SumOfPeaks(perPeak);
}
} // namespace

void AccumulateHarmonicPeaks(const SpectrumAnalysis& analysis, float perPeak[kPeakCapacity], int note)
{
    for (int k = 0; k < kNoteHarmonics; ++k)
    {
        const int bin = analysis.harmonicBin[note][k];
        if (bin == 0)
            break;
        perPeak[analysis.peakOfBin[bin]] += analysis.harmonicWeight[note][k];
    }
}

bool CompareCandidateScore(const NoteCandidate& a, const NoteCandidate& b)
{
    return a.score > b.score;
}

bool IsHarmonicallyConsistent(const SpectrumAnalysis& analysis, int note, float minContrast)
{
    // The walk passes at once when it stops early; otherwise its largest
    // ratio must still clear the floor.
    const NoiseFloorWalk walk = WalkNoiseFloor(analysis, note, kAboveFloorRatio);
    if (!walk.PeakClearsFloor())
        return false;
    if (!(walk.AboveShare() > kRequiredAboveShare))
        return false;

    if (!(FifthBelowScore(analysis, note) > minContrast) || !(OctaveBelowScore(analysis, note) > minContrast)
        || !(TwelfthBelowScore(analysis, note) > minContrast))
        return false;
    if (!(HarmonicRatioTest(analysis, note) >= kRequiredHarmonicRatioTest))
        return false;
    return HarmonicSumRatio(analysis, note) > kRequiredHarmonicSumRatio;
}

void ScoreNotesAndSelectCandidates(SpectrumAnalysis& analysis, float threshold)
{
    for (int note = 0; note < kLowestRecognisedNote; ++note)
    {
        ClearNoteTables(analysis, note);
        analysis.noteStrength[note] = 0.0f;
    }

    for (int note = kLowestRecognisedNote; note <= kHighestRecognisedNote; ++note)
        FillNoteTables(analysis, note);

    float perPeak[kPeakCapacity] = {};
    for (int note = kLowestRecognisedNote; note <= kHighestRecognisedNote; ++note)
    {
        AccumulateHarmonicPeaks(analysis, perPeak, note);
        analysis.noteScore[note] = SumAndClearTouchedPeaks(analysis, perPeak, note);
    }

    SelectCandidates(analysis);
    AcceptCandidates(analysis, threshold);
    ComputeStrengths(analysis);
    ComputeNormaliser(analysis);
}
