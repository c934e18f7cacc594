#include "modules/host/ScriptEffectLoader.h"

#include "engine/ThreadContracts.h"
#include "modules/host/ScriptLibraryCache.h"
#include "platform/FileKind.h"
#include "platform/ProcessTime.h"
#include "engine/frame/AudioBlock.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace
{
constexpr int kMaxCompilerOutputBytes = 64 * 1024;
constexpr const char* kHeaderName = "TonewireScript.h";
constexpr int kProgressCheckMs = 100;

// The file with every symbolic link and ".." resolved; for a file that does
// not exist, its resolved folder and its name. Empty when the folder does
// not exist either.
juce::File Resolve(const juce::File& file)
{
    const auto real = [](const juce::File& f) -> juce::File {
        const std::string resolved = platform::RealPath(f.getFullPathName().toRawUTF8());
        return resolved.empty() ? juce::File()
                                : juce::File(juce::String::fromUTF8(resolved.data(), static_cast<int>(resolved.size())));
    };
    if (const juce::File whole = real(file); whole != juce::File())
        return whole;
    const juce::File folder = real(file.getParentDirectory());
    return folder != juce::File() ? folder.getChildFile(file.getFileName()) : juce::File();
}

struct LoadedLibrary : ScriptLibrary
{
    explicit LoadedLibrary(void* handle) : handle(handle) {}
    ~LoadedLibrary() override { dlclose(handle); }
    void* handle;
};

// The module of a library script: the script's instance, driven through its
// entries. Audio thread: Process (one script call per sample, in place on
// the mono block); Prepare on the preparation thread.
class ScriptModule : public CadenzModule
{
public:
    struct Entries
    {
        ScriptEntryTable::Destroy destroy = nullptr;
        ScriptEntryTable::Prepare prepare = nullptr;
        ScriptEntryTable::ProcessSample processSample = nullptr;
        ScriptEntryTable::GetEditorWidth editorWidth = nullptr;
    };

    ScriptModule(ModuleAPI* host, void* instance, const Entries& entries, ScriptSettings* hostRecord)
        : CadenzModule(host, kEffect), instance(instance), entries(entries), hostRecord(hostRecord)
    {
    }
    ~ScriptModule() override
    {
        if (entries.destroy != nullptr)
            entries.destroy(instance);
    }

    void Prepare(int instrumentCode, int sampleRate) override
    {
        if (entries.prepare == nullptr)
            return;
        int fadeInMs = 10;
        int releaseMs = 100;
        entries.prepare(instance, instrumentCode, sampleRate, 8, &fadeInMs, &releaseMs, hostRecord);
    }

    CadenzFrame* Process(AudioBlock& block, CadenzFrame*) override
    {
        if (entries.processSample == nullptr)
            return nullptr;
        float* samples = MakeBlockMono(block) + AudioBlock::kChannel1;
        const int count = block.ValidSamples();
        for (int i = 0; i < count; ++i)
            samples[i] = static_cast<float>(entries.processSample(instance, static_cast<double>(samples[i])));
        return nullptr;
    }

    void PaintControls(const Sprite*, Texture*, MouseState*) override {}
    int GetPanelWidth() override { return entries.editorWidth != nullptr ? entries.editorWidth() : 6; }

private:
    void* const instance;
    const Entries entries;
    ScriptSettings* const hostRecord;
};

class ScriptProcessor : public ModuleHostProcessor
{
public:
    ScriptProcessor(ModuleAPI* mother, const juce::String& name, int id)
        : ModuleHostProcessor(mother, name, juce::String(), id)
    {
    }

    // The instance goes into a ScriptModule, which alone calls Construct's
    // result: the entries that take it leave the processor's table.
    void BuildParameterNameList() override
    {
        const auto construct = table.Get<ScriptEntryTable::Construct>(ScriptEntryTable::kConstruct);
        ScriptModule::Entries entries;
        entries.destroy = table.Get<ScriptEntryTable::Destroy>(ScriptEntryTable::kDestroy);
        entries.prepare = table.Get<ScriptEntryTable::Prepare>(ScriptEntryTable::kPrepare);
        entries.processSample = table.Get<ScriptEntryTable::ProcessSample>(ScriptEntryTable::kProcessSample);
        entries.editorWidth = table.Get<ScriptEntryTable::GetEditorWidth>(ScriptEntryTable::kGetEditorWidth);
        for (auto index : { ScriptEntryTable::kConstruct, ScriptEntryTable::kDestroy, ScriptEntryTable::kPrepare })
            table.Set(index, static_cast<ScriptEntryTable::Entry>(nullptr));
        ModuleHostProcessor::BuildParameterNameList();

        if (construct == nullptr)
            return;
        void* instance = construct(&hostApi);
        if (instance == nullptr)
            return;
        SetModule(std::make_unique<ScriptModule>(&GetHostAPI(), instance, entries,
                                                 &GetHostAPI().GetScriptBlock().settings));
    }

    // The parameters and the program name, as every scripted processor
    // keeps them.
    void GetState(juce::MemoryBlock& state) override { ScriptedEffect::GetState(state); }
    void SetState(const void* data, int size) override { ScriptedEffect::SetState(data, size); }
};

// Echo.417.dylib (or .dll) gives Echo.
juce::String SourceStemOfLibrary(const juce::File& library)
{
    const juce::String withNumber = library.getFileNameWithoutExtension();
    return withNumber.containsChar('.') ? withNumber.upToLastOccurrenceOf(".", false, false) : withNumber;
}

// Whether `name` is <stem>.<digits>.dylib: a library an earlier load made.
bool IsLibraryOf(const juce::String& name, const juce::String& stem)
{
    if (!name.startsWith(stem + ".") || !name.endsWith(".dylib"))
        return false;
    const juce::String number = name.substring(stem.length() + 1, name.length() - 6);
    return number.isNotEmpty() && number.containsOnly("0123456789");
}

// Compiles `source` into a new library of `temp` (or copies the library
// kept for it there); the library, or an empty file with the reason in
// `errorText`.
juce::File Compile(const juce::File& source, const juce::File& temp, const ScriptLoaderSettings& settings,
                   juce::String& errorText)
{
    const juce::String stem = source.getFileNameWithoutExtension();
    for (const auto& old : temp.findChildFiles(juce::File::findFiles, false, "*.dylib"))
        if (IsLibraryOf(old.getFileName(), stem))
            old.deleteFile();

    // A name this process has never opened: the library of an earlier load
    // was deleted above but is still open, and opening a library of the same
    // name again would hand back that one, globals and all. The sequence
    // keeps the names of one process apart, the random digits those of
    // processes that share the folder.
    static std::atomic<unsigned> sequence { 0 };
    juce::Random random;
    juce::File library;
    for (int attempt = 0; attempt < 100 && library == juce::File(); ++attempt)
    {
        const juce::String number = juce::String(++sequence) + juce::String(random.nextInt(1000000)).paddedLeft('0', 6);
        const juce::File candidate = temp.getChildFile(stem + "." + number + ".dylib");
        if (!candidate.exists())
            library = candidate;
    }
    if (library == juce::File())
    {
        errorText = "No free library name in " + temp.getFullPathName();
        return {};
    }

    const juce::File compiler(settings.compiler);
    if (!juce::File::isAbsolutePath(settings.compiler) || !compiler.existsAsFile())
    {
        errorText = "GCC not found at " + settings.compiler;
        return {};
    }

    // Unchanged since the library kept for it: a copy of that library,
    // each load its own, as a compilation would give.
    const juce::StringArray flags { "-shared", "-fPIC", "-MMD" };
    const std::string digest = script_cache::CompilationDigest(settings.compiler, flags);
    juce::MemoryBlock kept;
    if (script_cache::TakeKeptLibrary(temp, stem, source, digest, kept)
        && script_cache::WritePrivately(library, kept.getData(), kept.getSize()))
        return library;

    // The compiler lists the files it reads (for the kept library's record).
    const juce::File dependencies = library.withFileExtension(".d");
    juce::StringArray arguments { settings.compiler };
    arguments.addArray(flags);
    arguments.addArray({ "-MF", dependencies.getFullPathName(), source.getFullPathName(), "-o",
                         library.getFullPathName() });
    const ChildRun run = RunChildWithinLimits(arguments, settings.compilerLimits);
    if (!run.started)
        errorText = "The compiler could not be started: " + settings.compiler;
    else if (run.stalled)
        errorText = "The compiler made no progress for " + juce::String(settings.compilerLimits.stallMs)
                    + " ms and was stopped";
    else if (run.overBudget)
        errorText = "The compiler used more than " + juce::String(settings.compilerLimits.processorMs)
                    + " ms of processor time and was stopped";
    else if (run.output.isNotEmpty())
        errorText = run.output; // warnings too refuse the script
    else if (run.exitStatus != 0 || !library.existsAsFile())
        errorText = "The compiler made no library (exit status " + juce::String(run.exitStatus) + ")";
    if (errorText.isEmpty())
        script_cache::KeepLibrary(temp, stem, source, digest, library, dependencies);
    dependencies.deleteFile();
    if (errorText.isNotEmpty())
    {
        library.deleteFile();
        return {};
    }
    return library;
}
} // namespace

