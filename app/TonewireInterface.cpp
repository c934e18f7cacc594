#include "app/TonewireInterface.h"

#include "engine/MessageText.h"
#include "platform/FileKind.h"

#include "app/PatchFormat.h"
#include "app/PluginMessageThread.h"
#include "app/ProcessorCreation.h"
#include "app/SettingsStore.h"
#include "engine/BoundedFolderSearch.h"
#include "engine/ThreadContracts.h"
#include "engine/GravAmpWiring.h"
#include "modules/dsp/CabinetSearch.h"
#include "modules/dsp/ConvolverEffect.h"
#include "modules/harmonic/GravSplitterModule.h"

#include <cstring>

#include <utility>

// ----- Loading processors into slots -----

namespace
{
// Where the problems logged on this thread go while LoadPluginIntoSlot
// makes a processor for a caller that asked for them; null otherwise.
thread_local juce::StringArray* loadNotes = nullptr;

// The line of a script's failure that tells most: the compiler's first
// error line (its first lines may only say in which function the error
// lies), else the first line.
juce::String FirstReasonLine(const juce::String& reason)
{
    juce::StringArray lines;
    lines.addLines(reason);
    lines.removeEmptyStrings();
    for (const auto& line : lines)
        if (line.contains(": error: ") || line.contains(": fatal error: "))
            return line.trim();
    return lines.isEmpty() ? reason : lines[0].trim();
}

platform::FileKind KindOf(const juce::File& file)
{
    return platform::KindOfFile(file.getFullPathName().toRawUTF8());
}

// What stands at a path where a module's file was looked for: "is a
// folder", "does not exist"...; the empty text for a regular file.
juce::String WhatStandsThere(platform::FileKind kind)
{
    switch (kind)
    {
    case platform::FileKind::regular: return {};
    case platform::FileKind::missing: return "does not exist";
    case platform::FileKind::folder: return "is a folder";
    case platform::FileKind::special: return "is not a regular file (a FIFO or a device)";
    case platform::FileKind::unknown: break;
    }
    return "cannot be read";
}
} // namespace

TonewireInterface::LoadPluginCommand::LoadPluginCommand(int slotNumber, int kindNumber, const juce::String& nameText,
                                                        bool onThread)
    : ThreadedCommand("loadplugin"), slot(slotNumber), kind(kindNumber), name(nameText), runOnThread(onThread)
{
}

juce::String TonewireInterface::LoadPluginCommand::Invoke()
{
    // An editor window must not outlive the processor it shows.
    interface->GetPluginWindows().CloseAll();

    if (runOnThread)
        return ThreadedCommand::Invoke();
    doneHere = true;
    return interface->LoadPluginIntoSlot(slot, kind, name, {});
}

bool TonewireInterface::LoadPluginCommand::IsFinished()
{
    return doneHere || ThreadedCommand::IsFinished();
}

juce::String TonewireInterface::LoadPluginCommand::Run()
{
    return interface->LoadPluginIntoSlot(slot, kind, name, {});
}

// ----- Cabinet similarity search -----

TonewireInterface::LoadSimilarCabinetCommand::LoadSimilarCabinetCommand(int slotNumber, const juce::String& text)
    : ThreadedCommand("cabinetsearch"), slot(slotNumber), reference(text)
{
}

juce::String TonewireInterface::LoadSimilarCabinetCommand::Invoke()
{
    if (reference.isEmpty())
    {
        doneHere = true;
        return {};
    }
    if (slot < 0 || slot >= CadenzPlayer::kSlotCount)
    {
        doneHere = true;
        return "No cabinet slot " + juce::String(slot);
    }
    return ThreadedCommand::Invoke();
}

bool TonewireInterface::LoadSimilarCabinetCommand::IsFinished()
{
    return doneHere || ThreadedCommand::IsFinished();
}

