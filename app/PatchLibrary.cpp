#include "app/PatchLibrary.h"

#include "app/FactoryFiles.h"

PatchLibrary::PatchLibrary(bool bass) : initialPatchName(bass ? "Rhodes" : "Test Piano") {}

// The factory patches hook in here.
void PatchLibrary::CreateFactoryPresets() {}
void PatchLibrary::WriteMidiMachineScripts(const juce::File& folder)
{
    InstallFactoryFiles(folder, GetFactoryScripts(), ".lua");
}
