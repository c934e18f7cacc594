#pragma once

// The application controller: one per plug-in instance, inside the
// processor. It owns the engine with its single player, the module host
// services, the audio bridge and its services (each a class of its own:
// settings, log, command queue, patch library, global parameters, plug-in
// catalogue, plug-in scanner, plug-in windows, built-in processors),
// observes the engine, and brings the system up and down in fixed orders.
//
// Start-up (the constructor), in this order: crash report; settings; log
// file and header; the removal of temporary files that saves cut short by
// a kill left; on the first start of a version the markers of the factory
// installs, the MIDI-machine scripts, the version recorded (the factory
// patches come after the catalogue, below); the crash-safe settings save; engine and player;
// engine observer and platform observer; audio bridge; input gain; the
// built-in MIDI machines; the plug-in lists and the default modules (in the
// standalone application then the plug-in scan, which the defaults never
// wait for); the output stage; the 100 ms timer.
//
// A finished plug-in scan (started at start-up in the standalone
// application, or from the plug-in browser) is collected by the timer,
// which then rebuilds the plug-in lists and the plug-in metadata; the
// modules in the slots stay as they are.
//
// Shut-down: the standalone application calls BeginShutDown as its quit
// begins, before its window and the device go, so that a script's
// compilation or trial is stopped meanwhile; the processor calls
// ShutDownOutputs, then destroys the controller, which stops its timer,
// stops the command that may still be running and deletes the queued
// ones, ends a plug-in scan that is still going on (a bounded wait), and
// then logs and performs "Saving Settings", "Stopping Cadenz Engine",
// "Destroying audio system", "Destroying Cadenz Engine" and "Destroying
// interface".
//
// Requests reach the controller as commands (PostCommand). The timer, every
// 100 ms on the message thread, runs the engine's tick and then invokes the
// queued commands one after another; a command that works on a thread of its
// own holds back every later command until it reports finished.
//
// Threads (named as in engine/ThreadContracts.h): the timer and the
// commands' Invoke run on the framework's message thread. Construction,
// destruction, ShutDownOutputs and the start-up operations run on the thread
// that creates or destroys the processor: the message thread in the
// standalone application, the host's own thread in a plug-in host, while the
// message thread goes on running the timer. So the tick (timerCallback) runs
// under the control lock, which ShutDownOutputs takes too (both close editor
// windows), and destruction first stops the timer with
// MessageThreadTimer::Stop, which waits for a tick that is running and lets
// none start; only then does it stop the running command and take the rest
// down. Preparation (the engine's PrepareToPlay) and the commands' loader
// threads meet under the engine's preparation lock. PostCommand is safe from
// any thread but the audio thread (the message thread and the GL thread
// post). LogMessage and WriteLogLine may come from any thread but the audio
// thread. SetInputGain and GetUserFolder: any thread but the audio thread.

#include "app/CommandQueue.h"
#include "app/ControllerLog.h"
#include "app/ControllerSettings.h"
#include "app/CrashReport.h"
#include "app/ExternalAudioSystem.h"
#include "app/GlobalParameters.h"
#include "app/MessageThreadTimer.h"
#include "app/PatchLibrary.h"
#include "app/PluginCatalogue.h"
#include "app/PluginScanner.h"
#include "app/PluginWindows.h"
#include "app/RecordingPlayback.h"
#include "app/ViewServices.h"
#include "engine/CadenzEngine.h"
#include "engine/CadenzEngineObserver.h"
#include "engine/CadenzPlayer.h"
#include "engine/EngineHost.h"
#include "engine/ModuleHostEnvironment.h"
#include "engine/MotherModuleAPI.h"
#include "modules/host/BuiltInProcessorFactory.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_data_structures/juce_data_structures.h>
#include <juce_events/juce_events.h>

#include <array>
#include <map>
#include <atomic>
#include <future>
#include <memory>
#include <mutex>

