#pragma once

// The base class of every built-in module: trackers, MIDI machines,
// instruments, harmonic processors, effects, the splitter, the mixer and the
// MIDI output. A module sees its surroundings only through the ModuleAPI it
// is given; it lives inside the processor that hosts it, which forwards its
// slot operations here.
//
// Threads, per group of operations:
//   audio thread     FillFrameSettings, Process, DispatchFrameEvents
//                    (and the note hooks it calls), AllocateVoiceRenderer,
//                    GetModulation, ControlValue. None of these may allocate,
//                    lock or log; the defaults here do none of it.
//   preparation      Prepare: the engine's preparation thread or the loader
//                    thread, never during a block that runs the module; it
//                    may allocate.
//   GL thread        the panel operations (PaintPanel to GetControlPosition).
//   GL/message       SetModulation and SetModulationState: one writing thread
//                    at a time; the audio thread reads concurrently.
//   loader/message   SaveState, LoadState, construction and destruction.
// Control values are atomic floats written whole, so the audio thread reads
// them without a lock; a modulation record is published whole, so a reader
// never sees half of one.

#include "engine/frame/CadenzFrame.h"
#include "engine/VSTHostProcessor.h"
#include "engine/VoiceRenderer.h"

#include <atomic>
#include <cstdint>

class AudioBlock;
class ModuleAPI;
struct MouseState;
struct Sprite;
struct Texture;

namespace juce
{
class MemoryBlock;
}

// The note hooks that DispatchFrameEvents calls. Modules override the ones
// they care about; every default does nothing.
class FrameEvents
{
public:
    virtual ~FrameEvents() = default;

    virtual void NoteOn(const FrameVoice* /*voice*/, int /*channel*/, int /*note*/, int /*velocity*/) {}
    virtual void NoteOff(int /*channel*/, int /*note*/, int /*velocity*/) {}
    virtual void NoteLevel(float /*level*/, const FrameVoice* /*voice*/, int /*channel*/, int /*note*/) {}
    // The voice's newest pitch minus its note, in semitones.
    virtual void NoteBend(float /*semitones*/, const FrameVoice* /*voice*/, int /*channel*/) {}
    virtual void FrameEvent(const FrameMidiEvent& /*event*/) {}

    // Turns a frame into hook calls, in this order:
    //   1. NoteOff(channel, note, 0) for each pair of `released`;
    //   2. for each voice: NoteOn (new voices only, velocity
    //      floor(level + 0.5)), NoteLevel, NoteBend; the level is the voice's
    //      newest level but at least 1 (NaN counts as 1);
    //   3. FrameEvent for each MIDI event.
    // Counts outside 0..64 are held to that range. Audio thread; no allocation.
    virtual void DispatchFrameEvents(const CadenzFrame& frame, const NotePairList& released);
};

class CadenzModule : public VoiceRendererPool, protected FrameEvents
{
public:
    static constexpr int kControlCount = 100;
    static constexpr int kLayerIdCount = 20;

    // Module kinds passed to the constructor; the base itself only tells
    // instruments (0) from the rest.
    enum Kind : std::int32_t
    {
        kInstrument = 0,
        kEffect = 1,
        kMidiMachine = 2,
        kReverb = 4,
        kHarmonicProcessor = 5, // also the trackers other than the guitar's
        kGuitarTracker = 7,
    };

    // A list of choices that a module shows in a panel selector.
    class SlotMachineInstance
    {
    public:
        virtual ~SlotMachineInstance() = default;
        virtual int GetNumItems() { return 0; }
        // A placeholder or null outside 0 .. GetNumItems() - 1.
        virtual const char* GetItemName(int /*index*/) { return nullptr; }
        virtual void SelectItem(int /*index*/) {}
    };

    // Every control triple 0.5, every modulation record the default, then
    // 20 layer ids from host->NextUniqueId(), in order. The host is not owned
    // and must outlive the module; with a null host the ids are 0 and the
    // assertions go nowhere. Not the audio thread.
    CadenzModule(ModuleAPI* host, int kind);
    ~CadenzModule() override = default;

