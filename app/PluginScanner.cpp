#include "app/PluginScanner.h"

// The plug-in scanner hooks in here.
void PluginScanner::Start(bool /*rescan*/) {}