juce::String TonewireInterface::LoadSimilarCabinetCommand::Run()
{
    const CabinetReference wanted = ReadCabinetReference(reference);
    if (!wanted.ok)
        return wanted.error;

    const juce::PropertiesFile* settings = interface->GetSettings();
    const int budget = settings != nullptr ? settings->getIntValue("cabinetSearchTime", 1) : 1;
    const CabinetSearchResult found = SearchSimilarCabinet(wanted.spectrum, budget, juce::Time::currentTimeMillis(),
                                                           [this] { return threadShouldExit(); });
    if (threadShouldExit())
        return {};

    CadenzEngine& engine = *interface->GetEngine();
    VSTHostProcessor::Ptr cabinet =
        new ConvolverEffect("Custom Cabinet", ConvolverEffect::kCabinetType, found.seed, false, engine.GetSampleRate(),
                            engine.GetBlockSize(), &engine.GetRenderingOffline());
    cabinet->SetSlotIdentifier(SlotPluginIdentifier(*cabinet));
    InstallProcessor(interface->GetPlayer()->slots[slot], cabinet);
    return {};
}

juce::String TonewireInterface::LoadPluginIntoSlot(int slot, int kind, const juce::String& name,
                                                   const juce::String& state, juce::StringArray* notes)
{
    TONEWIRE_ASSERT_NOT_AUDIO_THREAD();
    struct NotesScope
    {
        juce::StringArray* const previous = loadNotes;
        explicit NotesScope(juce::StringArray* wanted) { loadNotes = wanted != nullptr ? wanted : previous; }
        ~NotesScope() { loadNotes = previous; }
    } notesScope(notes);
    PlayerSlot& record = player->slots[slot];
    {
        // Whatever comes into the slot now replaces the module a patch named
        // there and could not load.
        const std::lock_guard<std::recursive_mutex> lock(patches.GetLock());
        unloadedModules[static_cast<size_t>(slot)] = {};
    }

    if (name.isEmpty())
    {
        InstallProcessor(record, nullptr);
        return {};
    }

    // The cabinet and reverb slots take any numbered built-in item by name.
    if ((slot == 23 || slot == 26 || slot == 27) && name.endsWith(")"))
    {
        const juce::String inner = name.fromFirstOccurrenceOf("(", false, false).dropLastCharacters(1);
        if (IsNumberedIdentifier(inner))
        {
            const int a = inner.upToFirstOccurrenceOf("_", false, false).getIntValue();
            const juce::int64 b = inner.fromFirstOccurrenceOf("_", false, false).getLargeIntValue();
            if (a != 0 && (b != 0 || inner == "1_0"))
            {
                juce::PluginDescription description;
                description.name = name.upToFirstOccurrenceOf(" (", false, false);
                description.pluginFormatName = "Built-in";
                description.fileOrIdentifier = juce::String(a) + "_" + juce::String(b);
                return CreatePluginInstance(record, description, state, slot);
            }
        }
    }

    juce::PluginDescription entry;
    if (catalogue.FindByDisplayName(kind, name, entry))
        return CreatePluginInstance(record, entry, state, slot);

    // Built-in modules that no list shows are loaded by their plain names.
    juce::PluginDescription fallback;
    fallback.fileOrIdentifier = name;
    return CreatePluginInstance(record, fallback, state, slot);
}

