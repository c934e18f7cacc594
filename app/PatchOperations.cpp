// The controller's patch operations: applying and saving patches, the patch
// list, the global parameters and MIDI learn, and the patch, cabinet, share
// and MIDI-input commands.

#include "app/TonewireInterface.h"

#include "app/PatchFormat.h"
#include "app/PluginCatalogue.h"
#include "engine/ExternalProcessor.h"
#include "engine/GravAmpWiring.h"
#include "engine/MessageText.h"
#include "engine/ModulationSource.h"
#include "engine/ThreadContracts.h"
#include "tools/SlotLoads.h"

#include <algorithm>
#include <cmath>

using namespace patchformat;

namespace
{
// One patch slot as the loader reads it and the saver writes it: `element` names the entry holding
// the module's name (its state sits under element + "-state"), `slot` indexes both player->slots
// and unloadedModules, and `kind` is handed to LoadPluginIntoSlot. WritePatchFile writes entries
// of kind 3 by name only, with no state.
struct SlotEntry
{
    const char* element;
    int slot;
    int kind;
    bool withVariants; // "-32"/"-64" keys
};

// The patch slots after the MIDI machines, in loading order.
constexpr SlotEntry kModuleSlots[] = {
    { "instrument", 8, 0, true },      { "instrument-effect", 9, 1, true }, { "stomp-effect", 20, 1, true },
    { "amp", 21, 1, true },            { "amp-effect", 22, 1, true },       { "amp-cabinet", 23, 3, false },
    { "master-effect", 24, 1, true },  { "reverb-cabinet", 26, 3, false },  { "reverb", 27, 4, false },
    { "tool", 7, 2, false },
};

// The four MIDI machines sit in slots 3 to 6. The legacy Transposer and Sustain take the first of
// these, pushing the machines up, and LoadPatch drops any machine that would pass slot 6.
constexpr int kFirstMachineSlot = 3;
constexpr int kLastMachineSlot = 6;

// Clamps a normalized parameter value to 0 to 1. A NaN or infinite value gives the midpoint 0.5.
double Unit(double v)
{
    return std::isfinite(v) ? juce::jlimit(0.0, 1.0, v) : 0.5;
}

// "<key> <the patch's text> is held at <value>".
juce::String HeldValueText(const juce::String& key, const juce::String& text, double value)
{
    // For key "polyphony", text " 9 " and value 6, this gives polyphony "9" is held at 6, with the
    // value in the framework's text form of a double.
    return key + " " + text.trim().quoted() + " is held at " + juce::String(value);
}
} // namespace

// ----- Commands -----

TonewireInterface::LoadPatchCommand::LoadPatchCommand(const juce::String& name, std::shared_ptr<juce::XmlElement> xml,
                                                      bool onThread)
    : ThreadedCommand("loadpatch"), patchName(name), patchXml(std::move(xml)), runOnThread(onThread)
{
}

// Plug-in windows close before either form runs. With runOnThread the ThreadedCommand path is
// taken. Otherwise the patch is applied right here, and doneHere lets IsFinished report done
// without the threaded state. Only this in-place form returns "Error".
juce::String TonewireInterface::LoadPatchCommand::Invoke()
{
    interface->GetPluginWindows().CloseAll();
    if (runOnThread)
        return ThreadedCommand::Invoke();
    doneHere = true;
    return Apply() ? juce::String() : juce::String("Error");
}

bool TonewireInterface::LoadPatchCommand::IsFinished()
{
    return doneHere || ThreadedCommand::IsFinished();
}

// The result of Apply is dropped and the empty text returned.
juce::String TonewireInterface::LoadPatchCommand::Run()
{
    // The loader logs what failed; the threaded form reports nothing more.
    Apply();
    return {};
}

// A document handed to the command wins over its name. The name path reads the built-in text or
// the patch file.
bool TonewireInterface::LoadPatchCommand::Apply()
{
    if (patchXml != nullptr)
        return interface->LoadPatch(patchXml.get());
    return interface->LoadPatchByName(patchName);
}

// Only a current name that IsSafePatchName accepts (subfolders allowed) gets as far as building
// the URL of its file.
juce::String TonewireInterface::SharePatchCommand::Invoke()
{
    const juce::String name = interface->GetCurrentPatchName();
    if (!IsSafePatchName(name, true))
        return {};
    const juce::URL url(interface->PatchFile(name));
    // No sharing service exists on this platform: the request ends here, as a
    // refused share would.
    juce::ignoreUnused(url);
    return {};
}

