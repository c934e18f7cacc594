#include "engine/CadenzEngine.h"

#include "engine/CadenzPlayer.h"
#include "engine/ThreadContracts.h"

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
    releaseList.Clear();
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
    TONEWIRE_ASSERT_NOT_AUDIO_THREAD();
    SendLogMessage("CadenzEngine processing " + juce::String(newSampleRate) + " " + juce::String(newBlockSize));
    const auto lock = preparation.Lock();
    sampleRate.store(newSampleRate, std::memory_order_relaxed);
    blockSize.store(newBlockSize, std::memory_order_relaxed);
    preparation.SetPrepared(newSampleRate, newBlockSize);
    for (std::size_t i = 0; i < players.size(); ++i)
    {
        const CadenzActor::Ptr player = players[i];
        player->PrepareToPlay(newSampleRate, newBlockSize);
    }
}

void CadenzEngine::ReleaseResources()
{
    TONEWIRE_ASSERT_NOT_AUDIO_THREAD();
    const auto lock = preparation.Lock();
    preparation.SetReleased();
    for (std::size_t i = 0; i < players.size(); ++i)
    {
        const CadenzActor::Ptr player = players[i];
        player->ReleaseResources();
    }
}

int CadenzEngine::ProcessEngineBlock(const juce::AudioBuffer<float>& in, juce::AudioBuffer<float>& out,
                                     juce::MidiBuffer& hostMidi, juce::MidiBuffer* midiOut, int filePosition)
{
    const threads::AudioThreadMark audioThread;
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

// ----- Tick -----

void CadenzEngine::Tick()
{
    TONEWIRE_ASSERT_NOT_AUDIO_THREAD();
    // 1. Free at most one replaced processor that nothing uses any more.
    releaseList.FreeOneUnused();

    CadenzPlayer* player = GetFirstCadenzPlayer();
    if (player == nullptr)
        return;

    // Output stages the audio thread has swapped out are freed here, on the
    // message thread, never by the block that retired them.
    player->ReleaseRetiredOutputStage();

    // 2. The player's outgoing MIDI.
    tickMessage = juce::MidiMessage();
    while (ReadMidiFifo(player->GetOutgoingMidi(), &tickMessage, 1) == 1)
        for (auto* observer : observers)
            if (observer->playerNotifications)
                observer->MidiMessage(player, tickMessage);

    // 3. The snapshot. The audio thread only ever tries the lock once per
    // block, so the wait here lasts at most one frame copy.
    player->CopySnapshot(tickFrame);
    for (auto* observer : observers)
        if (observer->playerNotifications)
            observer->PlayerFrame(player, tickFrame);

    // 4. The meter rings: the last value of each, 0 for an empty ring.
    std::int64_t last[3] = { 0, 0, 0 };
    for (int i = 0; i < 3; ++i)
    {
        std::int64_t value = 0;
        while (player->GetMeterRing(i).Pop(value))
            last[i] = value;
    }
    for (auto* observer : observers)
        if (observer->playerNotifications)
            observer->MeterValues(player, last[0], last[1], last[2]);
}
