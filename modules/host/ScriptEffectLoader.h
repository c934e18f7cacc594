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
//     unique name (Echo.cpp gives Temp/Echo.<token>-<n>.dylib), unless nothing it
//     was compiled from has changed since the library kept for it
//     (ScriptLibraryCache.h): then that library is copied there instead,
//     so that each load still has a library, and its globals, of its own.
//     A load's library lives as long as its load (the processor removes it
//     as it goes; a refused one goes at once), and its name holds the
//     token of the process that made it, so that what a process that
//     ended mid-load left is removed at the next pass over the folder
//     (SweepScriptLeftovers) while loads under way elsewhere keep theirs. A
//     source that failed to compile, or whose library was refused, fails
//     again at once with the same reason until the source, a header beside
//     it or the compiler changes (ScriptLibraryCache.h); a compiler failed
//     by the file system (no room, a quota, read-only, an I/O error), or
//     whose folder, copy of the source or dependency list was taken away
//     while it ran, fails that load only;
//   - a library of "Temp" (Echo.<n>.dylib or .dll, as older entries may
//     name): replaced by its source, and refused when the source is gone;
//   - a ".dylib" or ".so" library directly in the "Modules" folder: opened
//     as it is.
// Anything else is refused with "Refused script outside the Modules folder:
// <path>", a link in the folder that leads to no regular file with
// "Refused script <path>: it is a link to a device (<target>)" (or a FIFO,
// or a folder), and a path whose bytes are no UTF-8 text with "Refused
// script whose path is not UTF-8 text: <path>".
//
// A source is read as every user file is read (engine/BoundedXml.h: a
// regular file, opened without waiting, to a bound) and the compiler is
// given a copy of it, Script.cpp in a folder of the compilation's own in
// "Temp/Build" (so that one source compiles to the same bytes each time),
// with the source's own path for its messages; it finds the header text of
// this build (TonewireScript.h) in "Temp/Build", and the "Modules" folder
// follows for the script's own headers. So a source never
// reads the TonewireScript.h of the "Modules" folder, which is there for the
// user to read; only a header of the user's beside it that includes
// TonewireScript.h itself reaches that copy (the compiler looks beside the
// including header first), and a compile it stalls is tried again at the
// next load. The loader itself never opens it when it is not a regular
// file (a FIFO, a link to a device). The
// compiler runs as a child process (argument list, no shell) with its
// output captured (its first 64 KiB, said so when there was more), its
// address space bounded (ChildLimits) and its folder as TMPDIR, emptied and
// removed when it ends, however it ends (or, should this process end on
// the way, at the next start's SweepScriptLeftovers). It may take
// as long as it keeps working, however busy the machine: it is stopped (its
// whole process group killed) and the load fails only when its processes
// have used no processor time for the stall limit (a hung compiler) or have
// used more than the processor-time limit (a runaway one). Any compiler
// output, warnings included, refuses the script with that text.
//
// Before a library is loaded here for the first time, it is tried in a
// process of its own: the trial driver, a small program of this build
// (ScriptTrialDriver.c, built in as text) that the script compiler compiles
// into "Temp/Build" once and that is kept there while its text and the
// compiler are unchanged (ScriptLibraryCache.h). It is started without a
// copy of this process being made (posix_spawn), ties itself to the thread
// that started it, opens the library, reads its entries, asks its
// parameter names and the name of program 0, makes the script's instance
// through Construct (with host services that scripts cannot use: TwHost is
// opaque to them), destroys it, closes the library and ends as a process
// ends (what the library leaves for the end of the process runs), all as a
// load and an unload here do, and nothing else. Where no driver can be had
// (no compiler, as for a folder of prebuilt libraries; a driver that did
// not compile, cannot be run or fails by itself, which the log is told
// once), the trial runs in a copy of this process made by fork instead,
// with host services of its own (its prints go nowhere, its settings read
// empty); code run there may block on a lock that another thread of this
// process held at the fork, and is then stopped by the trial's limits.
// Only a library whose trial came back is loaded in this process, and a
// library that came back is not tried again while it, the driver and the
// compiler are the same. A script that ends its process there (a crash, a
// call of exit, an abort), holds it (no processor time used for the
// trial's stall limit; waits, spread however they are, that add up to more
// than that limit: a load has nothing to wait for, and ready time that a
// busy machine holds up is work; or more processor time than its limit,
// beside what its memory's growth to new heights took: a busy machine
// gives memory slowly) or takes more memory than a script may (the
// driver's trial is not bounded but watched, and the driver tells its own
// peak as it ends: a script that takes memory only where it can get it
// takes there what it would take here) is refused with why: "it ended
// the process when it was last loaded (...)", "it held the process when it
// was last loaded (...)" or "it took more than ... of memory when it was
// last loaded, ...", and the failure is remembered like a compiler's error (a
// source's; a library of the folder by its bytes: ScriptLibraryCache.h),
// so that a script that this process sees fail costs one start at most. A
// hold in a copy of this process is not held against the script: the copy
// may have hung on this process's lock. Whatever ends this process while
// a library's code runs, in its trial (the mark is written once the driver
// is ready, so a stop while it is compiled is none of the script's) or in
// the load here, leaves the library's mark behind. Nobody saw why: the
// script may have ended the process, or the user's Ctrl-C, a hang-up, a
// logout, a crash in other code or a power cut did. So the next load takes
// that for a strike, not a verdict, and tries the library again in its
// trial; a load here that then completes clears the strike, and only a
// second such end in a row refuses the library ("it ended the process when
// it was last loaded, as it did the time before") and is remembered. A
// script that ends its caller, or crashes only outside its trial, costs
// two starts; no stop from outside condemns a good one. Whose a mark is,
// and whether that process still runs, the kernel tells (ScriptLibraryCache.h:
// OwnToken), so that loads in other process-number namespaces sharing the
// folder are never judged. Where the mark cannot be written, none of the
// library's code runs: the load is refused with why, and nothing is
// remembered. What a passing cause stopped (a caller's stop request, a
// compiler that hung, ran away, was ended by a signal or failed by the
// file system, a library that another program removed) is not remembered:
// the next load tries again. A trial under way when the stop request comes
// may finish within a short grace, so that its verdict stands. A pass that
// cannot be kept (something in its place) is said to the log, once a
// process.
//
// A script processor's description names the source, so catalogue entries
// and patches never refer to a temporary library; its name is the source's
// file name.
//
// Threads: any thread but the audio thread; the caller is blocked for the
// compilation and the trial, each bounded by its limits and by the stop
// request of the settings.