juce::String TonewireInterface::LoadCabinetCommand::Invoke()
{
    // A slot outside 0 to kSlotCount - 1 is refused before player->slots is indexed.
    if (slot < 0 || slot >= CadenzPlayer::kSlotCount)
        return "No such slot";
    juce::PluginDescription description;
    description.name = "Custom Cabinet";
    description.pluginFormatName = "Built-in";
    // The identifier is "1_" followed by the seed as an unsigned 64-bit decimal.
    description.fileOrIdentifier = "1_" + juce::String(static_cast<juce::uint64>(seed));
    return interface->CreatePluginInstance(interface->player->slots[slot], description, {}, slot);
}

juce::String TonewireInterface::SetMidiInputCommand::Invoke()
{
    // The device name is stored in the settings first, so it persists even when no audio system
    // exists yet.
    if (juce::PropertiesFile* values = interface->GetSettings())
        values->setValue("midiinput", deviceName);
    ExternalAudioSystem* audio = interface->GetAudioSystem();
    if (audio == nullptr)
        return {};
    // The current input is detached before a new one is opened. An empty name, or no device that
    // matches and opens, leaves no MIDI input at all.
    audio->SetMidiInputDevice(nullptr);
    std::unique_ptr<juce::MidiInput> held;
    // When several devices carry the name, each one that opens replaces the last in `held`, so the
    // last of them is kept.
    if (deviceName.isNotEmpty())
        for (const juce::MidiDeviceInfo& device : juce::MidiInput::getAvailableDevices())
            if (device.name == deviceName)
                if (auto opened = juce::MidiInput::openDevice(device.identifier, &audio->GetMidiInputCallback()))
                    held = std::move(opened);
    if (held != nullptr)
    {
        held->start();
        audio->SetMidiInputDevice(std::move(held));
    }
    return {};
}

// ----- Applying patches -----

