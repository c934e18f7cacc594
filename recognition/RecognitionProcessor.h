#pragma once

// The interface through which a guitar tracker module drives a pitch
// recogniser, and the records the recognisers share.

#include "engine/frame/StringTuning.h"

#include <cstdint>

class CadenzFrame;

// Whether the recognisers track pitches at this whole-hertz sample rate:
// within 200 Hz of 44.1, 88.2 or 176.4 kHz or of 48, 96 or 192 kHz. At any
// other rate they report no notes.
bool IsTrackingRate(int rate);

// What one analysed hop reports; a block that completes no hop leaves it untouched.
struct RecognitionResult
{
    NoteMask finalMask = 0;
    float inputLevel = 0.0f;     // RMS of the analysis window
    double elapsedMs = 0.0;      // audio consumed since the previous hop
    std::uint8_t maskChanged = 0;
    float noteHarmonicSums[kRecognisedNotes] {};
    float spectralChange = 0.0f;
    float maskScore = 0.0f;
};

// One ring of per-note values over the last 20 hops. Row i is note 28 + i.
struct NoteHistory
{
    static constexpr int kHops = 20;

    float values[kRecognisedNotes][kHops] {};
    int writeIndex = 0; // column of the newest frame

    void Push(const float frame[kRecognisedNotes]);

    // Row i, `back` hops before the newest (0 = newest, at most 19).
    float At(int row, int back) const { return values[row][(writeIndex + kHops - back) % kHops]; }
};

// Per-note histories of the polyphonic recogniser: harmonic sums of the log,
// root, raw and sharpened spectra (rings 0 to 3); rings 4 and 5 stay zero.
struct TemporalTracking
{
    NoteHistory histories[6];
};

class RecognitionProcessor
{
public:
    virtual ~RecognitionProcessor() = default;

    // Analyses a mono block of at most 256 samples; writes the voices of
    // `frame` and fills `result` in a block that completes an analysis hop.
    // Returns 1 when it did, 0 otherwise. Audio thread.
    virtual int Process(const float* samples, int count, int reserved, CadenzFrame* frame, RecognitionResult* result) = 0;

    virtual float GetPeakLevel() { return 0.5f; }
    virtual float GetPeakLevelAt(int) { return 0.5f; }

    // Noise gate and its meter: read and written from the GL thread
    // while the audio thread runs; single floats, no lock.
    virtual float GetNoiseGate() = 0;
    virtual void SetNoiseGate(float threshold) = 0;
    virtual float GetGateMeter() = 0;

    // Mode 0 = no bends, 2 = bends; takes effect at the next analysed hop.
    virtual void SetPitchBendRange(int mode, int range)
    {
        pitchBendMode = mode;
        pitchBendRange = range;
    }

    virtual int Reserved9() { return 0; }
    virtual std::intptr_t Reserved10() { return 0; }
    virtual std::intptr_t Reserved11() { return 0; }
    virtual std::intptr_t Reserved12() { return 0; }
    virtual std::intptr_t Reserved13() { return 0; }
    virtual std::intptr_t Reserved14() { return 0; }

    int pitchBendMode = 0;
    int pitchBendRange = 0;
};
