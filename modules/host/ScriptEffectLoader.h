#pragma once

// Script effects: C++ sources in the user's "Modules" folder that the system
// compiles with the system compiler and runs in a slot (the entry points and
// what a script may call: data/scripts/TonewireScript.h, which the loader
// keeps written into the folder).
//
// Only the user's own scripts load. A path is accepted when, with symbolic
// links and ".." resolved, it is
//   - a ".cpp" source directly in the "Modules" folder: compiled on every
//     load into the folder's private "Temp" folder (mode 0700), under a
//     unique name (Echo.cpp gives Temp/Echo.<n>.dylib), unless nothing it
//     was compiled from has changed since the library kept for it
//     (ScriptLibraryCache.h): then that library is copied there instead,
//     so that each load still has a library, and its globals, of its own.
//     The libraries of earlier loads of that source are deleted first, so
//     a failed compile never leaves an old library to load;
//   - a library of "Temp" (Echo.<n>.dylib or .dll, as older entries may
//     name): replaced by its source, and refused when the source is gone;
//   - a ".dylib" or ".so" library directly in the "Modules" folder: opened
//     as it is.
// Anything else is refused with "Refused script outside the Modules folder:
// <path>", and a path whose bytes are no UTF-8 text with "Refused script
// whose path is not UTF-8 text: <path>". The compiler runs as a child process
// (argument list, no shell) with its output captured. It may take as long as
// it keeps working, however busy the machine: it is stopped (its whole
// process group killed) and the load fails only when its processes have used
// no processor time for the stall limit (a hung compiler) or have used more
// than the processor-time limit (a runaway one). Any compiler output,
// warnings included, refuses the script with that text.
//
// A script processor's description names the source, so catalogue entries
// and patches never refer to a temporary library; its name is the source's
// file name.
//
// Threads: any thread but the audio thread; the caller is blocked for the
// compilation.

#include "modules/host/ModuleHostProcessor.h"

#include <juce_core/juce_core.h>

// When a child process counts as stuck.
struct ChildLimits
{
    static constexpr int kDefaultStallMs = 10000;
    static constexpr int kDefaultProcessorMs = 120000;

    int stallMs = kDefaultStallMs;         // no processor time used for this long: hung
    int processorMs = kDefaultProcessorMs; // processor time used in all: runaway
};

struct ScriptLoaderSettings
{
    juce::File modulesFolder;              // the user's "Modules" folder
    juce::String compiler = "/usr/bin/gcc"; // an absolute path
    ChildLimits compilerLimits;
};

// The text of TonewireScript.h as shipped with this build.
extern const char* const kScriptHeaderText;

// Writes TonewireScript.h into the folder (created when missing) unless it
// already holds this build's text. False when it cannot be written.
bool WriteScriptHeader(const juce::File& modulesFolder);

// A new processor (reference count 0) or null with the reason in
// `errorText` (empty on entry). `mother` and `id` give the processor's host
// services; `instrumentCode` goes to the script's Prepare.
ModuleHostProcessor* LoadScriptEffect(ModuleAPI* mother, int id, int instrumentCode, const juce::String& path,
                                      juce::String& errorText, const ScriptLoaderSettings& settings);

// The result of running a child process within its limits.
struct ChildRun
{
    bool started = false;
    bool stalled = false;     // killed: no processor time used for the stall limit
    bool overBudget = false;  // killed: more processor time than its limit
    int exitStatus = -1;      // the exit code when it exited normally
    juce::String output;      // standard output and standard error together
};

// Runs `arguments` (the program's absolute path first) without a shell in a
// process group of its own, capturing its output, until it has exited and
// closed its output, or until it breaks `limits`: then the group is killed.
// The processor time counted is that of every process of the group, with
// the children they have waited for (Linux: /proc), read every 100 ms, so a
// child that its own children keep busy makes progress.
ChildRun RunChildWithinLimits(const juce::StringArray& arguments, const ChildLimits& limits);
