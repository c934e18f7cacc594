#pragma once

// The "LiveTrack" display of the compact view: the input level of the last
// four seconds as a line, and the pitches that the output stage's splitter
// follows as coloured note lines (one track per splitter entry from the
// block it becomes active to the block it ends). It produces no frame: its
// Process returns null, so the slot passes its input on.
//
// Threads and hand-over
//   audio thread   Process: one level per block into a lock-free FIFO
//                  (4096 slots, one writer, one reader). When the FIFO is
//                  full the newest level is dropped: the writer never moves
//                  the reader's position. It also writes the tracks.
//   GL thread      PaintControls: drains the FIFO (the only reader) and draws
//                  the tracks it reads. Track fields and history values are
//                  relaxed atomics written one by one: a track drawn while a
//                  block writes it may show that block's values partly.
//                  A new track is filled before the track count that makes
//                  it visible grows (release/acquire).
//   preparation    Prepare and SetBlockSize (block duration), not during a
//                  block.
// Allocates nothing after construction.

#include "engine/CadenzModule.h"
#include "engine/frame/CadenzFrame.h"
#include "engine/frame/SplitterAnalysis.h"
#include "modules/host/ModuleHostProcessor.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>

namespace LiveTracks
{
class LiveTracksModule : public CadenzModule
{
public:
    static constexpr int kFifoCapacity = 4096; // at most 4095 levels wait
    static constexpr int kLevelHistory = 4096;
    static constexpr int kDisplayPoints = 256;
    static constexpr int kLayers = 12;
    static constexpr int kMaxTracks = 1024;
    static constexpr int kMaxEntries = 792;
    static constexpr int kTrackHistory = 100; // one value for each 8 entries
    static constexpr int kSplitterEntries = SplitterAnalysis::kVoices;
    static constexpr float kWindowMs = 4000.0f;
    static constexpr float kInitialSampleRate = 44100.0f;

    struct Track
    {
        std::atomic<std::int32_t> candidate { 0 }; // splitter entry followed; -1 once closed
        std::atomic<std::int32_t> startBlock { 0 };
        std::atomic<std::int32_t> entries { 0 };   // 0 .. 792
        std::atomic<float> history[kTrackHistory] {};
    };

    explicit LiveTracksModule(ModuleAPI* host);
    ~LiveTracksModule() override;

    // The block size that the next Prepare turns into a block duration;
    // the hosting processor hands it over before it prepares the module.
    void SetBlockSize(int blockSize) { preparedBlockSize = blockSize; }
    // Rate, and block duration = block size * 1000 / rate.
    void Prepare(int instrumentCode, int sampleRate) override;

    // Level of the block, the peak of the last three into the FIFO, and the
    // tracks from the incoming frame's splitter record (when it has one).
    // Returns null.
    CadenzFrame* Process(AudioBlock& block, CadenzFrame* in) override;

    // Twelve layers in uniform greys.
    void PaintPanel(const Sprite* panel, Texture* panelTexture, MouseState* mouse) override;
    // The tracks that lie in the window, then the level line.
    void PaintControls(const Sprite* panel, Texture* panelTexture, MouseState* mouse) override;
    int GetPanelWidth() override { return 2; }

    // 12 log2(f / 6.875) - 3 for f of at least 1 Hz, else 0.
    static float NoteOfFrequency(double hz);
    // The colour (0xFFRRGGBB) of a note's pitch class, by its place on the
    // circle of fifths.
    static std::uint32_t TrackColour(int note);

    // ----- What the panel reads; for tests between blocks -----
    int TrackCount() const { return trackCount.load(std::memory_order_acquire); }
    int BlockCount() const { return blockCount.load(std::memory_order_relaxed); }
    const Track& GetTrack(int i) const { return tracks[i]; }
    double GetBlockMs() const { return blockMs.load(std::memory_order_relaxed); }
    // The level line of the last PaintControls: [255] is the newest.
    const float* GetLevelDisplay() const { return levelDisplay; }
    const std::int32_t* GetLayers() const { return layers; }

private:
    void PushLevel(float level);
    void UpdateTracks(const SplitterAnalysis& record);
    // A track for splitter entry k: the next unused one, else the oldest
    // closed one; -1 when every track is open.
    int OpenTrack(int k);
    void DrainLevels();

    std::atomic<double> blockMs { 0.0 };
    std::atomic<float> sampleRate { kInitialSampleRate };
    int preparedBlockSize = 0;

    juce::AbstractFifo levelFifo { kFifoCapacity };
    float fifoSlots[kFifoCapacity] {};

    // ----- Audio thread -----
    float level = 0.0f;
    float previousLevel = 0.0f;
    std::int32_t openTrack[kSplitterEntries]; // per splitter entry: its open track, -1 for none
    bool seen[kSplitterEntries] {};

    // ----- Shared: written by the audio thread, read by the GL thread -----
    std::atomic<std::int32_t> blockCount { 0 };
    std::atomic<std::int32_t> trackCount { 0 };
    Track tracks[kMaxTracks];

    // ----- GL thread -----
    float levelHistory[kLevelHistory] {};
    std::int32_t historyIndex = 0;
    float levelDisplay[kDisplayPoints] {};
    float trackPlots[kMaxTracks][kTrackHistory] {}; // what the plots of the last frame point at
    std::int32_t layers[kLayers] {};
};
} // namespace LiveTracks

// The slot processor of "LiveTrack". It hands the module the block size of
// its preparation (the module's own Prepare gets only the rate).
class LiveTracksProcessor : public ModuleHostProcessor
{
public:
    static constexpr const char* kName = "LiveTrack";

    LiveTracksProcessor(ModuleAPI* mother, int id);
    ~LiveTracksProcessor() override;

    void Prepare(int sampleRate, int blockSize) override;

    LiveTracks::LiveTracksModule& GetLiveTracks() { return *static_cast<LiveTracks::LiveTracksModule*>(module); }
};
