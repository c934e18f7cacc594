#pragma once

// The one complete signal chain: the 100 slot records into which processors
// are loaded, the frames of a block, the ring through which its MIDI reaches
// the message thread, the snapshot of its frame for the user interface, the
// modulator table, the per-slot loads and the output stage.
//
// The block's working state (its frames, the input copy, the level
// follower, the scratch of every step) is the player's own. Other parts see
// the player through:
//   public fields   the settings the controller writes (instrument,
//                   polyphonyMode, tuning, inputGain, polyPressureMode,
//                   instrumentNames), the ones the views write (rackRoute,
//                   selectedModulation), the modulator records (the views
//                   assign through FindOrAssignModulator) and the slot table
//                   (loaders install through InstallProcessor);
//   read-only accessors
//                   for the views: the note display, the modulator curves,
//                   the per-slot loads; for the tick: the outgoing MIDI, the
//                   snapshot copy and the meter rings;
//   the slot chain  the output stage runs slots and counts their loads
//                   through a SlotChainContext, nothing more.
// Who touches what:
//   audio thread    the working state, the loads, the note display, the
//                   modulator curves, the outgoing MIDI (writer), the
//                   modulator records (under the modulator lock, tried once
//                   per block) and, under the snapshot lock (tried once per
//                   block), the snapshot frame.
//   message thread  the tick reads the outgoing MIDI, the meter rings and
//                   (under the snapshot lock) the snapshot; the controller
//                   writes its fields and installs output stages
//                   (InstallOutputStage).
//   views           rackRoute, selectedModulation, the note display, the
//                   loads, the modulator curves and the slot records.
// Single values shared with the audio thread are atomics; the note display
// and the curves are plain arrays written value by value with relaxed
// atomic stores, which the read accessors load the same way; slot
// processors are shared as PlayerSlot.h describes.
//
// Output stage hand-over
//   The controller installs a stage with InstallOutputStage, prepared for the
//   engine's rate. The next block takes it over with one atomic exchange
//   (a stage not prepared for the block's rate goes back and waits for
//   PrepareToPlay) and pushes the stage it replaces onto the lock-free list
//   retiredOutputStage, so that the audio thread never drops the last
//   reference to a stage; the message thread frees the list in its next
//   InstallOutputStage, PrepareToPlay, ReleaseResources or
//   ReleaseRetiredOutputStage (the engine's tick is the natural caller).
//
// Slot numbers: 1 tracking, 3 to 6 MIDI machines, 7 tool, 8 instrument,
// 9 instrument effect, 12 to 23 the three rack chains, 24 to 27 master
// effect, master slot, reverb cabinet, reverb, 29 the compact display slot.

#include "engine/frame/AudioBlock.h"
#include "engine/CadenzActor.h"
#include "engine/CadenzEngineObserver.h"
#include "engine/MidiFromVoices.h"
#include "engine/frame/CadenzFrame.h"
#include "engine/frame/StringTuning.h"
#include "engine/MidiMessageFifo.h"
#include "engine/ModulationSource.h"
#include "engine/PlayerNoteFrame.h"
#include "engine/PlayerSlot.h"
#include "engine/SlotChain.h"
#include "platform/Clock.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

class CadenzEngine;
class ModuleAPI;

// A ring of 100 64-bit values (at most 99 held) for one writing and one
// reading thread.
class MeterRing
{
public:
    static constexpr int kCapacity = 100;

    // False when 99 values are held.
    bool Push(std::int64_t value) noexcept;
    // False when empty (value untouched).
    bool Pop(std::int64_t& value) noexcept;

private:
    std::array<std::int64_t, kCapacity> values {};
    std::atomic<int> readIndex { 0 };
    std::atomic<int> writeIndex { 0 };
};

class CadenzPlayer : public CadenzActor, public CadenzEngineObserver
{
public:
    using Ptr = juce::ReferenceCountedObjectPtr<CadenzPlayer>;

    static constexpr int kSlotCount = 100;
    static constexpr int kTrackingSlot = 1;
    static constexpr int kFirstSettingsSlot = 1; // records asked for block settings
    static constexpr int kLastSettingsSlot = 27;
    static constexpr int kModulatorCount = 32;
    static constexpr int kSearchedModulators = 20;  // FindOrAssignModulator looks at 0 to 19
    static constexpr int kAssignedModulator = 13;   // new assignments take a free record from 13 on
    static constexpr int kCurveLength = 64;
    static constexpr int kMonoInputLength = 2048;

    // The output stage: decides which slots run, in which order, with what.
    class OutputProcessing
    {
    public:
        virtual ~OutputProcessing() = default;

