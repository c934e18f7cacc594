#pragma once

// The top of the signal side: one engine per plug-in instance, owned by the
// application. It owns the platform object, the players (exactly one in this
// system), the observer list, the on-screen keyboard's MIDI ring, the
// plug-in formats and the deferred-release list.
//
// Per host block (ProcessEngineBlock, audio thread) it gathers the block's
// MIDI, the host's events and then its own ring's, all at sample position 0,
// and hands audio and MIDI to its player. Every 100 ms the application calls
// Tick on the message thread, which frees replaced processors, passes the
// player's outgoing MIDI and snapshot frame to the observers.
//
// Threads
//   audio thread    ProcessEngineBlock, AudioBlockScope.
//   message thread  construction, destruction, Tick, AddObserver,
//                   RemoveObserver, AddPlayer.
//   host's preparation thread (never during a block)
//                   PrepareToPlay, ReleaseResources.
//   any non-audio thread
//                   DeferRelease, AcquireSlotProcessor (through PlayerSlot),
//                   LockPreparation, GetSampleRate, GetBlockSize,
//                   GetPluginFormats, GetMidiRing's writer side.
//
// Preparation
//   Everything a block runs is prepared before the block meets it: the
//   player's slot processors and its output stage by PrepareToPlay, and a
//   processor or stage installed later by the installing thread, before it
//   becomes visible to the block. The preparation lock keeps the two apart:
//   PrepareToPlay and ReleaseResources hold it, and so does whoever installs
//   (InstallProcessor, CadenzPlayer::InstallOutputStage) while it prepares
//   for the rate the engine is prepared for, so nothing is installed prepared
//   for a rate the engine has just left. The audio thread never takes it:
//   the block only checks that a processor is prepared and skips one that
//   is not.
//
// Deferred release
//   A processor replaced in a player slot is appended here with the value of
//   the audio-block counter seen just after the swap. The counter is odd
//   while a block runs. An entry may be freed once the block it may have been
//   read in has ended (its counter was even, or the counter has moved on) and
//   the list holds the only reference. The tick frees at most one such entry,
//   the latest appended, and the deletion happens on the message thread. A
//   still-referenced entry does not hold back the entries before it.

#include "engine/CadenzActor.h"
#include "engine/CadenzEngineObserver.h"
#include "engine/CadenzFrame.h"
#include "engine/EngineHost.h"
#include "engine/MidiMessageFifo.h"
#include "engine/VSTHostProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

class CadenzPlayer;

class CadenzEngine : public CadenzActor, public PlatformObserver
{
public:
    static constexpr int kMaxBlockSamples = 256;
    static constexpr int kBlockMidiBytes = 16384; // reserved for one block's MIDI

    // Writes the construction sentences to `log`; keeps no reference to it.
    explicit CadenzEngine(EngineHost& log);
    // The shut-down sequence: observers hear "Shutting down CADENZ Engine",
    // "Stopping engine..." and "Engine stopped"; players are set to no
    // instrument and released; then the platform and the remaining processors.
    ~CadenzEngine() override;

    // ----- Actor interface -----
    void PrepareToPlay(int sampleRate, int blockSize) override;
    void ReleaseResources() override;
    // Always 0. Blocks over 256 samples, or with an output of another length,
    // leave the output silent and the MIDI ring as it is.
    int ProcessEngineBlock(const juce::AudioBuffer<float>& in, juce::AudioBuffer<float>& out,
                           juce::MidiBuffer& hostMidi, juce::MidiBuffer* midiOut, int filePosition) override;
    int Slot26() override { return 0; }
    int Slot27() override { return 0; }

    // ----- Observers and players (message thread) -----
    void AddObserver(CadenzEngineObserver* observer) { observers.add(observer); }
    void RemoveObserver(CadenzEngineObserver* observer) { observers.removeAllInstancesOf(observer); }
    const juce::Array<CadenzEngineObserver*>& GetObservers() const { return observers; }
    // Sends a level-0 line to every observer in list order.
    void SendLogMessage(const juce::String& text);

    void AddPlayer(CadenzActor::Ptr player) { players.push_back(std::move(player)); }
    int GetNumPlayers() const { return static_cast<int>(players.size()); }
    CadenzActor* GetPlayer(int index) const;
    // The first player when it is a CadenzPlayer, else null.
    CadenzPlayer* GetFirstCadenzPlayer() const;

