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

#include <cstdint>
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

// The engine's platform object: the operating system as the engine sees
// it (a name, a test for the message thread, a wall clock in milliseconds
// with its tick rate) and an ordered set of observers. The observer set
// belongs to the message thread; the other operations keep no state and
// may be called from any thread.
class Platform
{
public:
    virtual ~Platform() = default;

    void AddObserver(PlatformObserver* observer) { observers.insert(observer); }
    void RemoveObserver(PlatformObserver* observer) { observers.erase(observer); }
    void RemoveAllObservers() { observers.clear(); }

    bool HasObserver(PlatformObserver* observer) const { return observers.count(observer) != 0; }
    int GetNumObservers() const { return static_cast<int>(observers.size()); }

    virtual juce::String GetName() const = 0;
    // True on the framework's message thread (false while there is none).
    virtual bool IsMessageThread() const = 0;
    // Wall-clock time: whole seconds since 1970 x 1000 plus the
    // microseconds / 1000 (truncated).
    virtual std::int64_t GetMillisecondCounter() const = 0;
    // The counter's ticks per second.
    virtual std::int64_t GetTicksPerSecond() const = 0;

    // The counter for a time of `seconds` and `microseconds` past 1970.
    static std::int64_t MillisecondsAt(std::int64_t seconds, std::int64_t microseconds)
    {
        return seconds * 1000 + microseconds / 1000;
    }

private:
    std::set<PlatformObserver*> observers;
};

// The platform the engine creates, answering for the system it runs on.
class MacPlatform final : public Platform
{
public:
    juce::String GetName() const override;
    bool IsMessageThread() const override;
    std::int64_t GetMillisecondCounter() const override;
    std::int64_t GetTicksPerSecond() const override { return 1000; }
};