        virtual double GetParameter(int /*index*/) { return 0.0; }
        virtual double GetDefaultParameter(int /*index*/) { return 0.0; }
        virtual void SetParameter(int /*index*/, double /*value*/) {}
        virtual float* GetEntry(int /*index*/) { return nullptr; }
        virtual void Prepare(double /*sampleRate*/, int /*blockSize*/) {}
        // `chain`: the player's slots and loads. `monoInput`: a sample count
        // (int32, at most 256) followed by the samples, the one-channel
        // layout of AudioBlock. Audio thread.
        virtual CadenzFrame* ProcessChain(SlotChainContext& /*chain*/, const float* /*monoInput*/,
                                          CadenzFrame* /*frame*/, int /*reserved*/, int /*sampleRate*/,
                                          std::uint32_t& /*flags*/)
        {
            return nullptr;
        }
        virtual void ProcessChainStereo(SlotChainContext& /*chain*/, const float* /*monoInput*/, AudioBlock& /*out*/,
                                        CadenzFrame* /*frame*/, int /*reserved*/, int /*sampleRate*/,
                                        std::uint32_t& /*flags*/)
        {
        }
        virtual OutputProcessing* Slot9() { return this; }
        virtual OutputProcessing* Slot10() { return this; }
    };

    // Registers the player as an observer of `engine` (last in its list).
    // Message thread.
    CadenzPlayer(ModuleAPI* host, CadenzEngine* engine);
    // Reports "Destroying Plugin Managers" to the engine's observers, removes
    // every registration of the player, then releases the slot processors.
    ~CadenzPlayer() override;

    // ----- Actor interface -----
    // Takes over an output stage installed since the last block and frees
    // retired ones; level-follower coefficients for the rate (44100 when not
    // positive); re-initialises the instrument when the rate changed;
    // prepares the output stage and, anew, every loaded slot processor. Not
    // during a block; the engine calls it under its preparation lock.
    void PrepareToPlay(int sampleRate, int blockSize) override;
    // Releases (unprepares) each loaded slot processor in slot order.
    void ReleaseResources() override;
    // One block; audio thread. Always 1.
    int ProcessPlayerBlock(const juce::AudioBuffer<float>& in, juce::AudioBuffer<float>& out,
                           juce::MidiBuffer& blockMidi, juce::MidiBuffer* midiOut, int reserved, int sampleRate,
                           int filePosition) override;
    virtual void Slot42() {}

    // ----- Controller operations (message thread) -----
    // Prints "Set Instrument: <code>" through the host, stores the code and
    // reports "Tracking initialised" to the engine's observers.
    void SetInstrument(int code);
    // Adds the name unless an equal text is there already.
    void AddInstrumentName(const juce::String& name);
    // The modulator (0 to 19) whose source type is a's; when none has it,
    // the first free record (source type 0) of 13 to 19 takes a and is
    // returned; -1 when none is free (nothing is overwritten).
    int FindOrAssignModulator(const ModulationAssignment& a);
    // Replaces the assignment of modulator `index` (0 to 31; others change
    // nothing), as MIDI learn does.
    void SetModulatorAssignment(int index, const ModulationAssignment& a);
    // The last value of every MIDI controller (kMidiControllerCount floats,
    // written whole by their owner), which the player's MIDI controller
    // modulators read without a lock. Before the first block; the table
    // outlives the player.
    void SetControllerValues(float* values) { modulationEnvironment.SetControllerValues(values); }
    // The player keeps no MIDI output beyond outgoingMidi: nothing to flush.
    void FlushMidiOutput() {}

    // ----- Output stage (controller, message thread) -----
    // Installs a new stage (one no player runs yet). When the engine is
    // prepared, the stage is prepared here with the engine's rate (under the
    // engine's preparation lock) and becomes the current stage at the start
    // of the next block; otherwise the next PrepareToPlay prepares it and
    // takes it over. The block never prepares a stage. A stage installed
    // earlier and not yet taken over is dropped. Also frees the stages blocks
    // have retired.
    void InstallOutputStage(std::shared_ptr<OutputProcessing> stage);
    // Frees the stages that hand-overs have replaced, if any.
    void ReleaseRetiredOutputStage();

    // Level-follower coefficient: the factor per sample by which a level
    // falls to 1 % in `milliseconds` at `sampleRate`.
    static double EnvelopeCoefficient(float milliseconds, float sampleRate);

    // ----- Read-only surface -----
    // The views (any thread): the display entry of MIDI note `note` (0 to
    // 127), point `point` of modulator `modulator`'s curve, the smoothed load
    // of slot `slot` (the splitter's in entry 2).
    NoteDisplayEntry ReadNoteDisplay(int note) const;
    float ReadModulatorCurve(int modulator, int point) const;
    double GetSlotLoad(int slot) const noexcept { return slotLoads.Get(slot); }
    // The frame of the last block: the audio thread's, so other threads read
    // it only while no block runs.
    const CadenzFrame& GetBlockFrame() const noexcept { return blockFrame; }
    // The tick (message thread): copies the snapshot under its spin lock,
    // which the block only ever tries once, so this waits at most one frame
    // copy.
    void CopySnapshot(CadenzFrame& into);
    // The ring of the blocks' frame events: the block writes, the tick reads.
    MidiMessageFifo& GetOutgoingMidi() noexcept { return outgoingMidi; }
    // The three rings of meter values the tick passes to the observers.
    MeterRing& GetMeterRing(int index) noexcept { return meterRings[index]; }

