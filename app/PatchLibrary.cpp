#include "app/PatchLibrary.h"

PatchLibrary::PatchLibrary(bool bass) : initialPatchName(bass ? "Rhodes" : "Test Piano") {}

// The factory patches and the MIDI-machine scripts hook in here.
void PatchLibrary::CreateFactoryPresets() {}
void PatchLibrary::WriteMidiMachineScripts() {}
