#pragma once

// The polyphonic guitar recogniser. Fed mono blocks of at most 256 samples,
// it analyses one hop every 256·N samples (N = the rate's multiple of 44.1
// or 48 kHz) and writes the notes it hears (at most six, each on a string)
// into the voices of the caller's frame.
//
// Threads: Process and SetPitchBendRange on the audio thread; the noise gate
// and its meter are also read and written from the GL thread (atomics).
// Everything a hop touches is allocated at construction.

#include "recognition/GuitarSpectrumProcessor.h"
#include "recognition/NonRealTimeFilter.h"
#include "recognition/NoteSetDecision.h"
#include "recognition/RecognitionProcessor.h"
#include "recognition/SpectrumAnalysis.h"

#include <atomic>
#include <cstdint>
#include <memory>

class GuitarRecognitionProcessor7 : public TemporalTracking, public RecognitionProcessor
{
public:
    GuitarRecognitionProcessor7(const StringTuning& tuning, int sampleRate);
    ~GuitarRecognitionProcessor7() override;

    // Rate set-up, run once by the constructor. An unsupported rate leaves
    // the recogniser without a spectrum front end: it never analyses.
    void SetSampleRate(int rate);

    int Process(const float* samples, int count, int reserved, CadenzFrame* frame, RecognitionResult* result) override;

    float GetNoiseGate() override { return noiseGate.load(std::memory_order_relaxed); }
    void SetNoiseGate(float threshold) override { noiseGate.store(threshold, std::memory_order_relaxed); }
    float GetGateMeter() override { return gateMeter.load(std::memory_order_relaxed); }

    // Read-only views for tests and diagnostics.
    int GetSampleRate() const { return sampleRate; }
    int GetBaseRate() const { return baseRate; }
    const GuitarSpectrumProcessor* GetSpectrumProcessor() const { return spectrumProcessor.get(); }
    const SpectrumAnalysis& GetAnalysis() const { return *analysis; }
    float GetInputLevel() const { return inputLevel; }
    float GetElapsedMs() const { return elapsedMs; }
    int GetRiseCountdown(int note) const { return riseCountdown[note]; }
    int GetOnsetCountdown(int note) const { return onsetCountdown[note]; }

    static bool CompareOnsetStrength(const NoteCandidate& a, const NoteCandidate& b) { return a.score > b.score; }

private:
    void AnalyseHop(CadenzFrame* frame, RecognitionResult* result);
    void UpdateHistories();
    void UpdateOnsets();
    void ComputeOnsetWeights();

    int riseCountdown[kNoteSlots] {};
    int onsetCountdown[kNoteSlots] {};

    NonRealTimeFilter filter;
    NoteSetDecision decision;

    int sampleRate = 0;
    int baseRate = 0;
    GuitarSpectrumProcessor::Ptr spectrumProcessor;
    std::atomic<float> noiseGate { 0.15f };
    std::atomic<float> gateMeter { 0.0f };
    int polyphony = 6;
    float inputLevel = 0.0f;
    float elapsedMs = 0.0f;
    StringTuning tuning;

    // Per-hop scratch, kept here so that a hop allocates nothing.
    struct HopScratch;
    std::unique_ptr<SpectrumAnalysis> analysis;
    std::unique_ptr<HopScratch> scratch;
};
