#include "modules/host/ScriptEffectLoader.h"

#include "engine/BoundedXml.h"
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
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace
{
constexpr int kMaxCompilerOutputBytes = 64 * 1024;
constexpr const char* kHeaderName = "TonewireScript.h";
constexpr int kProgressCheckMs = 100;
// A script source, or a TonewireScript.h of the user's: far more than either
// holds. A larger file is none of ours.
constexpr juce::int64 kMaxSourceBytes = juce::int64 { 16 } << 20;
constexpr juce::int64 kMaxHeaderBytes = juce::int64 { 1 } << 20;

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

// Whether `file` holds `text`, read as user files are read; what is in
// the way otherwise ("is not a regular file"), or the empty text when it is
// simply other text or missing.
bool HoldsText(const juce::File& file, const juce::String& text, juce::String& inTheWay)
{
    inTheWay = {};
    const platform::FileKind kind = platform::KindOfFile(file.getFullPathName().toRawUTF8());
    if (kind == platform::FileKind::missing)
        return false;
    if (kind != platform::FileKind::regular)
    {
        inTheWay = kind == platform::FileKind::folder ? "is a folder" : "is not a regular file";
        return false;
    }
    juce::MemoryBlock bytes;
    return boundedxml::ReadFileBytes(file, kMaxHeaderBytes, bytes).isEmpty()
           && bytes.getSize() == text.getNumBytesAsUTF8()
           && std::memcmp(bytes.getData(), text.toRawUTF8(), bytes.getSize()) == 0;
}

// The path as a string literal of a line directive, every byte that could
// end or bend it escaped.
std::string LineDirectivePath(const juce::String& path)
{
    std::string literal;
    for (const char* p = path.toRawUTF8(); *p != 0; ++p)
    {
        const auto byte = static_cast<unsigned char>(*p);
        if (byte == '\\' || byte == '"')
            literal += std::string("\\") + static_cast<char>(byte);
        else if (byte < 0x20 || byte == 0x7f)
        {
            char octal[8];
            std::snprintf(octal, sizeof(octal), "\\%03o", byte);
            literal += octal;
        }
        else
            literal += static_cast<char>(byte);
    }
    return literal;
}

// The reason when the compiler was stopped for breaking its time limits;
// the empty text otherwise.
juce::String StoppedCompiler(const ChildRun& run, const ChildLimits& limits)
{
    if (run.stalled)
        return "The compiler made no progress for " + juce::String(limits.stallMs) + " ms and was stopped";
    if (run.overBudget)
        return "The compiler used more than " + juce::String(limits.processorMs)
               + " ms of processor time and was stopped";
    return {};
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
    // each load its own, as a compilation would give. Unchanged since it
    // failed: the same failure.
    const juce::File modules = temp.getParentDirectory();
    const juce::String header = juce::String::fromUTF8(kScriptHeaderText);
    const juce::StringArray flags { "-shared", "-fPIC", "-MMD", "-iquote", modules.getFullPathName() };
    const std::string digest = script_cache::CompilationDigest(settings.compiler, flags, header);
    juce::MemoryBlock kept;
    if (script_cache::TakeKeptLibrary(temp, stem, source, digest, kept)
        && script_cache::WritePrivately(library, kept.getData(), kept.getSize()))
        return library;
    if (script_cache::TakeRememberedFailure(temp, stem, source, digest, errorText))
        return {};

    // The source as user files are read: a FIFO or a link to a device in
    // its place is refused here, before the compiler would open it.
    juce::MemoryBlock bytes;
    if (const juce::String unread = boundedxml::ReadFileBytes(source, kMaxSourceBytes, bytes); unread.isNotEmpty())
    {
        errorText = "Refused script " + source.getFullPathName() + ": it " + unread;
        return {};
    }

    // The compiler's copy, beside this build's header, named for its
    // messages as the source.
    const juce::File build = temp.getChildFile("Build");
    if (!build.isDirectory())
        build.createDirectory();
    juce::String inTheWay;
    if (Resolve(build) != build || !build.isDirectory()
        || (!HoldsText(build.getChildFile(kHeaderName), header, inTheWay)
            && !script_cache::WritePrivately(build.getChildFile(kHeaderName), header.toRawUTF8(),
                                             header.getNumBytesAsUTF8(), 0600)))
    {
        errorText = "Could not prepare the compilation in " + build.getFullPathName();
        return {};
    }
    const juce::File copy = build.getChildFile(library.getFileNameWithoutExtension() + ".cpp");
    std::string text = "#line 1 \"" + LineDirectivePath(source.getFullPathName()) + "\"\n";
    const auto* sourceBytes = static_cast<const char*>(bytes.getData());
    std::size_t skip = 0;
    if (bytes.getSize() >= 3 && std::memcmp(sourceBytes, "\xef\xbb\xbf", 3) == 0)
        skip = 3; // a byte-order mark belongs at the start of a file only
    if (bytes.getSize() > skip)
        text.append(sourceBytes + skip, bytes.getSize() - skip);
    if (!script_cache::WritePrivately(copy, text.data(), text.size(), 0600))
    {
        errorText = "Could not prepare the compilation in " + build.getFullPathName();
        return {};
    }

    // The compiler lists the files it reads (for the kept library's record).
    const juce::File dependencies = library.withFileExtension(".d");
    juce::StringArray arguments { settings.compiler };
    arguments.addArray(flags);
    arguments.addArray({ "-MF", dependencies.getFullPathName(), copy.getFullPathName(), "-o",
                         library.getFullPathName() });
    const ChildRun run = RunChildWithinLimits(arguments, settings.compilerLimits);
    if (!run.started)
        errorText = "The compiler could not be started: " + settings.compiler;
    else if (const juce::String stopped = StoppedCompiler(run, settings.compilerLimits); stopped.isNotEmpty())
        errorText = stopped;
    else if (run.output.isNotEmpty())
        errorText = run.output; // warnings too refuse the script
    else if (run.signal != 0)
        errorText = "The compiler was ended by signal " + juce::String(run.signal)
                    + " (a compilation may take at most "
                    + boundedxml::DescribeSize(settings.compilerLimits.memoryBytes) + " of memory)";
    else if (run.exitStatus != 0 || !library.existsAsFile())
        errorText = "The compiler made no library (exit status " + juce::String(run.exitStatus) + ")";
    if (errorText.isEmpty())
        script_cache::KeepLibrary(temp, stem, source, copy, digest, library, dependencies);
    else if (run.started)
        script_cache::RememberFailure(temp, stem, source, copy, digest, dependencies, errorText);
    dependencies.deleteFile();
    copy.deleteFile();
    if (errorText.isNotEmpty())
    {
        library.deleteFile();
        return {};
    }
    return library;
}
} // namespace

