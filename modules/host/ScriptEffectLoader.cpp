#include "modules/host/ScriptEffectLoader.h"

#include "engine/BoundedXml.h"
#include "engine/MotherModuleAPI.h"
#include "engine/ThreadContracts.h"
#include "modules/host/ScriptLibraryCache.h"
#include "platform/FileKind.h"
#include "platform/ProcessTime.h"
#include "engine/frame/AudioBlock.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#if __has_include(<valgrind/valgrind.h>)
#include <valgrind/valgrind.h>
#endif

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

// What a link directly in the folder `modules` (resolved) leads to when
// that is no regular file: "a device (/dev/zero)", "a FIFO (...)". The
// empty text for anything else (no link, a link to a file, a link that
// leads nowhere), which the folder's own rules judge.
juce::String LinkToNoFile(const juce::String& path, const juce::File& modules)
{
    struct stat status {};
    const char* raw = path.toRawUTF8();
    if (!juce::File::isAbsolutePath(path) || ::lstat(raw, &status) != 0 || !S_ISLNK(status.st_mode)
        || Resolve(juce::File(path).getParentDirectory()) != modules || ::stat(raw, &status) != 0
        || S_ISREG(status.st_mode))
        return {};
    const juce::String target = " (" + Resolve(juce::File(path)).getFullPathName() + ")";
    if (S_ISDIR(status.st_mode))
        return "a folder" + target;
    if (S_ISCHR(status.st_mode) || S_ISBLK(status.st_mode))
        return "a device" + target;
    if (S_ISFIFO(status.st_mode))
        return "a FIFO" + target;
    return "no regular file" + target;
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

// A signal for a message: "11 (SIGSEGV)".
juce::String DescribeSignal(int signal)
{
    const char* abbreviation = sigabbrev_np(signal);
    return juce::String(signal) + (abbreviation != nullptr ? " (SIG" + juce::String(abbreviation) + ")" : juce::String());
}

// The memory bound of a compilation, for a message that may come of it;
// empty when there is none.
juce::String MemoryBound(const ScriptLoaderSettings& settings)
{
    if (settings.compilerLimits.memoryBytes <= 0)
        return {};
    return "the system lets each process of a compilation take at most "
           + boundedxml::DescribeSize(settings.compilerLimits.memoryBytes) + " of memory";
}

// Whether the compiler's text says that it ran out of memory.
bool SaysOutOfMemory(const juce::String& output)
{
    return output.containsIgnoreCase("out of memory") || output.containsIgnoreCase("memory exhausted")
           || output.containsIgnoreCase("cannot allocate memory");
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

// Makes sure of a folder of the loader's own below the "Modules" folder:
// created when missing, private (mode 0700); false when something else
// stands there or it is a link.
bool MakeOwnFolder(const juce::File& folder)
{
    if (!folder.isDirectory())
        folder.createDirectory();
    if (Resolve(folder) != folder || !folder.isDirectory())
        return false;
    chmod(folder.getFullPathName().toRawUTF8(), 0700);
    return true;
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
    juce::String inTheWay;
    if (!MakeOwnFolder(build)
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
    const ChildRun run = RunChildWithinLimits(arguments, settings.compilerLimits, settings.stop);
    // Only what the source itself causes is remembered: what the compiler
    // said of it, or a library refused later. A compiler stopped, or ended
    // by a signal, is tried again at the next load.
    bool causedBySource = false;
    if (!run.started)
        errorText = "The compiler could not be started: " + settings.compiler;
    else if (run.stopped)
        errorText = "The compilation was stopped: the system is shutting down";
    else if (const juce::String stopped = StoppedCompiler(run, settings.compilerLimits); stopped.isNotEmpty())
        errorText = stopped;
    else if (run.signal != 0)
    {
        errorText = "The compiler was ended by signal " + DescribeSignal(run.signal);
        if (const juce::String bound = MemoryBound(settings); bound.isNotEmpty())
            errorText << " (" << bound << ")";
        if (run.output.isNotEmpty())
            errorText << ":\n" << run.output;
    }
    else if (run.output.isNotEmpty())
    {
        errorText = run.output; // warnings too refuse the script
        if (const juce::String bound = MemoryBound(settings); bound.isNotEmpty() && SaysOutOfMemory(run.output))
            errorText << (errorText.endsWithChar('\n') ? "" : "\n") << "(" << bound << ")";
        causedBySource = true;
    }
    else if (run.exitStatus != 0 || !library.existsAsFile())
        errorText = "The compiler made no library (exit status " + juce::String(run.exitStatus) + ")";
    if (errorText.isEmpty())
        script_cache::KeepLibrary(temp, stem, source, copy, digest, library, dependencies);
    else if (causedBySource)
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

namespace
{
// The limits of RLIMIT_AS and RLIMIT_DATA for a child bounded to `bytes`,
// within what this process may set: a lower hard limit of its own stays.
struct rlimit BoundedLimit(int resource, std::int64_t bytes)
{
    struct rlimit limit {};
    getrlimit(resource, &limit);
    const auto wanted = static_cast<rlim_t>(bytes);
    if (limit.rlim_max == RLIM_INFINITY || wanted < limit.rlim_max)
        limit.rlim_max = wanted;
    limit.rlim_cur = limit.rlim_max;
    return limit;
}

// In a new child: a group of its own, so that what it starts goes with it;
// every signal back at its default and none blocked (a caller may ignore
// some, and this process's handlers are for this process: a crash report
// or a clean-up must not run in the child); standard input from
// /dev/null, standard output and error to `output`. Only calls that are
// safe in the child of a threaded process. False when that failed.
bool SetUpChild(int input, int output)
{
    setpgid(0, 0);
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    sigemptyset(&byDefault.sa_mask);
    for (int number = 1; number < NSIG; ++number)
        if (number != SIGKILL && number != SIGSTOP)
            sigaction(number, &byDefault, nullptr);
    sigset_t noSignals;
    sigemptyset(&noSignals);
    sigprocmask(SIG_SETMASK, &noSignals, nullptr);
    return input >= 0 && dup2(input, 0) == 0 && dup2(output, 1) == 1 && dup2(output, 2) == 2;
}

// Watches a started child (the leader of its group) whose standard output
// and error come through `outputEnd`, until it has exited and closed its
// output, or breaks `limits`, or `stop` is set: then the group is killed.
void WatchChild(pid_t child, int outputEnd, const ChildLimits& limits, const std::atomic<bool>* stop, ChildRun& run)
{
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
            pollfd readable { outputEnd, POLLIN, 0 };
            const int ready = poll(&readable, 1, kProgressCheckMs);
            if (ready > 0)
            {
                char buffer[4096];
                const ssize_t got = read(outputEnd, buffer, sizeof(buffer));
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
        if (stop != nullptr && stop->load(std::memory_order_acquire))
        {
            run.stopped = true;
            break;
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

    if (run.stalled || run.overBudget || run.stopped)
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
}

// The two ends of a pipe that no program started later inherits.
bool MakePipe(int (&ends)[2])
{
    return pipe2(ends, O_CLOEXEC) == 0;
}

void CloseAll(std::initializer_list<int> descriptors)
{
    for (const int descriptor : descriptors)
        if (descriptor >= 0)
            close(descriptor);
}

// What a child that has ended wrote into the pipe whose reading end is
// `end` (at most 4096 bytes); closes it.
std::string ReadReport(int end)
{
    fcntl(end, F_SETFL, fcntl(end, F_GETFL) | O_NONBLOCK);
    char buffer[4096];
    std::size_t held = 0;
    while (held < sizeof(buffer))
    {
        const ssize_t got = read(end, buffer + held, sizeof(buffer) - held);
        if (got > 0)
            held += static_cast<std::size_t>(got);
        else if (got == 0 || errno != EINTR)
            break;
    }
    close(end);
    return std::string(buffer, held);
}

// How a program is started, beside what RunChildWithinLimits says.
struct StartOptions
{
    // The program file, opened: it runs in place of the first argument's
    // path (which is then only the program's name), so that what runs is
    // what the caller checked. -1: the path.
    int program = -1;
    // When given: the program inherits the writing end of a pipe, whose
    // number is added as its last argument, and what it wrote there comes
    // back here.
    std::string* report = nullptr;
    // Killed when the thread that started it goes, rather than left behind.
    bool endWithCaller = false;
};

ChildRun StartWithinLimits(const juce::StringArray& arguments, const ChildLimits& limits,
                           const std::atomic<bool>* stop, const StartOptions& options)
{
    ChildRun run;
    if (arguments.isEmpty())
        return run;
    int pipeEnds[2];
    if (!MakePipe(pipeEnds))
        return run;

    // A pipe that the child closes by starting the program, or through which
    // it tells why it could not.
    int startEnds[2];
    if (!MakePipe(startEnds))
    {
        CloseAll({ pipeEnds[0], pipeEnds[1] });
        return run;
    }
    int reportEnds[2] = { -1, -1 };
    if (options.report != nullptr && !MakePipe(reportEnds))
    {
        CloseAll({ pipeEnds[0], pipeEnds[1], startEnds[0], startEnds[1] });
        return run;
    }

    // Everything the child needs is made before it exists: between fork and
    // exec it calls only what is safe in the child of a threaded process.
    std::vector<std::string> texts;
    for (const auto& argument : arguments)
        texts.emplace_back(argument.toStdString());
    if (options.report != nullptr)
        texts.push_back(std::to_string(reportEnds[1]));
    std::vector<char*> argv;
    for (auto& text : texts)
        argv.push_back(text.data());
    argv.push_back(nullptr);
    const int input = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    const struct rlimit addressSpace = BoundedLimit(RLIMIT_AS, limits.memoryBytes);
    const struct rlimit data = BoundedLimit(RLIMIT_DATA, limits.memoryBytes);

    const pid_t child = fork();
    if (child == 0)
    {
        if (options.endWithCaller)
            prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The memory bound is inherited by everything the program starts.
        bool ready = SetUpChild(input, pipeEnds[1]);
        if (ready && limits.memoryBytes > 0)
            ready = setrlimit(RLIMIT_AS, &addressSpace) == 0 && setrlimit(RLIMIT_DATA, &data) == 0;
        if (ready && reportEnds[1] >= 0)
            ready = fcntl(reportEnds[1], F_SETFD, 0) == 0; // kept open across exec
        if (ready && options.program >= 0)
            fexecve(options.program, argv.data(), environ);
        else if (ready)
            execve(argv[0], argv.data(), environ);
        const int failure = errno;
        [[maybe_unused]] const ssize_t told = write(startEnds[1], &failure, sizeof(failure));
        _exit(127);
    }
    CloseAll({ input, pipeEnds[1], startEnds[1], reportEnds[1] });
    if (child < 0)
    {
        CloseAll({ pipeEnds[0], startEnds[0], reportEnds[0] });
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
        CloseAll({ pipeEnds[0], reportEnds[0] });
        waitpid(child, nullptr, 0);
        return run;
    }
    run.started = true;
    WatchChild(child, pipeEnds[0], limits, stop, run);
    close(pipeEnds[0]);
    // The child has ended: what it reported waits in the pipe.
    if (options.report != nullptr)
        *options.report = ReadReport(reportEnds[0]);
    return run;
}
} // namespace

ChildRun RunChildWithinLimits(const juce::StringArray& arguments, const ChildLimits& limits,
                              const std::atomic<bool>* stop)
{
    return StartWithinLimits(arguments, limits, stop, {});
}

ChildRun RunInChildWithinLimits(const std::function<void(int reportDescriptor)>& body, const ChildLimits& limits,
                                const std::atomic<bool>* stop, std::string& report)
{
    ChildRun run;
    report.clear();
    int pipeEnds[2];
    int reportEnds[2];
    if (!MakePipe(pipeEnds))
        return run;
    if (!MakePipe(reportEnds))
    {
        CloseAll({ pipeEnds[0], pipeEnds[1] });
        return run;
    }
    const int input = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    // What this process has buffered would otherwise be written twice, if
    // the child ends through exit.
    std::fflush(nullptr);

    const pid_t child = fork();
    if (child == 0)
    {
        // Ends with the thread that waits for it, should that thread go.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
#ifdef VALGRIND_DISABLE_ERROR_REPORTING
        // Under a memory checker, the faults of the code on trial are what
        // the trial is for: they are its outcome, not the program's errors.
        VALGRIND_DISABLE_ERROR_REPORTING;
#endif
        if (SetUpChild(input, pipeEnds[1]))
        {
            close(reportEnds[0]);
            body(reportEnds[1]);
        }
#ifdef VALGRIND_ENABLE_ERROR_REPORTING
        VALGRIND_ENABLE_ERROR_REPORTING;
#endif
        _exit(0);
    }
    CloseAll({ input, pipeEnds[1], reportEnds[1] });
    if (child < 0)
    {
        CloseAll({ pipeEnds[0], reportEnds[0] });
        return run;
    }
    setpgid(child, child);
    run.started = true;
    WatchChild(child, pipeEnds[0], limits, stop, run);
    close(pipeEnds[0]);
    // The child has ended: what it reported waits in the pipe.
    report = ReadReport(reportEnds[0]);
    return run;
}

namespace
{
// What the first steps of a load leave: the library to open (for a source,
// this load's own copy in "Temp") and where it came from.
struct PreparedScript
{
    juce::File source; // none for a library of the folder itself
    juce::File library;
    juce::File temp;

    const juce::File& Named() const { return source != juce::File() ? source : library; }
};

// Compiles the source a path names, or takes the library it names, as the
// header of this file says; false with the reason in `errorText`.
bool PrepareScript(const juce::String& path, juce::String& errorText, const ScriptLoaderSettings& settings,
                   PreparedScript& prepared)
{
    if (path.isEmpty())
        return false;
    // A name whose bytes are no UTF-8 text (the folder listing passes them
    // on as they are) cannot be named again: say so, rather than that the
    // file lies elsewhere.
    if (const char* bytes = path.toRawUTF8(); !juce::CharPointer_UTF8::isValidString(bytes, static_cast<int>(std::strlen(bytes))))
    {
        errorText = "Refused script whose path is not UTF-8 text: " + path;
        return false;
    }
    const juce::File modules = Resolve(settings.modulesFolder);
    const juce::File file = juce::File::isAbsolutePath(path) ? Resolve(juce::File(path)) : juce::File();
    const juce::String refusal = "Refused script outside the Modules folder: " + path;
    if (modules == juce::File() || !modules.isDirectory() || file == juce::File())
    {
        errorText = refusal;
        return false;
    }
    // A link in the folder to a device, a FIFO or a folder is refused for
    // what it leads to, which lies elsewhere but is no script anywhere.
    if (const juce::String target = LinkToNoFile(path, modules); target.isNotEmpty())
    {
        errorText = "Refused script " + path + ": it is a link to " + target;
        return false;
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
        return false;
    }

    if (source != juce::File())
    {
        if (!source.existsAsFile())
        {
            errorText = "No such script: " + source.getFullPathName();
            return false;
        }
        WriteScriptHeader(modules);
        if (!MakeOwnFolder(temp))
        {
            errorText = "Refused library folder: " + temp.getFullPathName();
            return false;
        }
        library = Compile(source, temp, settings, errorText);
        if (library == juce::File())
            return false;
    }
    else if (!library.existsAsFile())
    {
        errorText = "No such script: " + library.getFullPathName();
        return false;
    }
    // Only a regular file goes to the dynamic loader, which would wait on a
    // FIFO for ever. (A compiled library is this load's own copy.)
    if (platform::KindOfFile(library.getFullPathName().toRawUTF8()) != platform::FileKind::regular)
    {
        errorText = "Refused script " + library.getFullPathName() + ": it is not a regular file";
        if (source != juce::File())
            library.deleteFile();
        return false;
    }
    prepared = { source, library, temp };
    return true;
}

// What becomes of a refused compiled script: its failure remembered (the
// library is what it is), forgotten (Construct's result, which may differ
// next time), or neither (a passing cause: the kept library stays).
enum class Memory
{
    remember,
    forget,
    keep,
};

// Refuses `prepared` with `reason`: a compiled library goes at once, and is
// not kept for the next load either, as `memory` says.
void Refuse(const PreparedScript& prepared, const juce::String& reason, Memory memory, juce::String& errorText)
{
    errorText = reason;
    if (prepared.source == juce::File())
        return;
    prepared.library.deleteFile();
    const juce::String stem = prepared.source.getFileNameWithoutExtension();
    if (memory == Memory::remember)
        script_cache::RefuseKeptLibrary(prepared.temp, stem, reason);
    else if (memory == Memory::forget)
        script_cache::Forget(prepared.temp, stem);
}

// The entries a library exports, and why the loader refuses them; the empty
// text when they will do.
juce::String ReadEntries(void* handle, ScriptEntryTable& table)
{
    for (int i = 0; i < ScriptEntryTable::kEntryCount; ++i)
        if (const char* name = ScriptEntryTable::ExportedName(i))
            table.entries[static_cast<size_t>(i)] = reinterpret_cast<ScriptEntryTable::Entry>(dlsym(handle, name));
    if (!table.Has(ScriptEntryTable::kConstruct))
        return "The script exports no Construct";
    if (table.Has(ScriptEntryTable::kProcessEq) || table.Has(ScriptEntryTable::kProcessVoice))
        return "ProcessVoice and ProcessEq are reserved for the system's own effects";
    return {};
}

juce::String OpenFailure()
{
    const char* reason = dlerror();
    return "The script library could not be opened: " + juce::String(reason != nullptr ? reason : "");
}

constexpr const char* kConstructedNothing = "The script's Construct returned nothing";

// The host services of a trial's script: a module that nobody hears. Its
// folders are those of the process that tried it.
class TrialEnvironment : public ModuleHostEnvironment
{
public:
    explicit TrialEnvironment(const juce::String& dataFolder) : dataFolder(dataFolder) {}
    juce::String GetUserFolder(const juce::String& name) override
    {
        return name.isEmpty() || dataFolder.isEmpty() ? dataFolder : dataFolder + "/" + name;
    }
    juce::String GetSetting(const juce::String&) override { return {}; }
    void WriteLogLine(const juce::String&) override {}
    void SelectParameter(int, int) override {}
    void GetSelectedParameter(int& slot, int& index) override { slot = index = -1; }
    bool SlotHoldsProcessor(int) override { return false; }

private:
    const juce::String dataFolder;
};

// The trial's report, as the trial driver writes it too: the first byte
// says how far it got.
constexpr char kTrialLoaded = 'L';
constexpr char kTrialRefused = 'R';     // followed by the reason
constexpr char kTrialConstructedNothing = 'N';

void Report(int descriptor, char outcome, const juce::String& reason = {})
{
    std::string text(1, outcome);
    text += reason.toStdString();
    [[maybe_unused]] const ssize_t written = write(descriptor, text.data(), text.size());
}

// In the child of a trial without a driver, a copy of this process: the
// load as this process would make it, then the processor's end, which
// destroys the instance and closes the library.
void TryInChild(const PreparedScript& prepared, bool withHost, const juce::String& dataFolder, int instrumentCode,
                int report)
{
    void* handle = dlopen(prepared.library.getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr)
        return Report(report, kTrialRefused, OpenFailure());
    auto library = std::make_unique<LoadedLibrary>(handle);
    ScriptEntryTable table;
    if (const juce::String refused = ReadEntries(handle, table); refused.isNotEmpty())
        return Report(report, kTrialRefused, refused);
    TrialEnvironment environment(dataFolder);
    const auto mother = withHost ? std::make_unique<MotherModuleAPI>(environment) : nullptr;
    auto processor = std::make_unique<ScriptProcessor>(mother.get(), prepared.Named().getFileName(), 0);
    processor->SetInstrumentCode(instrumentCode);
    processor->SetLibrary(std::move(library));
    processor->GetScriptTable() = table;
    processor->BuildParameterNameList();
    const bool made = processor->GetModule() != nullptr;
    processor.reset();
    Report(report, made ? kTrialLoaded : kTrialConstructedNothing);
}

// The compiler's arguments for the trial driver: C, and linked with the
// libraries that script libraries take from the process that loads them,
// whether or not the driver itself uses them. With the files left empty,
// what its digest holds.
juce::StringArray DriverArguments(const juce::String& compiler, const juce::String& source,
                                  const juce::String& program)
{
    return { compiler, "-x", "c", source, "-o", program, "-Wl,--no-as-needed", "-lstdc++", "-lm", "-ldl" };
}

// The trial driver of the "Build" folder of `temp`, opened for running: the
// one kept there (ScriptLibraryCache.h), or compiled now by the script
// compiler within its limits, as a script is but with no header, and kept.
// -1 when there is none to be had: no compiler, no folder of our own for
// it, a stop, or a compile that failed or said anything, which this
// process does not try again while the compiler and the driver's text are
// the same.
int OpenTrialDriver(const juce::File& temp, const ScriptLoaderSettings& settings)
{
    if (!juce::File::isAbsolutePath(settings.compiler) || !juce::File(settings.compiler).existsAsFile())
        return -1;
    const juce::File build = temp.getChildFile("Build");
    if (!MakeOwnFolder(temp) || !MakeOwnFolder(build))
        return -1;
    const juce::String text = juce::String::fromUTF8(kScriptTrialDriverText);
    const std::string digest = script_cache::CompilationDigest(settings.compiler, DriverArguments({}, {}, {}), text);
    const std::string failure = build.getFullPathName().toStdString() + "\n" + digest;

    static std::mutex compiling; // one compile of the driver at a time here
    static std::set<std::string> failed;
    const std::lock_guard<std::mutex> lock(compiling);
    if (failed.count(failure) != 0)
        return -1;
    if (const int kept = script_cache::OpenKeptDriver(build, digest); kept >= 0)
        return kept;

    // Names of this compile's own: another process may compile it at once.
    const juce::String name = "TrialDriver." + juce::String(juce::Random().nextInt(1 << 30));
    const juce::File source = build.getChildFile(name + ".c");
    const juce::File program = build.getChildFile(name + ".out");
    if (!script_cache::WritePrivately(source, text.toRawUTF8(), text.getNumBytesAsUTF8(), 0600))
        return -1;
    const ChildRun run = RunChildWithinLimits(
        DriverArguments(settings.compiler, source.getFullPathName(), program.getFullPathName()),
        settings.compilerLimits, settings.stop);
    juce::MemoryBlock bytes;
    const bool made = run.started && !run.stopped && StoppedCompiler(run, settings.compilerLimits).isEmpty()
                      && run.signal == 0 && run.exitStatus == 0 && run.output.isEmpty()
                      && boundedxml::ReadFileBytes(program, script_cache::kMaxDriverBytes, bytes).isEmpty();
    const bool kept = made && script_cache::KeepDriver(build, digest, bytes.getData(), bytes.getSize());
    source.deleteFile();
    program.deleteFile();
    if (!made && !run.stopped)
        failed.insert(failure);
    return kept ? script_cache::OpenKeptDriver(build, digest) : -1;
}

// Tries `prepared` in the trial driver, a fresh process; a run that did not
// start when there is no driver or it could not be started.
ChildRun TryInDriver(const PreparedScript& prepared, const ScriptLoaderSettings& settings, std::string& report)
{
    const int driver = OpenTrialDriver(prepared.temp, settings);
    if (driver < 0)
        return {};
    juce::StringArray arguments { "TrialDriver", prepared.library.getFullPathName() };
    for (int i = 0; i < ScriptEntryTable::kEntryCount; ++i)
    {
        const char* name = ScriptEntryTable::ExportedName(i);
        arguments.add(name != nullptr ? name : "");
    }
    StartOptions options;
    options.program = driver;
    options.report = &report;
    options.endWithCaller = true;
    const ChildRun run = StartWithinLimits(arguments, settings.trialLimits, settings.stop, options);
    close(driver);
    return run;
}

// Tries `prepared` in a process of its own (the header of this file); true
// when it came back and would load. Refuses it otherwise.
bool TryScript(const PreparedScript& prepared, ModuleAPI* mother, int instrumentCode,
               const ScriptLoaderSettings& settings, juce::String& errorText)
{
    std::string report;
    ChildRun run = TryInDriver(prepared, settings, report);
    if (!run.started && !settings.StopRequested())
    {
        // No driver to be had: no compiler (a folder of prebuilt libraries
        // only), or a driver that did not compile or start. The trial runs
        // in a copy of this process instead, where it may block on a lock
        // that another thread held at the fork; the limits end it then, and
        // the script is refused. The data folder is asked here: the child
        // does not reach into this process's objects.
        const juce::String dataFolder = mother != nullptr ? mother->GetDataFolder() : juce::String();
        run = RunInChildWithinLimits(
            [&](int descriptor) { TryInChild(prepared, mother != nullptr, dataFolder, instrumentCode, descriptor); },
            settings.trialLimits, settings.stop, report);
    }
    const ChildLimits& limits = settings.trialLimits;
    if (run.stopped || (!run.started && settings.StopRequested()))
        Refuse(prepared, "The script's trial was stopped: the system is shutting down", Memory::keep, errorText);
    else if (!run.started)
        Refuse(prepared, "The script could not be tried: no child process could be started", Memory::keep, errorText);
    else if (run.stalled)
        Refuse(prepared, "it held the process when it was last loaded (no progress for " + juce::String(limits.stallMs)
                             + " ms; it was stopped)",
               Memory::remember, errorText);
    else if (run.overBudget)
        Refuse(prepared, "it held the process when it was last loaded (more than " + juce::String(limits.processorMs)
                             + " ms of processor time; it was stopped)",
               Memory::remember, errorText);
    else if (run.exitStatus != 0 || report.empty())
        Refuse(prepared, "it ended the process when it was last loaded ("
                             + (run.signal != 0 ? "signal " + DescribeSignal(run.signal)
                                                : "exit status " + juce::String(run.exitStatus))
                             + ")",
               Memory::remember, errorText);
    else if (report[0] == kTrialRefused)
        Refuse(prepared, juce::String::fromUTF8(report.data() + 1, static_cast<int>(report.size()) - 1),
               Memory::remember, errorText);
    else if (report[0] == kTrialConstructedNothing)
        Refuse(prepared, kConstructedNothing, Memory::forget, errorText);
    else
        return report[0] == kTrialLoaded;
    return false;
}
} // namespace

ModuleHostProcessor* LoadScriptEffect(ModuleAPI* mother, int id, int instrumentCode, const juce::String& path,
                                      juce::String& errorText, const ScriptLoaderSettings& settings)
{
    TONEWIRE_ASSERT_NOT_AUDIO_THREAD();
    PreparedScript prepared;
    if (!PrepareScript(path, errorText, settings, prepared) || !TryScript(prepared, mother, instrumentCode, settings, errorText))
        return nullptr;

    // The trial came back: the same steps here. A refusal now (what the
    // library is cannot have changed, but Construct's result may) is
    // handled as the trial's would be.
    void* handle = dlopen(prepared.library.getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr)
    {
        Refuse(prepared, OpenFailure(), Memory::remember, errorText);
        return nullptr;
    }
    auto loaded = std::make_unique<LoadedLibrary>(handle);
    ScriptEntryTable table;
    if (const juce::String refused = ReadEntries(handle, table); refused.isNotEmpty())
    {
        loaded.reset();
        Refuse(prepared, refused, Memory::remember, errorText);
        return nullptr;
    }

    const juce::File& named = prepared.Named();
    auto processor = std::make_unique<ScriptProcessor>(mother, named.getFileName(), id);
    processor->SetInstrumentCode(instrumentCode);
    processor->SetScriptPath(named.getFullPathName());
    processor->SetLibrary(std::move(loaded));
    processor->GetScriptTable() = table;
    processor->BuildParameterNameList();
    if (processor->GetModule() == nullptr)
    {
        processor.reset(); // closes the library first
        Refuse(prepared, kConstructedNothing, Memory::forget, errorText);
        return nullptr;
    }
    return processor.release();
}

bool TryScriptEffect(ModuleAPI* mother, int instrumentCode, const juce::String& path, juce::String& errorText,
                     const ScriptLoaderSettings& settings, juce::PluginDescription& description)
{
    TONEWIRE_ASSERT_NOT_AUDIO_THREAD();
    PreparedScript prepared;
    if (!PrepareScript(path, errorText, settings, prepared) || !TryScript(prepared, mother, instrumentCode, settings, errorText))
        return false;
    if (prepared.source != juce::File())
        prepared.library.deleteFile(); // this load's own copy
    // The entry a loaded processor gives, without loading it here.
    ScriptProcessor unloaded(mother, prepared.Named().getFileName(), 0);
    unloaded.SetScriptPath(prepared.Named().getFullPathName());
    description = {};
    unloaded.FillInPluginDescription(description);
    return true;
}
