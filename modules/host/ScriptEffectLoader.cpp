#include "modules/host/ScriptEffectLoader.h"

#include "engine/BoundedXml.h"
#include "engine/MotherModuleAPI.h"
#include "engine/ThreadContracts.h"
#include "modules/host/ScriptLibraryCache.h"
#include "platform/FileKind.h"
#include "platform/ProcessTime.h"
#include "engine/frame/AudioBlock.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <mutex>
#include <set>
#include <string>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>


namespace
{
constexpr const char* kHeaderName = "TonewireScript.h";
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
    return folder != juce::File() ? script_cache::InFolder(folder, file.getFileName()) : juce::File();
}

// An open library; a load's own copy (`own`, for a source) goes with it.
struct LoadedLibrary : ScriptLibrary
{
    LoadedLibrary(void* handle, const juce::File& own) : handle(handle), own(own) {}
    ~LoadedLibrary() override
    {
        dlclose(handle);
        if (own != juce::File())
            own.deleteFile();
    }
    void* handle;
    const juce::File own;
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

// A load's own library is <stem>.<token>-<n>.dylib in "Temp", and lives as
// long as its load: the token names the process's life in "Temp"
// (script_cache::OwnToken), so that what a process that ended mid-load
// left can be told from a load under way elsewhere, in any process-number
// namespace, and <n> counts the process's loads.
juce::String LibraryNumber(const juce::String& token, unsigned sequence)
{
    return token + "-" + juce::String(sequence);
}

// The token of a library's number; empty when it is no number of this
// form (an older build's: <process><n><random>, digits only).
juce::String TokenOfNumber(const juce::String& number)
{
    const juce::String token = number.upToFirstOccurrenceOf("-", false, false);
    const juce::String count = number.fromFirstOccurrenceOf("-", false, false);
    return script_cache::IsToken(token) && count.isNotEmpty() && count.containsOnly("0123456789") ? token
                                                                                                 : juce::String();
}

// The number of `name` when it is <stem>.<digits><ending>, the form of
// what an older build named by its process; empty otherwise.
juce::String LoadNumber(const juce::String& name, const juce::String& stem, const juce::String& ending)
{
    if (!name.startsWith(stem + ".") || !name.endsWith(ending))
        return {};
    const juce::String number = name.substring(stem.length() + 1, name.length() - ending.length());
    return number.isNotEmpty() && number.containsOnly("0123456789") ? number : juce::String();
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
// created when missing, private (mode 0700); false when it cannot be made,
// something else stands there or it is a link, with why in `why` (when
// given).
bool MakeOwnFolder(const juce::File& folder, juce::String* why = nullptr)
{
    const std::string path = folder.getFullPathName().toStdString();
    int error = 0;
    if (!folder.isDirectory() && mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        error = errno;
    juce::String wrong;
    if (error != 0)
        wrong = folder.getFullPathName() + " cannot be made (" + juce::String(std::strerror(error)) + ")";
    else if (!folder.isDirectory())
        wrong = folder.getFullPathName() + " is not a folder";
    else if (Resolve(folder) != folder)
        wrong = folder.getFullPathName() + " is a link";
    if (wrong.isNotEmpty())
    {
        if (why != nullptr)
            *why = wrong;
        return false;
    }
    chmod(path.c_str(), 0700);
    return true;
}

// Whether `folder` is a folder of the loader's own, which no link leads to.
bool OwnFolder(const juce::File& folder)
{
    return folder.isDirectory() && Resolve(folder) == folder;
}

// Removes what processes that ended during a compilation or a load left in
// the loader's folders ("Temp", its "Build" and "Prebuilt") and of its
// header in the "Modules" folder: the folders of their compilations, their
// loads' libraries and half-written files, their lives, and what older
// builds left there in other forms. Whose a thing is its token says, and
// whether that process runs its life there (script_cache::OwnToken); what
// nobody here can judge stays. An older build named its things by its
// process number and held nothing: what it left goes (only a run of that
// build at this very moment would miss it).
void SweepLeftovers(const juce::File& temp)
{
    const auto ended = [&](const juce::String& token, const juce::File& thing) {
        struct stat info {};
        if (script_cache::IsToken(token))
            return lstat(thing.getFullPathName().toRawUTF8(), &info) == 0
                   && script_cache::OwnerHasEnded(temp, token, info.st_mtim.tv_sec);
        return token.isNotEmpty() && token.containsOnly("0123456789");
    };
    if (const juce::File build = temp.getChildFile("Build"); OwnFolder(build))
    {
        for (const auto& left : build.findChildFiles(juce::File::findDirectories, false, "Tmp.*"))
            if (ended(left.getFileName().fromFirstOccurrenceOf(".", false, false).upToFirstOccurrenceOf(".", false, false),
                      left))
                left.deleteRecursively();
        for (const auto& file : build.findChildFiles(juce::File::findFiles, false))
        {
            const juce::String name = file.getFileName();
            if (LoadNumber(name, "Script", ".cpp").isNotEmpty() || LoadNumber(name, "TrialDriver", ".c").isNotEmpty()
                || LoadNumber(name, "TrialDriver", ".out").isNotEmpty())
                file.deleteFile();
        }
        // Its writes are named by this folder's lives, in "Temp".
        script_cache::SweepParts(build, temp);
        script_cache::SweepLives(build);
    }
    if (const juce::File prebuilt = temp.getChildFile("Prebuilt"); OwnFolder(prebuilt))
        script_cache::SweepLives(prebuilt);
    script_cache::SweepParts(temp.getParentDirectory(), temp, juce::String(kHeaderName) + ".*.part");
    for (const auto& file : temp.findChildFiles(juce::File::findFiles, false))
    {
        // A load's library, <stem>.<number>.dylib, and an older build's
        // dependency list beside it, <stem>.<number>.d.
        const juce::String name = file.getFileName();
        const juce::String ending = name.fromLastOccurrenceOf(".", true, false);
        const juce::String withNumber = name.dropLastCharacters(ending.length());
        if (!withNumber.containsChar('.'))
            continue;
        const juce::String number = withNumber.fromLastOccurrenceOf(".", false, false);
        if ((ending == ".dylib" && ended(TokenOfNumber(number), file))
            || ((ending == ".dylib" || ending == ".d") && number.isNotEmpty() && number.containsOnly("0123456789")))
            file.deleteFile();
    }
    script_cache::SweepLives(temp);
}

// A folder of its own for what the compiler reads and keeps for a moment (the
// copy of the source, its dependency list, the library it makes and TMPDIR),
// in "Temp/Build", named by this process's token in "Temp": made for one
// compilation and removed with all it holds when that ends, however it ended.
// Those that a process left behind when it ended during a compilation go at
// the next start (SweepLeftovers).
class CompilerTemporaries
{
public:
    explicit CompilerTemporaries(const juce::File& build)
    {
        const juce::String token = script_cache::OwnToken(build.getParentDirectory(), &why);
        if (token.isEmpty())
            return;
        int error = 0;
        for (int attempt = 0; attempt < 100 && folder == juce::File(); ++attempt)
        {
            const juce::File candidate =
                build.getChildFile("Tmp." + token + "." + juce::String(juce::Random().nextInt(1 << 30)));
            if (mkdir(candidate.getFullPathName().toRawUTF8(), 0700) == 0)
                folder = candidate;
            else if ((error = errno) != EEXIST)
                break;
        }
        if (folder == juce::File())
            why = build.getFullPathName() + " (" + juce::String(std::strerror(error != 0 ? error : EEXIST)) + ")";
    }
    ~CompilerTemporaries()
    {
        if (folder != juce::File())
            folder.deleteRecursively();
    }
    CompilerTemporaries(const CompilerTemporaries&) = delete;
    CompilerTemporaries& operator=(const CompilerTemporaries&) = delete;

    // None when it could not be made, and then why.
    const juce::File& Folder() const { return folder; }
    const juce::String& Why() const { return why; }

private:
    juce::File folder;
    juce::String why;
};

// Runs the compiler: in its folder of temporaries, its group ended by a
// stop.
ChildRun RunCompiler(const juce::StringArray& arguments, const CompilerTemporaries& temporaries,
                     const ScriptLoaderSettings& settings)
{
    ChildStart start;
    start.temporaryFolder = temporaries.Folder();
    return StartChildWithinLimits(arguments, settings.compilerLimits, settings.stop, start);
}

// The C library's words for each of `errors`, in English and in the
// language the compiler was started in.
juce::StringArray ErrorWords(std::initializer_list<int> errors)
{
    static const locale_t plain = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    static const locale_t users = newlocale(LC_ALL_MASK, "", static_cast<locale_t>(nullptr));
    juce::StringArray words;
    for (const int error : errors)
        for (const locale_t locale : { plain, users })
            if (locale != static_cast<locale_t>(nullptr))
                words.addIfNotAlreadyThere(juce::String::fromUTF8(strerror_l(error, locale)));
    return words;
}

// Whether a compiler that failed was failed by the file system rather than
// the source: no room, a quota, a file system that is read-only or failing.
// That is what the compiler says of a file of this compilation's own that it
// could not write (in `own`: its folder of temporaries, where it makes the
// library too), or what the linker says of the library it could not finish,
// in the C library's words, in English or in the language the compiler was
// started in; or what the folder shows. Never what a source's text makes the
// compiler say: a #error or a line it quotes that holds those words names no
// file of ours. Such a failure is this load's only.
bool FileSystemFailed(const juce::String& output, const juce::StringArray& own, const juce::File& folder)
{
    const juce::StringArray reasons = ErrorWords({ ENOSPC, EDQUOT, EROFS, EIO });
    juce::StringArray lines;
    lines.addLines(output);
    for (const juce::String& line : lines)
    {
        const bool saysReason =
            std::any_of(reasons.begin(), reasons.end(), [&](const juce::String& reason) { return line.contains(reason); });
        if (!saysReason)
            continue;
        // "/usr/bin/ld: final link failed: <reason>": the linker's own
        // words, at the start of its line, for the library it was writing.
        const juce::String program = line.upToFirstOccurrenceOf(": ", false, false);
        if (!program.containsAnyOf(" \t") && program.endsWith("ld")
            && line.substring(program.length()).startsWith(": final link failed: "))
            return true;
        if (std::any_of(own.begin(), own.end(), [&](const juce::String& path) { return line.contains(path); }))
            return true;
    }
    struct statvfs system {};
    return statvfs(folder.getFullPathName().toRawUTF8(), &system) == 0
           && ((system.f_flag & ST_RDONLY) != 0 || system.f_bavail == 0 || (system.f_files > 0 && system.f_favail == 0));
}

// Whether what a compilation had of its own was taken away while the
// compiler ran (the user emptied "Temp/Build"): its folder or its copy of
// the source is gone, or the compiler says that a file of that folder (its
// dependency list) is missing. Such a failure is this load's only: the
// source was never compiled.
bool OwnFilesGone(const juce::String& output, const juce::File& folder, const juce::File& copy)
{
    if (!folder.isDirectory() || !copy.existsAsFile())
        return true;
    const juce::StringArray missing = ErrorWords({ ENOENT });
    const juce::String inFolder = folder.getFullPathName() + "/";
    juce::StringArray lines;
    lines.addLines(output);
    return std::any_of(lines.begin(), lines.end(), [&](const juce::String& line) {
        return line.contains(inFolder)
               && std::any_of(missing.begin(), missing.end(), [&](const juce::String& words) { return line.contains(words); });
    });
}

// A compiled script: its library in "Temp", or why there is none.
struct CompiledScript
{
    juce::File library;
    std::string compilation;   // the digest of how it was compiled
    std::string libraryDigest; // of the library's bytes
};

// Compiles `source` into a new library of `temp` (or copies the library
// kept for it there); the library, or an empty file with the reason in
// `errorText`.
CompiledScript Compile(const juce::File& source, const juce::File& temp, const ScriptLoaderSettings& settings,
                       juce::String& errorText)
{
    CompiledScript compiled;
    const juce::String stem = source.getFileNameWithoutExtension();

    // A name this process has never opened: the library of an earlier load
    // may have gone with its processor while the library is still open, and
    // opening a library of the same name again would hand back that one,
    // globals and all. The sequence keeps the names of one process apart,
    // the process's token those of processes that share the folder.
    static std::atomic<unsigned> sequence { 0 };
    juce::String why;
    const juce::String token = script_cache::OwnToken(temp, &why);
    if (token.isEmpty())
    {
        errorText = "No library can be made in " + temp.getFullPathName() + " (" + why + ")";
        return {};
    }
    juce::File library;
    for (int attempt = 0; attempt < 100 && library == juce::File(); ++attempt)
    {
        const juce::File candidate = script_cache::InFolder(temp, stem + "." + LibraryNumber(token, ++sequence) + ".dylib");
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
    // The compiler's copy of the source includes this build's header from
    // "Build" and, after it, the user's own headers from the folder.
    const juce::File build = temp.getChildFile("Build");
    const juce::StringArray flags { "-shared", "-fPIC", "-MMD", "-iquote", build.getFullPathName(), "-iquote",
                                    modules.getFullPathName() };
    compiled.compilation = script_cache::CompilationDigest(settings.compiler, flags, header);
    const std::string& digest = compiled.compilation;
    juce::MemoryBlock kept;
    if (script_cache::TakeKeptLibrary(temp, stem, source, digest, kept, &compiled.libraryDigest)
        && script_cache::WritePrivately(library, kept.getData(), kept.getSize()))
    {
        compiled.library = library;
        return compiled;
    }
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

    // The compiler's copy, named for its messages as the source, in a
    // folder of this compilation's own with its dependency list. Its name is
    // the same at every compilation, so that one source gives the same
    // library each time (the compiler writes the name into it): a library
    // that cannot be kept is still known by its bytes at the next start.
    // (Nor could the compiler's dependency list quote every byte a source's
    // name may hold, a tab.)
    const juce::String unprepared = "Could not prepare the compilation in " + build.getFullPathName() + ": ";
    // A write that failed, for that reason.
    const auto unwritten = [](const juce::File& file) {
        return file.getFullPathName() + " cannot be written (" + juce::String(std::strerror(errno != 0 ? errno : EIO)) + ")";
    };
    juce::String inTheWay;
    why.clear();
    errno = 0;
    if (!MakeOwnFolder(build, &why)
        || (!HoldsText(build.getChildFile(kHeaderName), header, inTheWay)
            && !script_cache::WritePrivately(build.getChildFile(kHeaderName), header.toRawUTF8(),
                                             header.getNumBytesAsUTF8(), 0600)))
    {
        if (why.isEmpty())
            why = inTheWay.isNotEmpty() ? build.getChildFile(kHeaderName).getFullPathName() + " " + inTheWay
                                        : unwritten(build.getChildFile(kHeaderName));
        errorText = unprepared + why;
        return {};
    }
    const CompilerTemporaries temporaries(build);
    if (temporaries.Folder() == juce::File())
    {
        errorText = unprepared + "no folder of its own (" + temporaries.Why() + ")";
        return {};
    }
    const juce::File copy = temporaries.Folder().getChildFile("Script.cpp");
    std::string text = "#line 1 \"" + LineDirectivePath(source.getFullPathName()) + "\"\n";
    const auto* sourceBytes = static_cast<const char*>(bytes.getData());
    std::size_t skip = 0;
    if (bytes.getSize() >= 3 && std::memcmp(sourceBytes, "\xef\xbb\xbf", 3) == 0)
        skip = 3; // a byte-order mark belongs at the start of a file only
    if (bytes.getSize() > skip)
        text.append(sourceBytes + skip, bytes.getSize() - skip);
    errno = 0;
    if (!script_cache::WritePrivately(copy, text.data(), text.size(), 0600))
    {
        errorText = unprepared + unwritten(copy);
        return {};
    }

    // The compiler lists the files it reads (for the kept library's record),
    // and makes the library in the compile's own folder: it becomes this
    // load's library in "Temp" only once the compiler has come back, so
    // that nothing a compiler writes after its starter ended (one that left
    // its group) is taken for a library; that folder goes at the next start.
    const juce::File dependencies = temporaries.Folder().getChildFile("Script.d");
    const juce::File built = temporaries.Folder().getChildFile("Script.dylib");
    juce::StringArray arguments { settings.compiler };
    arguments.addArray(flags);
    arguments.addArray({ "-MF", dependencies.getFullPathName(), "-MT", "library", copy.getFullPathName(), "-o",
                         built.getFullPathName() });
    const ChildRun run = RunCompiler(arguments, temporaries, settings);
    // Only what the source itself causes is remembered: what the compiler
    // said of it, or a library refused later. A compiler stopped, ended by
    // a signal, failed by the file system or robbed of its own files is
    // tried again at the next load.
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
        if (run.outputCut)
            errorText << (errorText.endsWithChar('\n') ? "" : "\n")
                      << "(the compiler's text is cut here: it wrote more than "
                      << boundedxml::DescribeSize(kMaxChildOutputBytes) << ")";
        if (const juce::String bound = MemoryBound(settings); bound.isNotEmpty() && SaysOutOfMemory(run.output))
            errorText << (errorText.endsWithChar('\n') ? "" : "\n") << "(" << bound << ")";
        causedBySource = !FileSystemFailed(run.output, { temporaries.Folder().getFullPathName() }, temp)
                         && !OwnFilesGone(run.output, temporaries.Folder(), copy);
    }
    else if (run.exitStatus != 0 || !built.existsAsFile())
        errorText = "The compiler made no library (exit status " + juce::String(run.exitStatus) + ")";
    else if (std::rename(built.getFullPathName().toRawUTF8(), library.getFullPathName().toRawUTF8()) != 0)
        errorText = "The library could not be put in " + temp.getFullPathName() + ": " + library.getFullPathName()
                    + " (" + juce::String(std::strerror(errno)) + ")";
    if (errorText.isEmpty())
        script_cache::KeepLibrary(temp, stem, source, copy, digest, library, dependencies);
    else if (causedBySource)
        script_cache::RememberFailure(temp, stem, source, copy, digest, dependencies, errorText);
    if (errorText.isNotEmpty())
    {
        library.deleteFile();
        return {};
    }
    compiled.library = library;
    compiled.libraryDigest = script_cache::LibraryDigest(library);
    return compiled;
}
} // namespace

bool WriteScriptHeader(const juce::File& modulesFolder, juce::String* problem)
{
    if (problem != nullptr)
        *problem = {};
    // Another start may make the folder at the same time: what counts is
    // that it is there.
    if (!modulesFolder.isDirectory())
        modulesFolder.createDirectory();
    if (!modulesFolder.isDirectory())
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
// What the first steps of a load leave: the library to open (for a source,
// this load's own copy in "Temp"), where it came from, and where its
// verdicts are kept (ScriptLibraryCache.h).
struct PreparedScript
{
    juce::File source; // none for a library of the folder itself
    juce::File library;
    juce::File temp;
    std::string compilation; // for a source: the digest of how it was compiled
    std::string digest;      // of the library's bytes
    script_cache::LibraryPlace place;

    const juce::File& Named() const { return source != juce::File() ? source : library; }
};

// What becomes of a refused script: its failure remembered (the library is
// what it is), its verdicts forgotten (Construct's result, which may differ
// next time: the kept library stays, as it did not change), or neither (a
// passing cause).
enum class Memory
{
    remember,
    forget,
    keep,
};

// Refuses `prepared` with `reason`: a compiled library goes at once, and is
// not kept for the next load either, as `memory` says. False when the
// failure was to be remembered and could not be written.
bool Refuse(const PreparedScript& prepared, const juce::String& reason, Memory memory, juce::String& errorText)
{
    errorText = reason;
    if (prepared.source == juce::File())
    {
        if (memory == Memory::remember)
            return script_cache::RememberLibraryFailure(prepared.place, prepared.digest, reason);
        if (memory == Memory::forget)
            script_cache::ForgetVerdicts(prepared.place);
        return true;
    }
    prepared.library.deleteFile();
    const juce::String stem = prepared.source.getFileNameWithoutExtension();
    if (memory == Memory::remember)
        return script_cache::RefuseLibrary(prepared.temp, stem, prepared.source, prepared.compilation, reason);
    if (memory == Memory::forget)
        script_cache::ForgetVerdicts(prepared.place);
    return true;
}

// Whether the library of `prepared` is no longer what was prepared: gone or
// changed, by another program (the user, or a tool that empties folders).
// What it did then is not the script's doing.
bool LibraryChanged(const PreparedScript& prepared)
{
    return script_cache::LibraryDigest(prepared.library) != prepared.digest;
}

constexpr const char* kEndedUnseen = "it ended the process when it was last loaded, as it did the time before "
                                     "(neither process came back from its load)";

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
        source = script_cache::InFolder(modules, SourceStemOfLibrary(file) + ".cpp");
    else if (folder == modules && (extension == ".dylib" || extension == ".so"))
        library = file;
    else
    {
        errorText = refusal;
        return false;
    }

    std::string digest;
    if (source != juce::File())
    {
        if (!source.existsAsFile())
        {
            errorText = "No such script: " + source.getFullPathName();
            return false;
        }
        WriteScriptHeader(modules);
        if (juce::String why; !MakeOwnFolder(temp, &why))
        {
            errorText = "Refused library folder: " + why;
            return false;
        }
        const CompiledScript compiled = Compile(source, temp, settings, errorText);
        if (compiled.library == juce::File())
            return false;
        library = compiled.library;
        digest = compiled.libraryDigest;
        prepared.compilation = compiled.compilation;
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
    prepared.source = source;
    prepared.library = library;
    prepared.temp = temp;
    if (source != juce::File())
    {
        prepared.digest = digest;
        prepared.place = { temp, source.getFileNameWithoutExtension() };
    }
    else
    {
        // A library of the folder: what is known of it is kept by its bytes.
        prepared.digest = script_cache::LibraryDigest(library);
        prepared.place = { temp.getChildFile("Prebuilt"), library.getFileName() };
        // Only into folders of the loader's own, never through a link.
        if (juce::String why; !MakeOwnFolder(temp, &why) || !MakeOwnFolder(prepared.place.folder, &why))
        {
            errorText = "Refused library folder: " + why;
            return false;
        }
        if (script_cache::TakeLibraryFailure(prepared.place, prepared.digest, errorText))
            return false;
    }
    // A load of this very library that did not come back, and nobody saw
    // why: the script may have ended its process, or the user, a logout or
    // a crash elsewhere did. Once is a strike, and the library is tried
    // again in its trial; twice in a row, with no load completed between,
    // it is refused, and that is remembered. The mark stays until what it
    // means is written, so that it still holds at the next load.
    if (script_cache::TakeLeftMark(prepared.place, prepared.digest))
    {
        juce::String why;
        if (script_cache::TakeStrike(prepared.place, prepared.digest))
        {
            if (Refuse(prepared, kEndedUnseen, Memory::remember, errorText))
                script_cache::DropLeftMark(prepared.place);
            return false;
        }
        if (!script_cache::RememberStrike(prepared.place, prepared.digest, &why))
        {
            Refuse(prepared,
                   "The script was not run: its last load did not come back, and that could not be written (" + why
                       + ")",
                   Memory::keep, errorText);
            return false;
        }
        script_cache::DropLeftMark(prepared.place);
    }
    return true;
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

// The trial's report, as the trial driver writes it too: 'T' once the trial
// begins, then a byte that says how far it got.
constexpr char kTrialBegun = 'T';
constexpr char kTrialLoaded = 'L';
constexpr char kTrialRefused = 'R';     // followed by the reason
constexpr char kTrialConstructedNothing = 'N';

// After the stop request, how long a trial may go on to finish by itself
// before it is stopped: a script's load takes milliseconds, and a trial
// that finishes gives its verdict (so that a script that asked this
// process to end, which is then why it stops, is still judged).
constexpr int kTrialStopGraceMs = 200;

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
    Report(report, kTrialBegun);
    void* handle = dlopen(prepared.library.getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr)
        return Report(report, kTrialRefused, OpenFailure());
    auto library = std::make_unique<LoadedLibrary>(handle, juce::File()); // the loading process's file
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

// How trials are run here: the digest of the trial driver's compilation
// (the compiler and the driver's text). A trial's pass holds while it is
// the same.
std::string TrialKey(const ScriptLoaderSettings& settings)
{
    return script_cache::CompilationDigest(settings.compiler, DriverArguments({}, {}, {}),
                                           juce::String::fromUTF8(kScriptTrialDriverText));
}

// Keys that this process's loads, on any thread, have met.
class KeySet
{
public:
    bool Has(const std::string& key)
    {
        const std::lock_guard<std::mutex> lock(mutex);
        return keys.count(key) != 0;
    }
    // False when it was known already.
    bool Add(const std::string& key)
    {
        const std::lock_guard<std::mutex> lock(mutex);
        return keys.insert(key).second;
    }

private:
    std::mutex mutex;
    std::set<std::string> keys;
};

// The trial drivers that this process found it cannot have or run, by
// folder and digest: each is said once, and the trials run in a copy of
// this process instead.
KeySet& Broken()
{
    static KeySet drivers;
    return drivers;
}

// Says, once a process, why the driver `key` is not used.
void GiveUpDriver(const std::string& key, const ScriptLoaderSettings& settings, const juce::String& why)
{
    if (Broken().Add(key) && settings.log)
        settings.log("Script trials: " + why + "; scripts are tried in a copy of this process instead");
}

// The trial driver of the "Build" folder of `temp`, opened for running: the
// one kept there (ScriptLibraryCache.h), or compiled now by the script
// compiler within its limits, as a script is but with no header, and kept.
// -1 when there is none to be had: no compiler, no folder of our own for
// it, something else in its place, a stop, or a compile that failed or said
// anything, which this process does not try again while the compiler and
// the driver's text are the same. `digest` is the trial's key (TrialKey);
// `key` gets what names this driver.
int OpenTrialDriver(const juce::File& temp, const ScriptLoaderSettings& settings, const std::string& digest,
                    std::string& key)
{
    if (!juce::File::isAbsolutePath(settings.compiler) || !juce::File(settings.compiler).existsAsFile())
        return -1;
    const juce::File build = temp.getChildFile("Build");
    if (!MakeOwnFolder(temp) || !MakeOwnFolder(build))
        return -1;
    const juce::String text = juce::String::fromUTF8(kScriptTrialDriverText);
    key = build.getFullPathName().toStdString() + "\n" + digest;

    static std::mutex compiling; // one compile of the driver at a time here
    const std::lock_guard<std::mutex> lock(compiling);
    if (Broken().Has(key))
        return -1;
    if (const int kept = script_cache::OpenKeptDriver(build, digest); kept >= 0)
        return kept;
    // What stands in the driver's place and is no file would be there
    // again at every start: said, and left as it is.
    const juce::File place = build.getChildFile("TrialDriver");
    if (const platform::FileKind kind = platform::KindOfFile(place.getFullPathName().toRawUTF8());
        kind != platform::FileKind::missing && kind != platform::FileKind::regular)
    {
        GiveUpDriver(key, settings,
                     "the trial driver cannot be kept, as " + place.getFullPathName() + " "
                         + (kind == platform::FileKind::folder ? "is a folder" : "is not a regular file"));
        return -1;
    }

    // In a folder of this compile's own: another process may compile it at
    // once.
    const CompilerTemporaries temporaries(build);
    const juce::File source = temporaries.Folder().getChildFile("TrialDriver.c");
    const juce::File program = temporaries.Folder().getChildFile("TrialDriver.out");
    if (temporaries.Folder() == juce::File()
        || !script_cache::WritePrivately(source, text.toRawUTF8(), text.getNumBytesAsUTF8(), 0600))
        return -1;
    const ChildRun run = RunCompiler(
        DriverArguments(settings.compiler, source.getFullPathName(), program.getFullPathName()), temporaries, settings);
    juce::MemoryBlock bytes;
    const bool made = run.started && !run.stopped && StoppedCompiler(run, settings.compilerLimits).isEmpty()
                      && run.signal == 0 && run.exitStatus == 0 && run.output.isEmpty()
                      && boundedxml::ReadFileBytes(program, script_cache::kMaxDriverBytes, bytes).isEmpty();
    const bool kept = made && script_cache::KeepDriver(build, digest, bytes.getData(), bytes.getSize());
    source.deleteFile();
    program.deleteFile();
    if (!made && !run.stopped)
        GiveUpDriver(key, settings,
                     "the trial driver did not compile with " + settings.compiler
                         + (run.output.isNotEmpty() ? ": " + run.output.trim().upToFirstOccurrenceOf("\n", false, false)
                                                    : juce::String()));
    return kept ? script_cache::OpenKeptDriver(build, digest) : -1;
}

// The limits of a script's trial: the settings', and its waits add up. A
// load has nothing to wait for: a script that waits for what may never
// come (a device, a file, a server), however its waits are spread, holds
// its load as one that stalls.
ChildLimits TrialLimits(const ScriptLoaderSettings& settings)
{
    ChildLimits limits = settings.trialLimits;
    limits.waitsAddUp = true;
    return limits;
}

// Tries `prepared` in the trial driver `driver` (opened for running, and
// closed here; `key` names it), a fresh process started without a copy of
// this one; a run that did not start when it could not be started, or
// ended before its trial began (the driver's own failure, not the
// script's), which is said once.
ChildRun TryInDriver(const PreparedScript& prepared, const ScriptLoaderSettings& settings, int driver,
                     const std::string& key, std::string& report)
{
    ChildStart start;
    start.program = driver;
    start.report = &report;
    start.spawn = true;
    start.stopGraceMs = kTrialStopGraceMs;
    // The report's and the caller's numbers follow, added by the start.
    const juce::StringArray arguments { "TrialDriver", prepared.library.getFullPathName() };
    ChildRun run = StartChildWithinLimits(arguments, TrialLimits(settings), settings.stop, start);
    close(driver);
    // The most it held, which it tells as it ends, after its outcome: a
    // peak between two looks counts too.
    if (const std::size_t end = report.find('\0'); end != std::string::npos)
    {
        if (report.size() > end + 2 && report[end + 1] == 'M')
        {
            run.mostHeldBytes = std::max<std::int64_t>(run.mostHeldBytes, std::atoll(report.c_str() + end + 2) * 1024);
            run.overMemory = run.overMemory
                             || (settings.trialLimits.heldBytes > 0 && run.mostHeldBytes > settings.trialLimits.heldBytes);
        }
        report.resize(end);
    }
    if (!run.started && !settings.StopRequested())
        GiveUpDriver(key, settings,
                     "the trial driver could not be started ("
                         + juce::String(std::strerror(run.startError != 0 ? run.startError : ENOEXEC)) + ")");
    if (run.started && !run.stopped && !run.stalled && !run.waited && !run.overBudget
        && (report.empty() || report[0] != kTrialBegun))
    {
        GiveUpDriver(key, settings,
                     "the trial driver failed before its trial began ("
                         + (run.signal != 0 ? "signal " + DescribeSignal(run.signal)
                                            : "exit status " + juce::String(run.exitStatus))
                         + ")");
        return {};
    }
    return run;
}

// Says `line` to the log once a process for `key`.
void SayOnce(const juce::String& key, const ScriptLoaderSettings& settings, const juce::String& line)
{
    static KeySet said;
    if (said.Add(key.toStdString()) && settings.log)
        settings.log(line);
}

// Why the code of a script that has no mark was not run.
juce::String Unmarked(const juce::String& why)
{
    return "The script was not run: the mark that stands for it while it loads could not be written (" + why + ")";
}

// Tries `prepared` in a process of its own (the header of this file), unless
// this library passed its trial before; true when it came back and would
// load. Refuses it otherwise.
bool TryScript(const PreparedScript& prepared, ModuleAPI* mother, int instrumentCode,
               const ScriptLoaderSettings& settings, juce::String& errorText)
{
    const std::string trialKey = TrialKey(settings);
    if (script_cache::TakePass(prepared.place, prepared.digest, trialKey))
        return true;

    // The driver first (it may have to be compiled, which is none of the
    // script's doing), then the mark: should the trial end this process
    // (the script signals it), the next load finds it. Without a mark,
    // nothing of the script runs.
    std::string key;
    const int driver = OpenTrialDriver(prepared.temp, settings, trialKey, key);
    juce::String unmarked;
    if (!script_cache::Mark(prepared.place, prepared.digest, &unmarked))
    {
        if (driver >= 0)
            close(driver);
        Refuse(prepared, Unmarked(unmarked), Memory::keep, errorText);
        return false;
    }
    std::string report;
    ChildRun run = driver >= 0 ? TryInDriver(prepared, settings, driver, key, report) : ChildRun {};
    const bool inDriver = run.started;
    if (!run.started && !settings.StopRequested())
    {
        // No driver to be had: no compiler (a folder of prebuilt libraries
        // only), or a driver that did not compile or start. The trial runs
        // in a copy of this process instead, where it may block on a lock
        // that another thread held at the fork; the limits end it then, and
        // the script is refused, but that is not held against it. The data
        // folder is asked here: the child does not reach into this
        // process's objects.
        const juce::String dataFolder = mother != nullptr ? mother->GetDataFolder() : juce::String();
        ChildLimits inACopy = TrialLimits(settings);
        inACopy.memoryBytes = inACopy.heldBytes = 0;
        run = RunInChildWithinLimits(
            [&](int descriptor) { TryInChild(prepared, mother != nullptr, dataFolder, instrumentCode, descriptor); },
            inACopy, settings.stop, report, kTrialStopGraceMs);
    }
    script_cache::Unmark(prepared.place);

    const ChildLimits& limits = settings.trialLimits;
    const Memory held = inDriver ? Memory::remember : Memory::keep;
    const char outcome = report.size() >= 2 && report[0] == kTrialBegun ? report[1] : 0;
    const bool failed = run.started && !run.stopped && outcome != kTrialLoaded;
    if (run.stopped || (!run.started && settings.StopRequested()))
        Refuse(prepared, "The script's trial was stopped: the system is shutting down", Memory::keep, errorText);
    else if (!run.started)
        Refuse(prepared, "The script could not be tried: no child process could be started", Memory::keep, errorText);
    else if (failed && LibraryChanged(prepared))
        Refuse(prepared, "The script's library " + prepared.library.getFullPathName()
                             + " was removed or changed by another program while it was tried",
               Memory::keep, errorText);
    else if (run.overMemory)
        Refuse(prepared, "it took more than " + boundedxml::DescribeSize(limits.heldBytes)
                             + " of memory when it was last loaded, more than a script may take ("
                             + (run.signal == 0 && run.exitStatus == 0 && outcome != 0
                                    ? "at its most, " + juce::String(run.mostHeldBytes >> 20) + " MiB"
                                    : juce::String("it was stopped"))
                             + ")",
               Memory::remember, errorText);
    else if (run.stalled)
        Refuse(prepared, "it held the process when it was last loaded (no progress for " + juce::String(limits.stallMs)
                             + " ms; it was stopped)",
               held, errorText);
    else if (run.waited)
        Refuse(prepared, "it held the process when it was last loaded (it waited for more than "
                             + juce::String(limits.stallMs) + " ms in all; it was stopped)",
               held, errorText);
    else if (run.overBudget)
        Refuse(prepared, "it held the process when it was last loaded (more than " + juce::String(limits.processorMs)
                             + " ms of processor time; it was stopped)",
               held, errorText);
    else if (run.signal != 0 || run.exitStatus != 0 || outcome == 0)
        Refuse(prepared, "it ended the process when it was last loaded ("
                             + (run.signal != 0 ? "signal " + DescribeSignal(run.signal)
                                                : "exit status " + juce::String(run.exitStatus))
                             + ")",
               Memory::remember, errorText);
    else if (outcome == kTrialRefused)
        Refuse(prepared, juce::String::fromUTF8(report.data() + 2, static_cast<int>(report.size()) - 2),
               Memory::remember, errorText);
    else if (outcome == kTrialConstructedNothing)
        Refuse(prepared, kConstructedNothing, Memory::forget, errorText);
    else if (outcome == kTrialLoaded)
    {
        // A pass that cannot be kept costs a trial at every start: said.
        if (juce::String why; !script_cache::RememberPass(prepared.place, prepared.digest, trialKey, &why))
            SayOnce(prepared.place.folder.getFullPathName() + "/" + prepared.place.name, settings,
                    "Script " + prepared.Named().getFileName() + ": its trial's pass cannot be kept (" + why
                        + "), so it is tried again at every start");
        return true;
    }
    else
        Refuse(prepared, "The script's trial gave no outcome", Memory::keep, errorText);
    return false;
}

// Marks `prepared` while it lives, and unmarks it when it goes, whatever
// way the load ends.
struct MarkedLoad
{
    explicit MarkedLoad(const PreparedScript& prepared)
        : place(prepared.place), marked(script_cache::Mark(place, prepared.digest, &why))
    {
    }
    ~MarkedLoad()
    {
        if (marked)
            script_cache::Unmark(place);
    }
    MarkedLoad(const MarkedLoad&) = delete;
    MarkedLoad& operator=(const MarkedLoad&) = delete;

    const script_cache::LibraryPlace place;
    juce::String why; // when it could not be marked
    const bool marked;
};
} // namespace

ModuleHostProcessor* LoadScriptEffect(ModuleAPI* mother, int id, int instrumentCode, const juce::String& path,
                                      juce::String& errorText, const ScriptLoaderSettings& settings)
{
    TONEWIRE_ASSERT_NOT_AUDIO_THREAD();
    PreparedScript prepared;
    if (!PrepareScript(path, errorText, settings, prepared) || !TryScript(prepared, mother, instrumentCode, settings, errorText))
        return nullptr;

    // The trial came back (now or before): the same steps here, marked
    // while they run, so that a script that ends this process all the same
    // is refused at the next load. A refusal now (what the library is
    // cannot have changed, but Construct's result may) is handled as the
    // trial's would be.
    std::unique_ptr<ScriptProcessor> processor;
    {
        const MarkedLoad marked(prepared);
        if (!marked.marked)
        {
            Refuse(prepared, Unmarked(marked.why), Memory::keep, errorText);
            return nullptr;
        }
        void* handle = dlopen(prepared.library.getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr)
        {
            const juce::String failure = OpenFailure();
            Refuse(prepared, failure, LibraryChanged(prepared) ? Memory::keep : Memory::remember, errorText);
            return nullptr;
        }
        // A load's own copy goes with the processor.
        auto loaded = std::make_unique<LoadedLibrary>(handle, prepared.source != juce::File() ? prepared.library
                                                                                             : juce::File());
        ScriptEntryTable table;
        if (const juce::String refused = ReadEntries(handle, table); refused.isNotEmpty())
        {
            loaded.reset();
            Refuse(prepared, refused, Memory::remember, errorText);
            return nullptr;
        }

        const juce::File& named = prepared.Named();
        processor = std::make_unique<ScriptProcessor>(mother, named.getFileName(), id);
        processor->SetInstrumentCode(instrumentCode);
        processor->SetScriptPath(named.getFullPathName());
        processor->SetLibrary(std::move(loaded));
        processor->GetScriptTable() = table;
        processor->BuildParameterNameList();
        // The load came back: what ended a process unseen before is
        // forgotten.
        script_cache::DropStrike(prepared.place);
        if (processor->GetModule() == nullptr)
        {
            processor.reset(); // closes the library first
            Refuse(prepared, kConstructedNothing, Memory::forget, errorText);
            return nullptr;
        }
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

void SweepScriptLeftovers(const juce::File& modulesFolder)
{
    TONEWIRE_ASSERT_NOT_AUDIO_THREAD();
    const juce::File modules = Resolve(modulesFolder);
    if (modules == juce::File() || !modules.isDirectory())
        return;
    // Only a folder of the loader's own, never what a link leads to.
    const juce::File temp = modules.getChildFile("Temp");
    if (OwnFolder(temp))
        SweepLeftovers(temp);
}

juce::File ScriptLivesFolder(const juce::File& modulesFolder)
{
    TONEWIRE_ASSERT_NOT_AUDIO_THREAD();
    if (!modulesFolder.isDirectory())
        modulesFolder.createDirectory(); // as a start would, with its header
    const juce::File modules = Resolve(modulesFolder);
    if (modules == juce::File() || !modules.isDirectory())
        return {};
    const juce::File temp = modules.getChildFile("Temp");
    return MakeOwnFolder(temp) ? temp : juce::File();
}
