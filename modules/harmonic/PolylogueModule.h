#pragma once

// "Polylogue": an instrument that follows the voices of the incoming frame
// with eight voice renderers, each playing an additive saw-like oscillator of
// four slightly detuned lanes at the nearest semitone of the voice's pitch.
// Voice slot k sounds in lane k of an eight-lane block; the frame passes on
// with the voice bookkeeping of RenderVoices.
//
// Knobs (control index: value, low, high in the control table; the
// effective value for a voice is low + m (high - low), m from the voice's
// modulation source of that parameter):
//   0 Amp, 1 Tune (+-1/24 octave), 2 Teeth (harmonic slope: 1/k^(3 - 2T)),
//   3 Noise (detune spread of the lanes), 4 Filter, 5 Resonance.
// Amp, Filter and Resonance are computed and kept per voice, and shape
// nothing.
//
// Sound sets: the selector lists the "*.tapotron*" files below "Samplebanks"
// in the user data folder. A chosen set gives a voice its harmonic levels
// (layer 0, else layer 1, of the voice's note at its age) where the set
// stores any for that note; elsewhere the voice keeps its saw-like spectrum.
// Loading never silences the instrument.
//
// Set hand-over: the GL thread loads a set and publishes it through an
// atomic pointer; the audio thread reads the pointer once per block. The
// module keeps every replaced set alive until a whole block has ended after
// the replacement (a block counter the audio thread advances), and frees it
// on the GL thread at the next choice or panel paint, or at destruction.
//
// Threads: Process and the renderers on the audio thread (no allocation:
// each renderer holds its oscillator); Prepare off it; the panel and the
// selector on the GL thread.

#include "engine/CadenzModule.h"
#include "engine/ModulationSource.h"
#include "engine/frame/CadenzFrame.h"
#include "modules/dsp/RangeKnob.h"
#include "modules/harmonic/TapotronData.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace Polylogue
{
class PolylogueModule;

// The per-voice oscillator: four detuned lanes of one harmonic spectrum.
class SAWSynth
{
public:
    // Knob order of the modulation sources and of the control table.
    static constexpr int kAmp = 0, kTune = 1, kTeeth = 2, kNoise = 3, kFilter = 4, kResonance = 5;

    // Starts over for a new voice: amplitudes 0, lane phases 3.1415927
    // cycles, the six sources from the module's modulation records.
    void Start(PolylogueModule& module);
    void Release() { released = true; }
    void Stop() {}
    // Renders one block of n samples of `voice` into both channels.
    void Render(float* channel0, float* channel1, int n, const FrameVoice& voice);
    float GetAgeSeconds() const;

    const float* Amplitudes() const { return amplitudes; }
    float LastValue(int knob) const { return lastValues[knob]; }
    std::int32_t SampleCount() const { return sampleCount; }

private:
    void Targets(const FrameVoice& voice, float teeth, float* targets) const;

    std::int32_t sampleCount = 0;
    PolylogueModule* module = nullptr;
    bool released = false;
    float amplitudes[128] {};
    ModulationSource sources[6] {};
    float phases[4] {};
    float lastValues[6] {};
};

class PolylogueModule : public CadenzModule
{
public:
    static constexpr int kRenderers = 8;
    // Block maxima and display values: Teeth, Tune, spare, Noise, Filter,
    // Resonance, Amp.
    static constexpr int kDisplayValues = 7;

    class Selector : public CadenzModule::SlotMachineInstance
    {
    public:
        explicit Selector(PolylogueModule* owner) : owner(owner) {}
        int GetNumItems() override { return paths.size(); }
        const char* GetItemName(int index) override;
        void SelectItem(int index) override;

        juce::StringArray paths;
        juce::StringArray names;

    private:
        PolylogueModule* owner;
    };

    class SVoiceRenderer : public VoiceRenderer
    {
    public:
        void StartVoice(VoiceRendererPool* pool, const FrameVoice* voice, int sampleRate, float blockMs) override;
        // Adds the voice's block into a two-channel buffer (AudioBlock's
        // two-channel layout: count word, channel 1, channel 2). Returns 1.
        int RenderBlock(void* context, float* buffer) override;
        void Release() override;

        std::int32_t renderedCount = 0;
        bool released = false;
        SAWSynth synth;
        double releaseGain = 0.0;
        PolylogueModule* module = nullptr;
    };

    explicit PolylogueModule(ModuleAPI* host);
    ~PolylogueModule() override;

    void Prepare(int flag, int sampleRate) override;
    VoiceRenderer* AllocateVoiceRenderer() override;
    CadenzFrame* Process(AudioBlock& block, CadenzFrame* in) override;

    void PaintPanel(const Sprite* panel, Texture* panelTexture, MouseState* mouse) override;
    void PaintControls(const Sprite* panel, Texture* panelTexture, MouseState* mouse) override;
    void ControlChanged(int control, int layerId, float current, float previous) override;
    std::uint32_t GetPanelColour() override { return 0xff50208fu; }
    int GetPanelWidth() override { return 4; }
    PanelPosition GetControlPosition(int index) override;

    // Installs a set (GL or message thread); null removes it.
    void InstallSoundSet(std::shared_ptr<const TapotronData> set);
    const TapotronData* CurrentSoundSet() const { return soundSet.load(); }

    Selector& GetSelector() { return selector; }
    SVoiceRenderer& Renderer(int i) { return renderers[i]; }
    int GetSampleRate() const { return sampleRate; }
    const float* DetuneFactors() const { return detune; }
    const float* DisplayValues() const { return display; }
    const float* HarmonicDisplay() const { return harmonicDisplay; }

private:
    friend class SAWSynth;
    void FreeRetiredSets();

    std::atomic<const TapotronData*> soundSet { nullptr };
    std::shared_ptr<const TapotronData> ownedSet;
    struct Retired
    {
        std::shared_ptr<const TapotronData> set;
        std::uint64_t blocksAtSwap;
    };
    std::vector<Retired> retired;
    std::atomic<std::uint64_t> blocksDone { 0 };
    const TapotronData* blockSet = nullptr; // the set of the block being rendered

    Selector selector { this };
    int selectorLayerId = 0;
    int selectedEntry = 0;
    float display[kDisplayValues] {};
    CadenzFrame outputFrame;
    VoiceBank endedVoices;
    int sampleRate = 0;
    float maxima[kDisplayValues] {};
    float detune[8] {};
    SVoiceRenderer renderers[kRenderers];
    float harmonicDisplay[127] {};
    ModulationEnvironment environment;
    RangeKnobDrag drags[6];
    float plotInput[64] {};
    float plotUp[256] {};
    float plotDown[64] {};
};
} // namespace Polylogue
