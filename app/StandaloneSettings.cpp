#include "app/StandaloneSettings.h"

#include "app/SettingsStore.h"

#include <iostream>

std::unique_ptr<SettingsFile> OpenStandaloneSettings(const juce::String& productName)
{
    juce::PropertiesFile::Options options;
    options.applicationName = productName;
    options.filenameSuffix = "settings";
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    options.millisecondsBeforeSaving = kStandaloneSaveDelayMs;
    // Read as safely as the system's own settings; what that finds goes to
    // standard error, as the window has no log of its own.
    juce::StringArray notes;
    auto settings = OpenPropertiesFile(GetUserDataFolder().getChildFile(productName + " Standalone.settings"),
                                       options, notes);
    const juce::StringArray dropped = DropUnreadableXmlValues(*settings, { kAudioSetupKey });
    settings->AddDifferences(dropped);
    notes.addArray(dropped);
    for (const juce::String& note : notes)
        std::cerr << note << std::endl;
    settings->setValue(kMuteInputKey, false);
    return settings;
}

DeviceSetupKeeper::DeviceSetupKeeper(juce::AudioDeviceManager& manager, std::function<void()> storeSetup)
    : devices(manager), store(std::move(storeSetup))
{
    devices.addChangeListener(this);
}

DeviceSetupKeeper::~DeviceSetupKeeper()
{
    devices.removeChangeListener(this);
}

void DeviceSetupKeeper::changeListenerCallback(juce::ChangeBroadcaster*)
{
    store();
}
