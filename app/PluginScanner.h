#pragma once

// The controller's plug-in scan: finds the installed LV2 and VST3 plug-ins
// on a thread of its own ("Plugin scanner thread") and leaves one scanned
// plug-in record per usable plug-in in the records folder (screening, crash
// markers and records: app/PluginRecords.h). At most one scan exists at a
// time. The plug-in browser starts one (a rescan), the standalone
// application one at start-up; the views read its progress texts while it
// runs; the controller's timer collects a finished scan and then rebuilds
// the plug-in lists, so that a later scan can run again.
//
// Ending a scan: the scan looks at a stop request between plug-ins, and the
// destructor (or Stop) waits at most kStopWaitMilliseconds for it. A scan
// still busy after that (a plug-in whose look-up hangs) is left to end on
// its own: its thread keeps what it uses alive and touches nothing of the
// controller.
//
// Threads: Start, CollectFinished, Stop and destruction on the message
// thread (or the thread that destroys the controller); IsRunning, Exists and
// PopStatusText from any thread but the audio thread (the GL thread's views
// among them). A short lock guards the hand-over between the views' reads
// and the deletion.

#include "app/PluginRecords.h"
#include "app/PluginRegistry.h"

#include <functional>
#include <memory>
#include <mutex>

class PluginScanner
{
public:
    using RegistryFactory = std::function<std::unique_ptr<PluginRegistry>()>;

    static constexpr int kStopWaitMilliseconds = 5000;

    // `makeRegistry` is called on the scan's thread; null: the system's
    // plug-in formats (MakeSystemPluginRegistry).
    explicit PluginScanner(RegistryFactory makeRegistry = {});
    // Stop.
    ~PluginScanner();

    PluginScanner(const PluginScanner&) = delete;
    PluginScanner& operator=(const PluginScanner&) = delete;

    // Starts a scan of the plug-ins that have no record or crash marker in
    // `recordsFolder` yet (of every plug-in when `rescan`: the folder is
    // deleted first); `folderList` is the setting "pluginFolders64". Does
    // nothing and returns false while a scan exists.
    bool Start(const juce::File& recordsFolder, const juce::String& folderList, bool rescan);

    // A scan exists (running, or finished and not yet collected).
    bool Exists() const;
    // A scan exists and has not finished.
    bool IsRunning() const;
    // Deletes a finished scan; true when there was one (the caller then
    // rebuilds the plug-in lists).
    bool CollectFinished();
    // The oldest progress text of the scan that exists; false when there is
    // none (or no scan).
    bool PopStatusText(juce::String& text);
    // Ends the scan that exists, if any (see above).
    void Stop();

private:
    struct Scan;

    std::unique_ptr<Scan> Take();

    RegistryFactory makeRegistry;
    mutable std::mutex mutex; // guards `scan`
    std::unique_ptr<Scan> scan;
};