    CadenzModule(const CadenzModule&) = delete;
    CadenzModule& operator=(const CadenzModule&) = delete;

    virtual bool IsInstrument() { return kind == kInstrument; }
    // Has no caller; the default reports and answers 0.
    virtual int Slot9();
    // Defaults that a concrete module must replace report through the host's
    // AssertTrue; processing then goes on without this module's output.
    virtual void Prepare(int flag, int sampleRate);
    VoiceRenderer* AllocateVoiceRenderer() override; // reports, null
    virtual void FillFrameSettings(FrameSettings& /*settings*/) {}
    // The frame this module produced (owned by it, valid until its next
    // block) or null to pass `in` on. The default reports and returns null.
    virtual CadenzFrame* Process(AudioBlock& block, CadenzFrame* in);

    // Panel, GL thread.
    virtual void PaintPanel(const Sprite* /*panel*/, Texture* /*panelTexture*/, MouseState* /*mouse*/) {}
    virtual void PaintControls(const Sprite* panel, Texture* panelTexture, MouseState* mouse) = 0;
    virtual void ControlChanged(int /*control*/, int /*layerId*/, float /*current*/, float /*previous*/) {}
    virtual std::uint32_t GetPanelColour() { return 0xff000000u; } // 0xAARRGGBB
    virtual float GetPanelFactor() { return 0.2f; }
    virtual int GetPanelWidth() { return 2; } // rack units
    virtual bool IsNarrow() { return GetPanelWidth() < 4; }
    virtual PanelPosition GetControlPosition(int /*index*/) { return { 0.0f, 0.0f }; }

    virtual void SaveState(juce::MemoryBlock& /*state*/) {}
    virtual void LoadState(const void* /*data*/, int /*size*/) {}

    // Stores `state` as the source of parameter `index` and (a, b, c) as its
    // control triple. An index outside 0..99 changes nothing.
    virtual void SetModulationState(int index, int state, float a, float b, float c);
    // Stores the record for parameter `index`; false (nothing changed) for an
    // index outside 0..99. A record without source first puts the control's
    // triple back to 0.5 through SetModulationState.
    virtual bool SetModulation(int index, const ModulationAssignment& assignment);

    // The record of parameter `index`, whole; the default record for an
    // index outside 0..99. Any thread; lock-free, no allocation.
    ModulationAssignment GetModulation(int index) const;

    // Component 0..2 of control `index`'s triple; 0 outside the arrays.
    float ControlValue(int index, int component = 0) const;

    // Forwards a voice renderer's report to the host's AssertTrue.
    void AssertTrue(bool condition) override;

    ModuleAPI* GetHost() const { return host; }
    int GetKind() const { return kind; }

protected:
    // Report a broken invariant to the host; never stops processing.
    void Assert(bool condition, const char* what = nullptr);

    ModuleAPI* const host;
    const std::int32_t kind;

public:
    // One triple per control, its value first; what the other two floats mean
    // is up to the module.
    std::atomic<float> controlValues[kControlCount][3];
    // The triples as the panel last handled them; the hosting processor
    // raises ControlChanged where they differ from controlValues.
    std::atomic<float> panelControlValues[kControlCount][3];
    // Fixed for the module's life.
    std::int32_t layerIds[kLayerIdCount];

private:
    // One modulation record, published whole without a lock: the writer
    // fills the copy readers are not directed to, then flips `version`; a
    // reader copies the current one and keeps it when `version` has not
    // moved meanwhile. A reader retries only when a whole new record was
    // published during its copy; it never waits for a writer.
    struct ModulationRecord
    {
        std::atomic<std::uint32_t> version { 0 }; // copies[version & 1] is current
        ModulationAssignment copies[2];
    };

    ModulationRecord modulations[kControlCount];

    void StoreModulation(int index, const ModulationAssignment& assignment);
};
