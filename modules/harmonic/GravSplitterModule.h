#pragma once

// The splitter the output stage runs first on the input: it turns the mono
// input into an analytic signal, gives every tracked voice a renderer whose
// band-pass filters (one per harmonic, tuned to the voice's first eight
// harmonics) pull that voice's harmonics out of the signal, follows each
// voice's envelope and sustain gain, publishes all of it in a
// SplitterAnalysis record that its output frame points to, and writes the
// residual (the input without the tracked voices' harmonics) into the block.
//
// Audio thread: Process allocates nothing; all signal work is in double
// precision on fixed arrays inside the module. Prepare builds the Hilbert
// transformer and so allocates.

#include "engine/CadenzFrame.h"
#include "engine/CadenzModule.h"
#include "engine/VoiceRenderer.h"
#include "modules/dsp/HilbertTransformer.h"

#include <cstdint>
#include <memory>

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

class GravSplitterModule : public CadenzModule
{
public:
    static constexpr int kRenderers = 8;
    // Allocation uses the first seven; the eighth never starts.
    static constexpr int kAllocatable = 7;
    static constexpr int kHarmonics = SplitterAnalysis::kHarmonics;
    static constexpr int kMeterLength = 64;

    class VoiceRenderer : public ::VoiceRenderer
    {
    public:
        // The band-pass of one harmonic: coefficients, and the states of the
        // voice's real and imaginary copies (lanes 0 and 1) and of the
        // residual's real and imaginary parts.
        struct Band
        {
            double g = 0.0;
            double k = 0.0;
            double a1 = 0.0;
            double a2 = 0.0;
            double a3 = 0.0;
            double voiceIc1[2] {};
            double voiceIc2[2] {};
            double residualIc1[2] {};
            double residualIc2[2] {};
        };

        void StartVoice(VoiceRendererPool* module, const FrameVoice* voice, int sampleRate, float blockMs) override;
        // Release records the copy's age as the marker once (the base's).

        void ClearFilters();

        double releaseDecay = 0.0;       // per sample, -60 dB in 100 ms
        double voiceGain = 0.0;          // at the start of the block
        Band bands[kHarmonics];
        double attackLength = 1.0;       // samples
        float summary[9] {};             // frequency in Hz, last envelope value, zeros
        std::int32_t harmonicCount = 0;  // harmonics under 20 kHz, at most 8
    };

    // The knobs start at 0, the octave switch off.
    explicit GravSplitterModule(ModuleAPI* host);

    // Stores the rate (a rate that is not positive keeps the previous one)
    // and builds a new transformer for blocks of up to 256 samples.
    void Prepare(int flag, int sampleRate) override;

    // The first finished of the seven renderers, else the released one with
    // the largest marker (the earliest of equal ones), else null with an
    // assertion report.
    ::VoiceRenderer* AllocateVoiceRenderer() override;

    // Splits the block (made mono) and returns the module's own frame, whose
    // splitter-analysis pointer is the record. Never null. Without a
    // transformer (never prepared) the block passes unchanged and the frame
    // follows the input without analysis.
    CadenzFrame* Process(AudioBlock& block, CadenzFrame* in) override;

    // No view shows the splitter's panel.
    void PaintControls(const Sprite*, Texture*, MouseState*) override {}
    int GetPanelWidth() override { return 3; }

    const SplitterAnalysis& Analysis() const { return *analysis; }
    VoiceRenderer& Renderer(int i) { return renderers[i]; }
    const float* Meter() const { return meter; }
    int GetSampleRate() const { return sampleRate; }

private:
    void ProcessVoice(int i, int n, const CadenzFrame& in, double envelopeCoefficient);
    void ResetExchangeRecord(int i);

    // Large (about 330 KB): kept on the heap, built with the module.
    std::unique_ptr<SplitterAnalysis> analysis;
    double previousSustain[kRenderers] {};
    double previousEnvelope[kRenderers] {};
    std::unique_ptr<HilbertState> hilbert;
    int sampleRate = 44100;
    CadenzFrame frame;
    float meter[kMeterLength] {};
    int meterIndex = 0;
    float displayAge[kRenderers] {};
    float displayString[kRenderers] {};
    VoiceRenderer renderers[kRenderers];
    VoiceBank ended;                 // RenderVoices' scratch for the voices that ended
    double sourceRe[SplitterAnalysis::kSamples] {};
    double sourceIm[SplitterAnalysis::kSamples] {};
    double monoInput[SplitterAnalysis::kSamples] {};
    CadenzFrame emptyInput;          // stands in for a missing input frame
};
