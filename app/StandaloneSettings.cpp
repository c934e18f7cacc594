#include "app/StandaloneSettings.h"

#include "app/SettingsStore.h"

std::unique_ptr<juce::PropertiesFile> OpenStandaloneSettings(const juce::String& productName)
{
    juce::PropertiesFile::Options options;
    options.applicationName = productName;
    options.filenameSuffix = "settings";
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    auto settings = std::make_unique<juce::PropertiesFile>(
        GetUserDataFolder().getChildFile(productName + " Standalone.settings"), options);
    settings->setValue(kMuteInputKey, false);
    return settings;
}