juce::String TonewireInterface::ExplainLoadFailure(int kind, const juce::String& name, const juce::String& error,
                                                  bool* unknownName) const
{
    if (unknownName != nullptr)
        *unknownName = false;
    const auto nothingOfThatName = [unknownName](const juce::String& text) {
        if (unknownName != nullptr)
            *unknownName = true;
        return text;
    };
    // A name found nowhere reaches the factory as a description without a
    // format, which the factory answers with its text for an unknown format.
    juce::PluginDescription entry;
    if (name.isEmpty() || error != kNoPluginFormatText || catalogue.FindByDisplayName(kind, name, entry)
        || builtInProcessors.CanCreate(name))
        return error;
    // A script's file name: why that script is not among the modules.
    if (name.endsWith(".cpp") || name.endsWith(".dylib") || name.endsWith(".so"))
    {
        juce::File modules;
        {
            const std::lock_guard<std::mutex> lock(scriptFailuresLock);
            if (const auto failed = scriptFailures.find(name); failed != scriptFailures.end())
                return FirstReasonLine(failed->second);
            modules = scriptFolder;
        }
        if (modules != juce::File())
        {
            // What was found in the script's or the folder's place.
            const juce::String script = "there is no script " + messagetext::Name(name) + " in "
                                        + messagetext::Path(modules);
            using platform::FileKind;
            if (const FileKind folder = KindOf(modules); folder != FileKind::regular && folder != FileKind::folder)
                return script + ": the folder " + WhatStandsThere(folder);
            const FileKind found = name.containsChar('/') ? FileKind::missing : KindOf(modules.getChildFile(name));
            if (found == FileKind::missing)
                return nothingOfThatName(script + " (scripts are named by their file name there)");
            if (found != FileKind::regular)
                return script + ": " + messagetext::Path(modules.getChildFile(name)) + " " + WhatStandsThere(found);
        }
    }
    juce::String unknown = "no module of that name exists for this slot";
    // A synthesised cabinet's or reverb's number alone: its name keeps its
    // brackets.
    const int numbered = NumberedIdentifierKind(name);
    if (kind == PluginCatalogue::kCabinets && numbered == 1)
        unknown << " (a synthesised cabinet is named with its number in brackets: \"Cabinet 7 (" << name
                << ")\" or \"(" << name << ")\")";
    if (kind == PluginCatalogue::kReverbs && numbered == 100)
        unknown << " (a synthesised reverb is named with its number in brackets: \"Reverb (" << name << ")\" or \"("
                << name << ")\")";
    // Something else than an impulse file under the name.
    if (const juce::File unlisted = catalogue.FindUnlistedImpulse(kind, name); unlisted != juce::File())
        if (const platform::FileKind there = KindOf(unlisted);
            there != platform::FileKind::regular && there != platform::FileKind::missing)
            return unknown + ": " + messagetext::Path(unlisted) + " " + WhatStandsThere(there);
    // An impulse file that the catalogue did not list, since its folder
    // holds more than it lists.
    for (const juce::String& folder : catalogue.GetCutImpulseFolders(kind))
        if (const juce::File file = FindImpulseFileInFolder(folder, name); file != juce::File())
            return unknown + ": " + file.getFullPathName() + " lies past the first "
                   + juce::String(ModuleCatalogueSources::kMaxImpulseFiles) + " \"*.wav\" files of " + folder
                   + " by path, and only those are listed";
    // A folder whose search stopped early (an impulse folder, the plug-in
    // records): the name may lie among what it did not read.
    if (const juce::StringArray stops = catalogue.GetStoppedSearches(kind); !stops.isEmpty())
        return nothingOfThatName(unknown + " (" + stops.joinIntoString("; ")
                                 + ", and the files past that point are not listed)");
    return nothingOfThatName(unknown);
}

juce::String TonewireInterface::FactoryModuleState(int slot, int kind, const juce::String& name, int program)
{
    TONEWIRE_ASSERT_NOT_AUDIO_THREAD();
    // The same lookup as loading by name; "MIDI Output" keeps no state and
    // is not made here (making it may open a MIDI port). A name that no
    // list holds and no built-in maker knows is a module this system does
    // not have: it has no state, and looking for it among the external
    // plug-in formats would only slow the start down.
    if (name.isEmpty() || name == "MIDI Output")
        return {};
    juce::PluginDescription description;
    if (!catalogue.FindByDisplayName(kind, name, description))
    {
        if (!builtInProcessors.CanCreate(name))
            return {};
        description.fileOrIdentifier = name;
    }
    juce::String error;
    VSTHostProcessor::Ptr processor = CreateProcessor(builtInProcessors, &moduleAPI, *engine, description, slot, error,
                                                      nullptr, instrumentCode);
    if (processor == nullptr || error.isNotEmpty())
    {
        WriteLogLine("Factory patch module not made: " + name + ": " + messagetext::MidSentence(error));
        return {};
    }
    if (program >= 0 && program < processor->GetNumPrograms())
        processor->SetCurrentProgram(program);
    juce::MemoryBlock bytes;
    processor->GetState(bytes);
    return patchformat::StateToText(bytes);
}