bool TonewireInterface::LoadPatch(const juce::XmlElement* xml, juce::StringArray* failures,
                                  juce::StringArray* heldValues)
{
    // Settles the new patch into a local tree, loads every slot's module from it, and derives
    // polyphony, tuning, output levels and the learn map. Only at the end does it install the tree
    // and map under the patch lock. Returns false only for a null or non-patch document. Failures
    // of single modules are reported in `failures`, values held to their range in `heldValues`.
    TONEWIRE_ASSERT_NOT_AUDIO_THREAD();
    if (xml == nullptr)
        return false;
    // Another document (the settings, a plug-in record) would empty every
    // slot as a patch without modules.
    if (const juce::String notPatch = CheckPatchRoot(*xml); notPatch.isNotEmpty())
    {
        log.Write(2, "Patch not loaded: not a patch file: " + notPatch);
        if (failures != nullptr)
            *failures = juce::StringArray { "not a patch file: " + notPatch };
        return false;
    }
    // This lock keeps loads from overlapping. WritePatchFile only tries it, so a save is refused
    // while a load runs.
    const std::lock_guard<std::mutex> operation(patchOperationLock);

    // The new state is settled aside and made current at the end, so that the
    // message thread and the views never wait for module loading.
    juce::ValueTree state = juce::ValueTree::fromXml(*xml);
    // LoadPatchByName sets the current name before calling here, so this records the patch being
    // loaded. A direct call records whatever name is current.
    if (settings != nullptr)
        settings->GetFile().setValue("patch", GetCurrentPatchName());

    {
        const std::lock_guard<std::recursive_mutex> lock(patches.GetLock());
        // Cleared so that a save writes back only the failed modules of this patch, never those of
        // the last one.
        unloadedModules.fill({});
    }
    juce::StringArray failed;
    juce::StringArray held;
    // One patch slot. A module that does not load leaves the slot empty (not
    // holding the last patch's module); the patch keeps its name and state.
    auto load = [&](int slot, int kind, const juce::String& name, const juce::String& stateText) {
        // A damaged state is refused alone: the module comes with its own
        // defaults, and the other slots load as usual.
        juce::MemoryBlock bytes;
        // With an empty module name the state is not decoded. The empty name then simply empties
        // the slot.
        const juce::String badState = name.isNotEmpty() ? TextToState(stateText, bytes) : juce::String();
        if (badState.isNotEmpty())
        {
            const juce::String line = name + " (slot " + juce::String(slot) + "): " + badState;
            failed.add(line);
            log.Write(2, "Patch module state refused: " + line);
        }
        juce::StringArray notes;
        // A refused state text is passed as empty, so the module starts from its own defaults.
        const juce::String error =
            LoadPluginIntoSlot(slot, kind, name, badState.isEmpty() ? stateText : juce::String(), &notes);
        if (error.isEmpty())
        {
            for (const juce::String& note : notes)
                failed.add(name + " (slot " + juce::String(slot) + "): " + messagetext::MidSentence(note) + "; "
                           + kLoadedWithoutFile);
            // A module of another slot (the tracker as the reverb): loaded
            // as the patch says, and named.
            if (const juce::String misplaced = PatchModuleOutOfPlace(catalogue, slot, name); misplaced.isNotEmpty())
            {
                const juce::String line = messagetext::Name(name) + " (slot " + juce::String(slot) + "): " + misplaced
                                          + "; " + kLoadedOutOfPlace;
                failed.add(line);
                log.Write(1, "Patch module out of place: " + line);
            }
            return;
        }
        // The slot is emptied by loading the empty name.
        LoadPluginIntoSlot(slot, kind, {}, {});
        {
            const std::lock_guard<std::recursive_mutex> lock(patches.GetLock());
            // The patch's name and original state text are kept so that WriteSlotState writes them
            // back unchanged. Saving after a failed load therefore does not lose the module.
            unloadedModules[static_cast<size_t>(slot)] = { true, name, stateText };
        }
        const juce::String line = messagetext::Name(name) + " (slot " + juce::String(slot)
                                  + "): " + messagetext::MidSentence(ExplainLoadFailure(kind, name, error));
        failed.add(line);
        log.Write(2, "Patch module not loaded: " + line);
    };

    // Patches of older versions: a transposition and a sustain amount, which
    // go to a Transposer and a Sustain in front of the MIDI machines when
    // those take them as parameters. Otherwise the value stays in the patch
    // (a save keeps it) and the machines keep their own slots.
    int shift = 0;
    const int semitones = ReadPatchValueInt(state, "pitch-shift", 0);
    if (semitones != 0)
    {
        const auto transposer = LegacyMachine(kFirstMachineSlot, "Transposer", 2);
        if (transposer != nullptr)
        {
            // For semitones 14: 14 / 12 is 1, giving 0.75, and 14 % 12 is 2, giving about 0.583.
            // For -5, C++ truncation gives 0 / 12, which is 0.5, and -5 % 12 is -5, giving about
            // 0.292.
            transposer->SetParameter(0, Unit((semitones / 12) * 0.25 + 0.5));
            transposer->SetParameter(1, Unit((semitones % 12) / 24.0 + 0.5));
            // Set to 0 once applied. On a save the Transposer in slot 3 is written as
            // "midimachine1", so the value must not be applied a second time.
            WritePatchValueInt(state, "pitch-shift", 0);
            shift = 1;
        }
        else
            log.Write(2, "Patch value kept, not applied: pitch-shift " + juce::String(semitones));
    }
    const int sustain = ReadPatchValueInt(state, "sustain", 0);
    if (sustain >= 1)
    {
        // Takes the slot after the Transposer when one was placed. A sustain of 75 becomes 0.75,
        // and 250 is clamped to 1.
        const auto pedal = LegacyMachine(kFirstMachineSlot + shift, "Sustain", 1);
        if (pedal != nullptr)
        {
            pedal->SetParameter(0, Unit(sustain * 0.01));
            WritePatchValueInt(state, "sustain", 0);
            ++shift;
        }
        else
            log.Write(2, "Patch value kept, not applied: sustain " + juce::String(sustain));
    }

    // With shift 0 the machines fill slots 3 to 6. With shift 2 only machines 1 and 2 load, into
    // slots 5 and 6; the entries of 3 and 4 stay in the tree.
    for (int i = 1; i <= 4 && 2 + i + shift <= kLastMachineSlot; ++i)
    {
        const juce::String key = "midimachine" + juce::String(i);
        load(2 + i + shift, 2, ReadPatchValue(state, key, {}), ReadPatchValue(state, key + "-state", {}));
    }

    for (const SlotEntry& entry : kModuleSlots)
    {
        const juce::String key(entry.element);
        // Entries with variants are read from their "-64" keys, e.g. "amp-64" and "amp-state-64".
        const juce::String name = entry.withVariants ? ReadPatchValue64(state, key, {}) : ReadPatchValue(state, key, {});
        const juce::String stateText = entry.withVariants ? ReadPatchValue64(state, key + "-state", {})
                                                          : ReadPatchValue(state, key + "-state", {});
        load(entry.slot, entry.kind, name, stateText);
    }

    // MIDI learn: a later row of the table wins a controller that two
    // parameters name; numbers outside 0 to 127 are not controllers.
    std::map<int, int> learned;
    const juce::ValueTree group = state.getChildWithName("midilearn");
    if (group.isValid())
        for (const GlobalParameterSpec& row : GlobalParameters::Table())
        {
            const juce::String key = SettingCcKey(row.name);
            // A row counts only when its element exists. One whose "value" is missing reads as 0
            // and so maps controller 0.
            if (!group.getChildWithName(juce::Identifier(key)).isValid())
                continue;
            const int cc = ReadPatchValueInt(group, key, 0);
            if (cc >= 0 && cc < GlobalParameters::kControllerCount)
                learned[cc] = row.id;
        }

    // Polyphony: the bass plays one voice; 0 switches tracking off; more
    // than the table's six voices are six.
    const int named = ReadPatchValueInt(state, "polyphony", 6);
    // Patch value 9 becomes 6 and is reported as held, -2 becomes 0 (tracking off), and the bass
    // always gets 1 without a report.
    const int polyphony = instrumentCode == kBass ? 1 : juce::jlimit(0, 6, named);
    if (instrumentCode != kBass && polyphony != named)
        held.add(HeldValueText("polyphony", ReadPatchValue(state, "polyphony", {}), polyphony));
    player->polyphonyMode = polyphony;
    player->SetInstrument(polyphony != 0 ? player->instrument : 0);
    // The settled value is written back, so the tree and the player agree.
    WritePatchValueInt(state, "polyphony", polyphony);

    // String tuning of this instrument; other instruments' entries stay.
    const juce::String tuningKey = TuningKey(instrumentCode);
    const std::int64_t mask = ReadPatchValueInt64(state, tuningKey, 0);
    StringTuning tuning {};
    // A nonzero mask decides. Otherwise the guitar gets six standard strings, the violin four from
    // the same table, the bass 28, 33, 38 and 43, and any other instrument no strings.
    if (mask != 0)
        tuning.stringCount = static_cast<std::uint8_t>(TuningNotesFromMask(mask, tuning.openStringNote));
    else
    {
        static constexpr std::uint8_t kBassNotes[7] = { 28, 33, 38, 43, 47, 52, 57 };
        const std::uint8_t* notes = nullptr;
        if (instrumentCode == kGuitar || instrumentCode == kViolin)
        {
            notes = StringTuning::kStandardOpenStrings;
            tuning.stringCount = instrumentCode == kGuitar ? 6 : 4;
        }
        else if (instrumentCode == kBass)
        {
            notes = kBassNotes;
            tuning.stringCount = 4;
        }
        for (int i = 0; i < 7; ++i)
            tuning.openStringNote[i] = notes != nullptr ? notes[i] : 0;
    }
    player->tuning = tuning;
    player->SetInstrument(player->instrument);
    // For the bass default, bits 0, 5, 10 and 15 are set, giving mask 33825. HasPatchValue is
    // needed because a missing entry reads as 0, which equals the settled mask of an instrument
    // with no strings; the entry is then written anyway.
    const std::int64_t settledMask = TuningMaskFromNotes(tuning.openStringNote, tuning.stringCount);
    if (ReadPatchValueInt64(state, tuningKey, 0) != settledMask || !HasPatchValue(state, tuningKey))
        WritePatchValueInt64(state, tuningKey, settledMask);

    // Output-stage levels: the patch's own values, held to the range of
    // their parameters, so that a damaged or hand-edited patch cannot make
    // the output deafening (or inverted). A level the patch does not name,
    // or one that is no number, stays as the stage has it. Values read in
    // range are not written back, so a load followed by a save keeps their
    // text; a held value is written back as held.
    for (int index = 0; index <= GravAmpWiring::kGainCount; ++index)
    {
        // Index 0, and any index without a key, is skipped, as is a level the patch does not name
        // or a missing output stage.
        const juce::String key = OutputStageKey(index);
        if (key.isEmpty() || !HasPatchValue(state, key) || outputStage == nullptr)
            continue;
        const juce::String text = ReadPatchValue(state, key, {});
        const double value = text.getDoubleValue();
        // Only a NaN reading is reported as no number. The stage keeps its level and the text
        // stays in the tree.
        if (std::isnan(value))
        {
            held.add(key + " " + text.trim().quoted() + " is no number; the level stays as it was");
            continue;
        }
        // A value outside its parameter's minimum to maximum comes back clamped. It is then
        // reported, written back as a double and sent to the stage.
        const double level = HoldOutputStageLevel(index, value);
        if (level != value)
        {
            held.add(HeldValueText(key, text, level));
            WritePatchValueDouble(state, key, level);
        }
        outputStage->SetParameter(index, level);
    }
    for (const juce::String& line : held)
        log.Write(1, "Patch value held: " + line);

    {
        // The new state and learn map become current together, so readers never see one patch's
        // state with another's learn map.
        const std::lock_guard<std::recursive_mutex> lock(patches.GetLock());
        patches.patchState = state;
        globalParameters.LearnMap() = std::move(learned);
    }

    // Both lists are filled only on this successful path.
    if (failures != nullptr)
        *failures = failed;
    if (heldValues != nullptr)
        *heldValues = held;
    return true;
}

