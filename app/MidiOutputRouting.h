#pragma once

// Where the MIDI that the MIDI output modules produce leaves the system: one
// current output, either a device that the system's MIDI service offers or a
// virtual MIDI source of our own that other applications can listen to,
// shown to the user as "Virtual MIDI".
//
//   MidiDeviceBackend       the system's MIDI outputs (the framework's MIDI
//                           classes; ALSA on Linux) behind an interface, so
//                           that tests can use a recording fake
//   MidiOutputRouteManager  the outputs the user can choose from, device
//                           discovery every five seconds, selection by name,
//                           the current output
//
// A machine without a MIDI service (no ALSA sequencer: containers, CI) works:
// the discovery finds no device, the manager logs one clear line, the
// virtual output exists without a port and sends nothing.
//
// Threads
//   audio thread     TryGetCurrentOutput only: one try of a spin lock that is
//                    held just for exchanging a pointer. When the try fails
//                    the module keeps the output it had for one more block.
//                    It never waits, allocates, or drops the last reference
//                    of a device (the manager keeps one until the device is
//                    idle), so no port is ever closed on the audio thread.
//   message thread   the discovery timer; ReleaseIdleOutputs (also run by the
//                    discovery) closes outputs no one uses any more and sends
//                    the note-offs that departed modules left on an idle
//                    output. The manager may be destroyed on another thread
//                    (a host's): its destructor first stops the discovery,
//                    waiting for one that is running (MessageThreadTimer).
//   message or loader thread
//                    SetOutput, RefreshOutputs, GetOutputName, GetOutputs:
//                    serialised by the manager's own mutex, which the audio
//                    thread never takes. The found list has the discovery
//                    lock of its own.
//
// The manager must outlive the processing of every module that uses it.

#include "app/MessageThreadTimer.h"
#include "modules/midi/MidiOutputDevice.h"

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_events/juce_events.h>

#include <functional>
#include <memory>
#include <mutex>

// One choice of output: the name the user sees, the device's position in the
// system's list at discovery (-1 for the virtual output) and the system's
// stable identifier of the device (empty for the virtual output).
struct MidiOutputEntry
{
    juce::String name;
    int index = -1;
    juce::String identifier;
};

// The system's MIDI outputs. Never called on the audio thread.
class MidiDeviceBackend
{
public:
    virtual ~MidiDeviceBackend() = default;

    // Whether the system has a MIDI service at all; false means the other
    // calls find and open nothing.
    virtual bool IsAvailable() = 0;
    virtual juce::Array<juce::MidiDeviceInfo> GetOutputDevices() = 0;
    // Null when the device cannot be opened.
    virtual std::unique_ptr<MidiOutputPort> OpenOutput(const juce::MidiDeviceInfo& device) = 0;
    // A new virtual source of this name; null when the system cannot make one.
    virtual std::unique_ptr<MidiOutputPort> CreateVirtualOutput(const juce::String& name) = 0;
};

// The framework's MIDI outputs. On Linux they are ALSA sequencer ports;
// without /dev/snd/seq nothing is asked of ALSA at all (no error spam, no
// device). Every call that creates, lists or closes framework outputs is
// serialised by one process-wide mutex, because the framework's ALSA client
// is a process-wide object that it creates and destroys without a lock.
// Sending through an open port takes no lock: the framework's ALSA client is
// opened non-blocking, so a send is one non-blocking write of a sequencer
// event (a message that does not fit the kernel's pool is dropped, never
// waited for).
class JuceMidiDeviceBackend : public MidiDeviceBackend
{
public:
    bool IsAvailable() override;
    juce::Array<juce::MidiDeviceInfo> GetOutputDevices() override;
    std::unique_ptr<MidiOutputPort> OpenOutput(const juce::MidiDeviceInfo& device) override;
    std::unique_ptr<MidiOutputPort> CreateVirtualOutput(const juce::String& name) override;
};

