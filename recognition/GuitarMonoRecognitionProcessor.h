#pragma once

// The single-note guitar recogniser: the alternative a tracker uses when it
// should follow one string at a time. It shares the polyphonic recogniser's
// front end, candidate search, harmonic levels, hold measures and temporal
// tracker, but analyses with a shorter window and sharper spectrum, keeps a
// chain of note-set hypotheses that grows from the best hypothesis of the
// previous hop only (at most six per hop, at most one note each in practice)
// and confirms new notes with simpler rules.
//
// Threads: Process (and FeedSamples) on the audio thread, allocation- and
// lock-free; the noise gate, its meter and the analysis gain may also be read
// and written from another thread (relaxed atomics). SetSampleRate and
// SetPolyphony rebuild the spectrum front end: they allocate, and must not
// run while another thread is inside Process.

#include "recognition/GuitarSpectrumProcessor.h"
#include "recognition/NonRealTimeFilter.h"
#include "recognition/RecognitionProcessor.h"
#include "recognition/SpectrumAnalysis.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

// Kept beside the recogniser as its filter object; the hypothesis chain lives
// in the recogniser itself, so this has no behaviour of its own.
class MonophonicFilter
{
public:
    virtual ~MonophonicFilter() = default;
};

// The hypotheses of one hop.
struct MonoHypothesisSet
{
    static constexpr int kCapacity = 6;

    NoteSetHypothesis records[kCapacity];
    std::int32_t count;
};

class GuitarMonoRecognitionProcessor : public TemporalTracking, public RecognitionProcessor
{
public:
    explicit GuitarMonoRecognitionProcessor(int sampleRate);
    ~GuitarMonoRecognitionProcessor() override;

    GuitarMonoRecognitionProcessor(const GuitarMonoRecognitionProcessor&) = delete;
    GuitarMonoRecognitionProcessor& operator=(const GuitarMonoRecognitionProcessor&) = delete;

    // Rate set-up: clears the hold counters and the harmonic-sum histories
    // and, for a supported rate, builds a new spectrum front end. An
    // unsupported rate keeps the current front end (a new recogniser has
    // none and never analyses). Not for the audio thread.
    void SetSampleRate(int rate);

    // Blocks of more than 256 samples (or a negative count) are refused.
    int Process(const float* samples, int count, int reserved, CadenzFrame* frame, RecognitionResult* result) override;

    float GetPeakLevel() override { return 0.0f; }
    float GetPeakLevelAt(int) override { return 0.0f; }

    float GetNoiseGate() override { return noiseGate.load(std::memory_order_relaxed); }
    void SetNoiseGate(float threshold) override { noiseGate.store(threshold, std::memory_order_relaxed); }
    float GetGateMeter() override { return gateMeter.load(std::memory_order_relaxed); }

    // Pushes a block into the analysis window (non-finite samples enter as
    // 0). Returns 1 when it completed a hop: the spectrum (1024 bins) is
    // written to `spectrum` and, as this recogniser has a single front end,
    // copied to `secondSpectrum`; the bin widths likewise. Returns 0 without
    // writing anything otherwise. Audio thread.
    virtual int FeedSamples(const float* samples, int count, float spectrum[kSpectrumBins],
                            float secondSpectrum[kSpectrumBins], double* binWidth, double* secondBinWidth);

    // The open-string notes, lowest string first, with `lowest` in place of
    // the lowest string's note. Allocates.
    virtual void GetOpenStringNotes(int lowest, std::vector<int>& notes);

    // Samples enter the analysis window scaled by twice this gain (0.33 by default).
    virtual void SetAnalysisGain(float gain);
    // Stored per note 0..127 for the tracker's use; the analysis does not read them.
    virtual void SetNoteWeight(int note, float weight);
    virtual void SetReservedValue(int value);
    // Stores the value and re-runs the rate set-up (allocates; not for the audio thread).
    virtual void SetPolyphony(int notes);
    virtual void Reserved21() {}
    virtual void SetReservedFlag(std::uint8_t flag);

    // Read-only views for tests and diagnostics.
    int GetSampleRate() const { return sampleRate; }
    int GetBaseRate() const { return baseRate; }
    const GuitarSpectrumProcessor* GetSpectrumProcessor() const { return spectrumProcessor.get(); }
    const SpectrumAnalysis& GetAnalysis() const;
    float GetInputLevel() const { return inputLevel; }
    float GetElapsedMs() const { return elapsedMs; }
    float GetAnalysisGain() const { return analysisGain.load(std::memory_order_relaxed); }
    float GetNoteWeight(int note) const { return note >= 0 && note < 128 ? noteWeights[note] : 0.0f; }
    int GetPolyphony() const { return polyphony; }
    int GetReservedValue() const { return reservedValue; }
    std::uint8_t GetReservedFlag() const { return reservedFlag; }
    // The hypothesis chain's choice of the last hop, before the holds and
    // the keep-previous rule; and the final mask the tracker received.
    NoteMask GetLastSelection() const { return previousSelection; }
    NoteMask GetLastFinalMask() const { return previousFinal; }
    int GetHopCount() const { return hopCounter; }
    const MonoHypothesisSet& GetNewestHypotheses() const;

private:
    struct HopScratch;

    void AnalyseHop(const GuitarSpectrumProcessor* processor, double binWidth, CadenzFrame* frame,
                    RecognitionResult* result);
    void UpdateHistories();
    void ComputeOnsetWeights();
    NoteMask FindWeakNotes() const;
    void ExpandBestHypothesis(NoteMask weak, bool belowGate);
    NoteSetHypothesis* EvaluateMonoChildHypothesis(MonoHypothesisSet& set, int hop, NoteMask parentMask,
                                                   NoteMask childMask, const NoteSetHypothesis& parent,
                                                   SpectrumAnalysis& analysis, bool belowGate, int reattackNote);
    void HoldWeakNewNotes(NoteMask selection);

    NoteHistory rawSumHistory;
    NoteHistory logSumHistory;
    NoteHistory sharpSumHistory;
    NoteHistory onsetWeightHistory;
    MonophonicFilter filter;

    static constexpr int kHypothesisHops = 100;
    std::unique_ptr<MonoHypothesisSet[]> hypothesisRing; // the sets of the last 100 hops
    int ringIndex = 0;                                   // the newest set
    int hopCounter = 0;

    int holdCount[kNoteSlots] {};
    NoteMask previousFinal = 0;
    NoteMask previousSelection = 0;

    GuitarSpectrumProcessor::Ptr spectrumProcessor;
    std::atomic<float> analysisGain { 0.33f };
    std::atomic<float> noiseGate { 0.15f };
    std::atomic<float> gateMeter { 0.0f };
    float noteWeights[128];
    int polyphony = 6;
    std::uint8_t reservedFlag = 1;
    float inputLevel = 0.0f;
    int sampleRate = 0;
    int baseRate = 0;
    int samplesSinceAnalysis = 0;
    float elapsedMs = 0.0f;
    int reservedValue = 3;
    // The note ages handed to the tracker in the last hop.
    std::uint8_t trackedAges[kNoteSlots] {};

    // Per-hop working data, allocated here so that a hop allocates nothing.
    std::unique_ptr<HopScratch> scratch;
};
