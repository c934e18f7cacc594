#pragma once

// The "Grav Expressor": the string-harmonics effect. Each of the first eight
// harmonics of every played note can be turned up or down; notes can be
// made to sustain longer or die away faster, their dynamics compressed or
// expanded and their tone driven into clipping, while the rest of the
// signal (pluck, body, lows) is gated, compressed and filtered on its own
// path and mixed back.
//
// The effect is a set of C entry points (GravExpressorScript) bound into
// the script entry table of a GravExpressorEffect, the voice effect of
// modules/dsp/ScriptedVoiceEffect.h. The entries carry no instance, yet
// every Grav Expressor owns its state: the effect binds its own state
// before each call (a per-thread pointer), so two instances, in one host or
// in two plug-in instances of one process, never share parameters,
// followers or meters.
//
// Parameters (0 to 1): 0 "Sustain", 1 "Attack", 2 "Dynamics", 3 "Edge",
// 4 "Plucktone", 5-12 the levels of harmonics "1" to "8", 13 "Subs",
// 14 "Noisegate"; the meters read as parameters 98 (transient), 99 (total)
// and 100-107 (harmonics). 16 programs.
//
// Threads: Prepare and the voice and transient entries on the audio thread;
// the panel reads and writes parameters on the GL thread without a lock
// (single doubles).

#include "modules/dsp/ScriptedVoiceEffect.h"
#include "modules/harmonic/HarmonicPanelControls.h"
#include "modules/host/ModuleHostProcessor.h"

#include <memory>

struct GravExpressorState;

namespace GravExpressorScript
{
inline constexpr int kParameters = 15;
inline constexpr int kPrograms = 16;

// The state the entries below work on (the calling thread's binding).
void Bind(GravExpressorState* state);

void* Construct(ModuleAPI* host);
void Prepare(void* module, int instrumentCode, int sampleRate, int bandCount, int* fadeInMs, int* releaseMs,
             void* hostRecord);
void ProcessVoice(int note, int mode, double bands[8], const double levels[8]);
double ProcessTransient(double sample, double envelope);
const char* GetParameterName(int index);
double GetParameterValue(int index);
void GetParameterText(int index, char* text, int* value, char* unit);
void SetParameterValue(int index, double value);
int GetNumPrograms();
const char* GetProgramName(int index);
void SetCurrentProgram(int index);
int GetEditorWidth();
void CreateEditor(int page, EditorDescription* buffer);

// The fast power approximation the effect's gains use: exact for the high
// word of `a`, linear in between (FastPow(a, 0) is 0.9710078239440918).
double FastPow(double a, double e);
} // namespace GravExpressorScript

class GravExpressorEffect : public ScriptedNHXEffect, public harmonicpanel::ScriptParameters
{
public:
    static constexpr int kLayerIds = 16;

    // Draws its 16 layer ids from `host`; its table stays empty until the
    // creator binds it (BindScriptTable).
    explicit GravExpressorEffect(ModuleAPI* host);
    ~GravExpressorEffect() override;

    // Binds the 13 entries of the effect and calls Construct.
    void BindScriptTable(ModuleAPI* hostApi);

    // The script's parameters and meters for this instance (panel thread).
    double GetParameterValue(int index) override;
    void SetParameterValue(int index, double value) override;
    // The layer of parameter 0 to 14 (the knobs' and faders'), 0 for others.
    int GetParameterLayer(int index) const override;
    juce::String GetParameterText(int index);
    void SetCurrentProgram(int index);

    void PaintPanel(const Sprite* panel, Texture* panelTexture, MouseState* mouse) override;
    void PaintControls(const Sprite* panel, Texture* panelTexture, MouseState* mouse) override;
    int GetPanelWidth() override { return 6; }

protected:
    void BindScript() override { GravExpressorScript::Bind(state.get()); }

private:
    // Paints parameter `index`'s layer with its value: a knob, or a fader for
    // the harmonics 5 to 12.
    void PaintParameter(int index, float value);

    std::unique_ptr<GravExpressorState> state;
    int layerIds[kLayerIds] {};
};

// The "Grav Expressor" processor: the effect hosted with its table bound.
class GravExpressorProcessor : public ModuleHostProcessor
{
public:
    GravExpressorProcessor(ModuleAPI* mother, int id);
    GravExpressorEffect& GetEffect() { return *static_cast<GravExpressorEffect*>(GetModule()); }
};
