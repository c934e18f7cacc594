#include "app/TonewireInterface.h"

#include "app/BuiltInProcessorFactory.h"
#include "app/SettingsStore.h"
#include "engine/GravAmpWiring.h"
#include "modules/harmonic/GravSplitterModule.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

namespace
{
constexpr const char* kLevelWords[] = { "Info", "Warning", "Error", "Notification", "Comment" };
constexpr int kErrorLevel = 2;
} // namespace

// ----- Commands -----

TonewireInterface::ThreadedCommand::ThreadedCommand(const juce::String& threadName) : juce::Thread(threadName) {}

TonewireInterface::ThreadedCommand::~ThreadedCommand()
{
    // The controller stops a running command before deleting it; this only
    // keeps the thread from outliving its object when someone else did not.
    stopThread(-1);
}

juce::String TonewireInterface::ThreadedCommand::Invoke()
{
    if (startThread())
        return {};
    done.store(true, std::memory_order_release);
    return "Could not start the thread \"" + getThreadName() + "\"";
}

juce::String TonewireInterface::ThreadedCommand::GetResult()
{
    return IsFinished() ? result : juce::String();
}

void TonewireInterface::ThreadedCommand::Stop()
{
    signalThreadShouldExit();
    waitForThreadToExit(-1);
}

void TonewireInterface::ThreadedCommand::run()
{
    result = Run();
    done.store(true, std::memory_order_release);
}

// ----- Loading processors into slots -----

namespace
{
bool OnlyNumberCharacters(const juce::String& text)
{
    return text.containsOnly("0123456789_");
}
} // namespace

juce::String PluginDisplayName(const juce::PluginDescription& description)
{
    const juce::String& format = description.pluginFormatName;
    if (format == "VST")
        return description.name + " (VST)";
    if (format == "VST3")
        return description.name + " (VST3)";
    if (format == "AudioUnit")
        return description.name + " (AU)";
    if (format == "SFZ")
        return description.name + " (SFZ)";
    if (format == "Built-in" && OnlyNumberCharacters(description.fileOrIdentifier))
        return description.name + " (" + description.fileOrIdentifier + ")";
    return description.name;
}

TonewireInterface::LoadPluginCommand::LoadPluginCommand(int slotNumber, int kindNumber, const juce::String& nameText,
                                                        bool onThread)
    : ThreadedCommand("loadplugin"), slot(slotNumber), kind(kindNumber), name(nameText), runOnThread(onThread)
{
}

