#pragma once

// A recursive file search that stays small whatever folder it is given.
// Every walk of a folder the user controls goes through it: the cabinet and
// reverb folders the settings name (a user may name "/", "/usr" or "/proc"
// there), the patches, the recordings, the scanned plug-in records, the
// sound sets and the sweep for the temporaries of unfinished saves. A link
// in any of them may point back up ("a -> .") or to "/": following every
// link without a bound, such a tree has no end, and searching it took
// minutes at every start. Links are followed all the same, wherever they
// lead (a shared patch folder or a recording kept elsewhere is linked
// in), and this search stays small:
//   - it goes through the tree in the order of the full paths and stops at
//     the file limit, so the first files it finds are the first by path;
//     a file found through a link is named by the link's path;
//   - it reads at most a number of folder entries in all and descends at
//     most a number of folder levels below the root; at the entry bound it
//     lists the files among the entries it has read (in the same order)
//     and reads no further folder;
//   - it enters each folder once, by device and inode, whatever path leads
//     there (a link back up, or two links to one folder, is no loop);
//   - it never enters a special file system (/proc, /sys, /dev and the
//     kernel's other virtual file systems), nor lists a link into one: a
//     root inside one finds nothing;
//   - it lists regular files only (a FIFO or a device named "x.wav" would
//     block or never end when it is read);
//   - it passes over every name that is no well-formed UTF-8 (a Latin-1
//     name, a surrogate's or an overlong form): such a file or folder
//     could not be named again.
// Names match the pattern as the framework matches wildcards, with regard
// to case; hidden files and folders are searched like the others.
//
// Threads: any thread but the audio thread.

#include <juce_core/juce_core.h>

struct BoundedFolderSearch
{
    int maxFiles = 1000;
    int maxEntries = 20000; // folder entries read, in all
    int maxDepth = 16;      // folder levels below the root

    struct Result
    {
        juce::Array<juce::File> files; // in order of full path
        // Names that match the pattern but are no regular file or folder (a
        // FIFO, a device, a socket), never listed in `files`: for a caller
        // that names what it passes over. In the order they were read.
        juce::Array<juce::File> notRegular;
        // Folders whose names match the pattern (searched like the others,
        // never listed in `files`): for a caller that names what stands in
        // a file's place. In the order they were read.
        juce::Array<juce::File> matchingFolders;
        int entriesRead = 0;
        int deepestLevel = 0;          // of a folder that was read; the root is 0
        // Why the search ended before it had seen the whole tree: the empty
        // text when it saw all of it or stopped at the file limit.
        juce::String stopped;
    };

    Result Find(const juce::File& root, const juce::String& pattern) const;

    // For the log: "The search of <root> stopped early: <why>", or the empty
    // text when the search saw the whole tree (or stopped at the file limit).
    static juce::String DescribeStop(const juce::File& root, const Result& result);
};
