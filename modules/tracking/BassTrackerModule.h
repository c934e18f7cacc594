#pragma once

// The bass edition's tracker ("Lowwire 2"): it turns the mono bass input
// into the voices of its own frame without a recogniser. A bank of 1,024
// complex resonators (four banks of 256 bandwidths over the 256 points of
// the tracker's display axis) runs over every sample; every 256 samples (a
// hop, whatever the blocks' length and the rate) each bank's magnitudes
// (never above those of the wider banks) are searched for the fundamentals
// of one note or of two, the best-scoring bank wins, and the voices follow
// its notes (BassTrackerAnalysis.h). A hop also publishes the resonators'
// frequencies, magnitudes, phases and frequency deviations in the frame for
// the harmonic modules. Blocks of 256 samples thus analyse once each, and
// shorter blocks cost their share of a hop, not a whole analysis each: the
// notes are those of 256-sample blocks whatever the host's block length.
//
// The note range, chosen by the panel's lowest-note list ("B0" .. "F2"),
// decides the display axis and so every table; the module keeps that range
// and its axis to itself, so that another module setting the host's note
// range (a guitar tracker does, the host's display follows the last one)
// cannot move the tracker's analysis. It also tells the host, for the
// displays.
//
// Threads
//   audio thread     Process.
//   preparation      Prepare: the engine's preparation thread or the loader
//                    thread, and the GL thread through the lowest-note list.
//                    It builds a complete new set-up (tables, axis, bank)
//                    and publishes it as one step; the set-up it replaces is
//                    freed off the audio thread once no block can be using
//                    it (HandOver.h). Process reads one set-up per block,
//                    whole.
//   GL thread        the panel operations and the choice lists.
// The range and the rate are atomics; the work arrays, the frame and the
// voices belong to the audio thread.

#include "engine/CadenzModule.h"
#include "engine/frame/AudioBlock.h"
#include "engine/frame/CadenzFrame.h"
#include "modules/host/ModuleHostProcessor.h"
#include "modules/tracking/BassTrackerAnalysis.h"
#include "modules/tracking/HandOver.h"

#include <atomic>
#include <cstdint>

class BassTrackerModule : public CadenzModule
{
public:
    static constexpr int kInitialSampleRate = 44100;
    static constexpr int kInitialLowNote = 23;  // B0
    static constexpr int kInitialHighNote = 71;
    static constexpr int kLowestNoteChoices = 19; // "B0" .. "F2"
    static constexpr int kRangeSpan = 47;         // a choice's high note above its low note
    static constexpr int kResonators = BassTrackerSetUp::kResonators;
    static constexpr int kBanks = BassTrackerSetUp::kBanks;
    static constexpr int kAxisPoints = BassTrackerSetUp::kAxisPoints;
    static constexpr int kKnobControl = 3;
    // Samples between two analyses.
    static constexpr int kHopSamples = 256;

    // The scroll state of a choice list as the panel's selector shows it:
    // three rows, and the item at the centre.
    struct ChoiceListView
    {
        int rows = 3;
        double position = 0.0;
        double target = 0.0;
        double velocity = 0.0;
        double lowBound = 0.0;
        double highBound = 0.0;

        void Centre(int item, int itemCount);
    };

    // A fixed list of names; GetItemName answers null beyond it.
    class ChoiceList : public CadenzModule::SlotMachineInstance
    {
    public:
        ChoiceList(BassTrackerModule& module, const char* const* names, int count)
            : module(module), names(names), count(count)
        {
        }
        int GetNumItems() override { return count; }
        const char* GetItemName(int index) override { return index >= 0 && index < count ? names[index] : nullptr; }

        ChoiceListView view;

    protected:
        BassTrackerModule& module;

    private:
        const char* const* names;
        int count;
    };

    // Moves the whole note range: item i gives i + 23 .. i + 70, and the
    // module prepares again for it.
    class LowestNoteSelector : public ChoiceList
    {
    public:
        explicit LowestNoteSelector(BassTrackerModule& module);
        void SelectItem(int index) override;
    };

    // "Monophonic", "Duophonic": shown, changes nothing.
    class PolyphonySelector : public ChoiceList
    {
    public:
        explicit PolyphonySelector(BassTrackerModule& module);
    };

    // "No Legato", "Legato short", "Legato infinie": shown, changes nothing.
    class LegatoSelector : public ChoiceList
    {
    public:
        explicit LegatoSelector(BassTrackerModule& module);
    };

    // Resets the frame, takes the two fill-layer ids and sets the host's
    // note range to 23 .. 71. Nothing is tracked before the first Prepare.
    explicit BassTrackerModule(ModuleAPI* host);
    ~BassTrackerModule() override;