bool WriteScriptHeader(const juce::File& modulesFolder)
{
    if (!modulesFolder.isDirectory() && !modulesFolder.createDirectory().wasOk())
        return false;
    const juce::File header = modulesFolder.getChildFile(kHeaderName);
    const juce::String text = juce::String::fromUTF8(kScriptHeaderText);
    if (header.existsAsFile() && header.loadFileAsString() == text)
        return true;
    return header.replaceWithText(text, false, false, "\n");
}

ChildRun RunChildWithinLimits(const juce::StringArray& arguments, const ChildLimits& limits)
{
    ChildRun run;
    if (arguments.isEmpty())
        return run;
    int pipeEnds[2];
    if (pipe2(pipeEnds, O_CLOEXEC) != 0)
        return run;

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 2);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // A group of its own, so that the compiler's own children go with it.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    posix_spawnattr_setpgroup(&attributes, 0);
    sigset_t signals;
    sigemptyset(&signals);
    posix_spawnattr_setsigmask(&attributes, &signals);
    sigaddset(&signals, SIGPIPE);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    posix_spawnattr_setsigdefault(&attributes, &signals);

    std::vector<std::string> texts;
    for (const auto& argument : arguments)
        texts.emplace_back(argument.toStdString());
    std::vector<char*> argv;
    for (auto& text : texts)
        argv.push_back(text.data());
    argv.push_back(nullptr);

    pid_t child = 0;
    const int spawned = posix_spawn(&child, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    close(pipeEnds[1]);
    if (spawned != 0)
    {
        close(pipeEnds[0]);
        return run;
    }
    run.started = true;

    using Clock = std::chrono::steady_clock;
    const auto started = Clock::now();
    auto lastProgress = started;
    auto nextCheck = started;
    std::int64_t mostUsedMs = 0; // the group's processor time, the most read so far

    std::string output;
    bool open = true;
    bool exited = false;
    int status = 0;
    while (open || !exited)
    {
        if (open)
        {
            pollfd readable { pipeEnds[0], POLLIN, 0 };
            const int ready = poll(&readable, 1, kProgressCheckMs);
            if (ready > 0)
            {
                char buffer[4096];
                const ssize_t got = read(pipeEnds[0], buffer, sizeof(buffer));
                if (got > 0)
                {
                    if (output.size() < kMaxCompilerOutputBytes)
                        output.append(buffer, static_cast<size_t>(got));
                }
                else if (got == 0 || errno != EINTR)
                    open = false;
            }
            else if (ready < 0 && errno != EINTR)
                open = false;
        }
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(2));

        if (!exited)
        {
            const pid_t done = waitpid(child, &status, WNOHANG);
            exited = done == child || (done < 0 && errno != EINTR);
        }

        const auto now = Clock::now();
        if (now < nextCheck)
            continue;
        nextCheck = now + std::chrono::milliseconds(kProgressCheckMs);
        std::int64_t usedMs = platform::ProcessGroupProcessorMs(child);
        if (usedMs < 0) // unreadable: the time that passed stands for it
            usedMs = std::chrono::duration_cast<std::chrono::milliseconds>(now - started).count();
        if (usedMs > mostUsedMs)
        {
            mostUsedMs = usedMs;
            lastProgress = now;
        }
        if (mostUsedMs > limits.processorMs)
        {
            run.overBudget = true;
            break;
        }
        if (now - lastProgress >= std::chrono::milliseconds(limits.stallMs))
        {
            run.stalled = true;
            break;
        }
    }
    close(pipeEnds[0]);

    if (run.stalled || run.overBudget)
    {
        kill(-child, SIGKILL);
        if (!exited)
            waitpid(child, &status, 0);
    }
    else if (WIFEXITED(status))
        run.exitStatus = WEXITSTATUS(status);
    run.output = juce::String::fromUTF8(output.data(), static_cast<int>(output.size()));
    return run;
}