class TonewireInterface : public CadenzEngineObserver,
                          public PlatformObserver,
                          private EngineHost
{
public:
    // Instrument codes.
    static constexpr int kGuitar = 10;
    static constexpr int kBass = 20;
    static constexpr int kViolin = 30;

    static constexpr int kTimerMilliseconds = 100;

    // A request to the controller (app/CommandQueue.h).
    using Command = ControllerCommand;
    // A command that does its work on a thread of its own.
    using ThreadedCommand = ThreadedControllerCommand;
    // Open (or bring forward) and close hosted plug-ins' editor windows
    // (app/PluginWindows.h).
    using ShowExternalPluginWindowCommand = ShowPluginWindowCommand;
    using CloseAllExternalVSTWindowsCommand = CloseAllPluginWindowsCommand;

    // Loads one processor into a player slot, by display name (empty: the
    // slot becomes empty). `state` is the saved processor state as memory-
    // block Base64 text, empty for none. The replaced processor goes to the
    // engine's deferred-release list; the audio thread keeps running the
    // slot meanwhile. Returns the empty text or the failure. Any thread but
    // the audio thread.
    class LoadPluginCommand : public ThreadedCommand
    {
    public:
        LoadPluginCommand(int slot, int kind, const juce::String& name, bool runOnThread);
        juce::String Invoke() override;
        bool IsFinished() override;

    protected:
        juce::String Run() override;

    private:
        const int slot;
        const int kind;
        const juce::String name;
        const bool runOnThread;
        bool doneHere = false; // the work ran inside Invoke
    };

    // Applies a patch: by name (runOnThread: on the command's thread
    // "loadpatch"), or the parsed XML when one is given. Closes the hosted
    // plug-ins' editor windows first. Finished once the patch has been
    // applied or has failed; the synchronous form returns "Error" on failure.
    class LoadPatchCommand : public ThreadedCommand
    {
    public:
        LoadPatchCommand(const juce::String& patchName, std::shared_ptr<juce::XmlElement> patchXml,
                         bool runOnThread);
        juce::String Invoke() override;
        bool IsFinished() override;

    protected:
        juce::String Run() override;

    private:
        bool Apply();

        const juce::String patchName;
        const std::shared_ptr<juce::XmlElement> patchXml;
        const bool runOnThread;
        bool doneHere = false; // the work ran inside Invoke
    };

    // Offers the current patch's file to the platform's sharing service;
    // there is none here, so it only names the file.
    class SharePatchCommand : public Command
    {
    public:
        juce::String Invoke() override;
    };

    // Puts the synthetic cabinet of `seed` into a player slot.
    class LoadCabinetCommand : public Command
    {
    public:
        LoadCabinetCommand(int slot, std::uint64_t seed) : slot(slot), seed(seed) {}
        juce::String Invoke() override;

    private:
        const int slot;
        const std::uint64_t seed;
    };

    // Stores "midiinput" and opens the MIDI input device of that name (the
    // last of equal names); the empty name closes the input.
    class SetMidiInputCommand : public Command
    {
    public:
        explicit SetMidiInputCommand(const juce::String& deviceName) : deviceName(deviceName) {}
        juce::String Invoke() override;

    private:
        const juce::String deviceName;
    };

    // Fills a cabinet slot with the synthetic cabinet ("Custom Cabinet") of
    // the random seed whose spectrum comes closest to a reference cabinet:
    // decimal digits name a seeded reference, any other text is the full
    // path of a WAV impulse (modules/dsp/CabinetSearch.h). The search runs
    // on the command's thread for the user setting "cabinetSearchTime"
    // (seconds, default 1, at most kMaxCabinetSearchSeconds); a budget of 0
    // or less installs the cabinet of seed 0. An empty reference does
    // nothing; a reference that cannot be read, or a slot outside 0..99,
    // changes nothing and reports why.
    class LoadSimilarCabinetCommand : public ThreadedCommand
    {
    public:
        LoadSimilarCabinetCommand(int slot, const juce::String& reference);
        juce::String Invoke() override;
        bool IsFinished() override;

    protected:
        juce::String Run() override;

    private:
        const int slot;
        const juce::String reference;
        bool doneHere = false; // nothing to search
    };

    // Message thread. The arguments: the instrument code (kGuitar, kBass,
    // kViolin); the product name (empty: a name by instrument), which names
    // the settings file, the log file and its welcome line; the version
    // text, which decides the first start of a version; the mode text, which
    // names the log file; the framework wrapper type (the standalone
    // application scans plug-ins and hands no MIDI to a host); the instance
    // number of the plug-in in the process; the build note of the welcome
    // line; the system's MIDI devices that the MIDI output routing uses
    // (null: the framework's; tests pass a fake); the plug-in registry the
    // plug-in scans ask (null: the system's LV2 and VST3 formats; tests pass
    // a fake).
    TonewireInterface(int instrumentCode, const juce::String& productName, const juce::String& versionText,
                      const juce::String& modeText, juce::AudioProcessor::WrapperType wrapperType,
                      int instanceNumber, const juce::String& buildNote,
                      std::unique_ptr<MidiDeviceBackend> midiDevices = nullptr,
                      PluginScanner::RegistryFactory pluginRegistry = {});
    ~TonewireInterface() override;

    TonewireInterface(const TonewireInterface&) = delete;
    TonewireInterface& operator=(const TonewireInterface&) = delete;

    // ----- Services -----
    // Stores the setting "inputgain" and sets the player's input gain.
    void SetInputGain(float gain);
    // Closes the editor windows of hosted plug-ins and flushes the player's
    // MIDI output. Called by the processor before it destroys the
    // controller, on the thread that destroys it; under the control lock.
    void ShutDownOutputs();
    // The process is about to destroy the processor (a quit has begun):
    // the scripts' compilations and trials stop now, as the destructor
    // would stop them, and a script's load from here on fails without being
    // remembered. Nothing else changes. Any thread.
    void BeginShutDown() noexcept { stopping.store(true, std::memory_order_release); }
    // The user data folder for the empty name, else its sub-folder `name`,
    // created when missing. "Patches" answers the setting "patchesFolder"
    // when that names an existing folder, and "BassPatches" for the bass.
    juce::File GetUserFolder(const juce::String& name);

    // ----- Commands -----
    // Attaches the command to this controller and queues it; takes
    // ownership (null is ignored). When 99 commands are waiting the oldest
    // is dropped (deleted, never invoked) to make room. Never the audio
    // thread.
    void PostCommand(Command* command);
    int GetNumQueuedCommands() const { return commands.GetNumQueued(); }
    // The command whose work is still going on, if any. Message thread.
    bool HasRunningCommand() const { return commands.HasRunning(); }
    // Whether the script effects of the "Modules" folder are still being
    // compiled and described: until the tick after that has finished, the
    // lists do not hold them and loading one by name fails. Message thread.
    bool IsDescribingScripts() const { return scriptDescriptions.valid(); }

    // The 100 ms tick: the engine's tick, then the running command's
    // completion, then the queued commands, then a finished plug-in scan
    // (the lists and metadata are rebuilt) and the recording input's
    // service, under the control lock. The
    // timer calls it on the message thread; a program without a message loop
    // (the converter, tests) may call it itself.
    void timerCallback();
    bool IsTimerRunning() const { return timer.IsRunning(); }

    // ----- Engine observer -----
    // Writes "<level word>: <text>" ("Info", "Warning", "Error",
    // "Notification", "Comment" for 0 to 4).
    void LogMessage(int level, const juce::String& text) override;

    // ----- Loading processors into slots -----
    // With `notes`, the problems that were logged on this thread while the
    // processor was made are added to it, one line each ("model file
    // refused: ..."): a module that loads all the same (an impulse or
    // model file it could not take) still returns the empty text.
    static constexpr const char* kLoadedWithoutFile = "the module loads without it and passes its audio on";
    static constexpr const char* kLoadedOutOfPlace = "the module loads there all the same";
    juce::String LoadPluginIntoSlot(int slot, int kind, const juce::String& name, const juce::String& state,
                                    juce::StringArray* notes = nullptr);
    // The text to show for a load of `name` with `kind` that returned
    // `error`: for a name that no catalogue list of the kind holds and no
    // built-in maker knows, that no module of that name exists for the
    // slot (and, for a cabinet or reverb whose file lies in an impulse
    // folder past the files listed, where it lies); otherwise `error`
    // itself. A script's name (a ".cpp", ".dylib" or ".so" file name) that
    // no list holds gets the first line of the reason it did not load at
    // start (the compiler's first error line), or where it was looked for
    // when there is no such file. A synthesised cabinet's or reverb's
    // number without its brackets is told how it is named. `unknownName`,
    // when given, is set when the text says that nothing of the name is
    // there (no module of that name, no script file of that name), false
    // when something is (the module's own reason, a file of the name that
    // is not listed or cannot be loaded).
    // Any thread but the audio thread.
    juce::String ExplainLoadFailure(int kind, const juce::String& name, const juce::String& error,
                                    bool* unknownName = nullptr) const;
    // Whether a processor is being created for the slot ("Loading...").
    bool IsSlotLoading(int slot) const { return slotLoading[static_cast<size_t>(slot)].load(std::memory_order_relaxed) != 0; }

    // ----- Patches (app/PatchLibrary.h, app/PatchFormat.h) -----
    // Makes the XML the current patch and fills the player's patch slots,
    // the MIDI-learn map, polyphony, string tuning and output-stage levels
    // from it; the settled values go back into the patch. A module that does
    // not load (one this system does not have, or an external plug-in that
    // is not installed) leaves its slot empty, is logged and named in
    // `failures` ("<name> (slot <n>): <why>"); the rest of the patch still
    // applies, and the patch keeps that slot's name and state: saving it
    // writes them back until something else is loaded into the slot. A
    // patch of an older version keeps its "pitch-shift" and "sustain"
    // values while no Transposer or Sustain takes them as parameters. False
    // only for null XML (nothing changes). The patch loader thread or the
    // message thread; one load at a time.
    // A module that loads without a file it could not take is named in
    // `failures` too, as "<name> (slot <n>): <the problem>; " followed by
    // kLoadedWithoutFile, and so is a module that `--load` would not put
    // into its slot (PatchModuleOutOfPlace, tools/SlotLoads.h), loaded all
    // the same and logged as a warning: "<name> (slot <n>): it is not one of
    // the names slot <n> takes: it goes into ...; " and kLoadedOutOfPlace. A global value held to its parameter's range (or a level that is no
    // number, left out) is logged and named in `heldValues` ("<key>
    // "<text>" is held at <value>").
    bool LoadPatch(const juce::XmlElement* xml, juce::StringArray* failures = nullptr,
                   juce::StringArray* heldValues = nullptr);
    // "Test Piano" and "Default" (or the empty name) are built in; any other
    // name is "<name>.opatch" below the patches folder. A name that would
    // leave that folder, a missing file or text that is not XML: false, and
    // nothing changes. Otherwise sets the current patch name and loads.
    bool LoadPatchByName(const juce::String& name, juce::StringArray* failures = nullptr);
    // Writes the current patch, with the modules and states the slots hold
    // now, as "<name>.opatch"; the old file stays until the new one is
    // complete. Refuses the empty name, "default", names beginning with
    // "test " and names that would leave the patches folder. Message thread.
    bool WritePatchFile(const juce::String& name);
    // A new patch file (false when one of that name exists): a copy of the
    // current patch, or a patch without entries. Message thread.
    bool SavePatch(const juce::String& name, bool copyCurrent);
    juce::StringArray ListPatches(bool rescan);
    // The file of a patch name in the patches folder (patchformat::PatchFileIn):
    // juce::File() for a name that would leave it.
    juce::File PatchFile(const juce::String& name);
    juce::String PatchNameForProgram(int program) const { return patches.PatchNameForProgram(program); }
    bool IsEditablePatch(const juce::String& name) { return patches.IsEditablePatch(name); }
    bool IsPatchNameTaken(const juce::String& name);
    juce::String GetCurrentPatchName() { return patches.GetCurrentPatchName(); }
    // A deep copy of the current patch state; any thread but the audio thread.
    juce::ValueTree CopyPatchState();
    // A copy of the MIDI-learn map (controller number to parameter id).
    std::map<int, int> GetMidiLearnMap();

    // ----- Global parameters and MIDI learn (app/GlobalParameters.h) -----
    int GetPatchPolyphony();
    void SetPatchPolyphony(int n);
    // Sets output-stage level `index` and records it in the patch: 1
    // "instrument-gain", 2 "master-mix", 3 "amp-gain", 4 "master-gain"
    // (chains 1 to 3 and the master); other indices are not recorded. A
    // level is held to its parameter's range; one that is no number changes
    // nothing.
    void SetOutputStageParameter(int index, float value);
    // The patch entry of an output-stage index; empty for none.
    static juce::String OutputStageKey(int index);
    // `value` held to the range of the global parameter of output-stage
    // level `index` (0 to 2, the master mix 0 to 1); NaN stays NaN, and an
    // index without a parameter keeps any value.
    static double HoldOutputStageLevel(int index, double value);
    // Records cc (0 to 127) as the parameter's learned controller in the
    // patch and applies the value; only polyphony reacts (1 or 6 voices).
    void ApplyMidiCcToParameter(int id, int cc, float value);
    // The parameter the next control change is learned to (18: none); ids
    // outside 0 to 19 are refused.
    bool SetMidiLearnTarget(int id) { return globalParameters.SetLearnTarget(id); }
    // Control changes (recorded, learned or applied) and program changes
    // (a patch by number or position, loaded after this tick). Message
    // thread, from the engine's tick.
    void MidiMessage(CadenzPlayer* player, const juce::MidiMessage& message) override;

    // ----- Plug-in lists, metadata and scans -----
    // Rebuilds the catalogue lists (module catalogue and scanned plug-in
    // records) and reloads the plug-in metadata (app/PluginCatalogue.h).
    // Message thread.
    void ReloadPluginMetadata();
    // Writes the metadata file of one plug-in from the tables, with
    // `defaultAspect` when no window aspect was chosen. Any thread but the
    // audio thread.
    void SavePluginMetadata(const juce::String& displayName, int defaultAspect);
    // Starts a scan of the installed plug-ins unless one exists (`rescan`:
    // every plug-in again, the records deleted first). Message thread.
    void StartPluginScan(bool rescan);
    // The records folder "Plugins64" beside the settings file.
    juce::File GetPluginRecordsFolder();

    // ----- Recording input (the editor's F1 to F9 and F10) -----
    // The audio files of the user folder "Recordings" and below: the WAV
    // files, then the MP3 files, each in path order; found within bounds
    // (engine/BoundedFolderSearch.h), a search that stopped early logged.
    juce::Array<juce::File> ListRecordings();
    // Plays the `index`-th file of ListRecordings (F1 is 0) in place of the
    // live input, at an input gain of 1.0 (the saved live-input gain is not
    // touched); a file that does not open returns to the live input and its
    // saved gain; an index without a file changes nothing. True while a
    // recording plays. Message thread.
    bool StartRecordingInput(int index);
    // The same for one file.
    bool StartRecordingInput(const juce::File& file);
    // Back to the live input at its saved gain (setting "inputgain").
    // Message thread.
    void ReturnToLiveInput();
    bool IsRecordingInput() const { return audioSystem != nullptr && audioSystem->GetRecordingInput().IsPlaying(); }

    // ----- Start-up -----
    // Posts the threaded loads of the default modules: the edition's tracker
    // into slot 1, "Dynamics" into slot 3 and "MIDI Output" into slot 6.
    void LoadDefaultPlugins();

    // ----- State -----
    CadenzEngine* GetEngine() const noexcept { return engine.get(); }
    CadenzPlayer* GetPlayer() const noexcept { return player; }
    // The output stage the controller installed in the player, set once at
    // construction and released only by the destructor (after the editor
    // has gone). Views hold the copy while they ask it.
    std::shared_ptr<CadenzPlayer::OutputProcessing> GetOutputStage() const { return outputStage; }
    ExternalAudioSystem* GetAudioSystem() const noexcept { return audioSystem.get(); }
    SettingsFile* GetSettings() const noexcept { return settings != nullptr ? &settings->GetFile() : nullptr; }
    MotherModuleAPI& GetModuleAPI() noexcept { return moduleAPI; }
    // The built-in processors of every module family, by name.
    const BuiltInProcessorRegistry& GetBuiltInProcessors() const noexcept { return builtInProcessors; }
    // The hosted plug-ins' editor windows, one record per player slot.
    PluginWindows& GetPluginWindows() noexcept { return pluginWindows; }
    int GetInstrumentCode() const noexcept { return instrumentCode; }
    const juce::String& GetProductName() const noexcept { return productName; }
    float GetNoiseGateDefault() const noexcept { return globalParameters.GetNoiseGateDefault(); }
    const juce::String& GetInitialPatchName() const noexcept { return patches.GetInitialPatchName(); }
    juce::AudioProcessor::WrapperType GetWrapperType() const noexcept { return wrapperType; }
    bool IsStandalone() const noexcept { return wrapperType == juce::AudioProcessor::wrapperType_Standalone; }
    int GetInstanceNumber() const noexcept { return instanceNumber; }

    // ----- Services -----
    PatchLibrary& GetPatches() noexcept { return patches; }
    GlobalParameters& GetGlobalParameters() noexcept { return globalParameters; }
    PluginCatalogue& GetPluginCatalogue() noexcept { return catalogue; }
    PluginScanner& GetPluginScanner() noexcept { return scanner; }
    // The keyboard, modulation and parameter-selection services of the views.
    ViewServices& GetViewServices() noexcept { return viewServices; }

private:
    // The player's input gain back to the saved live-input gain.
    void RestoreLiveInputGain();
    // The module host services' view of the controller.
    class ModuleEnvironment : public ModuleHostEnvironment
    {
    public:
        explicit ModuleEnvironment(TonewireInterface& owner) : owner(owner) {}
        juce::String GetUserFolder(const juce::String& name) override;
        juce::String GetSetting(const juce::String& key) override;
        void WriteLogLine(const juce::String& text) override;
        void SelectParameter(int slot, int index) override;
        void GetSelectedParameter(int& slot, int& index) override;
        bool SlotHoldsProcessor(int slot) override;

    private:
        TonewireInterface& owner;
    };

    // EngineHost: the engine's construction sentences.
    void WriteLogLine(const juce::String& text) override;

    void OpenLog(const juce::String& modeText, const juce::String& versionText, const juce::String& buildNote);
    // One error line per factory file that could not be written.
    // The files an install could not write, and those it kept unread.
    void LogFactoryInstall(const FactoryInstall& install);
    // At start: the temporary files of saves that a kill cut short, in the
    // folders the system writes whole files to (RemoveStaleSaveTemporariesBelow).
    void RemoveStaleTemporaries();

    // The saved state, as patch text, of a new module made by name as
    // loading makes it, after selecting `program` (-1: none); the empty text
    // when it saves nothing or cannot be made. Message thread.
    juce::String FactoryModuleState(int slot, int kind, const juce::String& name, int program);
    juce::String CreatePluginInstance(PlayerSlot& record, const juce::PluginDescription& description,
                                      const juce::String& state, int slot);

    // A legacy patch value's machine loaded into `slot`, when it has at
    // least `parameters` parameters to take the value; else null and the
    // slot empty.
    VSTHostProcessor::Ptr LegacyMachine(int slot, const juce::String& name, int parameters);
    // Writes one slot's module name and state into the patch; under the
    // patch lock.
    void WriteSlotState(juce::ValueTree& state, const juce::String& key, int slot, bool withVariants);
    // The module a patch named for a slot that stayed empty because the
    // module did not load. Set by LoadPatch, forgotten when anything is
    // loaded into the slot (LoadPluginIntoSlot); read by the patch writer.
    // Under the patch lock.
    struct UnloadedModule
    {
        bool held = false;
        juce::String name;
        juce::String state; // the patch's state text
    };
    std::array<UnloadedModule, CadenzPlayer::kSlotCount> unloadedModules;
    void RecordOutputStageValue(juce::ValueTree& state, int index, float value);
    // Turns a program change's pending patch into a patch command. Tick.
    void PostPendingPatch();

    const BuiltInProcessorRegistry builtInProcessors;
    PluginCatalogue catalogue;
    PluginScanner scanner;
    std::array<std::atomic<std::uint8_t>, CadenzPlayer::kSlotCount> slotLoading {};
    std::unique_ptr<CadenzEngine> engine;
    CadenzPlayer* player = nullptr; // the engine's first player; the engine holds it
    ControllerLog log;
    ModuleEnvironment moduleEnvironment { *this };
    MotherModuleAPI moduleAPI { moduleEnvironment };
    ViewServices viewServices;
    // The control lock: held by every tick and by ShutDownOutputs.
    std::mutex controlMutex;
    CommandQueue commands { log };

    const int instanceNumber;
    const int instrumentCode;
    juce::String productName;
    PatchLibrary patches;
    GlobalParameters globalParameters;
    const juce::AudioProcessor::WrapperType wrapperType;
    std::unique_ptr<ExternalAudioSystem> audioSystem;
    // The output stage installed in the player (the controller's reference).
    std::shared_ptr<CadenzPlayer::OutputProcessing> outputStage;
    // Held by LoadPatch throughout; WritePatchFile does not wait for it.
    std::mutex patchOperationLock;

    PluginWindows pluginWindows;
    std::unique_ptr<ControllerSettings> settings;
    CrashReportTarget crashTarget;
    bool crashReportInstalled = false;

    // The catalogue's entries of the built-in modules, described once at
    // start-up for every rebuild of the lists.
    std::unique_ptr<const ModuleCatalogueLists> builtInCatalogueEntries;

    // The script effects of the "Modules" folder, described (compiled) on a
    // thread of their own after each reload; the tick lists them when done.
    void RebuildCatalogue();
    std::future<DescribedScripts> scriptDescriptions;
    // Set as the controller begins to shut down (BeginShutDown, or the
    // destructor): stops the scripts' compilations and trials (their loads
    // then fail, remembering nothing).
    std::atomic<bool> stopping { false };
    std::vector<ScriptCatalogueEntry> describedScripts; // message thread
    // Why each script that did not load failed, by file name: written by
    // the tick, read by the explanation of a failed load on any thread.
    mutable std::mutex scriptFailuresLock;
    std::map<juce::String, juce::String> scriptFailures;
    juce::File scriptFolder; // where they were looked for
    juce::StringArray toldImpulseCuts; // cut impulse folders the log named; message thread

    // Last: its callback must never outlive anything above.
    MessageThreadTimer timer { [this] { timerCallback(); } };
};
