#pragma once

// A recursive file search that stays small whatever folder it is given.
// The settings name the cabinet and reverb folders, and a user may name "/",
// "/usr" or "/proc" there: searching such a tree whole takes minutes at
// every start. This search
//   - goes through the tree in the order of the full paths and stops at the
//     file limit, so the first files it finds are the first by path;
//   - reads at most a number of folder entries in all and descends at most a
//     number of folder levels below the root;
//   - follows a symbolic link only when its target lies inside the root's
//     tree, and enters each folder once (a link back up is no loop);
//   - never enters a special file system (/proc, /sys, /dev and the kernel's
//     other virtual file systems): a root inside one finds nothing;
//   - lists regular files only (a FIFO or a device named "x.wav" would
//     block or never end when it is read).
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
        int entriesRead = 0;
        int deepestLevel = 0;          // of a folder that was read; the root is 0
        // Why the search ended before it had seen the whole tree: the empty
        // text when it saw all of it or stopped at the file limit.
        juce::String stopped;
    };

    Result Find(const juce::File& root, const juce::String& pattern) const;
};
