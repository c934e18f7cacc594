#pragma once

// The callback interface through which the engine and its player report to
// the rest of the application. Every operation does nothing by default.
//
// Threads: LogMessage arrives on the thread that prepares, changes the
// instrument or destroys (message or host preparation thread); PlayerFrame,
// MidiMessage and MeterValues arrive from CadenzEngine::Tick on the message
// thread. Observers must not block.

#include <juce_core/juce_core.h>

#include <cstdint>

namespace juce
{
class MidiMessage;
}

class CadenzActor;
class CadenzEngine;
class CadenzFrame;
class CadenzPlayer;
class VSTHostProcessor;

class CadenzEngineObserver
{
public:
    CadenzEngineObserver() = default;
    CadenzEngineObserver(const CadenzEngineObserver&) = delete;
    CadenzEngineObserver& operator=(const CadenzEngineObserver&) = delete;

    // When observedEngine is set, removes every registration of this observer
    // from that engine (defined in CadenzEngine.cpp).
    virtual ~CadenzEngineObserver();

    virtual void Slot2() {}
    virtual void Slot3() {}
    virtual void Slot4() {}
    virtual void Slot5() {}
    virtual void Slot6() {}
    virtual void Slot7() {}
    virtual void Slot8() {}
    virtual void Slot9() {}
    virtual void Slot10() {}
    virtual void Slot11() {}
    virtual void Slot12() {}
    virtual void Slot13() {}
    virtual void Slot14() {}
    virtual void Slot15() {}

    virtual void OnEngineEvent(const juce::String& /*event*/) {}
    // Level 0 is information; every sender in the engine uses it.
    virtual void LogMessage(int /*level*/, const juce::String& /*text*/) {}
    virtual void ProcessorReplaced(VSTHostProcessor* /*oldProcessor*/, VSTHostProcessor* /*newProcessor*/,
                                   int /*slot*/)
    {
    }
    virtual void ActorFrame(CadenzActor* /*actor*/, CadenzFrame& /*frame*/) {}

    // From the tick, only to observers with playerNotifications set.
    virtual void PlayerFrame(CadenzPlayer* /*player*/, CadenzFrame& /*snapshot*/) {}
    virtual void MidiMessage(CadenzPlayer* /*player*/, const juce::MidiMessage& /*message*/) {}
    virtual void MeterValues(CadenzPlayer* /*player*/, std::int64_t /*first*/, std::int64_t /*second*/,
                             std::int64_t /*third*/)
    {
    }

    // The engine this observer takes itself off when destroyed; null leaves
    // unregistering to the owner.
    CadenzEngine* observedEngine = nullptr;
    // Whether the tick sends this observer PlayerFrame, MidiMessage and
    // MeterValues.
    bool playerNotifications = true;
};