juce::String TonewireInterface::CreatePluginInstance(PlayerSlot& record, const juce::PluginDescription& description,
                                                     const juce::String& state, int slot)
{
    slotLoading[static_cast<size_t>(slot)].store(1, std::memory_order_relaxed);
    juce::String error;
    VSTHostProcessor::Ptr processor =
        CreateProcessor(builtInProcessors, &moduleAPI, *engine, description, slot, error, audioSystem.get(),
                        instrumentCode, &stopping);
    juce::String result;
    juce::MemoryBlock bytes;
    if (error.isNotEmpty())
        result = error;
    else if (processor == nullptr)
        result = "Plugin could not be loaded";
    else if (const juce::String badState = patchformat::TextToState(state, bytes); badState.isNotEmpty())
        result = badState;
    else
    {
        if (state.isNotEmpty())
            processor->SetState(bytes.getData(), static_cast<int>(bytes.getSize()));
        processor->SetSlotIdentifier(SlotPluginIdentifier(*processor));
        InstallProcessor(record, processor);
    }
    slotLoading[static_cast<size_t>(slot)].store(0, std::memory_order_relaxed);
    return result;
}

// ----- Start-up -----

TonewireInterface::TonewireInterface(int code, const juce::String& product, const juce::String& versionText,
                                     const juce::String& modeText, juce::AudioProcessor::WrapperType wrapper,
                                     int instance, const juce::String& buildNote,
                                     std::unique_ptr<MidiDeviceBackend> midiDevices,
                                     PluginScanner::RegistryFactory pluginRegistry)
    : builtInProcessors(MakeBuiltInProcessorRegistry(code)), scanner(std::move(pluginRegistry)),
      instanceNumber(instance), instrumentCode(code),
      patches(code == kBass), globalParameters(code == kBass), wrapperType(wrapper)
{
    playerNotifications = true;

    const bool bass = instrumentCode == kBass;
    if (product.isNotEmpty())
        productName = product;
    else
        productName = instrumentCode == kViolin ? "Bowwire" : (bass ? "Lowwire" : "Tonewire");
    CrashReport::SetTarget(&crashTarget);

    CrashReport::Install();
    crashReportInstalled = true;

    settings = std::make_unique<ControllerSettings>(
        productName, ControllerSettings::ControllerRunValues(versionText, patches.GetInitialPatchName()));
    juce::PropertiesFile& values = settings->GetFile();
    values.setValue("standalonepath64",
                    juce::File::getSpecialLocation(juce::File::currentExecutableFile).getFullPathName());

    OpenLog(modeText, versionText, buildNote);

    RemoveStaleTemporaries();

    // A first start of this version installs the factory files, and so
    // does a start after an install that did not complete (a full disk, or
    // a start that was killed). The markers of the installs are in place
    // before the version is recorded, so that an interrupted start is
    // completed by the next one; a marker that cannot be written leaves the
    // version unrecorded, to the same end.
    const bool firstStartOfVersion = values.getValue("eula-standalone") != versionText;
    bool installPatches = firstStartOfVersion || IsFactoryInstallPending(GetUserFolder("Patches"));
    bool installScripts = firstStartOfVersion || IsFactoryInstallPending(GetUserFolder("MIDIMachines"));
    bool marked = true;
    for (const auto& [install, folder] : { std::pair { &installPatches, GetUserFolder("Patches") },
                                           std::pair { &installScripts, GetUserFolder("MIDIMachines") } })
        if (*install)
        {
            const FactoryInstall mark = MarkFactoryInstallPending(folder);
            LogFactoryInstall(mark);
            marked = marked && mark.failed.isEmpty() && mark.unwritableFolder.isEmpty();
            // A folder that takes no file is named once, in the line of its
            // marker: its install is not tried.
            *install = mark.unwritableFolder.isEmpty();
        }
    if (installPatches || installScripts)
    {
        // The factory patches are written once their modules can be made
        // (after the catalogue below); the log keeps its start-up order.
        if (installPatches)
            WriteLogLine("Creating Preset Patches");
        if (installScripts)
        {
            WriteLogLine("Creating MIDI Machines");
            LogFactoryInstall(patches.WriteMidiMachineScripts(GetUserFolder("MIDIMachines")));
        }
    }
    if (marked)
        values.setValue("eula-standalone", versionText);

    settings->SaveFallback(patches.GetInitialPatchName(), log);

    WriteLogLine("Creating Cadenz Engine");
    engine = std::make_unique<CadenzEngine>(static_cast<EngineHost&>(*this));
    const CadenzPlayer::Ptr newPlayer = new CadenzPlayer(&moduleAPI, engine.get());
    engine->AddPlayer(newPlayer.get());
    player = newPlayer.get();
    // The player's MIDI controller modulators read the controller's cells.
    player->SetControllerValues(globalParameters.ControllerCell(0));
    viewServices.Bind(engine.get(), player);

    WriteLogLine("User Directory: " + GetUserFolder({}).getFullPathName());

    WriteLogLine("Setup Cadenz Engine");
    engine->AddObserver(this);
    observedEngine = engine.get();
    engine->GetPlatform()->AddObserver(this);

    audioSystem = std::make_unique<ExternalAudioSystem>(
        engine.get(), IsStandalone(),
        std::make_unique<MidiOutputRouteManager>(productName, instanceNumber,
                                                 midiDevices != nullptr ? std::move(midiDevices)
                                                                        : std::make_unique<JuceMidiDeviceBackend>(),
                                                 [this](const juce::String& line) { WriteLogLine(line); }));
    crashTarget.audioSystem.store(audioSystem.get(), std::memory_order_release);

    SetInputGain(static_cast<float>(values.getDoubleValue("inputgain", 1.0)));

    WriteLogLine("Discover available MIDI Machines");
    // The built-in entries do not change while the process runs: described
    // once, for every later build of the lists.
    builtInCatalogueEntries =
        std::make_unique<const ModuleCatalogueLists>(DescribeBuiltInModules(&moduleAPI, builtInProcessors));
    catalogue.DiscoverBuiltInMidiMachines(builtInCatalogueEntries->midiMachines);

    // The default modules are queued in every wrapper: the standalone
    // application tracks and sends MIDI from its first blocks, whatever its
    // plug-in scan then finds, and however long it takes or if it fails.
    // The finished scan only rebuilds the lists (timerCallback).
    ReloadPluginMetadata();
    // The factory patches carry the states of real modules, so they are
    // built once the modules can be made.
    if (installPatches)
    {
        LogFactoryInstall(patches.CreateFactoryPresets(instrumentCode, GetUserFolder("Patches"),
                                                        [this](int slot, int kind, const juce::String& name, int program) {
                                                            return FactoryModuleState(slot, kind, name, program);
                                                        }));
    }
    LoadDefaultPlugins();
    if (IsStandalone())
    {
        WriteLogLine("Scan for plugins");
        StartPluginScan(false);
    }

    outputStage = std::make_shared<GravAmpWiring>(
        &moduleAPI, [](ModuleAPI* host) { return std::make_unique<GravSplitterModule>(host); });
    player->InstallOutputStage(outputStage);

    timer.Start(kTimerMilliseconds);
}

