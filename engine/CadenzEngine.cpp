#include "engine/CadenzEngine.h"

#include "engine/CadenzPlayer.h"

#include <algorithm>

CadenzEngineObserver::~CadenzEngineObserver()
{
    if (observedEngine != nullptr)
        observedEngine->RemoveObserver(this);
}

CadenzEngine::CadenzEngine(EngineHost& log)
{
    tickFrame.Reset();

    log.WriteLogLine("Initializing platform");
    platform = std::make_unique<MacPlatform>();
    platform->AddObserver(this);
    log.WriteLogLine("Platform initialized");

    log.WriteLogLine("Initializing audio formats");

    log.WriteLogLine("Initializing plugin formats");
    // The formats themselves are made when a plug-in first needs them.

    midiRing = std::make_unique<MidiMessageFifo>();
    // Room for a busy block's MIDI, so that the first blocks do not grow it.
    blockMidi.ensureSize(kBlockMidiBytes);
    log.WriteLogLine("CadenzEngine is ready");
}

CadenzEngine::~CadenzEngine()
{
    SendLogMessage("Shutting down CADENZ Engine");
    platform->RemoveAllObservers();
    SendLogMessage("Stopping engine...");

    const std::size_t stopped = std::min<std::size_t>(players.size(), 4);
    for (std::size_t i = 0; i < stopped; ++i)
        if (auto* player = dynamic_cast<CadenzPlayer*>(players[i].get()))
            player->SetInstrument(0);
    SendLogMessage("Engine stopped");

    // A player's destructor takes itself off the observer list.
    players.clear();
    players.shrink_to_fit();
    observers.clear();
    platform.reset();

    // No block runs any more, so whatever is still listed can go now.
    std::vector<DeferredEntry> remaining;
    {
        const std::lock_guard<std::mutex> lock(releaseMutex);
        remaining.swap(deferred);
    }
    remaining.clear();
    midiRing.reset();
    pluginFormats.reset();
}

juce::AudioPluginFormatManager& CadenzEngine::GetPluginFormats()
{
    const std::lock_guard<std::mutex> lock(pluginFormatsMutex);
    if (pluginFormats == nullptr)
    {
        auto formats = std::make_unique<juce::AudioPluginFormatManager>();
        formats->addDefaultFormats();
        pluginFormats = std::move(formats);
    }
    return *pluginFormats;
}

bool CadenzEngine::HasPluginFormats()
{
    const std::lock_guard<std::mutex> lock(pluginFormatsMutex);
    return pluginFormats != nullptr;
}

void CadenzEngine::SendLogMessage(const juce::String& text)
{
    for (auto* observer : observers)
        observer->LogMessage(0, text);
}

CadenzActor* CadenzEngine::GetPlayer(int index) const
{
    if (index < 0 || index >= GetNumPlayers())
        return nullptr;
    return players[static_cast<std::size_t>(index)].get();
}

CadenzPlayer* CadenzEngine::GetFirstCadenzPlayer() const
{
    return dynamic_cast<CadenzPlayer*>(GetPlayer(0));
}

void CadenzEngine::PrepareToPlay(int newSampleRate, int newBlockSize)
{
    SendLogMessage("CadenzEngine processing " + juce::String(newSampleRate) + " " + juce::String(newBlockSize));
    const std::lock_guard<std::mutex> lock(preparationMutex);
    sampleRate.store(newSampleRate, std::memory_order_relaxed);
    blockSize.store(newBlockSize, std::memory_order_relaxed);
    prepared = true;
    preparedBlockSize = newBlockSize;
    for (std::size_t i = 0; i < players.size(); ++i)
    {
        const CadenzActor::Ptr player = players[i];
        player->PrepareToPlay(newSampleRate, newBlockSize);
    }
}

void CadenzEngine::ReleaseResources()
{
    const std::lock_guard<std::mutex> lock(preparationMutex);
    prepared = false;
    for (std::size_t i = 0; i < players.size(); ++i)
    {
        const CadenzActor::Ptr player = players[i];
        player->ReleaseResources();
    }
}

int CadenzEngine::ProcessEngineBlock(const juce::AudioBuffer<float>& in, juce::AudioBuffer<float>& out,
                                     juce::MidiBuffer& hostMidi, juce::MidiBuffer* midiOut, int filePosition)
{
    out.clear(); // leaves a buffer already marked clear alone, and marks it clear

    const int n = in.getNumSamples();
    blockSize.store(n, std::memory_order_relaxed);
    if (n > kMaxBlockSamples || out.getNumSamples() != n)
        return 0;

    // Every event at position 0: the host's first in their order, then the
    // keyboard's in ring order. The buffer keeps its storage from block to
    // block, so this allocates only while it grows to the largest load seen.
    blockMidi.clear();
    for (const auto metadata : hostMidi)
        blockMidi.addEvent(metadata.data, metadata.numBytes, 0);
    while (ReadMidiFifo(*midiRing, &ringMessage, 1) == 1)
        blockMidi.addEvent(ringMessage, 0);

    // The design runs exactly one player; with any other number the output
    // stays as cleared above.
    if (players.size() == 1)
        players.front()->ProcessPlayerBlock(in, out, blockMidi, midiOut, 0,
                                            sampleRate.load(std::memory_order_relaxed), filePosition);
    return 0;
}