// Loads the named legacy machine with an empty state. A failed load returns null at once. A
// machine with fewer than `parameters` parameters is unloaded again and null returned.
VSTHostProcessor::Ptr TonewireInterface::LegacyMachine(int slot, const juce::String& name, int parameters)
{
    if (LoadPluginIntoSlot(slot, 2, name, {}).isNotEmpty())
        return nullptr;
    VSTHostProcessor::Ptr processor = player->slots[slot].GetProcessor();
    if (processor != nullptr && processor->GetNumParameters() >= parameters)
        return processor;
    // It cannot take the value: the slot goes back to the patch's machines.
    LoadPluginIntoSlot(slot, 2, {}, {});
    return nullptr;
}

// "Test Piano", "Default" and the empty name take built-in texts without a name check. Any other
// name must pass IsSafePatchName with subfolders and is read from its file. A file whose root is
// not <patch> fails like an unreadable one, with the path and reason in `failures`.
bool TonewireInterface::LoadPatchByName(const juce::String& name, juce::StringArray* failures)
{
    TONEWIRE_ASSERT_NOT_AUDIO_THREAD();
    WriteLogLine("Load Patch: " + name);
    std::unique_ptr<juce::XmlElement> xml;
    if (name == "Test Piano")
        xml = ParsePatchText(kTestPianoText);
    else if (name == "Default" || name.isEmpty())
        xml = ParsePatchText(kDefaultText);
    else if (!IsSafePatchName(name, true))
    {
        log.Write(2, "Patch name refused: " + name);
        return false;
    }
    else
    {
        const juce::File file = PatchFile(name);
        juce::String error;
        juce::String note;
        xml = ReadPatchFile(file, &error, &note);
        if (note.isNotEmpty())
            log.Write(1, "Patch " + file.getFullPathName() + " " + note);
        if (xml != nullptr)
            if (const juce::String notPatch = CheckPatchRoot(*xml); notPatch.isNotEmpty())
            {
                error = "is not a patch file: " + notPatch;
                xml.reset();
            }
        if (xml == nullptr)
        {
            log.Write(2, "Patch not loaded: " + file.getFullPathName() + " " + error);
            if (failures != nullptr)
                *failures = juce::StringArray { file.getFullPathName() + " " + error };
            return false;
        }
    }
    // Reached when a built-in text does not parse.
    if (xml == nullptr)
        return false;

    {
        const std::lock_guard<std::recursive_mutex> lock(patches.GetLock());
        // Set before LoadPatch so that its settings write records this name. The empty name is
        // stored as it stands even though it loads Default.
        patches.currentPatchName = name;
    }
    return LoadPatch(xml.get(), failures);
}

