#pragma once

// "Grav Amp": resynthesises every string that the output stage's splitter
// separated from the guitar. Each of the splitter's voice slots 0 to 6 gets
// one additive voice whose partials follow the string's pitch and, with band
// tracking ("Detune" switch) on, the phases of the string's own first eight
// harmonics; voice slot k is written into lane k of an eight-lane block, lane
// 7 stays silent. The partial amplitudes are the string's own harmonic
// magnitudes, or the spectrum of a sampler that a subclass makes per voice
// (the bowed and saxophone instruments).
//
// The module reaches the splitter only through the frame it receives: the
// frame's external analysis pointer leads to the splitter's SplitterAnalysis.
// A frame without it gives a silent block and no frame.
//
// Controls (value, range low, range high): 0 "Artificial Sustain" (shown on
// the panel, no part in the sound), 5 drop octave, 6 band tracking; a switch
// is on above 0.5.
//
// Threads: Process on the audio thread (allocates nothing: samplers are
// built inside per-voice slots); Prepare in preparation; the panel on the GL
// thread, reading the display fields and the scope written by Process as
// plain values (a torn value spoils one drawn frame).

#include "engine/CadenzModule.h"
#include "engine/ModulationSource.h"
#include "engine/frame/CadenzFrame.h"
#include "engine/frame/SplitterAnalysis.h"
#include "modules/harmonic/CadenzSampler.h"

#include <memory>

class SamplerModule;

struct Texture;

namespace gravamp
{
// Sum over partials m = from..to (from = 1 + 4k) of
// (previous[m] + i * step[m]) * sin(m * theta), from the sine and cosine of
// theta, by the four-partial rotation recurrence. Audio thread.
double SumPartials(int from, int to, const float* previous, const float* step, int i, double sinTheta,
                   double cosTheta);

// The static panel of the Grav Amp, the splitter and the sampler module:
// the "Tonal" and "Transient" frames and the labels. GL thread.
void PaintStaticPanel(Texture& texture);
} // namespace gravamp

class GravAmpModule : public CadenzModule
{
public:
    static constexpr int kVoices = 7;
    static constexpr int kScopeLength = 64;
    static constexpr int kCurvePoints = 64;
    static constexpr int kTrackedPartials = 8;
    static constexpr int kMaxPartials = 100;
    static constexpr int kSustainControl = 0;
    static constexpr int kDropControl = 5;
    static constexpr int kBandTrackingControl = 6;
    static constexpr int kSamplerModules = 3;

    struct Voice
    {
        FrameVoice copy {};
        bool finished = true;
        double releaseDecay = 0.99;
        double envelope = 0.0;
        bool drop = false;
        bool bandTracking = false;
        double attackLength = 1000.0;
        float previous[128] {};
        bool silentBand[kTrackedPartials] {};
        float attackPeak = 0.0f;
        double phases[kTrackedPartials] {};
        float detune[SplitterAnalysis::kSamples] {};
        float detuneAccumulator = 0.0f;
        ModulationSource sources[4] {};
        SamplerSlot sampler;
    };

    explicit GravAmpModule(ModuleAPI* host);
    ~GravAmpModule() override;

    bool IsInstrument() override { return true; }
    // Stores the rate and prepares the three sampler modules.
    void Prepare(int flag, int sampleRate) override;
    // See the header comment; returns the module's own frame, or null (and a
    // cleared block in its incoming format) without the splitter's analysis.
    CadenzFrame* Process(AudioBlock& block, CadenzFrame* in) override;

    // The panel: "Tonal" voice previews, "Transient" scope of the residual,
    // the "Artificial Sustain" knob.
    void PaintPanel(const Sprite* panel, Texture* panelTexture, MouseState* mouse) override;
    void PaintControls(const Sprite* panel, Texture* panelTexture, MouseState* mouse) override;
    void ControlChanged(int control, int layerId, float current, float previous) override;
    int GetPanelWidth() override { return 3; }

    // Asked once per voice start on the audio thread: a sampler built in
    // `slot` (which the voice then keeps until its next start), or null to
    // play the string's own spectrum. Must not allocate.
    virtual CadenzSampler* CreateSampler(SamplerSlot& slot);
    virtual bool IsSwitchOn() { return controlValues[kBandTrackingControl][0].load() > 0.5f; }
    virtual int GetTranspose() { return controlValues[kDropControl][0].load() > 0.5f ? -12 : 0; }

    // Partials below 22 kHz for note q, a multiple of 4, at most 100.
    static int PartialCount(int note);

    const Voice& GetVoice(int k) const { return voices[k]; }
    float VoiceMeterMaximum(int k) const { return meterMaxima[k]; }
    int SampleRate() const { return sampleRate; }
    SamplerModule& GetSamplerModule(int i) { return *samplerModules[i]; }

protected:
    // Around every processed block (audio thread), for subclasses that swap
    // shared state with other threads.
    virtual void BeginBlock() {}
    virtual void EndBlock() {}
    // Drops every voice's sampler (and with it its model references). Not
    // while a block runs.
    void ReleaseSamplers();

    int sampleRate = 44100;
    float meterMaxima[4] {};
    // Built with the module's host services and prepared with it; nothing
    // else of them runs.
    std::unique_ptr<SamplerModule> samplerModules[kSamplerModules];

private:
    void ProcessVoice(int k, const SplitterAnalysis& analysis, const CadenzFrame& in, int n, float* out);

    std::unique_ptr<CadenzFrame> frame;
    FrameSettings settings {};
    ModulationEnvironment environment;
    Voice voices[kVoices];

    // Display fields: written by Process, read by the panel.
    float scopeRing[kScopeLength] {};
    int scopeIndex = 0;
    float summary[kVoices][9] {};
    float displayAge[kVoices] {};
    float displayString[kVoices] {};

    // Panel (GL thread).
    float scopeBuffer[kScopeLength] {};
    float curves[kVoices][kCurvePoints] {};
    bool dragging = false;
};