void TonewireInterface::OpenLog(const juce::String& modeText, const juce::String& versionText,
                                const juce::String& buildNote)
{
    const juce::File file = GetUserFolder({}).getChildFile(productName + " Log " + modeText + ".txt");
    const juce::String welcome = productName + " " + versionText + " - " + buildNote + " 64-bit";
    log.Open(file, welcome);

    // The crash report cannot open a file inside a signal handler: it
    // writes to the log's own descriptor.
    crashTarget.logDescriptor.store(log.GetDescriptor(), std::memory_order_release);

    WriteLogLine("Log file: " + file.getFullPathName());
    WriteLogLine("Settings file: " + settings->GetFile().GetPath().getFullPathName());
    for (const juce::String& note : settings->TakeStartNotes())
        log.Write(1, note);
}

void TonewireInterface::LogFactoryInstall(const FactoryInstall& install)
{
    if (install.unwritableFolder.isNotEmpty())
        log.Write(2, "Could not write the factory files into " + install.unwritableFolder
                         + ": the next start tries again");
    for (const juce::String& path : install.failed)
        log.Write(2, "Could not write the factory file " + path + ": the next start tries again");
    for (const juce::String& file : install.kept)
        log.Write(1, "Factory file not written: " + file + "; it is kept as the user's");
}

