#pragma once

// The standalone application's own settings file, beside the system's
// settings in the user data folder: "<product> Standalone.settings", which
// the framework's standalone window reads and writes (the audio device
// set-up, the window's place, whether the audio input is muted).
//
// The window mutes the audio input unless its settings say otherwise, as a
// guard against a feedback loop from the output back into the input. This
// edition's output carries no sound of the input, so there is no loop to
// guard against, while a muted input tracks nothing: every start opens with
// the input live. The window's own switch can still mute it for the rest of
// the run.
//
// The file is saved shortly after each change (kStandaloneSaveDelayMs), and
// the window's device set-up goes into it whenever the device manager
// changes (DeviceSetupKeeper): the framework's window puts it there only
// when it closes, so a crash or a kill after a device was chosen in
// Options > Audio/MIDI Settings lost the choice.
//
// Threads: the message thread; the settings are opened before the window
// is created, the keeper once it exists.

#include "app/SettingsStore.h"

#include <juce_audio_devices/juce_audio_devices.h>

#include <functional>
#include <memory>

// The framework window's key for the muted input.
inline constexpr const char* kMuteInputKey = "shouldMuteInput";

// The window's device set-up, which the framework's own parser reads from
// its XML text.
inline constexpr const char* kAudioSetupKey = "audioSetup";

// How long after the last change the file is saved.
inline constexpr int kStandaloneSaveDelayMs = 1000;

// Opens the window's settings, read as the system's own are
// (OpenPropertiesFile) with room for the values the window sets
// (StandaloneRunValues); what that finds goes to the standard error stream.
std::unique_ptr<SettingsFile> OpenStandaloneSettings(const juce::String& productName);

// What a run of the window sets itself: the muted input at its start; its
// place, the processor's state and the device set-up later, each within
// the room given.
RunValues StandaloneRunValues();

// Calls `store` (the window's own saving of its device set-up into its
// settings) on the message thread after each change of `devices`, while it
// lives.
class DeviceSetupKeeper : private juce::ChangeListener
{
public:
    DeviceSetupKeeper(juce::AudioDeviceManager& devices, std::function<void()> store);
    ~DeviceSetupKeeper() override;

private:
    void changeListenerCallback(juce::ChangeBroadcaster*) override;

    juce::AudioDeviceManager& devices;
    std::function<void()> store;
};
