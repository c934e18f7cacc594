#pragma once

// The editor's top views: the view maker that MainComponent calls, and the
// plug-in's start-up call that installs it with the editor.
//
// The compact view gets a ViewShell over the main component and a
// ViewController over the application's controller; both are kept in the
// main component's TopViewContext, so they outlive every view they serve
// and carry the scroll states across rebuilds. The rack does not exist yet:
// its edition keeps the start screen.
//
// Threads: MakeTonewireTopView on the render thread (from CreateTopView);
// InstallTonewireEditor once at start-up, before an editor opens.

#include "app/editor/MainComponent.h"

class View;

View* MakeTonewireTopView(MainComponent& component, TonewireInterface& controller, bool compact);

// Installs the editor factory and the view maker (process-wide).
void InstallTonewireEditor();
