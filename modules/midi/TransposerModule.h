#pragma once

// The "Transposer" MIDI machine: moves notes by a fixed interval while a
// modulator says so. Every input note has a modulator of its own, set up as
// the module's modulation record 5 (the one behind its button); a note
// sounds at the transposed pitch while its modulator is at 0.5 or above and
// at its own pitch otherwise. The interval is 12 * octave steps + semitone
// steps - 36, from -36 to +36 semitones, with "Octave" in 0..5 steps and
// "Semitone" in 0..12 steps (both knobs at the middle: +6).
//
// The mode list decides what a crossing of 0.5 does while a note sounds:
//   "Retrigger"        the note ends and starts again at the other pitch;
//   "Glide"            the pitch slides between the two with the modulator;
//   "Don't retrigger"  nothing: a note keeps the pitch it started with.
// A note end always ends the voice the note sounds as, whatever the knobs
// say by then. A note that would leave the MIDI range (0 to 127) is not
// played.
//
// Threads: Process on the audio thread: no allocation, no lock. The panel
// and the mode list run on the GL thread; the mode and the button state are
// atomic words, the knob values the base's atomic control values, all read
// once per block.

#include "engine/CadenzModule.h"
#include "engine/ModulationSource.h"
#include "modules/host/ModuleHostProcessor.h"

#include <atomic>
#include <cstdint>

namespace platform
{
class SeedSource;
}

class TransposerModule : public CadenzModule
{
public:
    enum Mode
    {
        kRetrigger = 1,
        kGlide = 2,
        kDontRetrigger = 3,
    };

    static constexpr int kSelectorControl = 0;
    static constexpr int kOctaveControl = 1;
    static constexpr int kSemitoneControl = 2;
    static constexpr int kButtonParameter = 5;

    class Selector : public CadenzModule::SlotMachineInstance
    {
    public:
        explicit Selector(TransposerModule& module) : module(module) {}
        int GetNumItems() override { return 3; }
        // Null outside 0..2.
        const char* GetItemName(int index) override;
        // Mode index + 1; other indices change nothing.
        void SelectItem(int index) override;

    private:
        TransposerModule& module;
    };

    // The noise modulators draw their seeds from `seeds` here, once.
    explicit TransposerModule(ModuleAPI* host);
    TransposerModule(ModuleAPI* host, platform::SeedSource& seeds);
    ~TransposerModule() override = default;

    void Prepare(int, int) override {}
    // Never null: the module's own frame, valid until its next block, with
    // the input's splitter record. A null input returns it unchanged.
    CadenzFrame* Process(AudioBlock& block, CadenzFrame* in) override;

    void PaintPanel(const Sprite* panel, Texture* panelTexture, MouseState* mouse) override;
    void PaintControls(const Sprite* panel, Texture* panelTexture, MouseState* mouse) override;
    void ControlChanged(int control, int layerId, float current, float previous) override;
    int GetPanelWidth() override { return 2; }
    PanelPosition GetControlPosition(int index) override;

    // The interval of the knobs as they are now, in semitones.
    int GetShift() const;
    int GetMode() const { return mode.load(); }
    // 1, 2 or 3; other values change nothing.
    void SetMode(int newMode);
    // Whether the last decision sounded a note transposed (the button).
    bool IsShifted() const { return shifted.load() != 0; }
    float GetShownValue() const { return shownValue.load(); }

    Selector& GetSelector() { return selector; }
    int GetButtonLayer() const { return buttonLayer; }
    const CadenzFrame& GetOutputFrame() const { return outputFrame; }

private:
    struct Sounding
    {
        std::int32_t channel;
        std::int32_t note; // -1: none
    };

    void StartNote(const FrameVoice& v, int shift, float level, float blockMs, float historyMs);
    void ContinueNote(const FrameVoice& v, int shift, int blockMode, float level, float blockMs, float historyMs);
    // Adds the voice (channel, note) unless it sounds already, 32 sound or
    // the note is outside the MIDI range; true when it sounds now.
    bool AddVoice(int channel, int note, float level);

    NotePairList heldPairs {};
    CadenzFrame outputFrame;
    const int buttonLayer;
    // The voice each input (channel 0..16, note) sounds as.
    Sounding noteMap[17][128];
    std::atomic<std::uint8_t> shifted { 0 };
    std::atomic<float> shownValue { 0.0f };
    ModulationSource modulators[128];
    ModulationEnvironment environment;
    ModulationAssignment buttonRecord {}; // record 5 as this block reads it
    Selector selector { *this };
    std::atomic<int> mode { kRetrigger };
    int paintedMode = -1; // GL thread: the mode the list shows
};

// The slot processor of "Transposer".
class TransposerProcessor : public ModuleHostProcessor
{
public:
    TransposerProcessor(ModuleAPI* mother, int id);
};