// ----- Saving patches -----

void TonewireInterface::WriteSlotState(juce::ValueTree& state, const juce::String& key, int slot, bool withVariants)
{
    // A loaded module gives its identifier and state text. Both "-32" and "-64" variants are
    // written unless it is an ExternalProcessor, then only "-64". A module that failed to load
    // gives the patch's own name and text, "-64" only. An empty slot writes empty name and state.
    // For key "amp" with `both` set, the keys written are amp-32, amp-64, amp-state-32 and
    // amp-state-64.
    juce::String name;
    juce::String stateText;
    bool both = true;
    if (const VSTHostProcessor::Ptr processor = player->slots[slot].GetProcessor())
    {
        name = SlotPluginIdentifier(*processor);
        juce::MemoryBlock bytes;
        processor->GetState(bytes);
        stateText = StateToText(bytes);
        both = dynamic_cast<ExternalProcessor*>(processor.get()) == nullptr;
    }
    else if (const UnloadedModule& unloaded = unloadedModules[static_cast<size_t>(slot)]; unloaded.held)
    {
        // What the patch named there: only the keys the loader read, so that
        // the others stay as the patch holds them.
        name = unloaded.name;
        stateText = unloaded.state;
        both = false;
    }
    if (withVariants)
    {
        WritePluginNameAndState(state, key, name, both);
        WritePluginNameAndState(state, key + "-state", stateText, both);
    }
    else
    {
        WritePatchValue(state, key, name);
        WritePatchValue(state, key + "-state", stateText);
    }
}

