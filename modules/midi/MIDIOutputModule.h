#pragma once

// The "MIDI Output" module: the way the MIDI machines' work leaves the system
// for MIDI devices. Each block it passes on a copy of its input frame and
// sends that frame's MIDI at once to the current output of its source:
//   "MPE" on  (the default): every voice keeps its own channel, with channel
//             pressure;
//   "MPE" off (MIDI 1.0):    every voice on channel 1, no channel pressure.
// Pitch bends follow a single sounding voice within the chosen bend range
// ("No Bends" sends only the centring bend before each note-on); a bend equal
// to the last one the output got on its channel is left out. The range also
// goes into the block's frame settings for the tracker.
//
// No note is left hanging: the module remembers the notes it has sounding
// on the output it sends to. When the source's current output changes (to
// another output or to none) it first ends those notes on the output they
// went to; when the module goes away it hands them to that output, which
// ends them at its next use or when it closes. A change of format or bend
// range ends the notes whose channel changed through the frame's own note
// list, as any ended note.
//
// Threads: FillFrameSettings and Process run on the audio thread: no
// allocation (the message list is reserved at construction), no lock (the
// current output is taken with a single try), sends are immediate. The
// format and range are single atomic words that the panel (GL thread)
// writes; a change takes effect from the next block. Construction and
// destruction run on the loader or message thread.

#include "engine/CadenzModule.h"
#include "engine/MidiFromVoices.h"
#include "modules/host/ModuleHostProcessor.h"
#include "modules/midi/MidiOutputDevice.h"

#include <atomic>
#include <cstdint>
#include <vector>

class MIDIOutputModule : public CadenzModule
{
public:
    static constexpr int kRanges = 9;
    static constexpr int kDefaultRange = 2; // semitones

    class BendRangeSelector : public CadenzModule::SlotMachineInstance
    {
    public:
        explicit BendRangeSelector(MIDIOutputModule& module) : module(module) {}
        int GetNumItems() override { return kRanges; }
        // The entry's text; "-" outside 0..8.
        const char* GetItemName(int index) override;
        // Sets the module's bend range to the entry's; other indices change nothing.
        void SelectItem(int index) override;

    private:
        MIDIOutputModule& module;
    };

    // `source` may be null (no routing): the module then sends nothing. It
    // must outlive every block the module processes.
    MIDIOutputModule(ModuleAPI* host, MidiOutputSource* source);
    // Hands the notes still sounding to the output they went to.
    ~MIDIOutputModule() override;

    void Prepare(int, int) override {}
    void FillFrameSettings(FrameSettings& settings) override;
    // Returns a copy of `in` with the flag 2 (sent as MIDI) set, voices on
    // channel 1 without MPE; null (the input passes on) for a null input.
    CadenzFrame* Process(AudioBlock& block, CadenzFrame* in) override;

    void PaintPanel(const Sprite* panel, Texture* panelTexture, MouseState* mouse) override;
    void PaintControls(const Sprite* panel, Texture* panelTexture, MouseState* mouse) override;
    void ControlChanged(int control, int layerId, float current, float previous) override;
    int GetPanelWidth() override { return 2; }

    void SetMpe(bool on) { mpe.store(on ? 1 : 0, std::memory_order_relaxed); }
    bool GetMpe() const { return mpe.load(std::memory_order_relaxed) != 0; }
    // Semitones: one of 0, 1, 2, 4, 8, 12, 24, 36, 48.
    int GetBendRange() const { return bendRange.load(std::memory_order_relaxed); }
    static int RangeOfEntry(int index);

    BendRangeSelector& GetBendRangeSelector() { return bendRangeSelector; }
    int GetBendRangeSelectorId() const { return bendRangeSelectorId; }
    const CadenzFrame& GetOutputFrame() const { return outFrame; }
    const NotePairList& GetHeldNotes() const { return heldNotes; }

private:
    // Sends a note-off for every note sounding on `device` and forgets them.
    void EndSoundingNotes();

    MidiOutputSource* const source;
    CadenzFrame outFrame;
    NotePairList heldNotes {};
    std::atomic<std::uint8_t> mpe { 1 };
    std::atomic<std::int32_t> bendRange { kDefaultRange };
    BendRangeSelector bendRangeSelector { *this };
    const int bendRangeSelectorId;

    std::vector<juce::MidiMessage> messages; // reserved once; rebuilt every block
    MidiOutputDevice::Ptr device;            // the output the sounding notes went to
    SentBends sentBends;                     // the last bend `device` got on each channel
    SoundingNotes sounding;
};

// The slot processor of "MIDI Output". Made by processor creation, not by
// the built-in registry: it needs the controller's output routing.
class MIDIOutputProcessor : public ModuleHostProcessor
{
public:
    // `source` as for the module.
    MIDIOutputProcessor(ModuleAPI* mother, int id, MidiOutputSource* source);
};
