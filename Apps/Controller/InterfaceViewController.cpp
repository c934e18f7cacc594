/*
 * Adapts the views' requests to the TonewireInterface, its engine and its player. Requests that
 * change state are mostly posted as commands. Reads go straight to the player or the output stage,
 * and most return a neutral value (zero, null, an empty record or -1) when the player, engine or
 * stage is absent or an index is out of range. A slot's processor fetched by SlotProcessor must go
 * back through HandBack, so a last reference is released through the view services. The choice and
 * patch adapters it builds share the same controller.
 */
#include "Apps/Controller/InterfaceViewController.h"

#include "app/GlobalParameters.h"
#include "app/TonewireInterface.h"
#include "engine/CadenzEngine.h"
#include "engine/CadenzPlayer.h"

InterfaceViewController::InterfaceViewController(TonewireInterface& c) : controller(c), choices(c), patches(c) {}

bool InterfaceViewController::SendKeyboardNote(int note, int velocity)
{
    return controller.GetViewServices().SendKeyboardNote(note, velocity);
}

ModulationAssignment InterfaceViewController::GetSlotValue(int slot, int index)
{
    return controller.GetViewServices().GetSlotValue(slot, index);
}

void InterfaceViewController::SetSlotValue(int slot, int index, const ModulationAssignment& assignment)
{
    controller.GetViewServices().SetSlotValue(slot, index, assignment);
}

void InterfaceViewController::SelectParameter(int slot, int index)
{
    controller.GetViewServices().SelectParameter(slot, index);
}

void InterfaceViewController::GetSelectedParameter(int& slot, int& index)
{
    controller.GetViewServices().GetSelectedParameter(slot, index);
}

float* InterfaceViewController::MidiCcValue(int cc)
{
    // Indices run from 0 to kControllerCount - 1; anything else gives null, not a cell.
    if (cc < 0 || cc >= GlobalParameters::kControllerCount)
        return nullptr;
    return controller.GetGlobalParameters().ControllerCell(cc);
}

void InterfaceViewController::PostLoadPlugin(int slot, int kind, const char* name)
{
    controller.PostCommand(new TonewireInterface::LoadPluginCommand(slot, kind, juce::String(name), true));
}

void InterfaceViewController::PostShowExternalWindow(int slot)
{
    controller.PostCommand(new TonewireInterface::ShowExternalPluginWindowCommand(slot, 0, true, false));
}

bool InterfaceViewController::IsStandalone()
{
    return controller.IsStandalone();
}

int InterfaceViewController::PreparedBlockSize()
{
    const CadenzEngine* engine = controller.GetEngine();
    // Returns 0 while no engine exists or before it is prepared.
    return engine != nullptr && engine->IsPrepared() ? engine->GetPreparedBlockSize() : 0;
}

bool InterfaceViewController::Busy()
{
    // Busy while any command waits in the queue, the engine holds deferred work, or any slot from
    // 0 to 26 is loading; each test returns at its first hit.
    if (controller.GetNumQueuedCommands() > 0)
        return true;
    if (const CadenzEngine* engine = controller.GetEngine(); engine != nullptr && engine->GetNumDeferred() > 0)
        return true;
    for (int slot = 0; slot <= 26; ++slot)
        if (controller.IsSlotLoading(slot))
            return true;
    return false;
}

void InterfaceViewController::OpenWebPage(const char* url)
{
    juce::URL(juce::String(url)).launchInDefaultBrowser();
}

void InterfaceViewController::SetMidiLearnTarget(int modulator)
{
    controller.SetMidiLearnTarget(modulator);
}

std::vector<CatalogueEntry> InterfaceViewController::CatalogueEntries(int list)
{
    PluginCatalogue& catalogue = controller.GetPluginCatalogue();
    // The routing list takes the unsearched types; every other list number takes the catalogue's
    // ordinary list.
    const juce::Array<juce::PluginDescription> types = list == kRoutingList ? catalogue.GetUnsearchedTypes(list)
                                                                            : catalogue.GetTypes(list);
    std::vector<CatalogueEntry> out;
    out.reserve(size_t(types.size()));
    // Each description is flattened to standard strings plus its unique id and display name, so
    // the result holds no JUCE types.
    for (const juce::PluginDescription& d : types)
        out.push_back({ d.pluginFormatName.toStdString(), d.fileOrIdentifier.toStdString(), d.uniqueId,
                        PluginDisplayName(d).toStdString() });
    return out;
}

std::string InterfaceViewController::SlotIdentifier(int slot)
{
    // The display name its loader worked out (the description itself may
    // only be read on the loader and message threads).
    VSTHostProcessor::Ptr processor = SlotProcessor(slot);
    std::string name = processor != nullptr ? processor->GetSlotIdentifier().toStdString() : std::string {};
    HandBack(processor);
    return name;
}

bool InterfaceViewController::SlotLoading(int slot)
{
    // Bounds are checked against kSlotCount before asking the controller, so an out-of-range slot
    // reads as not loading.
    return slot >= 0 && slot < CadenzPlayer::kSlotCount && controller.IsSlotLoading(slot);
}

void InterfaceViewController::PostCloseAllWindows()
{
    controller.PostCommand(new TonewireInterface::CloseAllExternalVSTWindowsCommand());
}

VSTHostProcessor::Ptr InterfaceViewController::SlotProcessor(int slot)
{
    CadenzPlayer* player = controller.GetPlayer();
    if (player == nullptr || slot < 0 || slot >= CadenzPlayer::kSlotCount)
        return nullptr;
    // The returned Ptr adds a reference, which the caller passes to HandBack.
    return player->slots[slot].GetProcessor();
}