// ----- Deferred release -----

void CadenzEngine::DeferRelease(const VSTHostProcessor::Ptr& processor)
{
    if (processor == nullptr)
        return;

    const std::lock_guard<std::mutex> lock(releaseMutex);
    // Read after the caller's swap of the slot pointer: a block that starts
    // later reads the new processor, so only the block running now (odd
    // counter) may still hold the old one.
    const std::uint64_t counter = audioBlockCounter.load(std::memory_order_seq_cst);
    for (auto& entry : deferred)
    {
        if (entry.processor.get() == processor.get())
        {
            // Listed already but put back into a slot since, and replaced
            // again: it must outlive the latest block that may have read it.
            entry.blockCounter = counter;
            return;
        }
    }
    deferred.push_back({ processor, counter });
}

int CadenzEngine::GetNumDeferred() const
{
    const std::lock_guard<std::mutex> lock(releaseMutex);
    return static_cast<int>(deferred.size());
}

bool CadenzEngine::IsDeferred(const VSTHostProcessor* processor) const
{
    const std::lock_guard<std::mutex> lock(releaseMutex);
    return std::any_of(deferred.begin(), deferred.end(),
                       [processor](const DeferredEntry& e) { return e.processor.get() == processor; });
}

VSTHostProcessor::Ptr CadenzEngine::AcquireSlotProcessor(const std::atomic<VSTHostProcessor*>& slot) const
{
    const std::lock_guard<std::mutex> lock(releaseMutex);
    return VSTHostProcessor::Ptr(slot.load(std::memory_order_seq_cst));
}

bool CadenzEngine::MayBeInUse(const DeferredEntry& entry) const noexcept
{
    // An even counter: no block ran at the swap. An odd one: that block ran,
    // and it has ended once the counter moved on.
    const bool blockWasRunning = (entry.blockCounter & 1u) != 0;
    return blockWasRunning && audioBlockCounter.load(std::memory_order_seq_cst) == entry.blockCounter;
}

CadenzEngine::AudioBlockScope::AudioBlockScope(CadenzEngine* owner) noexcept : engine(owner)
{
    // Ordered before every slot load of the block (seq_cst), so a swap that
    // this block does not see finds the counter odd.
    if (engine != nullptr)
        engine->audioBlockCounter.fetch_add(1, std::memory_order_seq_cst);
}

CadenzEngine::AudioBlockScope::~AudioBlockScope()
{
    // Releases the block's use of its processors to the tick that sees the
    // new value.
    if (engine != nullptr)
        engine->audioBlockCounter.fetch_add(1, std::memory_order_seq_cst);
}

// ----- Tick -----

void CadenzEngine::Tick()
{
    // 1. Free at most one replaced processor that nothing uses any more, the
    // latest appended first. The deletion happens after the lock is left, so
    // a destructor may install or defer processors itself.
    VSTHostProcessor::Ptr freed;
    {
        const std::lock_guard<std::mutex> lock(releaseMutex);
        for (auto it = deferred.rbegin(); it != deferred.rend(); ++it)
        {
            if (it->processor->getReferenceCount() == 1 && !MayBeInUse(*it))
            {
                freed = std::move(it->processor);
                deferred.erase(std::next(it).base());
                break;
            }
        }
    }
    freed = nullptr;

    CadenzPlayer* player = GetFirstCadenzPlayer();
    if (player == nullptr)
        return;

    // Output stages the audio thread has swapped out are freed here, on the
    // message thread, never by the block that retired them.
    player->ReleaseRetiredOutputStage();

    // 2. The player's outgoing MIDI.
    tickMessage = juce::MidiMessage();
    while (ReadMidiFifo(player->outgoingMidi, &tickMessage, 1) == 1)
        for (auto* observer : observers)
            if (observer->playerNotifications)
                observer->MidiMessage(player, tickMessage);

    // 3. The snapshot. The audio thread only ever tries the lock once per
    // block, so the wait here lasts at most one frame copy.
    {
        const juce::SpinLock::ScopedLockType lock(player->snapshotLock);
        tickFrame = player->snapshotFrame;
    }
    for (auto* observer : observers)
        if (observer->playerNotifications)
            observer->PlayerFrame(player, tickFrame);

    // 4. The meter rings: the last value of each, 0 for an empty ring.
    std::int64_t last[3] = { 0, 0, 0 };
    for (int i = 0; i < 3; ++i)
    {
        std::int64_t value = 0;
        while (player->meterRings[i].Pop(value))
            last[i] = value;
    }
    for (auto* observer : observers)
        if (observer->playerNotifications)
            observer->MeterValues(player, last[0], last[1], last[2]);
}
