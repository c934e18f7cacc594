#pragma once

// One open MIDI output as the MIDI output module sees it, and the place it
// gets the currently selected one from. The routing (app/MidiOutputRouting)
// opens the outputs and decides which one is current; the module only sends.
//
// Lifetime and threads
//   - A device is reference counted (atomic count). The routing keeps a
//     reference to every device it opened until no one else holds it, and
//     drops it on its own (message) thread, so that a sender on the audio
//     thread never drops the last reference and never closes a port.
//   - Send runs on the sending thread: the audio thread, or whichever thread
//     holds the only reference. Two threads never send through one device at
//     once: the routing only sends itself (pending note-offs) while it holds
//     the sole reference.
//   - A note that a sender started and can no longer end itself (a module
//     that goes away while the note sounds) is handed over with
//     LeaveNoteSounding, from any thread; the device sends its note-off at its
//     next use by a sender, when the routing finds it idle, or when it closes.
//
// Nothing here blocks, locks or allocates on the sending path (messages of up
// to eight bytes are held inline by juce::MidiMessage).

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

// One output port of the system's MIDI service (or a test's recording fake).
class MidiOutputPort
{
public:
    virtual ~MidiOutputPort() = default;

    // Sends at once, without a timestamp. Called on the sending thread; must
    // neither block nor allocate for short messages.
    virtual void SendNow(const juce::MidiMessage& message) = 0;
    // The name under which the system opened the port.
    virtual juce::String GetName() const = 0;
};

class MidiOutputDevice : public juce::ReferenceCountedObject
{
public:
    using Ptr = juce::ReferenceCountedObjectPtr<MidiOutputDevice>;

    // `port` may be null (opening failed): the device then sends nothing.
    MidiOutputDevice(std::unique_ptr<MidiOutputPort> port, const juce::String& name);
    // Ends every note left sounding, then closes the port. Not the audio thread.
    ~MidiOutputDevice() override;

    MidiOutputDevice(const MidiOutputDevice&) = delete;
    MidiOutputDevice& operator=(const MidiOutputDevice&) = delete;

    // Sends the message at once through the port; nothing without a port.
    void Send(const juce::MidiMessage& message);

    const juce::String& GetName() const { return name; }
    bool IsOpen() const { return port != nullptr; }

    // Any thread: the device will send a note-off for (channel 1..16, note
    // 0..127). Out-of-range values are ignored.
    void LeaveNoteSounding(int channel, int note);
    bool HasPendingNoteOffs() const;
    // The sending thread: sends and forgets the pending note-offs.
    void SendPendingNoteOffs();

private:
    static constexpr int kWords = 16 * 128 / 64;

    std::unique_ptr<MidiOutputPort> port;
    const juce::String name;
    // Bit (channel - 1) * 128 + note of every pending note-off.
    std::array<std::atomic<std::uint64_t>, kWords> pendingOffs {};
};

// Where the MIDI output module finds the output to send to.
class MidiOutputSource
{
public:
    virtual ~MidiOutputSource() = default;

    // Audio thread: sets `current` to the current output (null when none is
    // selected) and answers true, or, when the output is being exchanged at
    // this very moment, leaves `current` as it was and answers false. Never
    // waits, allocates or drops the last reference of a device.
    virtual bool TryGetCurrentOutput(MidiOutputDevice::Ptr& current) noexcept = 0;
};

// The notes one sender has sounding on one device: 16 channels x 128 notes.
// Fed with every message sent; plain data for the sending thread.
class SoundingNotes
{
public:
    // Note-on with a velocity marks the note; note-off, note-on with
    // velocity 0 marks it ended; all-notes-off and all-sound-off end the
    // channel's notes.
    void Track(const juce::MidiMessage& message);
    bool IsSounding(int channel, int note) const;
    bool Any() const;
    void Clear();

    // Calls f(channel, note) for every sounding note, channel by channel.
    template <typename F>
    void ForEach(F&& f) const
    {
        for (int w = 0; w < kWords; ++w)
            for (std::uint64_t bits = words[w]; bits != 0; bits &= bits - 1)
            {
                const int bit = w * 64 + __builtin_ctzll(bits);
                f(bit / 128 + 1, bit % 128);
            }
    }

private:
    static constexpr int kWords = 16 * 128 / 64;
    std::uint64_t words[kWords] {};
};
