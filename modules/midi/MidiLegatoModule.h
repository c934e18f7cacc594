#pragma once

// The "MIDI Legato" MIDI machine. It keeps its own copy of the notes of the
// frame it receives and differs from the input in two ways:
//   - a note sounds on for the legato time after its input has ended
//     (its end is deferred by a count of blocks);
//   - whenever another note starts, every deferred end is cut short to take
//     effect one block later, so that old and new note overlap by one block.
// A note that starts again while its end is deferred sounds on without a new
// start when the new velocity is not above its current level, and is
// replaced by a fresh note otherwise.
//
// The choice list sets the time:
//   "Disabled"                    notes follow the input; ends take effect at once
//   "Legato / No added sustain"   ends take effect one block later, only so
//                                 that a note struck again is recognised
//   "Legato / 5 ms" .. "1 second" ends deferred by that time (two blocks at least)
//   "Legato / Infinite sustain"   a note sounds on until another note starts
// The construction choice is 100 ms.
//
// Threads: Process and the note operation run on the audio thread, allocate
// nothing and take no lock; the choice is one atomic word that the panel
// (GL thread) writes and Process reads once per block.

#include "engine/CadenzModule.h"
#include "modules/host/ModuleHostProcessor.h"
#include "modules/midi/MidiTransformer.h"

#include <atomic>
#include <cstdint>

class MidiLegatoModule : public CadenzModule, private MidiTransformer
{
public:
    static constexpr int kChoices = 11;
    static constexpr int kDisabled = 0;
    static constexpr int kNoAddedSustain = 1;
    static constexpr int kInfiniteSustain = 10;
    static constexpr int kDefaultChoice = 6; // 100 ms
    static constexpr int kMaxOwnVoices = 32;

    class LegatoSelector : public CadenzModule::SlotMachineInstance
    {
    public:
        explicit LegatoSelector(MidiLegatoModule& module) : module(module) {}
        int GetNumItems() override { return kChoices; }
        // The entry's text; "-" outside 0..10.
        const char* GetItemName(int index) override;
        // Sets the module's legato choice; indices outside 0..10 change nothing.
        void SelectItem(int index) override;

    private:
        MidiLegatoModule& module;
    };

    explicit MidiLegatoModule(ModuleAPI* host);
    ~MidiLegatoModule() override = default;

    // Never null: the module's own frame (with no splitter record), valid
    // until its next block. A null input returns it unchanged.
    CadenzFrame* Process(AudioBlock& block, CadenzFrame* in) override;

    void PaintControls(const Sprite* panel, Texture* panelTexture, MouseState* mouse) override;

    void SetChoice(int index);
    int GetChoice() const { return choice.load(std::memory_order_relaxed); }
    // Milliseconds of the timed choices; 0 for the others.
    static int ChoiceMilliseconds(int index);

    LegatoSelector& GetSelector() { return selector; }
    const CadenzFrame& GetOutputFrame() const { return outputFrame; }
    // Blocks until the deferred end of `note` takes effect; 0 when none is pending.
    int PendingEnd(int note) const { return note >= 0 && note < 128 ? endCountdown[note] : 0; }

private:
    // A note end (velocity <= 0) is deferred; a note start cuts every other
    // deferred end short and keeps, replaces or adds the note's own voice.
    void NoteOn(int channel, int note, int velocity) override;

    // The countdown a note end starts with in this block.
    int EndCountdown() const;
    // Removes the own voices of `note` that no longer have an input voice.
    void EndNote(int note, int channel);

    LegatoSelector selector { *this };
    std::atomic<int> choice { kDefaultChoice };
    int blockChoice = kDefaultChoice; // the choice read at the start of the block
    const CadenzFrame* input = nullptr; // the block's input while Process runs
    std::int32_t endCountdown[128] {};
    std::int32_t endChannel[128] {};
    NotePairList heldPairs {};
    CadenzFrame outputFrame;
};

// The slot processor of "MIDI Legato".
class MidiLegatoProcessor : public ModuleHostProcessor
{
public:
    MidiLegatoProcessor(ModuleAPI* mother, int id);
};
