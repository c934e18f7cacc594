#pragma once

// The factory patches of an instrument: complete patch texts built on the
// first start of a version and installed into the patches folder with the
// rules of app/FactoryFiles.h (a patch the user changed is never replaced).
//
// A module's state is the module's own saved state (`stateOf`), never bytes
// written by hand. The patches also name modules this system does not have
// (a keyboard, delays, choruses, amps...), with an empty state: loading
// leaves those slots empty and keeps the names in the patch.
// Message thread (the controller's start-up).

#include "app/FactoryFiles.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <vector>

struct FactoryPatchText
{
    juce::String name;
    juce::String text; // the file's bytes: UTF-8, CR LF line ends
};

// The saved state, as patch text, of a new module `name` in `slot` (`kind`
// as LoadPluginIntoSlot takes it) after selecting `program` (-1: keep the
// first); the empty text for a module that saves nothing.
using FactoryStateMaker = std::function<juce::String(int slot, int kind, const juce::String& name, int program)>;

// Guitar (10): 23 patches, bass (20): 12, any other instrument: none.
std::vector<FactoryPatchText> BuildFactoryPatches(int instrumentCode, const FactoryStateMaker& stateOf);

// Writes them into `folder` (".opatch") by the rules of app/FactoryFiles.h.
FactoryInstall InstallFactoryPatches(const juce::File& folder, const std::vector<FactoryPatchText>& patches);
