#pragma once

// Scanning for external plug-ins: the scanner thread, the screening of
// plug-ins that failed before and the scanned plug-in records arrive with
// their own parts.
//
// Threads: Start on the message thread.

class PluginScanner
{
public:
    // Starts a scan of the plug-ins not scanned yet (every plug-in when
    // `rescan`).
    void Start(bool rescan);
};
