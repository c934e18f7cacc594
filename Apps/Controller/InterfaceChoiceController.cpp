/*
 * Forwards each ChoiceController call to the TonewireInterface it wraps. Loads are posted as
 * commands. Catalogue reads and the hidden, aspect and window-size settings go to its plug-in
 * catalogue, metadata saving goes to the controller itself, and scan state goes to its plug-in
 * scanner.
 */
#include "Apps/Controller/InterfaceChoiceController.h"

#include "app/TonewireInterface.h"

InterfaceChoiceController::InterfaceChoiceController(TonewireInterface& c)
    : controller(c)
{
}

juce::String InterfaceChoiceController::DisplayName(const juce::PluginDescription& description)
{
    return PluginDisplayName(description);
}

void InterfaceChoiceController::PostLoadPlugin(int slot, int kind, const juce::String& name)
{
    controller.PostCommand(new TonewireInterface::LoadPluginCommand(slot, kind, name, true));
}

juce::Array<juce::PluginDescription> InterfaceChoiceController::CatalogueEntries(int kind)
{
    return controller.GetPluginCatalogue().GetTypes(kind);
}

bool InterfaceChoiceController::IsPluginHidden(const juce::String& name)
{
    return controller.GetPluginCatalogue().IsHidden(name);
}

void InterfaceChoiceController::SetPluginHidden(const juce::String& name, bool hidden)
{
    controller.GetPluginCatalogue().SetHidden(name, hidden);
}

bool InterfaceChoiceController::HasWindowAspect(const juce::String& name)
{
    return controller.GetPluginCatalogue().HasWindowAspect(name);
}

int InterfaceChoiceController::WindowAspect(const juce::String& name)
{
    // 7 is passed along here, the same value as PluginBrowserView::kDefaultAspect.
    return controller.GetPluginCatalogue().GetWindowAspect(name, 7);
}

void InterfaceChoiceController::SetWindowAspect(const juce::String& name, int aspect)
{
    controller.GetPluginCatalogue().SetWindowAspect(name, aspect);
}

bool InterfaceChoiceController::IsBigWindow(const juce::String& name)
{
    return controller.GetPluginCatalogue().IsBigWindow(name);
}

void InterfaceChoiceController::SetBigWindow(const juce::String& name, bool big)
{
    controller.GetPluginCatalogue().SetBigWindow(name, big);
}

void InterfaceChoiceController::SavePluginMetadata(const juce::String& name, int defaultAspect)
{
    controller.SavePluginMetadata(name, defaultAspect);
}

bool InterfaceChoiceController::ScanRunning()
{
    // Asks Exists() rather than IsRunning(), unlike InterfaceViewController::ScanRunning; the
    // browser's wait for a scan's end relies on this answer.
    return controller.GetPluginScanner().Exists();
}

bool InterfaceChoiceController::PopScanStatus(juce::String& text)
{
    return controller.GetPluginScanner().PopStatusText(text);
}

void InterfaceChoiceController::StartPluginScan()
{
    TonewireInterface* c = &controller; // the controller outlives its editor's views
    // The scan starts only when the message thread runs the posted call, so right after this
    // returns ScanRunning may not yet report it.
    juce::MessageManager::callAsync([c] { c->StartPluginScan(true); });
}