#include "modules/host/LimitedChild.h"
#include "modules/host/ModuleHostProcessor.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

struct ScriptLoaderSettings
{
    juce::File modulesFolder;              // the user's "Modules" folder
    juce::String compiler = "/usr/bin/gcc"; // an absolute path
    ChildLimits compilerLimits;
    // The trial of a library in a child process: a script's loading needs
    // far less than a compilation. The trial driver, a small fresh process,
    // may hold this much memory: it is not bounded (a script that takes
    // memory only where it can get it takes there what it would take in
    // this process) but stopped, and the script refused, when it holds
    // more. A copy of this process (without a driver) is not watched, as
    // it holds whatever this process already takes. Whatever these limits
    // say, a trial's waits add up (ChildLimits::waitsAddUp).
    ChildLimits trialLimits { 10000, 10000, 0, ChildLimits::kDefaultMemoryBytes };
    // When set (by whoever owns the loads: a controller that shuts down), a
    // compilation under way is stopped within about 100 ms, a trial within
    // about 300 ms (it may finish first), and the load fails, remembering
    // nothing. May be null.
    const std::atomic<bool>* stop = nullptr;
    // Where the loader tells what goes wrong of its own, not of a script's
    // making (a trial driver that cannot be had or run, so that scripts are
    // tried in a copy of the process): the log. May be empty.
    std::function<void(const juce::String&)> log;

    bool StopRequested() const { return stop != nullptr && stop->load(std::memory_order_acquire); }
};

// The text of TonewireScript.h as shipped with this build.
extern const char* const kScriptHeaderText;
// The C source of the trial driver of this build.
extern const char* const kScriptTrialDriverText;

// Makes sure of the folder (created when missing) and of TonewireScript.h in
// it: written unless it already holds this build's text, read as user files
// are (bounded, without waiting). Something else than a regular file in its
// place (a FIFO, a device or a link to one, a folder) is left alone: scripts
// do not read it. False when the folder cannot be made; `problem` (when
// given) gets what is wrong with the header ("... is not a regular file; it
// is left as it is"), or the empty text.
bool WriteScriptHeader(const juce::File& modulesFolder, juce::String* problem = nullptr);

// A new processor (reference count 0) or null with the reason in
// `errorText` (empty on entry). `mother` and `id` give the processor's host
// services; `instrumentCode` goes to the script's Prepare.
ModuleHostProcessor* LoadScriptEffect(ModuleAPI* mother, int id, int instrumentCode, const juce::String& path,
                                      juce::String& errorText, const ScriptLoaderSettings& settings);

// Removes what processes that ended during a compilation or a load of a
// script left in the folder's private "Temp" (their compilers' folders,
// their loads' libraries, half-written files): for the start of a pass over
// the folder. What loads under way in running processes use stays.
void SweepScriptLeftovers(const juce::File& modulesFolder);

// The folder's private "Temp" (created when missing, made private), where
// the programs that share the folder keep their lives
// (script_cache::OwnToken): a program lists there a file of its own made
// elsewhere (script_cache::ListOwnFile), which the next start's sweep
// removes should the program end without removing it. None when it is no
// folder of the loader's own (a link, something else in its place) or
// cannot be made.
juce::File ScriptLivesFolder(const juce::File& modulesFolder);

// What LoadScriptEffect does up to the load in this process: the script is
// compiled (or its kept library taken) and tried in a child process, and
// nothing of it runs here. True, with the catalogue entry the processor
// would have in `description`, when it would load; false with the reason
// in `errorText` otherwise.
bool TryScriptEffect(ModuleAPI* mother, int instrumentCode, const juce::String& path, juce::String& errorText,
                     const ScriptLoaderSettings& settings, juce::PluginDescription& description);
