#pragma once

// What the engine needs of the application that owns it, and the platform
// object the engine keeps for it.
//
// The application (the controller) meets the engine in four places:
//   - EngineHost: the log the engine writes its construction sentences to.
//     The engine keeps no reference to it beyond the constructor.
//   - CadenzEngineObserver (engine/CadenzEngineObserver.h): every later
//     report of the engine and its player (log lines, the player's outgoing
//     MIDI, the snapshot frame) reaches the application as an observer.
//   - InstallProcessor (engine/PlayerSlot.h): the one way to put a processor
//     into a player slot from a loader or message thread; the replaced
//     processor goes to the engine's deferred-release list.
//   - Platform: the application registers its PlatformObserver with the
//     engine's platform object.

#include <juce_core/juce_core.h>

#include <set>

class EngineHost
{
public:
    virtual ~EngineHost() = default;

    // Appends one line to the application's log. Called on the thread that
    // constructs the engine.
    virtual void WriteLogLine(const juce::String& text) = 0;
};

// Receives platform notifications. The platform never sends any: the three
// callbacks are kept so that observers can be registered with it.
class PlatformObserver
{
public:
    virtual ~PlatformObserver() = default;

    virtual void PlatformEvent2() {}
    virtual void PlatformEvent3() {}
    virtual void PlatformEvent4() {}
};

// The engine's platform object: an ordered set of observers. Message thread.
class Platform
{
public:
    virtual ~Platform() = default;

    void AddObserver(PlatformObserver* observer) { observers.insert(observer); }
    void RemoveObserver(PlatformObserver* observer) { observers.erase(observer); }
    void RemoveAllObservers() { observers.clear(); }

    bool HasObserver(PlatformObserver* observer) const { return observers.count(observer) != 0; }
    int GetNumObservers() const { return static_cast<int>(observers.size()); }

private:
    std::set<PlatformObserver*> observers;
};

// The platform the engine creates. Nothing in it depends on the operating
// system.
class MacPlatform final : public Platform
{
};
