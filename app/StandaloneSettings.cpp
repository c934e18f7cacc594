#include "app/StandaloneSettings.h"

#include "app/SettingsStore.h"

#include <iostream>
#include <limits>

RunValues StandaloneRunValues()
{
    return {
        { kMuteInputKey, "0" },
        // The window's place when it closes, as whole numbers.
        { "windowX", juce::String(std::numeric_limits<int>::min()), false },
        { "windowY", juce::String(std::numeric_limits<int>::min()), false },
        // The processor's state at the quit: it keeps none of its own
        // (Tw2AudioProcessor::getStateInformation).
        { "filterState", juce::MemoryBlock().toBase64Encoding(), false },
        // The device set-up, once a device opens: its type, two device
        // names, the rate, the block size and the channels, in well under a
        // kilobyte.
        { kAudioSetupKey, juce::String::repeatedString("x", 1024), false },
    };
}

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
                                       options, notes, StandaloneRunValues());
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
