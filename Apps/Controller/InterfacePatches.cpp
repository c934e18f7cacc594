/*
 * Forwards the patch selector's and the edit dialog's calls to the TonewireInterface. Loading and
 * sharing are posted as commands; the rest call the controller directly and return its result.
 */
#include "Apps/Controller/InterfacePatches.h"

#include "app/TonewireInterface.h"

InterfacePatches::InterfacePatches(TonewireInterface& c)
    : controller(c)
{
}

juce::StringArray InterfacePatches::PatchNames()
{
    // Same as ListPatches(false): the list without a refresh.
    return controller.ListPatches(false);
}

bool InterfacePatches::IsHiddenName(const juce::String& text)
{
    // Patch names are checked against the plug-in catalogue's hidden set.
    return controller.GetPluginCatalogue().IsHidden(text);
}

void InterfacePatches::PostLoadPatch(const juce::String& name)
{
    // Posted rather than run here, unlike LoadPatchByName, which calls the controller directly and
    // returns its result.
    controller.PostCommand(new TonewireInterface::LoadPatchCommand(name, nullptr, true));
}

juce::StringArray InterfacePatches::ListPatches(bool refresh)
{
    return controller.ListPatches(refresh);
}

bool InterfacePatches::IsEditablePatch(const juce::String& name)
{
    return controller.IsEditablePatch(name);
}

bool InterfacePatches::IsPatchNameTaken(const juce::String& name)
{
    return controller.IsPatchNameTaken(name);
}

bool InterfacePatches::SavePatch(const juce::String& name, bool withState)
{
    return controller.SavePatch(name, withState);
}

bool InterfacePatches::WritePatchFile(const juce::String& name)
{
    return controller.WritePatchFile(name);
}

bool InterfacePatches::LoadPatchByName(const juce::String& name)
{
    return controller.LoadPatchByName(name);
}

juce::File InterfacePatches::PatchFile(const juce::String& name)
{
    return controller.PatchFile(name);
}

juce::String InterfacePatches::CurrentPatchName()
{
    return controller.GetCurrentPatchName();
}

void InterfacePatches::PostSharePatch()
{
    controller.PostCommand(new TonewireInterface::SharePatchCommand());
}
