#pragma once

// The player's output stage: which slots run after the tracking slot, in
// which order, with which audio and which frame, and what audio reaches the
// host.
//
//   compact route (ProcessChain): the stage's splitter module on the mono
//     input, then the MIDI machines (slots 3 to 6), then the display slot
//     29. No audio reaches the host.
//   rack route (ProcessChainStereo): the compact route, then three chains
//     (slots 12-15, 16-19, 20-23), each on its own mono copy of the input
//     with a smoothed gain, summed into two channels, then the master slots
//     24-27 and the master gain; the result is the host's output.
//
// Besides the routes the stage keeps four smoothed gains (parameters 1 to
// 4), four level meters, the last 2048 mono samples of the input, each chain
// and the master, five 64-point waveform traces kept in phase with the first
// voice's pitch, and the CPU load of every slot it runs (the splitter's in
// the player's load entry 2).
//
// Threads: Prepare, ProcessChain, ProcessChainStereo and RunSlotChain run on
// the audio thread (Prepare also in the player's preparation, when no block
// runs). SetParameter comes from the controller and the views; the getters
// from the views and the controller. Gains, meters and trace samples are
// single values written whole, so the readers take no lock. Nothing on the
// block path allocates: the blocks the routes use are built with the stage.
//
// The splitter module is built by a factory the stage is given, with the
// stage's host services; every Prepare builds a fresh one (which allocates:
// Prepare is preparation). Without a factory, or before the first Prepare,
// the routes pass the player's frame on in place of the splitter's.

#include "engine/frame/AudioBlock.h"
#include "engine/CadenzModule.h"
#include "engine/CadenzPlayer.h"
#include "engine/SmoothBlockGain.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

class ModuleAPI;

class GravAmpWiring : public CadenzPlayer::OutputProcessing
{
public:
    using SplitterFactory = std::function<std::unique_ptr<CadenzModule>(ModuleAPI* host)>;

    static constexpr int kGainCount = 4;        // chain 1, chain 2, chain 3, master
    static constexpr int kTraceCount = 5;       // input, chain 1, chain 2, chain 3, master
    static constexpr int kTraceLength = 64;
    static constexpr int kTraceStride = 16;     // 64 points span 1024 samples
    static constexpr int kHistoryLength = 2048;
    static constexpr int kSplitterLoadEntry = 2;
    static constexpr int kDisplaySlot = 29;

    // Gains start silent and glide to 0.5, 0.5, 1.0 and 0.1. Message thread.
    GravAmpWiring(ModuleAPI* host, SplitterFactory makeSplitter);
    ~GravAmpWiring() override;

    // 1 to 4: the meter of chain 1, 2, 3 or the master; else 0.
    double GetParameter(int index) override;
    // 1 to 4: the gain in use (its last applied value); else 0.
    double GetDefaultParameter(int index) override;
    // 1 to 4: a new target for the gain; the same target again changes
    // nothing. Other indices are ignored.
    void SetParameter(int index, double value) override;
    // Trace `index` (64 floats) once the rack route has drawn its traces;
    // null before that and outside 0 to 4.
    float* GetEntry(int index) override;

    // Builds a fresh splitter and prepares it with flag 0 and the rate
    // (truncated). Gains, meters, histories and traces stay.
    void Prepare(double sampleRate, int blockSize) override;

    // The compact route. Returns the splitter's frame, or null when the
    // input holds more than 256 samples (nothing runs then).
    CadenzFrame* ProcessChain(SlotChainContext& chain, const float* monoInput, CadenzFrame* frame, int reserved,
                              int sampleRate, std::uint32_t& flags) override;
    // The rack route into `out`, which must hold as many samples as the
    // input; otherwise, and for more than 256 samples, `out` is left silent.
    void ProcessChainStereo(SlotChainContext& chain, const float* monoInput, AudioBlock& out, CadenzFrame* frame,
                            int reserved, int sampleRate, std::uint32_t& flags) override;

    // Runs slots from..to on `block`, which starts as a mono copy of the
    // input; each slot gets the frame the slot before it returned (a slot
    // that returns none passes its own input frame on), with `settings`
    // copied into it first. ORs the returned frames' flags into `flags`,
    // stores them in the last frame and returns it: never null unless
    // `frame` is.
    CadenzFrame* RunSlotChain(SlotChainContext& chain, int from, int to, int reserved, int sampleRate,
                              std::uint32_t& flags, const float* monoInput, CadenzFrame* frame,
                              const FrameSettings& settings, AudioBlock& block);

    // The trace trigger position, in samples inside the histories.
    double GetScopePosition() const { return scopePosition; }
    const CadenzModule* GetSplitter() const { return splitter.get(); }

    ModuleAPI* const host;
    SmoothedGain gains[kGainCount];

private:
    enum History
    {
        kInputHistory = 0,
        kMasterHistory = 4,
    };

    void AppendHistory(int history, const float* samples, int count);
    // Appends the block's mono values to the history and moves the meter.
    void FollowBlock(int history, const AudioBlock& block, int count);
    void DrawTraces(CadenzFrame* frame, int count, int sampleRate);
    // The sample `position` places after the oldest of a history.
    float HistorySample(int history, int position) const;

    SplitterFactory makeSplitter;
    std::unique_ptr<CadenzModule> splitter;
    std::atomic<float> meters[kGainCount];
    float scope[kTraceCount][kTraceLength] {};
    std::atomic<int> scopeChannels { 0 }; // 5 once the rack route has drawn the traces
    // Rings; historyWrite is where the next sample goes, which is also the
    // oldest sample (the rings start full of zeros).
    float histories[kTraceCount][kHistoryLength] {};
    int historyWrite[kTraceCount] {};
    double scopePosition = 0.0;

    // The blocks the routes work on, built here so that no block allocates.
    AudioBlock splitterBlock;
    AudioBlock machineBlock;
    AudioBlock displayBlock;
    AudioBlock chainBlocks[3];
    alignas(16) float sum[AudioBlock::kBufferFloats] {}; // two-channel layout
};