void TonewireInterface::RemoveStaleTemporaries()
{
    // What whole-file writes (WriteFileWhole) that a kill cut short left in
    // the folders they write.
    const juce::StringArray factory { ".factory", ".factory-pending" };
    const std::pair<juce::File, juce::StringArray> folders[] = {
        { GetUserFolder("Patches"), juce::StringArray { ".opatch" } },
        { GetUserFolder("MIDIMachines"), juce::StringArray { ".lua" } },
        { GetPluginRecordsFolder(), juce::StringArray { ".txt" } },
        { GetUserFolder("PluginsMetaData"), juce::StringArray { ".txt" } },
    };
    for (auto [folder, extensions] : folders)
    {
        extensions.addArray(factory);
        for (const juce::File& removed : RemoveStaleSaveTemporariesBelow(folder, extensions))
            log.Write(1, "Removed the temporary file of an unfinished save: " + removed.getFullPathName());
    }
}

void TonewireInterface::LoadDefaultPlugins()
{
    // One after another on the command threads: the tracker is in place
    // before the MIDI machines arrive.
    const juce::String tracker = juce::String(kEditionFixedName).contains("Tonewire 3") ? "Tonewire 3" : "Tonewire 2";
    PostCommand(new LoadPluginCommand(CadenzPlayer::kTrackingSlot, 7, tracker, true));
    PostCommand(new LoadPluginCommand(3, 2, "Dynamics", true));
    PostCommand(new LoadPluginCommand(6, 2, "MIDI Output", true));
}

// ----- Shut-down -----

void TonewireInterface::ShutDownOutputs()
{
    const std::lock_guard<std::mutex> lock(controlMutex);
    if (player == nullptr)
        return;
    pluginWindows.CloseAll();
    player->FlushMidiOutput();
}

TonewireInterface::~TonewireInterface()
{
    // No tick may run on a half-destroyed controller, and no command may go
    // on working with an engine that is about to go. Stop waits for a tick
    // that runs now on the message thread; after it nothing else touches
    // the command queue.
    // A script's compilation or trial under way ends within about 100 ms:
    // nothing of a script runs in this process before its trial came back.
    stopping.store(true, std::memory_order_release);
    timer.Stop();
    commands.StopAll();
    scanner.Stop();
    if (scriptDescriptions.valid())
        scriptDescriptions.wait();

    WriteLogLine("Saving Settings");
    if (settings != nullptr)
        settings->Save(log);

    WriteLogLine("Stopping Cadenz Engine");
    if (engine != nullptr)
        engine->GetPlatform()->RemoveObserver(this);

    WriteLogLine("Destroying audio system");
    crashTarget.audioSystem.store(nullptr, std::memory_order_release);
    audioSystem.reset();

    WriteLogLine("Destroying Cadenz Engine");
    viewServices.Bind(nullptr, nullptr);
    outputStage.reset();
    player = nullptr;
    engine.reset();
    observedEngine = nullptr;

    WriteLogLine("Destroying interface");

    CrashReport::ClearTarget(&crashTarget);
    if (crashReportInstalled)
        CrashReport::Uninstall();
    crashTarget.logDescriptor.store(-1, std::memory_order_release); // the log closes it
    settings.reset();
}

// ----- Services -----

void TonewireInterface::SetInputGain(float gain)
{
    TONEWIRE_ASSERT_NOT_AUDIO_THREAD();
    if (settings != nullptr)
        settings->GetFile().setValue("inputgain", SettingsNumberText(gain)); // as it is read
    if (player != nullptr)
        player->inputGain.store(gain);
}

juce::File TonewireInterface::GetUserFolder(const juce::String& name)
{
    TONEWIRE_ASSERT_NOT_AUDIO_THREAD();
    return ControllerSettings::GetUserFolder(settings.get(), instrumentCode == kBass, name);
}

void TonewireInterface::WriteLogLine(const juce::String& text)
{
    log.WriteLine(text);
    // A module's line that begins with a level word is a problem it met.
    if (loadNotes != nullptr)
        for (const char* level : { "Warning: ", "Error: " })
            if (text.startsWith(level))
                loadNotes->add(text.substring(static_cast<int>(std::strlen(level))));
}

void TonewireInterface::LogMessage(int level, const juce::String& text)
{
    TONEWIRE_ASSERT_NOT_AUDIO_THREAD();
    log.Write(level, text);
    if (loadNotes != nullptr && (level == ControllerLog::kWarning || level == ControllerLog::kError))
        loadNotes->add(text);
}