void InterfaceViewController::HandBack(VSTHostProcessor::Ptr& processor)
{
    // Held elsewhere as well (its slot, or the release list that a replaced
    // processor goes to first): dropping this reference frees nothing. Only
    // a last reference goes to the release list; listing a slot's processor
    // every frame would keep it listed, and the controller busy, for good.
    if (processor != nullptr && processor->getReferenceCount() > 1)
    {
        // Worked case: a processor still in its slot and held by this Ptr counts at least 2, so
        // only this reference is dropped here.
        processor = nullptr;
        return;
    }
    // At a count of 1, or for a null Ptr, the view services take it.
    controller.GetViewServices().HandBack(processor);
}

NoteDisplayEntry InterfaceViewController::PlayedNote(int note)
{
    CadenzPlayer* player = controller.GetPlayer();
    // An empty entry when no player exists.
    return player != nullptr ? player->ReadNoteDisplay(note) : NoteDisplayEntry {};
}

double InterfaceViewController::SlotLoad(int slot)
{
    CadenzPlayer* player = controller.GetPlayer();
    return player != nullptr ? player->GetSlotLoad(slot) : 0.0;
}

void InterfaceViewController::SetCompactRoute()
{
    // Relaxed stores: only the route value itself is published, with no ordering of other writes;
    // 0 here, 1 in SetRackRoute.
    if (CadenzPlayer* player = controller.GetPlayer())
        player->rackRoute.store(0, std::memory_order_relaxed);
}

void InterfaceViewController::SetRackRoute()
{
    if (CadenzPlayer* player = controller.GetPlayer())
        player->rackRoute.store(1, std::memory_order_relaxed);
}

bool InterfaceViewController::ScanRunning()
{
    // Asks IsRunning, unlike the choice controller's ScanRunning, which asks whether a scanner
    // exists.
    return controller.GetPluginScanner().IsRunning();
}

std::vector<std::string> InterfaceViewController::MidiInputNames()
{
    std::vector<std::string> names;
    // Enumerates the devices anew on each call.
    for (const juce::MidiDeviceInfo& device : juce::MidiInput::getAvailableDevices())
        names.push_back(device.name.toStdString());
    return names;
}

void InterfaceViewController::PostSetMidiInput(const std::string& name)
{
    // The name is read as UTF-8, so device names outside ASCII keep their characters.
    controller.PostCommand(new TonewireInterface::SetMidiInputCommand(juce::String(juce::CharPointer_UTF8(name.c_str()))));
}

// The name is copied under the patch lock, which the patch operations hold
// only for short assignments (never while modules load) and the audio thread
// never takes.
std::string InterfaceViewController::CurrentPatchName()
{
    return controller.GetCurrentPatchName().toStdString();
}

// The output stage's trace, stored values and peaks are single floats the
// audio thread writes whole; the stage is kept alive by the copy of its
// shared pointer while it is asked.
const float* InterfaceViewController::OutputTrace(int unit)
{
    const std::shared_ptr<CadenzPlayer::OutputProcessing> stage = controller.GetOutputStage();
    // Null when no output stage exists.
    return stage != nullptr ? stage->GetEntry(unit) : nullptr;
}

float InterfaceViewController::OutputValue(int unit)
{
    const std::shared_ptr<CadenzPlayer::OutputProcessing> stage = controller.GetOutputStage();
    // The stored value comes from GetDefaultParameter and the peak from GetParameter, each cast to
    // float.
    return stage != nullptr ? static_cast<float>(stage->GetDefaultParameter(unit)) : 0.0f;
}

float InterfaceViewController::OutputPeak(int unit)
{
    const std::shared_ptr<CadenzPlayer::OutputProcessing> stage = controller.GetOutputStage();
    return stage != nullptr ? static_cast<float>(stage->GetParameter(unit)) : 0.0f;
}

void InterfaceViewController::SetGlobalParameter(int unit, float value)
{
    // Goes through the controller rather than the stage pointer that the readers above use.
    controller.SetOutputStageParameter(unit, value);
}

void InterfaceViewController::OwnModulation(int n, float& rate, float& amount)
{
    // Reads record n of slot 0 and copies out only its rate and amount.
    const ModulationAssignment record = controller.GetViewServices().GetSlotValue(0, n);
    rate = record.rate;
    amount = record.amount;
}

void InterfaceViewController::SetPreview(float rate, float shape)
{
    if (CadenzPlayer* player = controller.GetPlayer())
    {
        // Two separate relaxed stores: a reader may see the new rate with the old shape for a
        // moment.
        player->selectedModulation[0].store(rate, std::memory_order_relaxed);
        player->selectedModulation[1].store(shape, std::memory_order_relaxed);
    }
}

ModulationAssignment InterfaceViewController::Modulator(int n)
{
    CadenzPlayer* player = controller.GetPlayer();
    // n outside 0 to kModulatorCount - 1, or no player, gives a default assignment; otherwise the
    // record is copied out of the player's modulator.
    return player != nullptr && n >= 0 && n < CadenzPlayer::kModulatorCount ? player->modulators[n].assignment
                                                                              : ModulationAssignment {};
}

float InterfaceViewController::ModulatorCurve(int n, int point)
{
    CadenzPlayer* player = controller.GetPlayer();
    // Returns 0 when no player exists; n and point are passed to the player unchecked here.
    return player != nullptr ? player->ReadModulatorCurve(n, point) : 0.0f;
}

int InterfaceViewController::FindOrAssignModulator(const ModulationAssignment& assignment)
{
    CadenzPlayer* player = controller.GetPlayer();
    return player != nullptr ? player->FindOrAssignModulator(assignment) : -1;
}