juce::String TonewireInterface::LoadPluginCommand::Invoke()
{
    // An editor window must not outlive the processor it shows.
    if (auto* player = interface->GetPlayer())
        for (auto& record : player->slots)
            record.editorWindow.reset();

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

juce::KnownPluginList& TonewireInterface::GetCatalogue(int kind)
{
    return catalogues[static_cast<size_t>(kind >= 0 && kind < kCatalogueKinds ? kind : 0)];
}

juce::String TonewireInterface::LoadPluginIntoSlot(int slot, int kind, const juce::String& name,
                                                   const juce::String& state)
{
    PlayerSlot& record = player->slots[slot];

    if (name.isEmpty())
    {
        InstallProcessor(record, nullptr);
        return {};
    }

    // The cabinet and reverb slots take any numbered built-in item by name.
    if ((slot == 23 || slot == 26 || slot == 27) && name.endsWith(")"))
    {
        const juce::String inner = name.fromFirstOccurrenceOf("(", false, false).dropLastCharacters(1);
        if (OnlyNumberCharacters(inner))
        {
            const int a = inner.upToFirstOccurrenceOf("_", false, false).getIntValue();
            const juce::int64 b = inner.fromFirstOccurrenceOf("_", false, false).getLargeIntValue();
            if (a != 0 && b != 0)
            {
                juce::PluginDescription description;
                description.name = name.upToFirstOccurrenceOf(" (", false, false);
                description.pluginFormatName = "Built-in";
                description.fileOrIdentifier = juce::String(a) + "_" + juce::String(b);
                return CreatePluginInstance(record, description, state, slot);
            }
        }
    }

    auto& catalogue = GetCatalogue(kind);
    const auto entries = catalogue.getTypes();
    for (const auto& entry : entries)
    {
        if (PluginDisplayName(entry) == name)
            return CreatePluginInstance(record, entry, state, slot);
    }

    // Built-in modules that no list shows are loaded by their plain names.
    juce::PluginDescription fallback;
    fallback.fileOrIdentifier = name;
    return CreatePluginInstance(record, fallback, state, slot);
}

juce::String TonewireInterface::CreatePluginInstance(PlayerSlot& record, const juce::PluginDescription& description,
                                                     const juce::String& state, int slot)
{
    slotLoading[static_cast<size_t>(slot)].store(1, std::memory_order_relaxed);
    juce::String error;
    VSTHostProcessor::Ptr processor =
        CreateProcessor(&moduleAPI, *engine, description, slot, error, audioSystem.get());
    juce::String result;
    if (error.isNotEmpty())
        result = error;
    else if (processor == nullptr)
        result = "Plugin could not be loaded";
    else
    {
        if (state.isNotEmpty())
        {
            juce::MemoryBlock bytes;
            if (bytes.fromBase64Encoding(state))
                processor->SetState(bytes.getData(), static_cast<int>(bytes.getSize()));
        }
        InstallProcessor(record, processor);
    }
    slotLoading[static_cast<size_t>(slot)].store(0, std::memory_order_relaxed);
    return result;
}

// ----- Start-up -----

TonewireInterface::TonewireInterface(int code, const juce::String& product, const juce::String& versionText,
                                     const juce::String& modeText, juce::AudioProcessor::WrapperType wrapper,
                                     int instance, const juce::String& buildNote,
                                     std::unique_ptr<MidiDeviceBackend> midiDevices)
    : instanceNumber(instance), instrumentCode(code), wrapperType(wrapper)
{
    playerNotifications = true;

    const bool bass = instrumentCode == kBass;
    initialPatchName = bass ? "Rhodes" : "Test Piano";
    noiseGateDefault = bass ? 0.4f : 0.15f;

    if (product.isNotEmpty())
        productName = product;
    else
        productName = instrumentCode == kViolin ? "Bowwire" : (bass ? "Lowwire" : "Tonewire");
    CrashReport::SetTarget(&crashTarget);

    CrashReport::Install();
    crashReportInstalled = true;

    settings = OpenSettingsStore(productName);
    settings->setValue("standalonepath64",
                       juce::File::getSpecialLocation(juce::File::currentExecutableFile).getFullPathName());

    OpenLog(modeText, versionText, buildNote);

    if (settings->getValue("eula-standalone") != versionText)
    {
        WriteLogLine("Creating Preset Patches");
        CreateFactoryPresets();
        WriteLogLine("Creating MIDI Machines");
        WriteMidiMachineScripts();
    }
    settings->setValue("eula-standalone", versionText);

    SaveFallbackSettings();

    WriteLogLine("Creating Cadenz Engine");
    engine = std::make_unique<CadenzEngine>(static_cast<EngineHost&>(*this));
    const CadenzPlayer::Ptr newPlayer = new CadenzPlayer(&moduleAPI, engine.get());
    engine->AddPlayer(newPlayer.get());
    player = newPlayer.get();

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

    SetInputGain(static_cast<float>(settings->getDoubleValue("inputgain", 1.0)));

    WriteLogLine("Discover available MIDI Machines");
    DiscoverBuiltInMidiMachines();

    // The default modules are queued in every wrapper: the standalone
    // application tracks and sends MIDI from its first blocks, whatever its
    // plug-in scan then finds, and however long it takes or if it fails.
    ReloadPluginMetadata();
    LoadDefaultPlugins();
    if (IsStandalone())
    {
        WriteLogLine("Scan for plugins");
        StartPluginScan(false);
    }

    player->InstallOutputStage(std::make_shared<GravAmpWiring>(
        &moduleAPI, [](ModuleAPI* host) { return std::make_unique<GravSplitterModule>(host); }));

    timer.Start(kTimerMilliseconds);
}

void TonewireInterface::OpenLog(const juce::String& modeText, const juce::String& versionText,
                                const juce::String& buildNote)
{
    const juce::File file = GetUserFolder({}).getChildFile(productName + " Log " + modeText + ".txt");
    const juce::String welcome = productName + " " + versionText + " - " + buildNote + " 64-bit";
    logger = std::make_unique<juce::FileLogger>(file, welcome, kLogSizeLimit);

    // The crash report cannot open a file inside a signal handler.
    crashTarget.logDescriptor.store(::open(file.getFullPathName().toRawUTF8(), O_WRONLY | O_APPEND | O_CLOEXEC),
                                    std::memory_order_release);

    WriteLogLine("Log file: " + file.getFullPathName());
    WriteLogLine("Settings file: " + settings->getFile().getFullPathName());
}

void TonewireInterface::SaveFallbackSettings()
{
    // The file on disk gets no patch, audio system or MIDI device, so that a
    // start after a crash opens none of what may have caused it; the values
    // stay in memory and the shut-down save writes them back.
    juce::String patch = settings->getValue("patch");
    if (patch.isEmpty())
        patch = initialPatchName;
    const juce::String audio = settings->getValue("audiosystem");
    const juce::String input = settings->getValue("midiinput");
    const juce::String output = settings->getValue("midioutput");
    for (const char* key : { "patch", "audiosystem", "midiinput", "midioutput" })
        settings->setValue(key, juce::String());

    WriteLogLine("Saving settings (fallback)");
    settings->save();

    settings->setValue("patch", patch);
    settings->setValue("audiosystem", audio);
    settings->setValue("midiinput", input);
    settings->setValue("midioutput", output);
}

// The parts of the system that fill these steps in (factory patches, the
// module catalogue, the default modules, the plug-in scanner) hook in here.
void TonewireInterface::CreateFactoryPresets() {}
void TonewireInterface::WriteMidiMachineScripts() {}
void TonewireInterface::DiscoverBuiltInMidiMachines() {}
void TonewireInterface::ReloadPluginMetadata() {}
void TonewireInterface::LoadDefaultPlugins()
{
    // One after another on the command threads: the tracker is in place
    // before the MIDI machines arrive.
    const juce::String tracker = juce::String(kEditionFixedName).contains("Tonewire 3") ? "Tonewire 3" : "Tonewire 2";
    PostCommand(new LoadPluginCommand(CadenzPlayer::kTrackingSlot, 7, tracker, true));
    PostCommand(new LoadPluginCommand(3, 2, "Dynamics", true));
    PostCommand(new LoadPluginCommand(6, 2, "MIDI Output", true));
}
void TonewireInterface::StartPluginScan(bool /*rescan*/) {}

// ----- Shut-down -----

void TonewireInterface::ShutDownOutputs()
{
    const std::lock_guard<std::mutex> lock(controlMutex);
    if (player == nullptr)
        return;
    for (auto& slot : player->slots)
        slot.editorWindow.reset();
    player->FlushMidiOutput();
}

TonewireInterface::~TonewireInterface()
{
    // No tick may run on a half-destroyed controller, and no command may go
    // on working with an engine that is about to go. Stop waits for a tick
    // that runs now on the message thread; after it nothing else touches
    // the command queue.
    timer.Stop();
    StopCommands();

    WriteLogLine("Saving Settings");
    if (settings != nullptr)
        settings->save();

    WriteLogLine("Stopping Cadenz Engine");
    if (engine != nullptr)
        engine->GetPlatform()->RemoveObserver(this);

    WriteLogLine("Destroying audio system");
    crashTarget.audioSystem.store(nullptr, std::memory_order_release);
    audioSystem.reset();

    WriteLogLine("Destroying Cadenz Engine");
    player = nullptr;
    engine.reset();
    observedEngine = nullptr;

    WriteLogLine("Destroying interface");

    CrashReport::ClearTarget(&crashTarget);
    if (crashReportInstalled)
        CrashReport::Uninstall();
    const int descriptor = crashTarget.logDescriptor.exchange(-1);
    if (descriptor >= 0)
        ::close(descriptor);
    settings.reset();
}

void TonewireInterface::StopCommands()
{
    for (auto& command : runningCommands)
    {
        command->Stop();
        FinishCommand(std::move(command));
    }
    runningCommands.clear();

    // Never invoked: they are simply deleted.
    while (TakeCommand() != nullptr)
    {
    }
}

// ----- Services -----

void TonewireInterface::SetInputGain(float gain)
{
    if (settings != nullptr)
        settings->setValue("inputgain", static_cast<double>(gain));
    if (player != nullptr)
        player->inputGain.store(gain);
}

juce::File TonewireInterface::GetUserFolder(const juce::String& name)
{
    if (name == "Patches")
    {
        const juce::String chosen = settings != nullptr ? settings->getValue("patchesFolder") : juce::String();
        if (chosen.isNotEmpty() && juce::File::isAbsolutePath(chosen) && juce::File(chosen).isDirectory())
            return juce::File(chosen);
        if (instrumentCode == kBass)
            return GetUserFolder("BassPatches");
    }
    const juce::File base = settings != nullptr ? settings->getFile().getParentDirectory() : GetUserDataFolder();
    return MakeUserFolder(base, name);
}

void TonewireInterface::WriteLogLine(const juce::String& text)
{
    if (logger != nullptr)
        logger->logMessage(text);
}

void TonewireInterface::LogMessage(int level, const juce::String& text)
{
    const int index = std::clamp(level, 0, static_cast<int>(std::size(kLevelWords)) - 1);
    WriteLogLine(juce::String(kLevelWords[index]) + ": " + text);
}

// ----- Command queue -----

void TonewireInterface::PostCommand(Command* posted)
{
    std::unique_ptr<Command> command(posted);
    if (command == nullptr)
        return;
    command->interface = this;

    std::unique_ptr<Command> dropped;
    {
        const juce::SpinLock::ScopedLockType lock(queueLock);
        if (queueWrite - queueRead >= static_cast<std::uint64_t>(kMaxQueuedCommands))
        {
            // Full: the oldest request goes, the newest always gets in.
            dropped = std::move(queue[queueRead % kCommandSlots]);
            ++queueRead;
        }
        queue[queueWrite % kCommandSlots] = std::move(command);
        ++queueWrite;
    }
    // `dropped` is deleted here, outside the lock; it was never invoked.
}

int TonewireInterface::GetNumQueuedCommands() const
{
    const juce::SpinLock::ScopedLockType lock(queueLock);
    return static_cast<int>(queueWrite - queueRead);
}

std::unique_ptr<TonewireInterface::Command> TonewireInterface::TakeCommand()
{
    const juce::SpinLock::ScopedLockType lock(queueLock);
    if (queueRead == queueWrite)
        return nullptr;
    std::unique_ptr<Command> command = std::move(queue[queueRead % kCommandSlots]);
    ++queueRead;
    return command;
}

void TonewireInterface::FinishCommand(std::unique_ptr<Command> command)
{
    const juce::String result = command->GetResult();
    if (result.isNotEmpty())
        LogMessage(kErrorLevel, result);
}

void TonewireInterface::timerCallback()
{
    const std::lock_guard<std::mutex> lock(controlMutex);
    if (engine != nullptr)
        engine->Tick();

    if (!runningCommands.empty() && runningCommands.back()->IsFinished())
    {
        std::unique_ptr<Command> finished = std::move(runningCommands.back());
        runningCommands.pop_back();
        FinishCommand(std::move(finished));
    }
    if (!runningCommands.empty())
        return; // nothing new starts while a command works

    // One pass: commands that these commands post wait for the next tick.
    for (int pending = GetNumQueuedCommands(); pending > 0; --pending)
    {
        std::unique_ptr<Command> command = TakeCommand();
        if (command == nullptr)
            break;
        const juce::String error = command->Invoke();
        if (error.isNotEmpty())
            LogMessage(kErrorLevel, error);
        if (!command->IsFinished())
        {
            runningCommands.push_back(std::move(command));
            break;
        }
        FinishCommand(std::move(command));
    }
}

// ----- Module host services -----

juce::String TonewireInterface::ModuleEnvironment::GetUserFolder(const juce::String& name)
{
    return owner.GetUserFolder(name).getFullPathName();
}

juce::String TonewireInterface::ModuleEnvironment::GetSetting(const juce::String& key)
{
    return owner.settings != nullptr ? owner.settings->getValue(key) : juce::String();
}

void TonewireInterface::ModuleEnvironment::WriteLogLine(const juce::String& text)
{
    owner.WriteLogLine(text);
}

void TonewireInterface::ModuleEnvironment::SelectParameter(int slot, int index)
{
    owner.selectedSlot.store(slot);
    owner.selectedParameter.store(index);
}

void TonewireInterface::ModuleEnvironment::GetSelectedParameter(int& slot, int& index)
{
    slot = owner.selectedSlot.load();
    index = owner.selectedParameter.load();
}

bool TonewireInterface::ModuleEnvironment::SlotHoldsProcessor(int slot)
{
    if (slot < 0 || slot >= ModuleHostEnvironment::kSlotCount || owner.player == nullptr)
        return false;
    return !owner.player->slots[slot].IsEmpty();
}
