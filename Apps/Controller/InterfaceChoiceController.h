#pragma once

// The plug-in selectors' and the plug-in browser's controller side over a
// TonewireInterface (Apps/Choosers/ChoiceController.h). GL thread; a scan is
// started on the message thread (posted there), and counts as running until
// the controller has collected it and rebuilt its lists, so a browser that
// fills its list again after the scan sees what the scan found.

#include "Apps/Choosers/ChoiceController.h"

class TonewireInterface;

class InterfaceChoiceController : public ChoiceController
{
public:
    explicit InterfaceChoiceController(TonewireInterface& controller);

    juce::String DisplayName(const juce::PluginDescription& description) override;
    void PostLoadPlugin(int slot, int kind, const juce::String& name) override;
    juce::Array<juce::PluginDescription> CatalogueEntries(int kind) override;
    bool IsPluginHidden(const juce::String& name) override;
    void SetPluginHidden(const juce::String& name, bool hidden) override;
    bool HasWindowAspect(const juce::String& name) override;
    int WindowAspect(const juce::String& name) override;
    void SetWindowAspect(const juce::String& name, int aspect) override;
    bool IsBigWindow(const juce::String& name) override;
    void SetBigWindow(const juce::String& name, bool big) override;
    void SavePluginMetadata(const juce::String& name, int defaultAspect) override;
    bool ScanRunning() override;
    bool PopScanStatus(juce::String& text) override;
    void StartPluginScan() override;

private:
    TonewireInterface& controller;
};