// Refuses the empty name, "default" and names beginning "test " in any case, unsafe names, and any
// save while a patch loads. It writes every slot into the live patch tree, so the current state
// changes too, then writes the file. The operation lock is released before the list is rescanned.
bool TonewireInterface::WritePatchFile(const juce::String& name)
{
    TONEWIRE_ASSERT_NOT_AUDIO_THREAD();
    if (name.isEmpty() || name.equalsIgnoreCase("default") || name.startsWithIgnoreCase("test "))
        return false;
    if (!IsSafePatchName(name, true))
    {
        log.Write(2, "Patch name refused: " + name);
        return false;
    }
    // A patch that is being applied is not saved half-way.
    std::unique_lock<std::mutex> operation(patchOperationLock, std::try_to_lock);
    if (!operation.owns_lock())
    {
        log.Write(2, "Patch not saved while a patch loads: " + name);
        return false;
    }

    const juce::File file = PatchFile(name);
    if (settings != nullptr)
        settings->GetFile().setValue("patch", GetCurrentPatchName());

    bool written = false;
    {
        const std::lock_guard<std::recursive_mutex> lock(patches.GetLock());
        juce::ValueTree& state = patches.patchState;
        // Machine i is read from slot 2 + i, the slot LoadPatch fills when no legacy machine is
        // placed.
        for (int i = 1; i <= 4; ++i)
            WriteSlotState(state, "midimachine" + juce::String(i), kFirstMachineSlot + i - 1, false);
        for (const SlotEntry& entry : kModuleSlots)
        {
            // Cabinet entries keep only a name: the loaded module's identifier, else the name held
            // from a failed load, else the empty text.
            if (entry.kind == 3)
            {
                const VSTHostProcessor::Ptr processor = player->slots[entry.slot].GetProcessor();
                const UnloadedModule& unloaded = unloadedModules[static_cast<size_t>(entry.slot)];
                WritePatchValue(state, entry.element,
                                processor != nullptr ? SlotPluginIdentifier(*processor)
                                                     : (unloaded.held ? unloaded.name : juce::String()));
                continue;
            }
            WriteSlotState(state, entry.element, entry.slot, entry.withVariants);
        }
        // Creates the subfolder of a name such as "Live/03 _Funk" before writing.
        file.getParentDirectory().createDirectory();
        const juce::String refusal = patchformat::WritePatchFile(state, file);
        if (refusal.isNotEmpty())
            log.Write(2, "Patch not saved: " + file.getFullPathName() + " " + refusal);
        written = refusal.isEmpty();
    }
    operation.unlock();
    ListPatches(true);
    return written;
}

// Creates a new patch only: an existing file returns false untouched. With copyCurrent the current
// state is saved through WritePatchFile, with its reserved-name checks. Otherwise an empty <patch>
// document is written, whose entries every reader fills from its defaults, and only the safe-name
// check applies.
bool TonewireInterface::SavePatch(const juce::String& name, bool copyCurrent)
{
    TONEWIRE_ASSERT_NOT_AUDIO_THREAD();
    if (!IsSafePatchName(name, true))
    {
        log.Write(2, "Patch name refused: " + name);
        return false;
    }
    const juce::File file = PatchFile(name);
    if (file.existsAsFile())
        return false;
    if (copyCurrent)
        return WritePatchFile(name);
    file.getParentDirectory().createDirectory();
    const juce::String refusal = patchformat::WritePatchFile(juce::ValueTree("patch"), file);
    if (refusal.isNotEmpty())
        log.Write(2, "Patch not saved: " + file.getFullPathName() + " " + refusal);
    ListPatches(true);
    return refusal.isEmpty();
}

