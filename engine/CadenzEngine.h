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
//                   DeferRelease, LockPreparation, GetSampleRate, GetBlockSize,
//                   GetPluginFormats, GetMidiRing's writer side.
//
// Preparation
//   The engine owns its preparation state and lock (engine/EnginePreparation.h):
//   nothing is installed prepared for a rate the engine has just left, and
//   the block never prepares anything.
//
// Deferred release
//   The engine owns the list that takes processors replaced in its player's
//   slots (engine/DeferredRelease.h); the tick frees at most one of them.

#include "engine/CadenzActor.h"
#include "engine/CadenzEngineObserver.h"
#include "engine/DeferredRelease.h"
#include "engine/EnginePreparation.h"
#include "engine/frame/CadenzFrame.h"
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
    // The list the player's slot records hand replaced processors to.
    DeferredReleaseList& GetReleaseList() noexcept { return releaseList; }
    // Never the audio thread (see DeferredReleaseList).
    void DeferRelease(const VSTHostProcessor::Ptr& processor) { releaseList.Defer(processor); }
    int GetNumDeferred() const { return releaseList.GetNumDeferred(); }
    bool IsDeferred(const VSTHostProcessor* processor) const { return releaseList.IsDeferred(processor); }

    // The audio thread's block: a processor read from a slot inside the
    // scope stays alive until the scope ends. A null engine marks nothing.
    class AudioBlockScope : public DeferredReleaseList::BlockScope
    {
    public:
        explicit AudioBlockScope(CadenzEngine* engine) noexcept
            : BlockScope(engine != nullptr ? &engine->releaseList : nullptr)
        {
        }
    };

    // ----- Preparation (any thread but the audio thread) -----
    // The state the player's slot records prepare against.
    EnginePreparation& GetPreparation() noexcept { return preparation; }
    // The preparation lock (see engine/EnginePreparation.h).
    [[nodiscard]] std::unique_lock<std::mutex> LockPreparation() const { return preparation.Lock(); }
    // Under the preparation lock: whether the engine is prepared (PrepareToPlay
    // since the last ReleaseResources), with the rate and the largest block
    // it was prepared for.
    bool IsPrepared() const noexcept { return preparation.IsPrepared(); }
    int GetPreparedBlockSize() const noexcept { return preparation.GetBlockSize(); }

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

    // Whether the host renders offline (a bounce, the converter): the
    // convolvers of this engine's processors, which hold this flag, then
    // wait for their background tails without a bound, so that the render
    // is complete whatever the machine's load. Any thread, the audio thread
    // included (hosts say so with every block).
    void SetRenderingOffline(bool offline) noexcept { renderingOffline.store(offline, std::memory_order_relaxed); }
    const std::atomic<bool>& GetRenderingOffline() const noexcept { return renderingOffline; }

private:
    // First, so that it outlives every processor that holds it.
    std::atomic<bool> renderingOffline { false };
    // Declared before the players, so that it outlives their slot records.
    DeferredReleaseList releaseList;
    std::unique_ptr<Platform> platform;
    juce::Array<CadenzEngineObserver*> observers;
    std::vector<CadenzActor::Ptr> players;
    juce::MidiBuffer blockMidi;
    juce::MidiMessage ringMessage; // scratch for the block's ring reads
    std::atomic<int> sampleRate { 0 };
    std::atomic<int> blockSize { 0 };
    EnginePreparation preparation;
    std::mutex pluginFormatsMutex; // guards the creation of pluginFormats
    std::unique_ptr<juce::AudioPluginFormatManager> pluginFormats; // made by GetPluginFormats
    std::unique_ptr<MidiMessageFifo> midiRing;

    // The tick's copy of the snapshot (too large for the stack).
    CadenzFrame tickFrame;
    juce::MidiMessage tickMessage;
};
