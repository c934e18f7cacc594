#pragma once

// The "Sustain" MIDI machine: a sustain pedal for the notes of the frame.
// While the pedal is down, notes whose input has ended keep sounding with
// their last pitch and level; when it comes up, they end, in the order in
// which their input ended. A note struck again while held starts anew and
// is no longer held. While two or more notes sound, their pitches are
// rounded to whole notes; a single note keeps its bends.
//
// The pedal is controller 64 (any channel) among the frame's events, which
// is withheld (every other event passes, up to 64 a block), or the button
// on the panel. Both end the held notes when they lift the pedal.
//
// The mode list offers "Piano-type sustain", "Hold synth, switch to guitar"
// and "Forward CC64 to synth"; the machine always works as the first, and
// choosing another entry changes nothing, so the list always shows the
// first.
//
// Threads: Process and the replay it runs are on the audio thread: no
// allocation (the held-note list has room for 32 notes, the most the
// machine sounds), no lock. The panel runs on the GL thread. The pedal is
// one atomic byte that both write; the audio thread acts on a change the
// button made at the start of its next block.

#include "engine/CadenzModule.h"
#include "modules/host/ModuleHostProcessor.h"
#include "modules/midi/MidiTransformer.h"

#include <array>
#include <atomic>
#include <cstdint>

class SustainModule : public CadenzModule, private MidiTransformer
{
public:
    static constexpr int kPedalController = 64;
    static constexpr int kHeldCapacity = kFrameNoteVoiceLimit;
    static constexpr int kPianoSustain = 1;
    static constexpr int kPedalParameter = 1;

    class Selector : public CadenzModule::SlotMachineInstance
    {
    public:
        int GetNumItems() override { return 3; }
        // Null outside 0..2.
        const char* GetItemName(int index) override;
        // 0.01, 0.02, 0.03; 0 outside 0..2.
        double GetItemValue(int index);
        // The machine has one way of working: no effect.
        void SelectItem(int) override {}
    };

    explicit SustainModule(ModuleAPI* host);
    ~SustainModule() override = default;

    void Prepare(int, int) override {}
    // Never null: the module's own frame, valid until its next block, with
    // the input's splitter record. A null input returns it unchanged.
    CadenzFrame* Process(AudioBlock& block, CadenzFrame* in) override;

    void PaintPanel(const Sprite* panel, Texture* panelTexture, MouseState* mouse) override;
    void PaintControls(const Sprite* panel, Texture* panelTexture, MouseState* mouse) override;
    // Red in the low byte: red 0xB3, green 0x80, blue 0x66.
    std::uint32_t GetPanelColour() override { return 0xFF6680B3u; }
    int GetPanelWidth() override { return 2; }
    PanelPosition GetControlPosition(int index) override;

    // What the panel button does: puts the pedal down or lifts it (ending
    // the held notes) at the start of the next block. Any thread.
    void SetPedal(bool down) { pedal.store(down ? 1 : 0); }
    bool IsPedalDown() const { return pedal.load() != 0; }
    int GetMode() const { return kPianoSustain; }
    // Notes held by the pedal, in the order their input ended.
    int GetHeldCount() const { return heldCount; }

    Selector& GetSelector() { return selector; }
    int GetSelectorLayer() const { return selectorLayer; }
    int GetButtonLayer() const { return buttonLayer; }
    const CadenzFrame& GetOutputFrame() const { return outputFrame; }

private:
    struct HeldNote
    {
        std::int32_t channel;
        std::int32_t note;
    };

    // A start adds the note (replacing it, or the quietest note when 32
    // sound) and takes it out of the held list; an end holds the note while
    // the pedal is down and ends it otherwise.
    void NoteOn(int channel, int note, int velocity) override;
    // The pedal controller; every other event goes to the output's list.
    void HandleMidiMessage(const juce::MidiMessage& message) override;

    // Moves the pedal to `down`; lifting it ends the held notes.
    void ApplyPedal(bool down);
    void Hold(int channel, int note);
    void Unhold(int channel, int note);
    void EndNote(int channel, int note);
    void RefreshVoices(const CadenzFrame& in);

    NotePairList heldPairs {};
    CadenzFrame outputFrame;
    std::array<HeldNote, kHeldCapacity> held {};
    int heldCount = 0;
    // Written by the button (GL thread) and the pedal controller (audio
    // thread); the audio thread's own view of it is pedalApplied.
    std::atomic<std::uint8_t> pedal { 0 };
    bool pedalApplied = false;
    const int selectorLayer;
    Selector selector;
    const int buttonLayer;
};

// The slot processor of "Sustain".
class SustainProcessor : public ModuleHostProcessor
{
public:
    SustainProcessor(ModuleAPI* mother, int id);
};