    // ----- Message thread, every 100 ms -----
    // 1. frees at most one replaced processor (see Deferred release above);
    // 2. passes each message of the first player's outgoing ring to the
    //    flagged observers;
    // 3. copies the player's snapshot under its spin lock and passes the copy
    //    to the flagged observers;
    // 4. passes the last value of each of the player's meter rings.
    void Tick();

    // ----- Deferred release -----
    // Appends the processor unless it is null; a processor listed already is
    // not added twice, but its entry is moved on to the current block.
    // Never the audio thread.
    void DeferRelease(const VSTHostProcessor::Ptr& processor);
    int GetNumDeferred() const;
    bool IsDeferred(const VSTHostProcessor* processor) const;
    // A counted reference to what `slot` points at, taken so that the tick
    // cannot free it between the load and the count.
    VSTHostProcessor::Ptr AcquireSlotProcessor(const std::atomic<VSTHostProcessor*>& slot) const;

    // Marks the audio thread's use of slot processors: a processor read from
    // a slot inside the scope stays alive until the scope ends. One audio
    // thread per engine; scopes do not nest.
    class AudioBlockScope
    {
    public:
        explicit AudioBlockScope(CadenzEngine* engine) noexcept;
        ~AudioBlockScope();
        AudioBlockScope(const AudioBlockScope&) = delete;
        AudioBlockScope& operator=(const AudioBlockScope&) = delete;

    private:
        CadenzEngine* engine;
    };

    // ----- Preparation (any thread but the audio thread) -----
    // The preparation lock (see Preparation above).
    [[nodiscard]] std::unique_lock<std::mutex> LockPreparation() const
    {
        return std::unique_lock<std::mutex>(preparationMutex);
    }
    // Under the preparation lock: whether the engine is prepared (PrepareToPlay
    // since the last ReleaseResources), with the rate and the largest block
    // it was prepared for.
    bool IsPrepared() const noexcept { return prepared; }
    int GetPreparedBlockSize() const noexcept { return preparedBlockSize; }

    // ----- Shared state -----
    int GetSampleRate() const noexcept { return sampleRate.load(std::memory_order_relaxed); }
    // The length of the last block (the prepared size until one runs).
    int GetBlockSize() const noexcept { return blockSize.load(std::memory_order_relaxed); }
    // The plug-in formats, created at the first call (they cost time and
    // leave a temporary folder behind): only loading an external plug-in
    // asks for them. Loading and message threads.
    juce::AudioPluginFormatManager& GetPluginFormats();
    // Whether GetPluginFormats has created them yet.
    bool HasPluginFormats();
    // The on-screen keyboard writes here (PushMidiDropOldest); the block reads.
    MidiMessageFifo& GetMidiRing() noexcept { return *midiRing; }
    Platform* GetPlatform() noexcept { return platform.get(); }

private:
    struct DeferredEntry
    {
        VSTHostProcessor::Ptr processor;
        std::uint64_t blockCounter; // audio-block counter seen after the swap
    };

    bool MayBeInUse(const DeferredEntry& entry) const noexcept;

    std::unique_ptr<Platform> platform;
    juce::Array<CadenzEngineObserver*> observers;
    std::vector<CadenzActor::Ptr> players;
    juce::MidiBuffer blockMidi;
    juce::MidiMessage ringMessage; // scratch for the block's ring reads
    std::atomic<int> sampleRate { 0 };
    std::atomic<int> blockSize { 0 };
    mutable std::mutex preparationMutex;
    bool prepared = false;          // guarded by preparationMutex
    int preparedBlockSize = 0;      // guarded by preparationMutex
    std::mutex pluginFormatsMutex; // guards the creation of pluginFormats
    std::unique_ptr<juce::AudioPluginFormatManager> pluginFormats; // made by GetPluginFormats
    std::unique_ptr<MidiMessageFifo> midiRing;

    // Odd while the audio thread is inside a block; only grows.
    std::atomic<std::uint64_t> audioBlockCounter { 0 };
    // Guards deferred and every non-audio load-and-count of a slot pointer.
    // The audio thread never takes it.
    mutable std::mutex releaseMutex;
    std::vector<DeferredEntry> deferred;

    // The tick's copy of the snapshot (too large for the stack).
    CadenzFrame tickFrame;
    juce::MidiMessage tickMessage;
};