ModuleHostProcessor* LoadScriptEffect(ModuleAPI* mother, int id, int instrumentCode, const juce::String& path,
                                      juce::String& errorText, const ScriptLoaderSettings& settings)
{
    TONEWIRE_ASSERT_NOT_AUDIO_THREAD();
    if (path.isEmpty())
        return nullptr;
    // A name whose bytes are no UTF-8 text (the folder listing passes them
    // on as they are) cannot be named again: say so, rather than that the
    // file lies elsewhere.
    if (const char* bytes = path.toRawUTF8(); !juce::CharPointer_UTF8::isValidString(bytes, static_cast<int>(std::strlen(bytes))))
    {
        errorText = "Refused script whose path is not UTF-8 text: " + path;
        return nullptr;
    }
    const juce::File modules = Resolve(settings.modulesFolder);
    const juce::File file = juce::File::isAbsolutePath(path) ? Resolve(juce::File(path)) : juce::File();
    const juce::String refusal = "Refused script outside the Modules folder: " + path;
    if (modules == juce::File() || !modules.isDirectory() || file == juce::File())
    {
        errorText = refusal;
        return nullptr;
    }

    const juce::File temp = modules.getChildFile("Temp");
    const juce::File folder = file.getParentDirectory();
    const juce::String extension = file.getFileExtension();
    juce::File source;
    juce::File library;
    if (folder == modules && extension == ".cpp")
        source = file;
    else if (folder == temp && (extension == ".dylib" || extension == ".dll"))
        source = modules.getChildFile(SourceStemOfLibrary(file) + ".cpp");
    else if (folder == modules && (extension == ".dylib" || extension == ".so"))
        library = file;
    else
    {
        errorText = refusal;
        return nullptr;
    }

    if (source != juce::File())
    {
        if (!source.existsAsFile())
        {
            errorText = "No such script: " + source.getFullPathName();
            return nullptr;
        }
        WriteScriptHeader(modules);
        if (!temp.isDirectory())
            temp.createDirectory();
        if (Resolve(temp) != temp || !temp.isDirectory())
        {
            errorText = "Refused library folder: " + temp.getFullPathName();
            return nullptr;
        }
        chmod(temp.getFullPathName().toRawUTF8(), 0700);
        library = Compile(source, temp, settings, errorText);
        if (library == juce::File())
            return nullptr;
    }
    else if (!library.existsAsFile())
    {
        errorText = "No such script: " + library.getFullPathName();
        return nullptr;
    }

    // A library compiled here that is then refused goes at once, and is
    // not kept for the next load either.
    const bool compiled = source != juce::File();
    const auto refuse = [&](const juce::String& reason) -> ModuleHostProcessor* {
        errorText = reason;
        if (compiled)
        {
            library.deleteFile();
            script_cache::Forget(temp, source.getFileNameWithoutExtension());
        }
        return nullptr;
    };

    void* handle = dlopen(library.getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr)
    {
        const char* reason = dlerror();
        return refuse("The script library could not be opened: " + juce::String(reason != nullptr ? reason : ""));
    }
    auto loaded = std::make_unique<LoadedLibrary>(handle);

    ScriptEntryTable table;
    for (int i = 0; i < ScriptEntryTable::kEntryCount; ++i)
        if (const char* name = ScriptEntryTable::ExportedName(i))
            table.entries[static_cast<size_t>(i)] = reinterpret_cast<ScriptEntryTable::Entry>(dlsym(handle, name));
    if (!table.Has(ScriptEntryTable::kConstruct))
        return refuse("The script exports no Construct");
    if (table.Has(ScriptEntryTable::kProcessEq) || table.Has(ScriptEntryTable::kProcessVoice))
        return refuse("ProcessVoice and ProcessEq are reserved for the system's own effects");

    const juce::File named = source != juce::File() ? source : library;
    auto processor = std::make_unique<ScriptProcessor>(mother, named.getFileName(), id);
    processor->SetInstrumentCode(instrumentCode);
    processor->SetScriptPath(named.getFullPathName());
    processor->SetLibrary(std::move(loaded));
    processor->GetScriptTable() = table;
    processor->BuildParameterNameList();
    if (processor->GetModule() == nullptr)
    {
        processor.reset(); // closes the library first
        return refuse("The script's Construct returned nothing");
    }
    return processor.release();
}
