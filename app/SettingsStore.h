#pragma once

// Where the system keeps what must outlive a run of the host: one settings
// file of key-value pairs and the user's data folders, all inside the
// maker's folder of the user's application-data folder (on Linux the XDG
// configuration folder: $XDG_CONFIG_HOME when it holds an absolute path,
// else ~/.config).
//
// Threads: any thread. The properties file guards its values with its own
// lock; the folder functions touch only the file system.

#include <juce_data_structures/juce_data_structures.h>

#include <memory>

// The maker's folder name inside the application-data folder.
inline constexpr const char* kMakerFolderName = "Velmora";

// The folder that holds the settings file and the user's data. It is not
// created here.
juce::File GetUserDataFolder();

// The settings file of `productName`: "<productName>.settings" in the user
// data folder, XML, key names compared with regard to case, never saved by a
// timer (only by an explicit save). A missing or unreadable file starts
// empty, so that every reader gets its default.
std::unique_ptr<juce::PropertiesFile> OpenSettingsStore(const juce::String& productName);

// The child `name` of `base` (base itself for the empty name), created with
// any missing parents when it does not exist. Returned whether or not the
// creation succeeded: the caller then fails on its own terms.
juce::File MakeUserFolder(const juce::File& base, const juce::String& name);
