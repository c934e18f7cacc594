#pragma once

// The controller's audio bridge between the outside world and the engine:
// the MIDI input device and the ring that carries its messages to the
// audio thread, the figures that describe the host's audio stream, the
// ring of per-block CPU loads, a short description of the stream for crash
// reports, the MIDI output routing and the recording that may take the
// live input's place (app/RecordingPlayback.h).
//
// Threads
//   audio thread       the stream figures and the load ring (the only
//                      writer), the MIDI input ring's reader.
//   MIDI device thread handleIncomingMidiMessage, the ring's only writer.
//   any thread         GetLoad, GetDescription and the figures, read
//                      without a lock: every figure is a single atomic
//                      value, so a reader may see a block half-way through
//                      its update, which only blurs a meter.
//   signal handler     WriteDescription.
//   message thread     construction, destruction, SetMidiInputDevice.
//   the recording      as RecordingPlayback describes.
//   not the audio thread
//                      the MIDI output operations (the routing's rules).

#include "app/MidiOutputRouting.h"
#include "app/RecordingPlayback.h"
#include "engine/MidiMessageFifo.h"

#include <juce_audio_devices/juce_audio_devices.h>

#include <atomic>
#include <memory>

class CadenzEngine;

class ExternalAudioSystem : private juce::MidiInputCallback
{
public:
    static constexpr int kLoadRingLength = 700;
    static constexpr int kMaxLoadEntries = 650; // about one second of blocks, never the whole ring
    static constexpr int kInitialCallbacksPerSecond = 200;
    static constexpr int kDescriptionCapacity = 32;

    // `routes` may be null (then every MIDI output operation fails).
    ExternalAudioSystem(CadenzEngine* engine, bool standalone, std::unique_ptr<MidiOutputRouteManager> routes);
    ~ExternalAudioSystem() override;

    ExternalAudioSystem(const ExternalAudioSystem&) = delete;
    ExternalAudioSystem& operator=(const ExternalAudioSystem&) = delete;

    // ----- Stream figures (written by the audio thread) -----
    std::atomic<int> sampleRate { 0 };  // whole hertz; 0 until prepared
    std::atomic<int> blockLength { 0 }; // samples of the last processed block
    std::atomic<int> callbacksPerSecond { kInitialCallbacksPerSecond };
    std::atomic<int> hostChannels { 0 };
    std::atomic<int> workingChannels { 0 };

    // Audio thread: stores the block's processing time relative to its
    // duration (1.0: it took as long as the audio lasts) as the newest entry.
    void PushLoad(float load) noexcept;
    // The mean (or the peak) of the newest entries that make up about one
    // second of blocks, at most 650, capped at 1.0.
    float GetLoad(bool peak) const noexcept;
    // The entry at `index` (0 to 699), and the index of the newest one.
    float GetLoadEntry(int index) const noexcept;
    int GetLoadPosition() const noexcept { return loadPosition.load(std::memory_order_relaxed); }

    // "e <sample rate> <callbacks per second>", for example "e 44100 172".
    juce::String GetDescription() const;
    // The same text into `buffer` without allocating, lock or library call;
    // returns its length (never more than capacity - 1; NUL-terminated).
    int WriteDescription(char* buffer, int capacity) const noexcept;

    // ----- MIDI input -----
    // The ring the device fills and each processed block drains.
    MidiMessageFifo& GetMidiInputRing() noexcept { return midiInputRing; }
    // The callback to open a device with (the device then writes here).
    juce::MidiInputCallback& GetMidiInputCallback() noexcept { return *this; }
    // Closes the open device, if any, and keeps `device` (already opened
    // with GetMidiInputCallback) as the open one; null leaves none open.
    void SetMidiInputDevice(std::unique_ptr<juce::MidiInput> device);
    juce::MidiInput* GetMidiInputDevice() const noexcept { return midiInput.get(); }

    // ----- MIDI output -----
    // The routing the MIDI output modules send through; null without one.
    MidiOutputRouteManager* GetRouteManager() const noexcept { return routeManager.get(); }
    // A new reference to the current output device; null when none.
    MidiOutputDevice::Ptr GetMidiOutputDevice();
    // The current output's name ("Virtual MIDI" for the virtual output);
    // empty when none.
    juce::String GetMidiOutputName();
    // Selects the output by name ("Virtual MIDI", a device, or the empty
    // text for none); false when there is no such output or no routing.
    bool SetMidiOutput(const juce::String& name);

    // ----- Recording input -----
    RecordingPlayback& GetRecordingInput() noexcept { return recording; }

    // ----- Set at construction -----
    // The engine the blocks drive; cleared first by the destructor.
    CadenzEngine* engine;
    // A standalone application: the engine hands no MIDI to a host buffer.
    const bool standalone;

private:
    // Writes the message into the ring; when the ring is full the oldest
    // message goes, never the newest.
    void handleIncomingMidiMessage(juce::MidiInput* source, const juce::MidiMessage& message) override;
    // Partial system-exclusive data is dropped.
    void handlePartialSysexMessage(juce::MidiInput*, const juce::uint8*, int, double) override {}

    std::atomic<float> loadRing[kLoadRingLength];
    std::atomic<int> loadPosition { 0 };
    MidiMessageFifo midiInputRing;
    std::unique_ptr<MidiOutputRouteManager> routeManager;
    RecordingPlayback recording;
    // Declared last, so that it is closed before the ring it writes into goes.
    std::unique_ptr<juce::MidiInput> midiInput;
};