    // The output stage's view of the player: its slots and loads.
    SlotChainContext GetSlotChain() noexcept { return SlotChainContext(slots, slotLoads); }
    // The clock of the per-slot loads; tests put a manual one here. Not
    // during a block.
    void SetLoadClock(platform::Clock* clock) noexcept { slotLoads.SetClock(clock); }
    // Counters into which every load update also adds its elapsed ticks, one
    // per slot entry (see SlotLoads::SetTickTotals); null for none. Not
    // during a block.
    void SetLoadTickTotals(std::uint64_t* totals) noexcept { slotLoads.SetTickTotals(totals); }

    // ----- Fields the controller and the views write -----
    std::int32_t instrument = 0;
    std::int32_t polyphonyMode = 1;
    StringTuning tuning;
    std::atomic<float> inputGain { 1.0f };
    std::atomic<std::uint8_t> rackRoute { 0 }; // 0 compact route, otherwise rack route
    std::uint8_t polyPressureMode = 0;
    ModulationSource modulators[kModulatorCount];
    std::atomic<float> selectedModulation[2] { 0.5f, 0.5f }; // time and amount
    juce::StringArray instrumentNames;
    PlayerSlot slots[kSlotCount];

private:
    friend struct CadenzPlayerProbe; // the tests' view of the working state

    // A stage on its way in, and the one it replaced on its way out; see
    // "Output stage hand-over" above.
    struct OutputStageHandOver
    {
        std::shared_ptr<OutputProcessing> stage;
        std::int32_t preparedRate = -1; // the rate the stage was prepared with; -1 none
        OutputStageHandOver* next = nullptr; // on the retired list
    };

    void TakeOverOutputStage(int sampleRate);
    // Audio thread: onto the retired list, for the message thread to free.
    void PushRetired(OutputStageHandOver* handOver);
    void CopyInput(const juce::AudioBuffer<float>& in);
    void FollowInputLevel(int channels, int samples);
    void RunTrackingSlot(int channels, int samples, int reserved, int sampleRate, float blockMs);
    void RunOutputStage(juce::AudioBuffer<float>& out, int channels, int samples, int reserved, int sampleRate);
    void RunModulators(int samples, float blockMs);
    void SendOutgoingEvents();

    ModuleAPI* host;
    CadenzEngine* engine;
    NoteDisplayEntry noteDisplay[128];
    float modulatorCurves[kModulatorCount][kCurveLength] {};
    SlotLoads slotLoads;
    MeterRing meterRings[3];
    MidiMessageFifo outgoingMidi;
    // The block's copy of the input; storage for 8 channels of 256 samples
    // is reserved at construction, so copies up to that size never allocate.
    juce::AudioBuffer<float> inputBuffer;
    float monoInput[kMonoInputLength];
    CadenzFrame noteFrame;
    CadenzFrame blockFrame;
    CadenzFrame snapshotFrame;
    NotePairList trackedNotes {};
    juce::SpinLock snapshotLock;
    NotePairList hostHeldNotes {};
    SentBends hostBends;              // the last bend the host got on each channel
    // The stage the blocks run; audio thread (and the preparation thread
    // while no block runs). Other threads keep their own reference.
    std::shared_ptr<OutputProcessing> outputStage;
    std::atomic<OutputStageHandOver*> pendingOutputStage { nullptr };
    std::atomic<OutputStageHandOver*> retiredOutputStage { nullptr }; // a list through `next`
    std::int32_t preparedRate = 0;
    double envelopeAttack;
    double envelopeRelease;
    double envelopeValue = 0.0;
    // Held by FindOrAssignModulator while it rewrites modulator records, and
    // tried once per block by the modulator step, which skips the block's
    // evaluations (and restarts at the next block) when it is held.
    juce::SpinLock modulatorLock;
    // The noise of the player's modulators; seeded at construction.
    ModulationEnvironment modulationEnvironment;

    // ----- The block's own working state (one per player) -----
    FrameSettings blockSettings;      // the slots' requests for this block
    CadenzFrame trackingInputFrame;   // incoming frame of the tracking slot
    AudioBlock trackingBlock;         // mono input of the tracking slot
    FrameVoice modulationVoice;       // the voice the player's modulators read
    bool modulatorRestartPending = false;
    TrackedStrikeMemory trackedStrikes; // the tracked voices new in the last block
    // The output stage's mono input: a sample count, then the samples.
    alignas(16) float stageInput[1 + AudioBlock::kMaxSamples];
    AudioBlock stageBlock;            // the rack route's output
    // MIDI for the host; its capacity covers the largest block.
    std::vector<juce::MidiMessage> hostMessages;
    juce::MidiMessage scratchMessage;
};
