#pragma once

// "Spectrum": a display effect. It runs the slot's audio through a bank of
// 256 resonators with logarithmically spaced bins from 80 Hz to 3000 Hz
// (each sampleRate / 2048 Hz wide) and shows every bin's level as a green
// line plot: 0 at full level, 1 at -100 dB or below (and for silence). A
// click on the panel freezes the display or lets it run again; the bank
// keeps running while frozen, so the display is current again at once. The
// audio and the frame pass on unchanged; a block that is neither one nor
// two channels yields no frame and leaves the display alone.
//
// Threads: Process on the audio thread (no allocation); Prepare on the
// preparation thread (it designs the bank in place); the panel on the GL
// thread. The freeze flag is an atomic the panel flips; the display is
// written by the audio thread and plotted by the panel (a plot may mix two
// blocks).

#include "engine/CadenzModule.h"
#include "modules/harmonic/ResonatorBank.h"
#include "modules/host/ModuleHostProcessor.h"

#include <atomic>
#include <cstdint>

class SpectrumModule : public CadenzModule
{
public:
    static constexpr int kBins = ResonatorBank::kBins;
    static constexpr double kLowestBin = 80.0; // Hz
    // log2(3000 / 80) / 255: the octaves from one bin to the next.
    static constexpr double kBinStep = 0.02050517133527796;
    static constexpr double kRateToBandwidth = 2048.0;
    static constexpr std::uint32_t kPlotColour = 0xFF008000u;

    explicit SpectrumModule(ModuleAPI* host);

    // Designs the bank for the rate, from rest.
    void Prepare(int flag, int sampleRate) override;
    CadenzFrame* Process(AudioBlock& block, CadenzFrame* in) override;

    void PaintPanel(const Sprite* panel, Texture* panelTexture, MouseState* mouse) override;
    void PaintControls(const Sprite* panel, Texture* panelTexture, MouseState* mouse) override;
    int GetPanelWidth() override { return 9; }

    bool IsFrozen() const { return frozen.load(std::memory_order_relaxed) != 0; }
    void ToggleFreeze() { frozen.store(IsFrozen() ? 0 : 1, std::memory_order_relaxed); }
    int GetSampleRate() const { return sampleRate; }
    const double* BinFrequencies() const { return binFrequencies; }
    const float* Display() const { return display; }

private:
    int sampleRate = 0;
    int layerId;
    bool prepared = false;
    ResonatorBank bank;
    std::atomic<std::uint8_t> frozen { 0 };
    double binFrequencies[kBins] {};
    float display[kBins];
    float binRe[kBins] {};
    float binIm[kBins] {};
};

// The slot processor of "Spectrum".
class SpectrumProcessor : public ModuleHostProcessor
{
public:
    SpectrumProcessor(ModuleAPI* mother, int id);
};
