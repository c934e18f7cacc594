#pragma once

// The splitter's analysis record: what the splitter module (which the
// output stage runs first on the input) publishes each block through its
// frame's external analysis pointer, for the modules after it.

#include "engine/frame/CadenzFrame.h"

#include <cstdint>

// Per-sample values of the current block (entries beyond the block's sample
// count are stale); voice slot i belongs to renderer i. One contiguous block
// of plain data that later modules read through the frame's pointer and may
// copy whole; valid until the splitter's next block.
struct SplitterAnalysis
{
    static constexpr int kVoices = 8;
    static constexpr int kHarmonics = 8;
    static constexpr int kSamples = 256;

    // Harmonic k of voice i, times the voice gain, from the real and the
    // imaginary part of the input.
    double harmonicRe[kVoices][kHarmonics][kSamples];
    double harmonicIm[kVoices][kHarmonics][kSamples];
    // The input's analytic signal less every extracted harmonic.
    double residualRe[kSamples];
    double residualIm[kSamples];
    double envelope[kVoices][kSamples];    // smoothed harmonic magnitude
    double sustainGain[kVoices][kSamples]; // 1 to 10, smoothed
    std::int32_t age[kVoices];             // blocks
    float fundamental[kVoices];            // cycles per sample; 0 for a free slot
    float blockMs;                         // the input frame's block length
    std::int32_t releaseMarker[kVoices];   // 0 while held
    FrameVoice voices[kVoices];            // the renderers' voice copies
};
