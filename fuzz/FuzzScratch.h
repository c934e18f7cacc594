#pragma once

// What every fuzz target shares: a scratch folder of its own process, into
// which the input is written as the file the real reader reads, and the
// user's configuration folder pointed into that scratch folder
// (XDG_CONFIG_HOME), so that no target reads or writes a real user's files.

#include <juce_core/juce_core.h>

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace fuzz
{
// The scratch folder, made on first use (with XDG_CONFIG_HOME set to its
// "config" folder) and removed when the process ends normally.
const juce::File& ScratchFolder();

// The user data folder the system uses inside the scratch folder.
juce::File UserDataFolder();

// Writes the input to `file` (creating its folder) and returns it. No bytes
// make an empty file, an input as any other.
juce::File WriteInput(const juce::File& file, const std::uint8_t* data, std::size_t size);

// Writes `size` bytes as the whole of `file`: for none an empty file (the
// framework's replaceWithData removes the file then). False on failure.
bool WriteBytes(const juce::File& file, const void* data, std::size_t size);

// Calls `visit` with the path and the status of everything below `folder`,
// links not followed (what vanished meanwhile passed over), and enters
// every folder among it.
void VisitBelow(const std::string& folder, const std::function<void(const std::string& path, const struct stat& status)>& visit);
} // namespace fuzz
