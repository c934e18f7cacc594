#pragma once

// The library kept for each script source, so that a source is compiled
// again only when something it was compiled from has changed.
//
// Beside the libraries of the loads, the loader's private "Temp" folder
// keeps per source stem the last library that compiled without a word,
// <stem>.kept, and its record, <stem>.record: a digest of how it was
// compiled (the compiler's path, size and modification time, and the
// arguments other than the files), the digest of the kept library, and each
// file the compiler read other than the system's headers (the source,
// TonewireScript.h, any header of the user's beside them, as the compiler's
// dependency list names them) with its digest. A kept library is used only
// when its record is whole, names the source, was made the same way, every
// file it lists still holds what it held then, and the library still holds
// what it held: a stale library, or one that is not the compiler's, is never
// loaded. Both files are written under a temporary name and renamed into
// place, library first; only regular files of the user's own that nobody
// else may write are trusted. Two loads at once may each keep what they
// compiled: a record and a library that do not belong together are not
// used, and the next load compiles again.
//
// Threads: any thread but the audio thread (files and digests).

#include <juce_core/juce_core.h>

#include <string>

namespace script_cache
{
// The digest of how a library is compiled: `compiler` (an absolute path) and
// the arguments besides the files.
std::string CompilationDigest(const juce::String& compiler, const juce::StringArray& flags);

// The kept library of `stem` in `temp`, compiled from `source` as `digest`
// says, when it is current; false otherwise.
bool TakeKeptLibrary(const juce::File& temp, const juce::String& stem, const juce::File& source,
                     const std::string& digest, juce::MemoryBlock& library);

// Keeps `library`, just compiled from `source` as `digest` says, with the
// files that the compiler's dependency list `dependencies` names. Nothing is
// kept when a file cannot be read or the list does not name the source.
void KeepLibrary(const juce::File& temp, const juce::String& stem, const juce::File& source,
                 const std::string& digest, const juce::File& library, const juce::File& dependencies);

// Drops what is kept for `stem`: its library was refused.
void Forget(const juce::File& temp, const juce::String& stem);

// Writes `data` to `file` (mode 0700) under a temporary name in its folder
// and renames it into place; false when that fails.
bool WritePrivately(const juce::File& file, const void* data, std::size_t size);
} // namespace script_cache