    // Builds and publishes a set-up for the rate and the module's range
    // (a new bank with zero states); frees set-ups retired before. The code
    // is not used. Allocates: never on the audio thread.
    void Prepare(int instrumentCode, int sampleRate) override;

    // Runs the bank over one block, analyses every hop the block completes
    // and returns the module's frame (its voices as the last hop left
    // them); null before the first Prepare. A block of 0 samples changes
    // nothing. Allocates nothing.
    CadenzFrame* Process(AudioBlock& block, CadenzFrame* in) override;

    void PaintPanel(const Sprite* panel, Texture* panelTexture, MouseState* mouse) override;
    void PaintControls(const Sprite* panel, Texture* panelTexture, MouseState* mouse) override;
    void ControlChanged(int control, int layerId, float current, float previous) override;
    int GetPanelWidth() override { return 4; }

    // Sets the range (the lowest-note list's action without the
    // preparation).
    void SetNoteRange(int lowNote, int highNote);
    int GetLowNote() const { return lowNote.load(std::memory_order_relaxed); }
    int GetHighNote() const { return highNote.load(std::memory_order_relaxed); }
    int GetSampleRate() const { return sampleRate.load(std::memory_order_relaxed); }

    LowestNoteSelector& GetLowestNoteSelector() { return lowestNoteSelector; }
    PolyphonySelector& GetPolyphonySelector() { return polyphonySelector; }
    LegatoSelector& GetLegatoSelector() { return legatoSelector; }
    float GetKnobValue() const { return knobValue; }

    // Runs f(const BassTrackerSetUp&) on the current set-up; false without
    // one. Not the audio thread; its tables are fixed, the states of its
    // bank belong to the audio thread.
    template <typename Function>
    bool WithSetUp(Function&& f)
    {
        return setUps.With([&](BassTrackerSetUp& s) { f(static_cast<const BassTrackerSetUp&>(s)); });
    }
    int RetiredSetUpCount() const { return setUps.RetiredCount(); }

    // The audio thread's results of the last block; for tests between blocks.
    const CadenzFrame& GetFrame() const { return frame; }
    const float* GetMagnitudes() const { return magnitudes; }
    const float* GetFrequencyDeviations() const { return frequencyDeviations; }
    const float* GetBankMagnitudes(int bank) const { return bankMagnitudes[bank]; }

private:
    // The analysis at the end of a hop lasting hopMs (historyMs for the
    // voices' history).
    void AnalyseHop(BassTrackerSetUp& setUp, bool plucked, float hopMs, float historyMs);

    std::atomic<int> sampleRate { 0 };
    std::atomic<int> lowNote { kInitialLowNote };
    std::atomic<int> highNote { kInitialHighNote };
    HandOver<BassTrackerSetUp> setUps;

    // ----- Audio thread -----
    CadenzFrame frame;
    // The frequencies the frame points at: a copy of the set-up's, so that
    // they outlive a set-up freed after the block.
    double resonatorFrequencies[BassTrackerSetUp::kFrequencyEntries] {};
    std::uint64_t frequenciesSerial = 0;
    float magnitudes[kResonators] {};
    float phases[kResonators] {};
    float previousPhases[kResonators] {};
    float frequencyDeviations[kResonators] {};
    float bankMagnitudes[kBanks][kAxisPoints] {};
    BassBankLanes bankLanes;
    float candidateScores[kBanks][BassTrackerSetUp::kSearchedCandidates] {};
    // Samples of the hop under way, and whether a pluck began among them.
    int hopFill = 0;
    bool hopPlucked = false;
    // How long the chosen notes have been chosen: a new note must last.
    BassNoteWatch chosenNotes;
    // A pluck found in the input, until a voice takes it.
    BassPluckCue pluck;

    // ----- GL thread -----
    const std::int32_t fillLayerA;
    const std::int32_t fillLayerB;
    float knobValue = 0.5f;
    float knobDragStart = 0.5f;
    LowestNoteSelector lowestNoteSelector { *this };
    PolyphonySelector polyphonySelector { *this };
    LegatoSelector legatoSelector { *this };
};

// The slot processor of "Lowwire 2".
class Lowwire2Processor : public ModuleHostProcessor
{
public:
    static constexpr const char* kName = "Lowwire 2";

    Lowwire2Processor(ModuleAPI* mother, int id);
    ~Lowwire2Processor() override;

    BassTrackerModule& GetTracker() { return *static_cast<BassTrackerModule*>(module); }
};
