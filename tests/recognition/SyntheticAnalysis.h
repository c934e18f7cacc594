#pragma once

// Hand-built analysis records for the note-set filter and decision tests: a
// few clean peaks (three bins each: half, full, half height) and notes whose
// harmonics sit on them, with every derived table the filter reads filled
// consistently. Tests tweak single fields afterwards to show one rule.

#include "recognition/NonRealTimeFilter.h"
#include "recognition/SpectrumAnalysis.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <utility>
#include <vector>

namespace synthetic
{
inline NoteMask Mask(std::initializer_list<int> notes)
{
    NoteMask mask = 0;
    for (int n : notes)
        mask |= NoteBit(n);
    return mask;
}

class AnalysisBuilder
{
public:
    // A peak over bins centre - 1 .. centre + 1.
    AnalysisBuilder& Peak(int centre, float height)
    {
        peaks.emplace_back(centre, height);
        return *this;
    }

    // Harmonic k of the note at bins[k - 1]; each bin must lie in a peak.
    AnalysisBuilder& Note(int note, std::vector<int> bins)
    {
        notes.emplace_back(note, std::move(bins));
        return *this;
    }

    // A note with `harmonics` harmonics at k x fundamentalBin, each on its own
    // peak of height level / k.
    AnalysisBuilder& HarmonicNote(int note, int fundamentalBin, int harmonics, float level)
    {
        std::vector<int> bins;
        for (int k = 1; k <= harmonics; ++k)
        {
            bins.push_back(k * fundamentalBin);
            Peak(k * fundamentalBin, level / static_cast<float>(k));
        }
        return Note(note, bins);
    }

    std::unique_ptr<SpectrumAnalysis> Build() const
    {
        auto a = std::make_unique<SpectrumAnalysis>(); // value-initialised: all zero
        a->Reset();
        a->binWidthHz = 5.38330078125f;
        std::fill(std::begin(a->noiseFloor), std::end(a->noiseFloor), 0.001f);

        auto sorted = peaks;
        std::sort(sorted.begin(), sorted.end());
        for (const auto& [centre, height] : sorted)
        {
            const int p = a->peakCount++;
            a->peakBin[p] = centre;
            a->peakStart[p] = centre - 1;
            a->peakEnd[p] = centre + 2;
            const float shape[3] = { 0.5f * height, height, 0.5f * height };
            for (int i = 0; i < 3; ++i)
            {
                a->magnitude[centre - 1 + i] = shape[i];
                a->refinedSpectrum[centre - 1 + i] = shape[i];
                a->peakOfBin[centre - 1 + i] = p;
            }
            a->normaliser += height;
        }
        for (const auto& [note, bins] : notes)
        {
            float strength = 0.0f;
            for (std::size_t k = 0; k < bins.size() && k < kNoteHarmonics; ++k)
            {
                const int b = bins[k];
                a->harmonicBin[note][k] = b;
                a->harmonicAmplitude[note][k] = a->magnitude[b];
                a->harmonicWeight[note][k] = a->magnitude[b];
                a->harmonicRefined[note][k] = a->refinedSpectrum[b];
                strength += a->refinedSpectrum[b];
            }
            a->noteStrength[note] = strength;
        }
        return a;
    }

private:
    std::vector<std::pair<int, float>> peaks;
    std::vector<std::pair<int, std::vector<int>>> notes;
};

inline NoteSetHypothesis Hypothesis(std::initializer_list<int> notes, int age, double score)
{
    NoteSetHypothesis h;
    std::memset(&h, 0, sizeof h);
    h.mask = Mask(notes);
    h.score = score;
    for (int n : notes)
        h.age[n - kLowestRecognisedNote] = static_cast<std::uint8_t>(age);
    return h;
}

// Per-note arrays of one value.
struct NoteValues
{
    explicit NoteValues(float v) { std::fill(std::begin(values), std::end(values), v); }
    float values[kNoteSlots];
};
} // namespace synthetic

// Seeds the filter's hypothesis set and runs single evaluation steps.
class NonRealTimeFilterTestPeer
{
public:
    static void Seed(NonRealTimeFilter& filter, std::initializer_list<NoteSetHypothesis> records)
    {
        filter.InitHypothesisSet(filter.current);
        for (const auto& r : records)
            filter.current.records[filter.current.count++] = r;
    }

    // Starts a new set for `analysis` as Update does, without expanding anything.
    static void BeginHop(NonRealTimeFilter& filter, SpectrumAnalysis& analysis)
    {
        filter.analysis = &analysis;
        filter.InitHypothesisSet(filter.next);
    }

    static void Evaluate(NonRealTimeFilter& filter, const NoteSetHypothesis& parent, NoteMask child)
    {
        filter.EvaluateChildHypothesis(parent, parent.mask, child, -1);
    }

    static const HypothesisSet& Next(const NonRealTimeFilter& filter) { return filter.next; }
};
