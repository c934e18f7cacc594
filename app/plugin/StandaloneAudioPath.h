#pragma once

// The standalone application's audio path, in place of the one the
// framework's standalone holder brings.
//
// The holder's player copies the device's input into the device's output
// buffers and lets the processor work there in place, so the outputs hold
// the raw input until the processor has written its result over it. A JACK
// server that takes the outputs of a client that has not finished its cycle
// in time then plays that input, at full level. Here the player works in
// buffers of the application's own, sized when the device starts, and the
// device's outputs are cleared as a block begins and receive the
// processor's result only once it is complete: a late block is silence,
// never the input.
//
// Everything else goes on as under the holder: the holder's switch mutes
// the input (the processor then gets silence), a block longer than the
// device announced is processed in pieces of the announced length, the
// player sends its MIDI to the device manager's default MIDI output, and
// the MIDI of the input devices reaches the player through the holder's
// own MIDI callback.
//
// Lifetime: made once the holder's device has started, on the message
// thread; it takes the holder's device callback's place for as long as it
// lives. Destroy it before the holder: the device then plays silence (the
// holder's callback is not put back).
//
// Threads: audioDeviceAboutToStart and audioDeviceStopped come from the
// device manager on the message thread, never during a block; the block
// callback runs on the audio thread, allocates nothing and takes no lock of
// its own (the player takes its own lock, as it does under the holder).

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_audio_devices/juce_audio_devices.h>

#include <vector>

namespace juce
{
class StandalonePluginHolder;
}

class StandaloneAudioPath : public juce::AudioIODeviceCallback
{
public:
    explicit StandaloneAudioPath(juce::StandalonePluginHolder& holder);
    ~StandaloneAudioPath() override;

    StandaloneAudioPath(const StandaloneAudioPath&) = delete;
    StandaloneAudioPath& operator=(const StandaloneAudioPath&) = delete;

    // ----- juce::AudioIODeviceCallback -----
    void audioDeviceAboutToStart(juce::AudioIODevice* device) override;
    void audioDeviceIOCallbackWithContext(const float* const* inputs, int numInputs, float* const* outputs,
                                          int numOutputs, int numSamples,
                                          const juce::AudioIODeviceCallbackContext& context) override;
    void audioDeviceStopped() override;

private:
    juce::StandalonePluginHolder& holder;

    int pieceLength = 0;              // the device's announced block length
    juce::AudioBuffer<float> work;    // the player's input and output, one channel per device output
    juce::AudioBuffer<float> silence; // the muted input, one channel per device input
    std::vector<const float*> pieceInputs;
};
