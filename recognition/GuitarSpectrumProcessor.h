#pragma once

#include "recognition/STFT.h"

#include <juce_core/juce_core.h>

#include <memory>

// The polyphonic recogniser's spectrum front end: the short-time transform
// and the count of samples since the last analysis hop. Reference counted so
// that a block in progress keeps it alive.
class GuitarSpectrumProcessor : public juce::ReferenceCountedObject
{
public:
    using Ptr = juce::ReferenceCountedObjectPtr<GuitarSpectrumProcessor>;

    GuitarSpectrumProcessor(int windowLength, int fftLength, int hopLength)
        : stft(std::make_unique<STFT>(windowLength, fftLength, 8 /* Welch */)),
          hopLength(hopLength),
          fftLength(fftLength)
    {
    }

    std::unique_ptr<STFT> stft;
    int samplesSinceHop = 0;
    int hopLength;
    int fftLength;
};
