#pragma once

// Short-time Fourier front end of the recognisers: a sliding window of the
// most recent input samples, multiplied by an analysis window, zero-padded to
// the transform size and turned into a magnitude spectrum.
//
// PushSamples, GetRms and the analyses run on the audio thread and allocate
// nothing; everything is allocated by the constructor.
//
// A configuration that cannot be analysed (a transform size that FFT::Create
// refuses, or a window longer than the transform) is accepted: samples still
// move through the window and GetRms works, but every analysis writes zeros.

#include "dsp/AlignedBuffer.h"
#include "dsp/FFT.h"

#include <memory>

class STFT
{
public:
    // A negative window length counts as 0.
    STFT(int windowLength, int fftSize, int windowType);
    virtual ~STFT();

    STFT(const STFT&) = delete;
    STFT& operator=(const STFT&) = delete;

    // Root-mean-square level of the raw samples in the window (not windowed);
    // 0 for a window length of 0.
    virtual float GetRms() const;

    // Moves the window `count` samples on: the oldest `count` samples leave
    // and samples[0 .. count) times `gain` fill the end, in order. A count
    // above the window length, or of 0 or less, changes nothing.
    virtual void PushSamples(const float* samples, int count, float gain);

    // Magnitudes of bins 0 .. bins-1 of the windowed, zero-padded frame.
    virtual void Analyse(float* magnitudes, int bins);

    // As Analyse, with the windowed frame rotated so that its centre lands on
    // sample 0 (second half first, first half at the end of the transform,
    // zeros in between; an odd window leaves out its last sample). Window
    // type 0 copies the frame unwindowed to the start instead. Also writes
    // the bin offsets when `offsets` is given (see FFT::ForwardMagnitude).
    virtual void AnalyseCentred(float* magnitudes, float* offsets, int bins);

    int GetWindowLength() const { return windowLength; }
    int GetFftSize() const { return fftSize; }
    int GetWindowType() const { return windowType; }
    const AlignedBuffer& GetWindow() const { return *window; }
    // The samples in the window, oldest first.
    const AlignedBuffer& GetInput() const { return input; }
    // The frame handed to the transform by the last analysis.
    const AlignedBuffer& GetFftInput() const { return fftInput; }

private:
    bool CanAnalyse() const;
    void WriteZeros(float* magnitudes, float* offsets, int bins) const;

    int windowType;
    int windowLength;
    int fftSize;
    std::unique_ptr<FFT> fft;              // null when the size is refused
    std::unique_ptr<AlignedBuffer> window; // windowLength floats
    AlignedBuffer fftInput;                // fftSize floats, rebuilt by every analysis
    AlignedBuffer input;                   // windowLength floats, oldest first
};
