#pragma once

// The fixed files the first start of a version puts into the user's
// folders: the example MIDI-machine scripts and the factory patches.
//
// A folder that received factory files keeps a list of what the factory
// wrote there, the file ".factory" (one line per file: a 64-bit hash of the
// bytes written in hexadecimal, a blank, the name); it lists completed
// files only. Installing then
//   - writes a missing file,
//   - replaces a file whose bytes are still the ones the factory wrote,
//   - replaces a file that holds the beginning of the factory's bytes and
//     no more (empty, or cut short by a write that failed in an older
//     version),
//   - keeps every other file: one the user changed, or one that was there
//     before the factory wrote anything; and, unread, whatever is no regular
//     file of at most kMaxFactoryFileBytes (a FIFO, a device, a file of
//     gigabytes: it cannot be the factory's, and reading it would stall or
//     exhaust the memory),
//   - keeps, neither read nor written, a symbolic link in the file's place
//     wherever it leads (a file kept elsewhere and linked in, one with the
//     factory's text or a part of it included; a folder; nothing; a loop),
//     a folder there, and a link in the place of a folder on the way to the
//     file ("Helpers" of "Helpers/Chords"): what is linked in belongs to
//     whoever made the link, and a write through a link would change a
//     file outside the folder, or make one there.
// The install names each file it keeps unread (FactoryInstall::kept) and
// completes. So a second start, a new version or a lost settings file never
// overwrites the user's work, and a deleted factory file comes back. The
// texts are written as they are, with no terminating zero byte. A name may
// hold folder parts ("Helpers/Chords"); missing folders are made.
//
// Every file, the list included, is written whole or not at all
// (WriteFileWholeAtName): a full disk leaves the old file or none, never a
// truncated one. The list and the marker below are the install's own and
// only ever regular files of the folder: a link in their place (wherever it
// leads) is neither read nor written through, and the written file replaces
// it. A file that cannot be written is skipped, the next one
// written as usual, and the install reports it. While an install has not
// completed, the folder holds the empty marker ".factory-pending", so that
// a later start finishes the work (IsFactoryInstallPending). A start puts
// the marker in place (MarkFactoryInstallPending) before it records that
// the version has started once: a start that is killed anywhere in between
// leaves either the version unrecorded or the marker, and the next start
// completes the install.
//
// Message thread (the controller's start-up).

#include <juce_core/juce_core.h>

#include <functional>
#include <vector>

struct FactoryFile
{
    const char* name; // without the extension; "/" separates folders
    const char* text; // UTF-8
};

// The fourteen example MIDI-machine scripts, in the order they are written.
const std::vector<FactoryFile>& GetFactoryScripts();

// A factory file is a few kilobytes; a larger file in its place is none of
// ours (an install never reads more than the larger of this and the
// factory's own text).
inline constexpr juce::int64 kMaxFactoryFileBytes = 1 << 20;

struct FactoryInstall
{
    int written = 0;
    juce::StringArray failed; // the files that could not be written, full paths
    // Why no file can be written into the folder, when none can (then none
    // was tried): its full path and the reason, "/home/me/.config/Velmora/
    // MIDIMachines (it is a link to /media/x/MIDIMachines, which does not
    // exist)"; a link that leads nowhere, or to no folder, a file in the
    // folder's place, a folder this process may not write into. Empty
    // otherwise.
    juce::String unwritableFolder;
    // Files in a factory file's place that were not read and are kept as
    // the user's: "<full path> <why>" ("... is not a regular file", "... is
    // a link to /home/me/dotfiles/Harmonizer.lua", "... is a folder").
    juce::StringArray kept;
};

// Installs `files` into `folder` as name + extension (for example ".lua"),
// made when missing. Into a folder that takes no file none is tried: the
// result names it (FactoryInstall::unwritableFolder).
FactoryInstall InstallFactoryFiles(const juce::File& folder, const std::vector<FactoryFile>& files,
                                   const juce::String& extension);

// Whether an install into `folder` began and has not completed: its marker
// is there, a regular file (a link in its place is none).
bool IsFactoryInstallPending(const juce::File& folder);

// Puts the marker of an install that has not completed into `folder`
// (written as the factory files are, through the factory writer), unless it
// is there. When it is not there and could not be written, the result lists
// it among the failed files, or names the folder when it takes no file
// (FactoryInstall::unwritableFolder).
FactoryInstall MarkFactoryInstallPending(const juce::File& folder);

// Writes `size` bytes as the whole content of `file`: into a hidden
// temporary file beside it (WholeFileTemporaryFor), which is flushed to the
// disk, checked for its full length and only then renamed over `file`.
// False when anything failed; `file` is then as it was before and no
// temporary file is left. Where `file` is a symbolic link, the write goes
// through it (WholeFileWriteTarget).
bool WriteFileWhole(const juce::File& file, const void* data, size_t size);

// WriteFileWhole of the name `file` itself, never through a link: the
// written file replaces what stood at the name when the write began (a
// file, or a link wherever it leads), but not a folder, and not anything
// put there meanwhile (a file or a link made at a name that was free, or in
// the place of the one that stood there), which stays and fails the write.
bool WriteFileWholeAtName(const juce::File& file, const void* data, size_t size);

// The file a whole-file write of `file` replaces: `file` itself; or, when it
// is a symbolic link (or a chain of them) to a regular file, that file, so
// that a file linked in from elsewhere (a shared patch, the settings kept
// in another folder) keeps receiving what is saved and the link stays. A
// link to a name that does not exist is followed to that name, which the
// write makes; false when the folder it names does not exist. A link to
// anything but a regular file (a folder, a FIFO, a device) and a loop of
// links are replaced by the written file, as any other file is.
bool WholeFileWriteTarget(const juce::File& file, juce::File& target);

// The temporary of a whole-file write of `file`, beside it: hidden, named
// ".<name>.<process id>-<16 random hex digits>.tonewire-tmp", a name no
// user chooses, so that the start's sweep (app/SettingsStore.h) can tell
// what a write cut short left from everything else. <name> is the file's
// name, or as much of its end (extension included) as keeps the whole name
// within 255 bytes. A name that does not exist when it is made.
juce::File WholeFileTemporaryFor(const juce::File& file);

// Whether `name` is of the shape above; `written` then receives the <name>
// part (the name of the file, or its end, that the write was for).
bool IsWholeFileTemporaryName(const juce::String& name, juce::String& written);

// Whether `candidate` is a temporary of a whole-file write of `file`.
bool IsWholeFileTemporaryOf(const juce::File& candidate, const juce::File& file);

// How WriteFileWhole puts the bytes into its temporary file: the stream's
// own write, unless a test puts in its place one that fails as a full disk
// does, or writes less than it was given and says nothing, as a write cut
// short may (an empty function puts the stream's write back). Not while a
// save runs.
using WholeFileStreamWrite = std::function<bool(juce::FileOutputStream& out, const void* data, size_t size)>;
void SetWholeFileStreamWrite(WholeFileStreamWrite write);

// The writer of factory files, WriteFileWholeAtName unless a test puts one
// in its place that fails as a full disk does (an empty function puts
// WriteFileWholeAtName back). Not while an install runs.
using FactoryFileWriter = std::function<bool(const juce::File& file, const void* data, size_t size)>;
void SetFactoryFileWriter(FactoryFileWriter writer);
