#pragma once

// "LULLATRON": three built-in models ("Bow", "Brass", "Reed") at the corners
// of a triangle on the panel. The player draws a path inside the triangle;
// every voice walks along the path recorded when it started, one point per
// block from its start (staying on the last point), and its spectrum is the
// corresponding mix of the three models: y = 0 is "Reed", y = 1 the mix of
// "Bow" (x = 0) and "Brass" (x = 1). Without a path the voices play "Reed".
//
// The path is written point by point by the panel (GL thread) into atomic
// fields; FillFrameSettings copies it into the module's factory every block
// (audio thread), and a sampler copies the factory's path when its voice
// starts, so a sampler never points into the module and may outlive it.

#include "modules/harmonic/CadenzSampler.h"
#include "modules/harmonic/RawModule.h"

#include <atomic>

struct LullatronPath
{
    static constexpr int kCapacity = 256;
    int count = 0;
    float x[kCapacity] {};
    float y[kCapacity] {};
};

class RawLullatron : public RawModule
{
public:
    static constexpr int kBowStream = 11;
    static constexpr int kBrassStream = 10;
    static constexpr int kReedStream = 12;

    // The sampler: the three models and the path of its voice's start.
    // Records: 0 = A (parameter 3), 1 = B ("Tone"), 2 fixed at 0.5 without
    // modulation, 3 = C (parameter 2, the level).
    class LullatronCadenzSampler : public CadenzSampler
    {
    public:
        LullatronCadenzSampler(const TapotronDataPtr (&models)[3], const SamplerRecords& records,
                               const LullatronPath& path);

        // The path point of the voice's age mixes the three spectra; then
        // tilt 2 p_1 - 1 and level p_3; p_0 at `detune`; clears `clear`.
        // False unless all three models exist.
        bool RenderHarmonics(const FrameVoice& voice, float out[128], float* detune, float* clear, float meters[4],
                             float morph, float blockMs, ModulationEnvironment& environment) override;

        const LullatronPath& Path() const { return path; }

    private:
        TapotronDataPtr bow;
        TapotronDataPtr brass;
        TapotronDataPtr reed;
        LullatronPath path;
    };

    class LullatronSamplerFactory : public CadenzSamplerFactory
    {
    public:
        CadenzSampler* CreateSampler(SamplerSlot& slot) const override;
        int GetKind() const override { return 0; }
        // Records A, B and C; the fixed record and the path stay as created.
        void ApplyParameters(CadenzSampler& sampler) const override;

        TapotronDataPtr models[3]; // bow, brass, reed
        SamplerParameter recordA, recordB, recordC;
        LullatronPath path;
    };

    explicit RawLullatron(ModuleAPI* host);
    ~RawLullatron() override;

    // Stores the rate and takes the three models.
    void Prepare(int flag, int sampleRate) override;
    void FillFrameSettings(FrameSettings& settings) override;
    // The longest voice age and meter display 1; returns the frame.
    CadenzFrame* Process(AudioBlock& block, CadenzFrame* in) override;

    void PaintPanel(const Sprite* panel, Texture* panelTexture, MouseState* mouse) override;
    // The "Tone" knob and the path pad: a press inside starts a new path,
    // dragging appends points (at most 256), the walked part is shown.
    void PaintControls(const Sprite* panel, Texture* panelTexture, MouseState* mouse) override;
    void ControlChanged(int control, int layerId, float current, float previous) override;
    std::uint32_t GetPanelColour() override { return 0xffbfbfbfu; }
    int GetPanelWidth() override { return 3; }

    // Appends a point (each coordinate clamped to 0..1); false when full.
    // GL thread.
    bool RecordPoint(float x, float y);
    void ClearPath() { pathCount.store(0); }
    int PathCount() const { return pathCount.load(); }
    const LullatronSamplerFactory& GetLullatronFactory() const { return lullatronFactory; }
    const TapotronDataPtr& Model(int corner) const { return models[corner]; }

private:
    TapotronDataPtr models[3]; // bow, brass, reed
    std::atomic<float> pathX[LullatronPath::kCapacity] {};
    std::atomic<float> pathY[LullatronPath::kCapacity] {};
    std::atomic<int> pathCount { 0 };
    std::atomic<int> longestAge { 0 };
    LullatronSamplerFactory lullatronFactory;

    // GL thread.
    float padX = 0.5f;
    float padY = 0.5f;
    bool dragging = false;
    float trail[2 * LullatronPath::kCapacity] {};
};