// ----- The patch list -----

juce::StringArray TonewireInterface::ListPatches(bool rescan)
{
    // The list comes from the "Patches" user folder, and a search that stopped early is written to
    // the log.
    TONEWIRE_ASSERT_NOT_AUDIO_THREAD();
    return patches.ListPatches(GetUserFolder("Patches"), rescan, [this](const juce::String& line) { WriteLogLine(line); });
}

// Gives juce::File() for a name IsSafePatchName refuses, so callers check the name first.
juce::File TonewireInterface::PatchFile(const juce::String& name)
{
    return PatchFileIn(GetUserFolder("Patches"), name);
}

bool TonewireInterface::IsPatchNameTaken(const juce::String& name)
{
    return PatchLibrary::IsPatchNameTaken(GetUserFolder("Patches"), name);
}

juce::ValueTree TonewireInterface::CopyPatchState()
{
    const std::lock_guard<std::recursive_mutex> lock(patches.GetLock());
    // A deep copy, so the caller can read it after the lock is released.
    return patches.patchState.createCopy();
}

std::map<int, int> TonewireInterface::GetMidiLearnMap()
{
    const std::lock_guard<std::recursive_mutex> lock(patches.GetLock());
    return globalParameters.LearnMap();
}

// ----- Global parameters -----

int TonewireInterface::GetPatchPolyphony()
{
    const std::lock_guard<std::recursive_mutex> lock(patches.GetLock());
    // The table default is rounded half up, e.g. 5.5 gives 6.
    const float fallback = GlobalParameters::Table()[1].defaultValue;
    return ReadPatchValueInt(patches.patchState, GlobalParameterKey(GlobalParameterName(GlobalParameters::kPolyphonyId)),
                             static_cast<int>(std::floor(fallback + 0.5f)));
}

void TonewireInterface::SetPatchPolyphony(int n)
{
    const std::lock_guard<std::recursive_mutex> lock(patches.GetLock());
    // Written as given, without the clamp LoadPatch applies.
    WritePatchValueInt(patches.patchState, "polyphony", n);
}

juce::String TonewireInterface::OutputStageKey(int index)
{
    // Index 0 and any index outside 1 to 4 give the empty key, which every caller reads as having
    // no patch entry.
    switch (index)
    {
    case 1: return "instrument-gain";
    case 2: return "master-mix";
    case 3: return "amp-gain";
    case 4: return "master-gain";
    default: return {};
    }
}

double TonewireInterface::HoldOutputStageLevel(int index, double value)
{
    // An index without a table row, or a NaN value, passes through unchanged.
    const GlobalParameterSpec* row = FindGlobalParameterByKey(OutputStageKey(index));
    if (row == nullptr || std::isnan(value))
        return value;
    return std::clamp(value, static_cast<double>(row->minimum), static_cast<double>(row->maximum));
}

void TonewireInterface::SetOutputStageParameter(int index, float requested)
{
    TONEWIRE_ASSERT_NOT_AUDIO_THREAD();
    // A NaN request changes neither the stage nor the patch.
    if (std::isnan(requested))
        return;
    // The held value both drives the stage and is recorded in the patch, so the two agree.
    const auto value = static_cast<float>(HoldOutputStageLevel(index, static_cast<double>(requested)));
    if (outputStage != nullptr)
        outputStage->SetParameter(index, static_cast<double>(value));
    const std::lock_guard<std::recursive_mutex> lock(patches.GetLock());
    RecordOutputStageValue(patches.patchState, index, value);
}

void TonewireInterface::RecordOutputStageValue(juce::ValueTree& state, int index, float value)
{
    const juce::String key = OutputStageKey(index);
    if (key.isNotEmpty())
        WritePatchValueDouble(state, key, static_cast<double>(value));
}

// Records the controller in the "midilearn" group, created when missing, for a named parameter and
// a controller of 0 or more. Of all parameters, only polyphony then acts. Tracking counts as on
// (1) with more than one voice in the patch and always as off (0) on the bass. A value that rounds
// to 1 sets six voices, anything less one voice. Under the default rounding 0.5 rounds to 0, while
// CC value 64 (about 0.504) rounds to 1.
void TonewireInterface::ApplyMidiCcToParameter(int id, int cc, float value)
{
    {
        const std::lock_guard<std::recursive_mutex> lock(patches.GetLock());
        juce::ValueTree group = GetOrAddGroup(patches.patchState, "midilearn");
        const juce::String& name = GlobalParameterName(id);
        if (cc >= 0 && name != "Undefined")
            WritePatchValueInt(group, SettingCcKey(name), cc);
    }
    if (id != GlobalParameters::kPolyphonyId)
        return;

    const float current = instrumentCode == kBass ? 0.0f : (GetPatchPolyphony() > 1 ? 1.0f : 0.0f);
    if (!(std::abs(current - value) > 1e-6f))
        return;
    // On: as many voices as a patch that names none.
    const int voices = std::nearbyint(value) >= 1.0f ? 6 : 1;
    player->polyphonyMode = voices;
    player->SetInstrument(player->instrument);
    SetPatchPolyphony(voices);
}

