/*
 * Declares the ViewController implementation that the views are given. It keeps a reference to a
 * TonewireInterface and owns one InterfaceChoiceController and one InterfacePatches. Choices and
 * Patches return the addresses of those two members, so their pointers are valid only while this
 * object lives.
 */
#pragma once

// The controller and the player behind the views: ViewController over a
// TonewireInterface. The main component makes one and hands it to the
// compact view. GL thread (see Apps/ViewContext.h).

#include "Apps/Controller/InterfaceChoiceController.h"
#include "Apps/Controller/InterfacePatches.h"
#include "Apps/ViewContext.h"

// A forward declaration is enough here because the class stores only a reference to
// TonewireInterface.
class TonewireInterface;

class InterfaceViewController : public ViewController
{
public:
    // Binds the reference member, so the TonewireInterface passed in must outlive this object;
    // explicit prevents an implicit conversion from a TonewireInterface.
    explicit InterfaceViewController(TonewireInterface& controller);

    bool SendKeyboardNote(int note, int velocity) override;
    ModulationAssignment GetSlotValue(int slot, int index) override;
    void SetSlotValue(int slot, int index, const ModulationAssignment& assignment) override;
    void SelectParameter(int slot, int index) override;
    void GetSelectedParameter(int& slot, int& index) override;
    float* MidiCcValue(int controller) override;
    void PostLoadPlugin(int slot, int kind, const char* name) override;
    void PostShowExternalWindow(int slot) override;
    bool IsStandalone() override;
    int PreparedBlockSize() override;
    bool Busy() override;
    void OpenWebPage(const char* url) override;
    void SetMidiLearnTarget(int modulator) override;
    std::vector<CatalogueEntry> CatalogueEntries(int list) override;
    std::string SlotIdentifier(int slot) override;
    bool SlotLoading(int slot) override;
    void PostCloseAllWindows() override;

    VSTHostProcessor::Ptr SlotProcessor(int slot) override;
    void HandBack(VSTHostProcessor::Ptr& processor) override;
    NoteDisplayEntry PlayedNote(int note) override;
    double SlotLoad(int slot) override;
    void SetCompactRoute() override;
    void SetRackRoute() override;
    bool ScanRunning() override;
    std::vector<std::string> MidiInputNames() override;
    void PostSetMidiInput(const std::string& name) override;
    std::string CurrentPatchName() override;
    const float* OutputTrace(int unit) override;
    float OutputValue(int unit) override;
    float OutputPeak(int unit) override;
    void SetGlobalParameter(int unit, float value) override;
    void OwnModulation(int n, float& rate, float& amount) override;
    void SetPreview(float rate, float shape) override;
    ModulationAssignment Modulator(int n) override;
    float ModulatorCurve(int n, int point) override;
    int FindOrAssignModulator(const ModulationAssignment& assignment) override;
    // Returns a pointer into this object rather than a fresh allocation, so callers must not
    // delete it.
    ChoiceController* Choices() override { return &choices; }
    PatchChoices* Patches() override { return &patches; }

private:
    // A reference member cannot be reseated, so the class has no usable copy assignment.
    TonewireInterface& controller;
    // Owned by value and constructed in declaration order: after controller and before patches.
    InterfaceChoiceController choices;
    InterfacePatches patches;
};
