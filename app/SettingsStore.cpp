#include "app/SettingsStore.h"

juce::File GetUserDataFolder()
{
    // The framework answers ~/.config on Linux whatever $XDG_CONFIG_HOME
    // says; the variable, when it holds an absolute path, comes first.
    const juce::String configHome = juce::SystemStats::getEnvironmentVariable("XDG_CONFIG_HOME", {});
    const juce::File base = juce::File::isAbsolutePath(configHome)
                                ? juce::File(configHome)
                                : juce::File::getSpecialLocation(juce::File::userApplicationDataDirectory);
    return base.getChildFile(kMakerFolderName);
}

std::unique_ptr<juce::PropertiesFile> OpenSettingsStore(const juce::String& productName)
{
    juce::PropertiesFile::Options options;
    options.applicationName = productName;
    options.filenameSuffix = "settings";
    options.folderName = kMakerFolderName;
    options.osxLibrarySubFolder = "Application Support";
    options.commonToAllUsers = false;
    options.ignoreCaseOfKeyNames = false;
    options.doNotSave = false;
    options.millisecondsBeforeSaving = -1; // only explicit saves
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    options.processLock = nullptr;

    // The framework's own default location on Linux is a dot-folder in the
    // home folder; the settings belong in the application-data folder.
    const juce::File file = GetUserDataFolder().getChildFile(productName + ".settings");
    return std::make_unique<juce::PropertiesFile>(file, options);
}

juce::File MakeUserFolder(const juce::File& base, const juce::String& name)
{
    const juce::File folder = name.isEmpty() ? base : base.getChildFile(name);
    if (!folder.exists())
        folder.createDirectory(); // creates the missing parents too
    return folder;
}
