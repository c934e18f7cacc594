#pragma once

// One copy of each harmonic model in the process, however many modules use
// it, and the place where models are freed.
//
// A model is named by what it is loaded from: an ordered list of built-in
// streams (the last stream wins where several carry a pitch), or a model
// file in "RAWModels" as it is on disk (path, size and modification time:
// a changed file is a new model). The first request loads it; later
// requests get the same model until nothing but the library holds it.
//
// Freeing. Models are shared by modules, their factories and the samplers
// of sounding voices, and a sampler may drop its reference on the audio
// thread. The library therefore keeps a reference to every model it has
// handed out, so the audio thread never drops the last one; a model that
// only the library still holds is freed by the next ReleaseUnused or
// request, on the calling thread. Modules call ReleaseUnused when they drop
// a model (prepare, choice, destruction).
//
// Threads: every operation allocates or frees and takes the library's
// mutex: any thread but the audio thread.

#include "modules/harmonic/TapotronData.h"

#include <juce_core/juce_core.h>

#include <initializer_list>
#include <vector>

namespace modellibrary
{
// The model of the built-in streams, loaded in this order into one model.
TapotronDataPtr BuiltIn(std::initializer_list<int> streams);
TapotronDataPtr BuiltIn(const std::vector<int>& streams);

struct FileModel
{
    TapotronDataPtr model; // never null: a silent model when the file is missing or refused
    juce::String error;    // why the file was not used (LoadModelFile); empty otherwise
};

// The model in userDataFolder/"RAWModels"/name (the folder is created). A
// file that cannot be used, a missing one too, gives the shared silent model
// and the reason; no folder or no name gives it without one.
FileModel FromFile(const juce::File& userDataFolder, const juce::String& name);

// Frees every model that only the library holds; returns how many.
int ReleaseUnused();

// Models the library holds now (in use or not yet freed).
int ResidentCount();
} // namespace modellibrary