// ----- Command queue -----

void TonewireInterface::PostCommand(Command* posted)
{
    TONEWIRE_ASSERT_NOT_AUDIO_THREAD();
    std::unique_ptr<Command> command(posted);
    if (command == nullptr)
        return;
    command->interface = this;
    commands.Post(std::move(command));
}

void TonewireInterface::timerCallback()
{
    TONEWIRE_ASSERT_MESSAGE_THREAD();
    RelaxPluginMessageThread();
    const std::lock_guard<std::mutex> lock(controlMutex);
    if (engine != nullptr)
        engine->Tick();
    commands.RunQueued();
    // A program change's patch: invoked at the next tick.
    PostPendingPatch();

    // A finished scan rebuilds the lists; the slots keep what they hold.
    if (scanner.CollectFinished())
        ReloadPluginMetadata();
    if (scriptDescriptions.valid()
        && scriptDescriptions.wait_for(std::chrono::seconds(0)) == std::future_status::ready)
    {
        // The lists were built when the description began: only the
        // scripts change (reading the records and folders again would
        // double every start's cost).
        DescribedScripts described = scriptDescriptions.get();
        catalogue.ReplaceScripts(describedScripts, described.entries);
        describedScripts = std::move(described.entries);
        {
            const std::lock_guard<std::mutex> lock(scriptFailuresLock);
            scriptFailures = std::move(described.failures);
        }
    }
    if (audioSystem != nullptr)
    {
        // A recording that ends by itself returns to the live input at its
        // saved gain.
        const bool wasPlaying = IsRecordingInput();
        audioSystem->GetRecordingInput().Service();
        if (wasPlaying && !IsRecordingInput())
            RestoreLiveInputGain();
    }
}

// ----- Plug-in lists, metadata and scans -----

juce::File TonewireInterface::GetPluginRecordsFolder()
{
    return ::GetPluginRecordsFolder(GetUserFolder({}));
}

void TonewireInterface::RebuildCatalogue()
{
    ModuleCatalogueSources modules;
    modules.mother = &moduleAPI;
    modules.builtIns = &builtInProcessors;
    modules.builtInEntries = builtInCatalogueEntries.get();
    auto* file = GetSettings();
    const juce::File data = GetUserFolder({});
    modules.cabinetFolders =
        ImpulseCatalogueFolders(data, "cabinets", file != nullptr ? file->getValue("cabinets") : juce::String());
    modules.reverbFolders =
        ImpulseCatalogueFolders(data, "reverbs", file != nullptr ? file->getValue("reverbs") : juce::String());
    modules.scripts = describedScripts;
    modules.log = [this](const juce::String& line) { WriteLogLine(line); };
    catalogue.Rebuild(GetPluginRecordsFolder(), &modules);
    // A folder with more impulse files than are listed is named once a run.
    for (const int kind : { PluginCatalogue::kCabinets, PluginCatalogue::kReverbs })
        for (const juce::String& folder : catalogue.GetCutImpulseFolders(kind))
            if (!toldImpulseCuts.contains(folder))
            {
                toldImpulseCuts.add(folder);
                WriteLogLine(DescribeImpulseCut(folder));
            }
}

void TonewireInterface::ReloadPluginMetadata()
{
    TONEWIRE_ASSERT_NOT_AUDIO_THREAD();
    RebuildCatalogue();
    if (!scriptDescriptions.valid())
    {
        ScriptLoaderSettings scripts;
        scripts.modulesFolder = ScriptModulesFolder(&moduleAPI);
        scripts.stop = &stopping;
        scripts.log = [this](const juce::String& line) { WriteLogLine(line); };
        {
            const std::lock_guard<std::mutex> lock(scriptFailuresLock);
            scriptFolder = scripts.modulesFolder;
        }
        scriptDescriptions = std::async(std::launch::async, [this, scripts] {
            return DescribeScripts(&moduleAPI, instrumentCode, scripts,
                                   [this](const juce::String& line) { WriteLogLine(line); });
        });
    }
    catalogue.ReloadMetadata(GetUserFolder("PluginsMetaData"), [this](const juce::String& line) { WriteLogLine(line); });
}

