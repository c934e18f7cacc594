#pragma once

// The fixed files the first start of a version puts into the user's
// folders: the example MIDI-machine scripts (and, later, the factory
// patches).
//
// A folder that received factory files keeps a list of what the factory
// wrote there, the file ".factory" (one line per file: a 64-bit hash of the
// bytes written in hexadecimal, a blank, the name). Installing then
//   - writes a missing file,
//   - replaces a file whose bytes are still the ones the factory wrote,
//   - keeps every other file: one the user changed, or one that was there
//     before the factory wrote anything.
// So a second start, a new version or a lost settings file never overwrites
// the user's work, and a deleted factory file comes back. The texts are
// written as they are, with no terminating zero byte. A name may hold
// folder parts ("Helpers/Chords"); missing folders are made. A file that
// cannot be written is skipped and the next one written as usual.
//
// Message thread (the controller's start-up).

#include <juce_core/juce_core.h>

#include <vector>

struct FactoryFile
{
    const char* name; // without the extension; "/" separates folders
    const char* text; // UTF-8
};

// The fourteen example MIDI-machine scripts, in the order they are written.
const std::vector<FactoryFile>& GetFactoryScripts();

// Installs `files` into `folder` as name + extension (for example ".lua").
// Returns the number of files written.
int InstallFactoryFiles(const juce::File& folder, const std::vector<FactoryFile>& files,
                        const juce::String& extension);