bool WriteScriptHeader(const juce::File& modulesFolder, juce::String* problem)
{
    if (problem != nullptr)
        *problem = {};
    if (!modulesFolder.isDirectory() && !modulesFolder.createDirectory().wasOk())
        return false;
    const juce::File header = modulesFolder.getChildFile(kHeaderName);
    const juce::String text = juce::String::fromUTF8(kScriptHeaderText);
    juce::String inTheWay;
    if (HoldsText(header, text, inTheWay))
        return true;
    // Not ours: left alone, unread. A regular file of other text is this
    // build's header changed by hand (or an older one): replaced.
    juce::String wrong;
    if (inTheWay.isNotEmpty())
        wrong = header.getFullPathName() + " " + inTheWay + "; it is left as it is, and scripts compile against "
                + "this build's header";
    else if (!script_cache::WritePrivately(header, text.toRawUTF8(), text.getNumBytesAsUTF8(), 0644))
        wrong = header.getFullPathName() + " could not be written";
    if (problem != nullptr)
        *problem = wrong;
    return true;
}

ChildRun RunChildWithinLimits(const juce::StringArray& arguments, const ChildLimits& limits)
{
    ChildRun run;
    if (arguments.isEmpty())
        return run;
    int pipeEnds[2];
    if (pipe2(pipeEnds, O_CLOEXEC) != 0)
        return run;

    // A pipe that the child closes by starting the program, or through which
    // it tells why it could not.
    int startEnds[2];
    if (pipe2(startEnds, O_CLOEXEC) != 0)
    {
        close(pipeEnds[0]);
        close(pipeEnds[1]);
        return run;
    }

    // Everything the child needs is made before it exists: between fork and
    // exec it calls only what is safe in the child of a threaded process.
    std::vector<std::string> texts;
    for (const auto& argument : arguments)
        texts.emplace_back(argument.toStdString());
    std::vector<char*> argv;
    for (auto& text : texts)
        argv.push_back(text.data());
    argv.push_back(nullptr);
    const int input = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    sigset_t noSignals;
    sigemptyset(&noSignals);
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    sigemptyset(&byDefault.sa_mask);
    // The bound, within what this process may set (a lower hard limit of
    // its own stays).
    const auto bounded = [&limits](int resource) {
        struct rlimit limit {};
        getrlimit(resource, &limit);
        const auto wanted = static_cast<rlim_t>(limits.memoryBytes);
        if (limit.rlim_max == RLIM_INFINITY || wanted < limit.rlim_max)
            limit.rlim_max = wanted;
        limit.rlim_cur = limit.rlim_max;
        return limit;
    };
    const struct rlimit addressSpace = bounded(RLIMIT_AS);
    const struct rlimit data = bounded(RLIMIT_DATA);

    const pid_t child = fork();
    if (child == 0)
    {
        // A group of its own, so that the compiler's own children go with
        // it; the signals a caller may ignore or block back to their
        // defaults; the memory bound, inherited by everything it starts.
        setpgid(0, 0);
        for (const int number : { SIGPIPE, SIGINT, SIGTERM })
            sigaction(number, &byDefault, nullptr);
        sigprocmask(SIG_SETMASK, &noSignals, nullptr);
        bool ready = input >= 0 && dup2(input, 0) == 0 && dup2(pipeEnds[1], 1) == 1 && dup2(pipeEnds[1], 2) == 2;
        if (ready && limits.memoryBytes > 0)
            ready = setrlimit(RLIMIT_AS, &addressSpace) == 0 && setrlimit(RLIMIT_DATA, &data) == 0;
        if (ready)
            execve(argv[0], argv.data(), environ);
        const int failure = errno;
        [[maybe_unused]] const ssize_t told = write(startEnds[1], &failure, sizeof(failure));
        _exit(127);
    }
    if (input >= 0)
        close(input);
    close(pipeEnds[1]);
    close(startEnds[1]);
    if (child < 0)
    {
        close(pipeEnds[0]);
        close(startEnds[0]);
        return run;
    }
    setpgid(child, child); // as the child does, whichever comes first
    int failure = 0;
    ssize_t told;
    do
        told = read(startEnds[0], &failure, sizeof(failure));
    while (told < 0 && errno == EINTR);
    close(startEnds[0]);
    if (told > 0)
    {
        close(pipeEnds[0]);
        waitpid(child, nullptr, 0);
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
    else if (WIFSIGNALED(status))
        run.signal = WTERMSIG(status);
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
    else if (platform::KindOfFile(library.getFullPathName().toRawUTF8()) != platform::FileKind::regular)
    {
        // The dynamic loader would wait on a FIFO for ever.
        errorText = "Refused script " + library.getFullPathName() + ": it is not a regular file";
        return nullptr;
    }

    // A library compiled here that is then refused goes at once, and is not
    // kept for the next load either. What the library is decides the
    // refusal, except Construct's result: the next load of an unchanged
    // source fails at once for the same reason (ScriptLibraryCache.h).
    const bool compiled = source != juce::File();
    const auto refuse = [&](const juce::String& reason, bool remembered = true) -> ModuleHostProcessor* {
        errorText = reason;
        if (compiled)
        {
            library.deleteFile();
            if (remembered)
                script_cache::RefuseKeptLibrary(temp, source.getFileNameWithoutExtension(), reason);
            else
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
        return refuse("The script's Construct returned nothing", false);
    }
    return processor.release();
}
