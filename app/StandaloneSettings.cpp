#include "app/StandaloneSettings.h"

#include "app/SettingsStore.h"

#include <iostream>

std::unique_ptr<SettingsFile> OpenStandaloneSettings(const juce::String& productName)
{
    juce::PropertiesFile::Options options;
    options.applicationName = productName;
    options.filenameSuffix = "settings";
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    // Read as safely as the system's own settings; what that finds goes to
    // standard error, as the window has no log of its own.
    juce::StringArray notes;
    auto settings = OpenPropertiesFile(GetUserDataFolder().getChildFile(productName + " Standalone.settings"),
                                       options, notes);
    notes.addArray(DropUnreadableXmlValues(*settings, { kAudioSetupKey }));
    for (const juce::String& note : notes)
        std::cerr << note << std::endl;
    settings->setValue(kMuteInputKey, false);
    return settings;
}
