#pragma once

// The splitter the output stage runs first on the input: it turns the mono
// input into an analytic signal, gives every tracked voice a renderer whose
// band-pass filters (one per harmonic, tuned to the voice's first eight
// harmonics) pull that voice's harmonics out of the signal, follows each
// voice's envelope and sustain gain, publishes all of it in a
// SplitterAnalysis record that its output frame points to, and writes the
// residual (the input without the tracked voices' harmonics) into the block,
// one octave lower while its octave switch is on.
//
// Audio thread: Process allocates nothing; all signal work is in double
// precision on fixed arrays inside the module. Prepare builds the Hilbert
// transformer and so allocates.

#include "engine/CadenzModule.h"
#include "engine/VoiceRenderer.h"
#include "engine/frame/CadenzFrame.h"
#include "engine/frame/SplitterAnalysis.h"
#include "dsp/HilbertTransformer.h"

#include <cstdint>
#include <memory>

// Drops a signal by one octave: the input is queued and read out at half
// speed (five-point Lagrange interpolation between the queued samples). The
// queue grows by half a sample per sample; once it runs long, the stretch
// between two closely matching three-sample windows is cut out, which keeps
// it near 1600 samples and, for a periodic input, cuts whole periods.
// Fixed arrays only; Next never allocates.
class OctaveDivider
{
public:
    static constexpr int kCapacity = 2400;
    static constexpr int kInitialCount = 1201; // silence queued at start
    static constexpr int kReadIndex = 1000;    // the queue sample that is read out
    static constexpr int kSpliceAt = 1602;     // queue length that triggers a cut
    // Cut from a window centred in [kCutFromBegin, kCutFromEnd) up to one
    // centred in [kCutToBegin, kCutToEnd).
    static constexpr int kCutFromBegin = 1000;
    static constexpr int kCutFromEnd = 1200;
    static constexpr int kCutToBegin = 1400;
    static constexpr int kCutToEnd = 1600;
    static constexpr double kNoMatch = 1e8;
    static constexpr int kHistory = 5;

    // One output sample for one input sample.
    float Next(float x);

    int QueuedSamples() const { return count; }

private:
    void Cut();

    float buffer[kCapacity] {};
    int start = 0; // the queue is buffer[start .. start + count)
    int count = kInitialCount;
    float history[kHistory] {}; // newest first
    double position = 1.0;      // read position between history samples
};

class GravSplitterModule : public CadenzModule
{
public:
    static constexpr int kRenderers = 8;
    // Allocation uses the first seven; the eighth never starts.
    static constexpr int kAllocatable = 7;
    static constexpr int kHarmonics = SplitterAnalysis::kHarmonics;
    static constexpr int kMeterLength = 64;
    static constexpr int kPreviewPoints = 64;
    // Controls: knob 0, knob 1 (value, range low, range high each), then the
    // octave switch, on above 0.5.
    static constexpr int kKnob0 = 0;
    static constexpr int kKnob1 = 1;
    static constexpr int kOctaveSwitch = 2;
    static constexpr int kOctaveGlyph = 68;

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

    // The panel. No view shows it today, so the knobs and the switch keep
    // their initial values; it is kept whole for a view that will.
    // Static part: two framed displays and their labels.
    void PaintPanel(const Sprite* panel, Texture* panelTexture, MouseState* mouse) override;
    // Live part: the residual meter, a waveform preview per sounding voice
    // and a drag control on knob 0.
    void PaintControls(const Sprite* panel, Texture* panelTexture, MouseState* mouse) override;
    // Redraws a knob, or the octave switch, into the layer the host selected.
    void ControlChanged(int control, int layerId, float current, float previous) override;
    int GetPanelWidth() override { return 3; }
    bool OctaveDown() const { return controlValues[kOctaveSwitch][0].load() > 0.5f; }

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
    OctaveDivider divider;

    // Panel (GL thread): what the plots read when the panel is drawn,
    // and the knob value at the press of a drag.
    float meterPlot[kMeterLength] {};
    float previews[kAllocatable][kPreviewPoints] {};
    float dragStartValue = 0.0f;
    bool dragging = false;
};
