#pragma once

// "RAW Synth": a RAW module without a model. Its sampler synthesises a
// sawtooth-like spectrum, amplitudes h^(min(morph, 1) - 3) scaled to a sum
// of 10 (the same for every note), then tilted by "Tone", with the even
// harmonics at the level of "Waveform" (0: odd harmonics only, 1: the full
// series) and scaled by "Morph" (the level).

#include "modules/harmonic/CadenzSampler.h"
#include "modules/harmonic/RawModule.h"

class RawSynth : public RawModule
{
public:
    static constexpr int kWaveform = 1;

    class CadenzSamplerSaw : public CadenzSampler
    {
    public:
        explicit CadenzSamplerSaw(const SamplerRecords& records) : CadenzSampler(nullptr, records) {}

        // Sources 0 to 3 in order; p_0 at `detune`; `clear` untouched.
        bool RenderHarmonics(const FrameVoice& voice, float out[128], float* detune, float* clear, float meters[4],
                             float morph, float blockMs, ModulationEnvironment& environment) override;
    };

    class SawSamplerFactory : public CadenzSamplerFactory
    {
    public:
        CadenzSampler* CreateSampler(SamplerSlot& slot) const override;
        int GetKind() const override { return kind; }
        void ApplyParameters(CadenzSampler& sampler) const override { sampler.parameters = records; }

        int kind = 0;
        SamplerRecords records;
    };

    explicit RawSynth(ModuleAPI* host) : RawModule(host, nullptr) {}

    // Stores the rate; nothing is loaded.
    void Prepare(int flag, int sampleRate) override;
    void FillFrameSettings(FrameSettings& settings) override;

    void PaintPanel(const Sprite* panel, Texture* panelTexture, MouseState* mouse) override;
    void PaintControls(const Sprite* panel, Texture* panelTexture, MouseState* mouse) override;
    PanelPosition GetControlPosition(int index) override;

    const SawSamplerFactory& GetSawFactory() const { return sawFactory; }

private:
    SawSamplerFactory sawFactory;
};
