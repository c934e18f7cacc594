#pragma once

// An additive voice instrument that plays the voices of the frame it
// receives: every voice gets one of the module's renderers, whose partial
// amplitudes come from a sampler made at voice start by the sampler factory
// in field 1 of the frame's settings, scaled by the voice's attack level;
// voice i is written into lane i of an eight-lane block (lane 7 silent).
// The renderers follow the voice-rendering protocol of the splitter: seven
// are handed out, a voice that leaves the frame unended is released.
//
// Three of these live inside every Grav Amp (built with its host services
// and prepared with it); nothing else runs them, and the module has no
// catalogue entry.
//
// Controls: knob 0 and knob 1 (value, range low, range high; knob 1's range
// sets the partials' jitter), then the octave switch (on above 0.5).
//
// Threads: Process on the audio thread, allocating nothing (samplers are
// built inside the renderers); the jitter's hash counter is shared by all
// instances and advanced atomically. The panel on the GL thread.

#include "engine/CadenzModule.h"
#include "engine/ModulationSource.h"
#include "engine/VoiceRenderer.h"
#include "engine/frame/CadenzFrame.h"
#include "modules/harmonic/CadenzSampler.h"

#include <cstdint>
#include <memory>

class SamplerModule : public CadenzModule
{
public:
    static constexpr int kRenderers = 8;
    static constexpr int kAllocatable = 7;
    static constexpr int kSamplerIndex = 1;
    static constexpr int kKnob0 = 0;
    static constexpr int kKnob1 = 1;
    static constexpr int kOctaveSwitch = 2;

    class VoiceRenderer : public ::VoiceRenderer
    {
    public:
        // Clears the synthesis state and takes the gains, a sampler from the
        // module's factory (when there is one) and the four modulation
        // assignments from the module's settings.
        void StartVoice(VoiceRendererPool* module, const FrameVoice* voice, int sampleRate, float blockMs) override;

        double releaseDecay = 0.0;
        double voiceGain = 0.0;
        double attackLength = 1.0;
        int harmonicCount = 0;
        float harmonicGains[8] {};
        float levelGain = 0.0f;
        float previous[128] {};
        float previousSine[2] {};
        double jitter[2] {};
        double phases[2] {};
        ModulationSource sources[5] {};
        SamplerSlot sampler;
    };

    explicit SamplerModule(ModuleAPI* host);
    ~SamplerModule() override;

    void Prepare(int flag, int sampleRate) override;
    // The first finished of the seven renderers, else the released one with
    // the largest marker (the earliest of equal ones), else null.
    ::VoiceRenderer* AllocateVoiceRenderer() override;
    // Null for blocks over 256 samples; otherwise the module's own frame.
    CadenzFrame* Process(AudioBlock& block, CadenzFrame* in) override;

    void PaintPanel(const Sprite* panel, Texture* panelTexture, MouseState* mouse) override;
    void PaintControls(const Sprite* panel, Texture* panelTexture, MouseState* mouse) override;
    void ControlChanged(int control, int layerId, float current, float previous) override;
    int GetPanelWidth() override { return 3; }

    VoiceRenderer& Renderer(int i) { return renderers[i]; }
    const FrameSettings& Settings() const { return settings; }
    int SampleRate() const { return sampleRate; }

    // A uniform value in [0, 1) from the shared hash counter.
    static double NextUniform();

private:
    void RenderVoice(int i, int n, float blockMs, float* out);

    int sampleRate = 0;
    std::unique_ptr<CadenzFrame> frame;
    FrameSettings settings {};
    ModulationEnvironment environment;
    VoiceRenderer renderers[kRenderers];
    VoiceBank ended {};

    // Display values (panel).
    float summary[kRenderers][9] {};
    float displayAge[kRenderers] {};
    float displayString[kRenderers] {};
    float curves[kAllocatable][64] {};
};
