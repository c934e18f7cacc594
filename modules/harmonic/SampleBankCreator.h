#pragma once

// "SampleBankCreator": records a harmonic analysis of an instrument note by
// note. It walks through MIDI notes 23 to 95, each at a soft and then a loud
// velocity; for every take it puts the note into the frame it returns (so an
// instrument further down the chain plays it), analyses its own incoming
// audio with a resonator bank whose bins lie on multiples of half the
// note's fundamental (magnitude and phase of every bin, twice per block, up
// to 1024 rows), takes the note out after three seconds and starts the next
// take after four. The audio passes through unchanged.
//
// The bank of takes is written, when the module is destroyed, to "TMP" in
// the "samplebanks2" folder of the user data folder: a row period (float32
// seconds), then for every note 23 to 95 a soft and a loud record (note,
// velocity, harmonic count K, row count, then per row the magnitude and
// phase of bins 0 to 2K + 1 as float32), little-endian. It is written only
// when at least one take was recorded, through a temporary file renamed
// into place; a failure is reported in the log.
//
// One creator records at a time in a process (they would all write the
// same dump), and only that one has a store: the role goes to the first
// creator prepared while no other holds it. Any other passes its audio on
// and waits; when the recording one is destroyed, the role and a new store
// go to the creator that has waited longest, made by the thread that
// destroys the old one, and it starts its takes at its next block. So a
// patch that names the creator in every slot reserves one store, not one
// per slot.
//
// Store: 128 notes x 2 parts x rows x 512 floats (512 MiB with 1024 rows),
// reserved off the audio thread (by Prepare, or by the destruction that
// hands the role over) as zeroed pages that take memory only once a take
// writes them; without the memory the creator reports it and records
// nothing.
//
// Controls (value 0..1): 1 soft velocity (1 to 64), 2 loud velocity (64 to
// 127), 3 octave shift (-1 to 2), applied when the panel moves them.
//
// Threads: Prepare in preparation (allocates the store, designs nothing on
// the audio thread); Process on the audio thread (re-initialises the one
// bank in place, allocates nothing); the panel on the GL thread; the dump
// on the thread that destroys the module.

#include "engine/CadenzModule.h"
#include "engine/frame/CadenzFrame.h"
#include "modules/harmonic/ResonatorBank.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <memory>

class SampleBankCreatorModule : public CadenzModule
{
public:
    static constexpr int kFirstNote = 23;
    static constexpr int kLastNote = 95;
    static constexpr int kNotes = 128;
    static constexpr int kRowFloats = 512; // 256 magnitudes, 256 phases
    static constexpr int kDefaultRows = 1024;

    // `rows`: rows per take (1024; tests pass fewer to keep the store small).
    explicit SampleBankCreatorModule(ModuleAPI* host, int rows = kDefaultRows);
    // Writes the dump when takes were recorded.
    ~SampleBankCreatorModule() override;

    // Stores the rate, takes the recording role and its store when no
    // creator holds it (else waits for it), and puts the sequence before
    // the first take (23, soft).
    void Prepare(int flag, int sampleRate) override;
    // The take machine; returns the module's own frame.
    CadenzFrame* Process(AudioBlock& block, CadenzFrame* in) override;

    void PaintPanel(const Sprite* panel, Texture* panelTexture, MouseState* mouse) override;
    void PaintControls(const Sprite* panel, Texture* panelTexture, MouseState* mouse) override;
    void ControlChanged(int control, int layerId, float current, float previous) override;
    int GetPanelWidth() override { return 9; }

    // Applies control 1, 2 or 3 (its formula above). GL thread.
    void ApplyControl(int control);

    // Writes the dump now (the destructor's work); false with `error` set
    // when it could not be written. Nothing is written (true) without takes.
    bool WriteDump(juce::String& error);

    int CurrentNote() const { return currentNote; }
    int CurrentVelocity() const { return currentVelocity; }
    bool Recording() const { return recording; }
    bool Done() const { return done; }
    // Whether this creator holds the store (the recording role).
    bool HasStore() const { return store != nullptr || handedStore.load(std::memory_order_acquire) != nullptr; }
    int TakesRecorded() const { return takes; }
    int SoftVelocity() const { return softVelocity; }
    int LoudVelocity() const { return loudVelocity; }
    int OctaveShift() const { return octaveShift; }
    // Row `row` of note `note`, part 0 (soft) or 1 (loud): 512 floats.
    const float* Row(int note, int part, int row) const;
    const CadenzFrame& OutputFrame() const { return *frame; }

private:
    void StartTake();
    // The recording role (see above), under the role's lock: never on the
    // audio thread. Join takes it with a new store, or waits for it; Leave
    // gives it, with a new store, to the creator that waited longest.
    void JoinRecording();
    void LeaveRecording();
    // A zeroed store of `rows` rows per take; null without the memory.
    static float* NewStore(int rows);
    void ReportNoStore();
    void AnalyseHalf(const float* samples, int count);
    void RewriteText(int layer, int value);

    const int rows;
    // Made with the module; each take start designs it anew, in place, for
    // the take's note (ResonatorBank::Initialise).
    std::unique_ptr<ResonatorBank> bank;
    std::unique_ptr<CadenzFrame> frame;
    double sampleRate = 44100.0;
    int blockSamples = 0;
    int shownRate = -1;
    int shownBlock = -1;
    int softVelocity = 30;
    int loudVelocity = 120;
    bool done = false;
    bool recording = false;
    int currentNote = 22;
    int currentVelocity = 120;
    bool currentLoud = true;  // the part of the current take
    int playedNote = 0;       // the note the take put into the frame
    int takeSamples = 0;
    int rowCounter = 0;
    int octaveShift = 0;
    int takes = 0;
    float display[256] {};
    struct FreeStore
    {
        void operator()(float* floats) const noexcept { std::free(floats); }
    };
    std::unique_ptr<float, FreeStore> store;
    // Rows a take wrote, per note and part (the dump writes zeros after).
    std::array<std::array<int, 2>, kNotes> rowsWritten {};
    int textLayers[5] {};
    // A store handed over with the role by another thread, which the audio
    // thread takes at the next take start.
    std::atomic<float*> handedStore { nullptr };
    bool dragging = false;
};