void TonewireInterface::SavePluginMetadata(const juce::String& displayName, int defaultAspect)
{
    TONEWIRE_ASSERT_NOT_AUDIO_THREAD();
    catalogue.SaveMetadata(GetUserFolder("PluginsMetaData"), displayName, defaultAspect,
                           [this](const juce::String& line) { log.Write(ControllerLog::kWarning, line); });
}

void TonewireInterface::StartPluginScan(bool rescan)
{
    TONEWIRE_ASSERT_NOT_AUDIO_THREAD();
    const juce::String folders = settings != nullptr ? settings->GetFile().getValue("pluginFolders64") : juce::String();
    scanner.Start(GetPluginRecordsFolder(), folders, rescan);
}

// ----- Recording input -----

juce::Array<juce::File> TonewireInterface::ListRecordings()
{
    TONEWIRE_ASSERT_NOT_AUDIO_THREAD();
    const juce::File folder = GetUserFolder("Recordings");
    // One bounded search (engine/BoundedFolderSearch.h); the WAV files come
    // first, then the MP3 files, each in order of path.
    BoundedFolderSearch search;
    search.maxFiles = search.maxEntries;
    const BoundedFolderSearch::Result found = search.Find(folder, "*");
    if (found.stopped.isNotEmpty())
        WriteLogLine(BoundedFolderSearch::DescribeStop(folder, found));
    juce::Array<juce::File> result;
    for (const char* pattern : { "*.wav", "*.mp3" })
    {
        juce::Array<juce::File> matching;
        for (const juce::File& file : found.files)
            if (file.getFileName().matchesWildcard(pattern, false))
                matching.add(file);
        matching.sort();
        result.addArray(matching);
    }
    return result;
}

bool TonewireInterface::StartRecordingInput(int index)
{
    const juce::Array<juce::File> recordings = ListRecordings();
    if (index >= 0 && index < recordings.size())
        return StartRecordingInput(recordings.getReference(index));
    return IsRecordingInput(); // no recording for this key: nothing changes
}

bool TonewireInterface::StartRecordingInput(const juce::File& file)
{
    TONEWIRE_ASSERT_NOT_AUDIO_THREAD();
    const AudioSystemFile::Ptr recording = OpenRecordingInput(file);
    audioSystem->GetRecordingInput().Play(recording);
    // A recording plays at unit gain; the saved live-input gain stays as it
    // is and comes back with the live input.
    if (recording == nullptr)
        RestoreLiveInputGain();
    else if (player != nullptr)
        player->inputGain.store(1.0f);
    return recording != nullptr;
}

void TonewireInterface::ReturnToLiveInput()
{
    TONEWIRE_ASSERT_NOT_AUDIO_THREAD();
    audioSystem->GetRecordingInput().Stop();
    RestoreLiveInputGain();
}

void TonewireInterface::RestoreLiveInputGain()
{
    if (player != nullptr && settings != nullptr)
        player->inputGain.store(static_cast<float>(settings->GetFile().getDoubleValue("inputgain", 1.0)));
}

// ----- Module host services -----

juce::String TonewireInterface::ModuleEnvironment::GetUserFolder(const juce::String& name)
{
    return owner.GetUserFolder(name).getFullPathName();
}

juce::String TonewireInterface::ModuleEnvironment::GetSetting(const juce::String& key)
{
    return owner.settings != nullptr ? owner.settings->GetFile().getValue(key) : juce::String();
}

void TonewireInterface::ModuleEnvironment::WriteLogLine(const juce::String& text)
{
    owner.WriteLogLine(text);
}

void TonewireInterface::ModuleEnvironment::SelectParameter(int slot, int index)
{
    owner.viewServices.SelectParameter(slot, index);
}

void TonewireInterface::ModuleEnvironment::GetSelectedParameter(int& slot, int& index)
{
    owner.viewServices.GetSelectedParameter(slot, index);
}

bool TonewireInterface::ModuleEnvironment::SlotHoldsProcessor(int slot)
{
    if (slot < 0 || slot >= ModuleHostEnvironment::kSlotCount || owner.player == nullptr)
        return false;
    return !owner.player->slots[slot].IsEmpty();
}
