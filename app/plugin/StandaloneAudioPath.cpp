#include "app/plugin/StandaloneAudioPath.h"

#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_extra/juce_gui_extra.h>
#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

#include <algorithm>

namespace
{
// The holder registers its device callback (which hands each block to its
// player in the device's own buffers) from a private member and offers no
// way to take it back. An explicit instantiation may name a private member,
// so the template below, instantiated once, hands it out.
juce::AudioIODeviceCallback& HolderDeviceCallback(juce::StandalonePluginHolder& holder);

template <auto callbackMember>
struct HolderDeviceCallbackAccess
{
    friend juce::AudioIODeviceCallback& HolderDeviceCallback(juce::StandalonePluginHolder& holder)
    {
        return holder.*callbackMember;
    }
};

template struct HolderDeviceCallbackAccess<&juce::StandalonePluginHolder::maxSizeEnforcer>;
} // namespace

StandaloneAudioPath::StandaloneAudioPath(juce::StandalonePluginHolder& holderToUse) : holder(holderToUse)
{
    // Taking the holder's callback away stops its player; adding this one
    // prepares the player again for the running device. In between the
    // device manager plays silence.
    holder.deviceManager.removeAudioCallback(&HolderDeviceCallback(holder));
    holder.deviceManager.addAudioCallback(this);
}

StandaloneAudioPath::~StandaloneAudioPath()
{
    holder.deviceManager.removeAudioCallback(this);
}

void StandaloneAudioPath::audioDeviceAboutToStart(juce::AudioIODevice* device)
{
    pieceLength = std::max(device->getCurrentBufferSizeSamples(), 0);
    const int outputChannels = device->getActiveOutputChannels().countNumberOfSetBits();
    const int inputChannels = device->getActiveInputChannels().countNumberOfSetBits();
    work.setSize(outputChannels, pieceLength);
    silence.setSize(inputChannels, pieceLength);
    silence.clear();
    pieceInputs.assign(static_cast<std::size_t>(inputChannels), nullptr);

    holder.player.audioDeviceAboutToStart(device);
    holder.player.setMidiOutput(holder.deviceManager.getDefaultMidiOutput());
}

void StandaloneAudioPath::audioDeviceStopped()
{
    holder.player.setMidiOutput(nullptr);
    holder.player.audioDeviceStopped();
    pieceLength = 0;
}

void StandaloneAudioPath::audioDeviceIOCallbackWithContext(const float* const* inputs, int numInputs,
                                                           float* const* outputs, int numOutputs, int numSamples,
                                                           const juce::AudioIODeviceCallbackContext& context)
{
    // Silence until the result is there, whatever the buffers held before.
    for (int c = 0; c < numOutputs; ++c)
        if (outputs[c] != nullptr)
            juce::FloatVectorOperations::clear(outputs[c], numSamples);
    if (pieceLength <= 0)
        return;

    // The player always gets the channels the device announced at its
    // start: an input channel missing from this block is silent, and an
    // output channel beyond them stays silent.
    const bool muted = holder.muteInput.load();
    const int outputChannels = std::min(numOutputs, work.getNumChannels());

    for (int offset = 0; offset < numSamples; offset += pieceLength)
    {
        const int length = std::min(pieceLength, numSamples - offset);
        for (int c = 0; c < static_cast<int>(pieceInputs.size()); ++c)
            pieceInputs[static_cast<std::size_t>(c)] = muted || c >= numInputs || inputs[c] == nullptr
                                                           ? silence.getReadPointer(c)
                                                           : inputs[c] + offset;

        holder.player.audioDeviceIOCallbackWithContext(pieceInputs.data(), static_cast<int>(pieceInputs.size()),
                                                       work.getArrayOfWritePointers(), work.getNumChannels(),
                                                       length, context);

        for (int c = 0; c < outputChannels; ++c)
            if (outputs[c] != nullptr)
                juce::FloatVectorOperations::copy(outputs[c] + offset, work.getReadPointer(c), length);
    }
}
