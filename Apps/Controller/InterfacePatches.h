#pragma once

// The patch selector's and the patch edit dialog's controller side over a
// TonewireInterface (Apps/Choosers/ChoiceController.h, PatchEditModel.h).
// The selector's calls run on the GL thread and read the controller's cached
// list and its hidden names (the plug-in catalogue's); the dialog's run on
// the message thread.

#include "Apps/Choosers/ChoiceController.h"
#include "Apps/Choosers/PatchEditModel.h"

class TonewireInterface;

class InterfacePatches : public PatchChoices, public PatchStore
{
public:
    explicit InterfacePatches(TonewireInterface& controller);

    // PatchChoices
    juce::StringArray PatchNames() override;
    bool IsHiddenName(const juce::String& text) override;
    void PostLoadPatch(const juce::String& name) override;

    // PatchStore
    juce::StringArray ListPatches(bool refresh) override;
    bool IsEditablePatch(const juce::String& name) override;
    bool IsPatchNameTaken(const juce::String& name) override;
    bool SavePatch(const juce::String& name, bool withState) override;
    bool WritePatchFile(const juce::String& name) override;
    bool LoadPatchByName(const juce::String& name) override;
    juce::File PatchFile(const juce::String& name) override;
    juce::String CurrentPatchName() override;
    void PostSharePatch() override;

private:
    TonewireInterface& controller;
};
