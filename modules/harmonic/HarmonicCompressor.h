#pragma once

// "Harmonic Compressor": renders the incoming frame's spectrum into the
// block exactly as the harmonic processor base does; it has no controls.

#include "modules/harmonic/HarmonicProcessor.h"

class HarmonicCompressor : public HarmonicProcessor
{
public:
    using HarmonicProcessor::HarmonicProcessor;

    // No controls.
    void PaintControls(const Sprite*, Texture*, MouseState*) override {}
};