class MidiOutputRouteManager : public MidiOutputSource
{
public:
    static constexpr const char* kVirtualOutputName = "Virtual MIDI";
    static constexpr int kDiscoveryPeriodMs = 5000;
    static constexpr int kVirtualNameAttempts = 10;

    using LogFunction = std::function<void(const juce::String&)>;

    // `productName` and `instance` name the virtual source ("Tonewire #0 out #0").
    // `log` receives one line per notable event (the framework's logger when
    // empty). Runs the discovery once, then (with `startDiscoveryTimer`)
    // every five seconds on the message thread. No output is current.
    MidiOutputRouteManager(const juce::String& productName, int instance, std::unique_ptr<MidiDeviceBackend> backend,
                           LogFunction log = {}, bool startDiscoveryTimer = true);
    // Stops the discovery and releases every output; an output that a
    // module still holds closes when the module lets it go.
    ~MidiOutputRouteManager() override;

    MidiOutputRouteManager(const MidiOutputRouteManager&) = delete;
    MidiOutputRouteManager& operator=(const MidiOutputRouteManager&) = delete;

    // Empty without a current output, "Virtual MIDI" for the virtual output,
    // else the current device's name.
    juce::String GetOutputName();

    // Rebuilds the outputs list ("Virtual MIDI" first, then the devices of
    // the last discovery). True when the current output's name is in it;
    // otherwise a current output with a name is dropped and the answer is
    // false (also with no current output).
    bool RefreshOutputs();

    // Makes the named output current: "Virtual MIDI" the virtual source
    // (created the first time), the empty text none, any other name the
    // device of that name (the list is refreshed first). True when the name
    // is already current. False when no output has that name or the virtual
    // output cannot be made; the current output then stays.
    bool SetOutput(const juce::String& name);

    // A copy of the outputs list as the last RefreshOutputs left it.
    juce::Array<MidiOutputEntry> GetOutputs();
    // A copy of the devices found by the last discovery.
    juce::Array<MidiOutputEntry> GetFoundDevices();

    // The discovery: asks the system for its MIDI outputs and keeps them as
    // the found list, leaving out any whose name contains "microsoft" (in any
    // case) or is "<error>". Then ReleaseIdleOutputs.
    void DiscoverDevices();

    // Message thread: closes the outputs that are neither current nor
    // virtual and that no module holds any more, and sends the note-offs left
    // pending on an output that no module holds.
    void ReleaseIdleOutputs();

    // Audio thread (see the file comment).
    bool TryGetCurrentOutput(MidiOutputDevice::Ptr& current) noexcept override;

    // Not the audio thread: the current output, null when none.
    MidiOutputDevice::Ptr GetCurrentOutput();

private:
    void Log(const juce::String& line);
    juce::String NameOf(MidiOutputDevice* device) const;
    // Makes `device` current (null for none); the previous one stays in the
    // kept list until it is idle.
    void MakeCurrent(MidiOutputDevice* device);
    void Keep(MidiOutputDevice* device);
    void CheckServiceAvailability();

    const juce::String baseName;
    std::unique_ptr<MidiDeviceBackend> backend;
    LogFunction logFunction;

    // Selection state: outputs list, kept devices, virtual output. The
    // current pointer is written under both this and currentLock.
    std::recursive_mutex selectionMutex;
    juce::Array<MidiOutputEntry> outputs;
    juce::ReferenceCountedArray<MidiOutputDevice> kept; // every device the manager holds, once
    MidiOutputDevice* virtualOutput = nullptr;
    MidiOutputDevice* current = nullptr;
    juce::SpinLock currentLock;
    bool serviceAvailable = true;
    bool availabilityLogged = false;

    // Discovery.
    juce::CriticalSection discoveryLock;
    juce::Array<MidiOutputEntry> found;
    MessageThreadTimer discovery { [this] { DiscoverDevices(); } };
};