// Control change: byte 2 is scaled by 1/127, so 127 gives 1.0. With no learn target pending, the
// value drives its cell and any parameter learned for it. With a target, the controller is learned
// for it. Program change: queues a patch name for PostPendingPatch.
void TonewireInterface::MidiMessage(CadenzPlayer*, const juce::MidiMessage& message)
{
    TONEWIRE_ASSERT_NOT_AUDIO_THREAD();
    if (player == nullptr || message.getRawDataSize() < 2)
        return;
    const juce::uint8* bytes = message.getRawData();
    const int status = bytes[0] & 0xf0;

    if (status == 0xb0)
    {
        if (message.getRawDataSize() < 3)
            return;
        const int cc = bytes[1];
        if (cc >= GlobalParameters::kControllerCount)
            return;
        const float value = static_cast<float>(bytes[2]) * (1.0f / 127.0f);

        float* const cell = globalParameters.ControllerCell(cc);
        const int target = globalParameters.TakeLearnTarget();
        if (target == GlobalParameters::kNoLearnTarget)
        {
            globalParameters.SetControllerValue(cc, value);
            // The controller is offered to the player as a modulator with
            // its cell; a player that has a MIDI controller modulator keeps
            // the one it has.
            ModulationAssignment offer;
            offer.source = kModulationMidiController;
            offer.controller = cc;
            offer.external = cell;
            player->FindOrAssignModulator(offer);
            int mapped = -1;
            {
                // The map is read under the patch lock and applied after it is released.
                const std::lock_guard<std::recursive_mutex> lock(patches.GetLock());
                const auto& map = globalParameters.LearnMap();
                if (const auto found = map.find(cc); found != map.end())
                    mapped = found->second;
            }
            if (mapped >= 0)
                ApplyMidiCcToParameter(mapped, cc, value);
            return;
        }

        {
            // The target's old controller is dropped and this controller replaces whatever
            // parameter it had, so each controller names one parameter and each parameter one
            // controller.
            const std::lock_guard<std::recursive_mutex> lock(patches.GetLock());
            auto& map = globalParameters.LearnMap();
            for (auto it = map.begin(); it != map.end(); ++it)
                if (it->second == target)
                {
                    map.erase(it);
                    break;
                }
            map[cc] = target;
        }
        ApplyMidiCcToParameter(target, cc, value);
        // The player's modulator of the same number follows the learned
        // controller: it reads that controller's cell from now on (the
        // "MIDI CC" cell of the modules view hands the same controller on).
        ModulationAssignment learned;
        learned.source = kModulationMidiController;
        learned.rate = static_cast<float>(cc);
        learned.amount = value;
        learned.controller = cc;
        learned.external = cell;
        player->SetModulatorAssignment(target, learned);
        return;
    }

    if (status == 0xc0)
    {
        const int program = bytes[1] & 0x7f;
        WriteLogLine("Program Change " + juce::String(program));
        // A numbered patch wins. Otherwise the list is taken modulo its size, so program 10 with
        // four entries picks the third. ListPatches may scan the folder here when the list is
        // empty.
        juce::String name = PatchNameForProgram(program);
        if (name.isEmpty())
        {
            const juce::StringArray list = ListPatches(false);
            if (!list.isEmpty())
                name = list[program % list.size()];
        }
        // Only the latest request is kept. Names queued before the next post are replaced.
        patches.ExchangePendingPatch(name);
    }
}

void TonewireInterface::PostPendingPatch()
{
    // Takes the pending name and clears it. Nothing is posted for no name or for the patch already
    // current, and the load runs as a threaded command.
    const juce::String name = patches.ExchangePendingPatch({});
    if (name.isEmpty() || name == GetCurrentPatchName())
        return;
    PostCommand(new LoadPatchCommand(name, nullptr, true));
}
