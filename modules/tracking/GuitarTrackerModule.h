#pragma once

// What the two guitar tracker modules share: a recogniser fed with the
// player's mono input block by block, the module's own frame in which the
// recogniser keeps its voices, the small copy of the newest pitches and
// levels that the panel shows, and the panel itself (emblem, noise-gate knob
// with the recogniser's gate meter, "NOISE GATE" label).
//
// Threads
//   audio thread   Process.
//   preparation    Prepare: the engine's preparation thread or the loader
//                  thread, never during a block that runs the module.
//   GL thread      PaintPanel, PaintControls, ControlChanged.
//   message thread SetNoiseGate (the processor's parameter), destruction.
// The recogniser is shared between them as RecogniserHandOver.h describes:
// the audio thread never frees one and never uses one after it was freed.
// The shown state is written by the audio thread value by value (relaxed
// atomics) and read by the panel.

#include "engine/frame/AudioBlock.h"
#include "engine/frame/CadenzFrame.h"
#include "engine/CadenzModule.h"
#include "modules/tracking/RecogniserHandOver.h"

#include <atomic>
#include <memory>

class GuitarTrackerModule : public CadenzModule
{
public:
    static constexpr int kShownVoices = 6;
    static constexpr int kInitialSampleRate = 44100;
    // The host's note range for displays and conversions while a tracker runs.
    static constexpr int kLowNote = 38;
    static constexpr int kHighNote = 102;

    ~GuitarTrackerModule() override;

    // Stores the rate, sets the host's note range and starts tracking afresh
    // with a new polyphonic recogniser (default noise gate 0.15), freeing
    // recognisers retired before. The code is not used. Allocates, and plans
    // transforms: never on the audio thread.
    void Prepare(int instrumentCode, int sampleRate) override;

    // Tracks one block: null for more than 256 samples (nothing changes) or
    // before the first Prepare; otherwise the module's frame, in which the
    // recogniser has updated the voices. The block is folded to mono (two
    // channels and eight lanes are summed; other formats give silence).
    // Allocates nothing.
    CadenzFrame* Process(AudioBlock& block, CadenzFrame* in) override;

    void PaintPanel(const Sprite* panel, Texture* panelTexture, MouseState* mouse) override;
    void PaintControls(const Sprite* panel, Texture* panelTexture, MouseState* mouse) override;
    void ControlChanged(int control, int layerId, float current, float previous) override;
    int GetPanelWidth() override { return 2; }
    bool IsNarrow() override { return false; }

    // ----- Not the audio thread -----
    // The noise gate of the current recogniser; nothing (or 0) without one.
    void SetNoiseGate(float threshold);
    float GetNoiseGate();
    float GetGateMeter();
    // Puts a recogniser in place; the one it replaces is freed later off the
    // audio thread (ReleaseRetiredRecognisers, or the next replacement).
    void ReplaceRecogniser(std::unique_ptr<RecognitionProcessor> recogniser);
    int ReleaseRetiredRecognisers() { return handOver.ReleaseRetired(); }
    int RetiredRecogniserCount() const { return handOver.RetiredCount(); }
    // Runs f(RecognitionProcessor&) on the current recogniser; false without one.
    template <typename Function>
    bool WithRecogniser(Function&& f)
    {
        return handOver.With(std::forward<Function>(f));
    }

    int GetSampleRate() const { return sampleRate.load(std::memory_order_relaxed); }
    // The module's frame; for the audio thread and for tests between blocks.
    const CadenzFrame& GetFrame() const { return frame; }

    // What the panel shows of the last block: the voice count (not limited
    // to 6), the newest pitch and level (at least 1) of voices 0 to 5, and
    // the sum of those levels.
    int GetShownVoiceCount() const { return shownVoiceCount.load(std::memory_order_relaxed); }
    float GetShownPitch(int i) const;
    float GetShownLevel(int i) const;
    float GetShownLevelSum() const { return shownLevelSum.load(std::memory_order_relaxed); }

protected:
    // followsBendRange: the bend mode follows the incoming frame's bend range
    // every block; otherwise the recogniser keeps what NewRecogniserSetUp set.
    GuitarTrackerModule(ModuleAPI* host, bool followsBendRange, bool hasPolyphonicSwitch);

    // A new polyphonic recogniser for the current rate.
    std::unique_ptr<RecognitionProcessor> MakePolyphonicRecogniser() const;
    // Called on every recogniser Prepare makes, before it is published.
    virtual void NewRecogniserSetUp(RecognitionProcessor& /*recogniser*/) {}

    // Takes a click of the frame's mouse that lies inside `area` and that no
    // control has used yet (marking it used). GL thread.
    static bool TakeClick(const Sprite& area, MouseState* mouse);

private:
    void RefreshShownState();

    const bool followsBendRange;
    const bool hasPolyphonicSwitch;
    std::atomic<int> sampleRate { kInitialSampleRate };
    CadenzFrame frame;
    RecogniserHandOver handOver;
    std::atomic<int> shownVoiceCount { 0 };
    std::atomic<float> shownPitch[kShownVoices] {};
    std::atomic<float> shownLevel[kShownVoices] {};
    std::atomic<float> shownLevelSum { 0.0f };
    float knobDragStart = 0.0f; // GL thread: the gate at the press of a drag
};
