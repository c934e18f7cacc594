// tonewire-convert: converts a recording into a MIDI file by running the
// plug-in's processor over it exactly as a host would: the processor is
// created (its controller starts and loads its default modules), prepared
// for the recording's rate and the chosen block size, and given the
// recording block by block. Every MIDI event the processor returns is
// written to a Standard MIDI File at the sample position it was returned
// for; a note still sounding when the recording ends is ended there.
//
// To hear and check the sound engine offline, `--load SLOT=NAME` loads
// processors into slots by display name before processing (as the
// controller loads them), and `--audio OUT.wav` also writes the processor's
// audio output; with it the player runs its rack route, whose chains and
// master slots make the audio.
//
// Nothing is overwritten that should not be: an output must not be the
// input or the patch, nor the other output, by any name (PlaceOf), and
// must be a regular file or not exist yet. It is written beside
// its place under a temporary name, which is created before the conversion
// starts (so that an unwritable output is reported at once), and renamed
// over the output only when everything has gone well. The run lists that
// file in its life in the user folder's "Modules/Temp" (ScriptLivesFolder):
// a run that ended without removing it (killed with SIGKILL) leaves it
// listed, and the next start removes that very file; no file is judged by
// its name, so that none of the user's is ever taken for one.
//
// Whatever ends the run says so in one line on the standard error stream: a
// mistake in the command line (status 2: an unknown option, a missing or
// wrong value, a value given twice, a name --load cannot use, not two
// files, a file named for two things), a thing it names that fails for a
// reason of its own (status 1: a recording that cannot be read, a script
// that does not compile), a signal (the signal's status, one line for the
// first signal whatever follows it, from the first thing main does).

#include "app/CrashReport.h"
#include "app/PatchFormat.h"
#include "app/SettingsStore.h"
#include "app/Tw2AudioProcessor.h"
#include "engine/MessageText.h"
#include "app/ModuleCatalogue.h"
#include "modules/host/LimitedChild.h"
#include "modules/host/ScriptEffectLoader.h"
#include "modules/host/ScriptLibraryCache.h"
#include "tools/RecordingInput.h"
#include "tools/SlotLoads.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include "modules/dsp/AudioFileHeader.h"
#include "platform/OwnerLock.h" // CloseACopy

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace
{
constexpr int kDefaultBlock = 256;
constexpr int kMaxBlock = 8192;
constexpr int kTicksPerQuarter = 960;
constexpr double kTempoBpm = 120.0; // with 960 ticks a quarter: 1920 ticks a second

void PrintUsage(std::ostream& out)
{
    out << "Usage: tonewire-convert [--block N] [--patch FILE] [--load SLOT=NAME]... [--audio OUT.wav] IN OUT.mid\n"
           "\n"
           "Converts a guitar or bass recording into a Standard MIDI File. The recording\n"
           "runs through the Tonewire plug-in's processor as in a host: its default\n"
           "modules (the tracker, \"Dynamics\" and \"MIDI Output\") load, the processor is\n"
           "prepared for the recording's sample rate and processes it in blocks; every\n"
           "MIDI event it returns is written at the time of the sample it belongs to\n"
           "(a type 1 file: a tempo track and the note track; 120 BPM, 960 ticks per\n"
           "quarter note). Notes still sounding at the end of the recording end there.\n"
           "\n"
           "Options:\n"
           "  --block N          block size in samples, 1 to 8192 (default 256)\n"
           "  --patch FILE       apply the patch file (.opatch) before processing, after\n"
           "                     the default modules and before any --load; a patch\n"
           "                     names every patch slot, so the slots it leaves empty\n"
           "                     become empty. A module of the patch that this system\n"
           "                     does not have (or a plug-in not installed) leaves its\n"
           "                     slot empty with one warning line\n"
           "  --load SLOT=NAME   load the processor NAME into player slot SLOT before\n"
           "                     processing, after the default modules; may be given\n"
           "                     once for each slot. An empty NAME empties the slot.\n"
           "                     Slots and the names they take (a slot refuses any\n"
           "                     other name):\n"
        << LoadNamesHelp(juce::String::repeatedString(" ", 21), 79)
        << "                     Scanned plug-ins are listed in the \"Plugins64\" folder\n"
           "                     (the standalone application scans when it starts).\n"
           "                     A cabinet or reverb of your own is a WAV file in the\n"
           "                     \"cabinets\" or \"reverbs\" folder of $XDG_CONFIG_HOME/Velmora\n"
           "                     (sub-folders too), or in a folder the settings name under\n"
           "                     the key \"cabinets\" or \"reverbs\": it loads into 23 and 26,\n"
           "                     or 27, by its file name without \".wav\" (cabinets/Room.wav:\n"
           "                     --load 23=Room). Only the first 1000 files of a folder by\n"
           "                     path are listed.\n"
           "  --audio OUT.wav    also write the processor's audio output (two channels,\n"
           "                     32-bit float, the processing rate); the player then runs\n"
           "                     the chains and master slots that make audio\n"
           "  --help             show this text\n"
           "\n"
           "Input: WAV (RIFF or RF64; 8, 16, 24 or 32-bit integer or 32 or 64-bit\n"
           "floating-point samples), AIFF, FLAC or Ogg Vorbis, with 1 to 8 channels, which\n"
           "are mixed into one. Pitches are tracked at 44.1, 48, 88.2, 96, 176.4 and\n"
           "192 kHz; a recording at any other rate from 1 kHz to 768 kHz is resampled to\n"
           "44.1 kHz first.\n"
           "\n"
           "Output: a new file, or a regular file that is replaced; never the input or\n"
           "the patch (by any name), a folder, a symbolic link or a device. Missing\n"
           "folders on its path are made (and removed again when the conversion fails).\n"
           "\n"
           "Settings (\"Tonewire.settings\", where \"inputgain\" scales the input), the log\n"
           "and the user folders (\"Modules\", \"Plugins64\", ...) are kept in\n"
           "$XDG_CONFIG_HOME/Velmora, by default ~/.config/Velmora.\n";
}

// The progress on the standard error stream, when that is a terminal: one
// line, rewritten in place and left open (no line break) while the
// recording converts. A line said on that stream meanwhile, by the run or
// by the handler of a signal that ends it, ends the progress line first,
// so that it stands on a line of its own.
class ProgressLine
{
public:
    // Shows `text` in place of what the line showed. Main thread.
    static void Show(const char* text)
    {
        // Open before the text goes out: a signal in between breaks a line
        // that is still empty (a blank line) rather than run its line on
        // after the progress.
        open.store(true, std::memory_order_release);
        std::fprintf(stderr, "\r%s", text);
        std::fflush(stderr);
    }

    // Ends the line, when it is open. Main thread.
    static void End()
    {
        if (!open.load(std::memory_order_acquire))
            return;
        [[maybe_unused]] const ssize_t written = ::write(2, "\n", 1);
        open.store(false, std::memory_order_release);
    }

    // Whether the line was open, which it no longer is: the caller ends it
    // with the line it writes. Async-signal-safe.
    static bool Close() { return open.exchange(false, std::memory_order_acq_rel); }

private:
    static inline std::atomic<bool> open { false };
};

// Every line the converter prints on the standard error is one line,
// whatever names and paths it quotes.
int Fail(const juce::String& message)
{
    ProgressLine::End();
    std::cerr << "tonewire-convert: " << messagetext::Line(message) << std::endl;
    return 1;
}

void Warn(const juce::String& message)
{
    ProgressLine::End();
    std::cerr << "tonewire-convert: warning: " << messagetext::Line(message) << std::endl;
}

// A mistake in the command line (an unknown option, a missing or wrong
// value, the wrong number of files): one line, a pointer to the help, and
// status 2, whatever the mistake. Other errors end with status 1.
int FailArguments(const juce::String& message)
{
    Fail(message + "; see tonewire-convert --help");
    return 2;
}

// A mistake of the command line whose line points to the help itself: a
// name --load cannot use ("(--help lists the names)").
int FailUsage(const juce::String& line)
{
    Fail(line);
    return 2;
}

// `bytes` (a command line's word, a path) as a text that holds them as
// they are. The framework's own reading of text as UTF-8 sizes what it
// copies by the characters it decodes, and a word that is no UTF-8 text
// (an overlong "\xc0\x80" decodes as the end) was copied past the end of
// what it had sized.
juce::String RawText(std::string_view bytes)
{
    juce::String text;
    text.preallocateBytes(bytes.size() + 1);
    char* const copy = text.getCharPointer().getAddress();
    std::memcpy(copy, bytes.data(), bytes.size());
    copy[bytes.size()] = 0;
    return text;
}

// The file that a path of the command line names, from `folder` when it
// is relative, as the framework's getChildFile names it, but built from the
// path's bytes: that reads an absolute path anew as UTF-8 text, and wrote
// past what it had sized for one that is no UTF-8 text.
juce::File NamedFile(const juce::File& folder, const juce::String& path)
{
    const char* bytes = path.toRawUTF8();
    if (*bytes != '/')
        return folder.getChildFile(path);
    while (*bytes == '/')
        ++bytes;
    return juce::File("/").getChildFile(RawText(bytes));
}

juce::String ErrorText(int code)
{
    return juce::String(juce::CharPointer_UTF8(std::strerror(code)));
}

juce::String Quoted(const juce::File& file)
{
    return "\"" + messagetext::Path(file) + "\"";
}

juce::String Quoted(const juce::String& name)
{
    return "\"" + messagetext::Name(name) + "\"";
}

// Where a path leads, to tell whether two paths name one file: the file
// it names (its device and inode), or, where there is none yet, the
// deepest folder on its path that exists with the names below it. The
// links among its folders are followed, and a bind mount or a hard link is
// the file by another name. A file the run reads is followed through a
// link in its own name; an output's own name is taken as it stands (a link
// there is no file the run writes through: CheckOutputPath).
struct Place
{
    dev_t device = 0;
    ino_t inode = 0;
    std::string below;

    bool operator==(const Place& other) const
    {
        return device == other.device && inode == other.inode && below == other.below;
    }
};

Place PlaceOf(const juce::File& file, bool followOwnName)
{
    std::string path = file.getFullPathName().toStdString();
    std::string below;
    for (;;)
    {
        struct stat found {};
        const bool own = below.empty();
        if ((own && !followOwnName ? ::lstat(path.c_str(), &found) : ::stat(path.c_str(), &found)) == 0)
            return { found.st_dev, found.st_ino, below };
        const size_t slash = path.rfind('/');
        if (slash == std::string::npos || path == "/")
            return { 0, 0, path + below };
        below = path.substr(slash) + below;
        path = slash == 0 ? "/" : path.substr(0, slash);
    }
}

// Whether two paths are spelled alike, byte for byte: the framework's
// comparison of texts ends at an overlong "\xc0\x80", which it decodes as
// the end, and would take two names alike to there for one.
bool SameSpelling(const juce::File& one, const juce::File& other)
{
    return std::strcmp(one.getFullPathName().toRawUTF8(), other.getFullPathName().toRawUTF8()) == 0;
}

// Whether the output `written` is the file `read` (the recording or the
// patch) by any name.
bool IsTheFileRead(const juce::File& read, const juce::File& written)
{
    return SameSpelling(read, written) || PlaceOf(read, true) == PlaceOf(written, false);
}

// The error line when `output` may not be written, else the empty text: it
// must not be the input (by any name) and must be absent or a regular file.
juce::String CheckOutputPath(const juce::File& input, const juce::File& output)
{
    struct stat target {};
    if (::lstat(output.getFullPathName().toRawUTF8(), &target) != 0)
    {
        if (errno == ENOENT || errno == ENOTDIR)
            return {};
        return "cannot write " + Quoted(output) + ": " + ErrorText(errno);
    }
    if (S_ISLNK(target.st_mode))
        return "will not write " + Quoted(output) + ": it is a symbolic link; give the path of a regular file";
    if (S_ISDIR(target.st_mode))
        return "will not write " + Quoted(output) + ": it is a folder; give the path of a file";
    if (!S_ISREG(target.st_mode))
        return "will not write " + Quoted(output) + ": it is not a regular file";
    // Checked once more: the input may have been put in its place since.
    if (IsTheFileRead(input, output))
        return "will not write " + Quoted(output) + ": it is the input recording";
    return {};
}

// What a signal that ends the run removes: the outputs' temporary files and
// the folders made for them, newest first. Every signal whose default
// action ends the process is caught (an interrupt, a session's end, a
// closed pipe, a timer, an abort from a hosted plug-in's toolkit, a crash),
// unless something ignores or handles it already; the crash report's
// handler is the one that is handed on to. The paths are written before a
// slot is armed, so the handler, which only calls unlink, rmdir, sigaction
// and raise (all async-signal-safe), never reads one being written; a slot
// is disarmed before its path is removed or kept.
struct CleanupEntry
{
    char path[4096] {};
    bool folder = false;
    std::atomic<bool> armed { false };
};

class SignalCleanup
{
public:
    static constexpr int kSlots = 32;

    // The slot that now guards `path`, or -1 when none is left (the path is
    // then only removed by an orderly end).
    static int Arm(const juce::File& path, bool folder)
    {
        InstallHandlers();
        const int slot = used.fetch_add(1);
        if (slot >= kSlots)
            return -1;
        CleanupEntry& entry = entries[slot];
        const char* text = path.getFullPathName().toRawUTF8();
        if (std::strlen(text) >= sizeof entry.path)
            return -1;
        std::strcpy(entry.path, text);
        entry.folder = folder;
        entry.armed.store(true, std::memory_order_release);
        return slot;
    }

    static void Disarm(int slot)
    {
        if (slot >= 0 && slot < kSlots)
            entries[slot].armed.store(false, std::memory_order_release);
    }

    // What the run does now, which a signal that ends it names in one line
    // on the standard error stream: the run's own step ("converting
    // \"take.wav\""), or a step within it that runs code not of this
    // system (a plug-in or script loaded by name, a patch's modules:
    // "loading \"X\" into slot 12"), so that a user knows which module it
    // was. SetStep with the empty text goes back to the run's own step.
    // Main thread. From the run's own step on, the signals that end the
    // run are caught: the step is in place first, so that a signal that
    // the handlers catch says its line from their first moment.
    static void SetRunStep(const juce::String& text)
    {
        runStep = text;
        SetStep({});
        InstallHandlers();
    }

    // The crash report has taken the signals of a crash: the clean-up takes
    // them from it. Main thread.
    static void CrashReportInPlace()
    {
        crashReportInPlace = true;
        InstallHandlers();
    }

    static void SetStep(const juce::String& text)
    {
        scriptsMayRun.store(false, std::memory_order_release);
        const juce::String step = text.isEmpty() ? runStep : text;
        Publish(step.isEmpty() ? juce::String() : " while " + step + "; no output was written");
    }

    // The processor's start (`text`), during which the start's going over
    // the scripts of the Modules folder is named instead once it has begun
    // one (ScriptsBegun), whatever else the start does meanwhile, until
    // ScriptsOver.
    static void SetStartStep(const juce::String& text)
    {
        SetStep(text);
        scriptsMayRun.store(true, std::memory_order_release);
    }

    // The start has gone over the scripts; its own step goes on. Main
    // thread, as it sees the scripts' description end: a signal that
    // reaches it first (as one sent to the process does, while the main
    // thread takes it) is still said to have come while the scripts were
    // tried, whatever other threads have done since.
    static void ScriptsOver() { scriptsMayRun.store(false, std::memory_order_release); }

    // Once outputs are in their places, what the line says in place of the
    // step: "after writing \"take.mid\"".
    static void SetAfter(const juce::String& text)
    {
        scriptsMayRun.store(false, std::memory_order_release);
        Publish(" after " + text);
    }

    // Whether this end of the process is the first: the one that says its
    // line and gives the status. Async-signal-safe.
    static bool TakeTheEnd() { return !ending.exchange(true, std::memory_order_acq_rel); }

    // Removes every armed path, newest first (what a signal removes).
    // Async-signal-safe.
    static void RemoveArmed()
    {
        for (int slot = std::min(used.load(), kSlots) - 1; slot >= 0; --slot)
        {
            CleanupEntry& entry = entries[slot];
            if (!entry.armed.exchange(false, std::memory_order_acquire))
                continue;
            if (entry.folder)
                ::rmdir(entry.path);
            else
                ::unlink(entry.path);
        }
    }

    // The one line that names the step under way, if any, with how the run
    // ended, on a line of its own; false when no step is under way.
    // Async-signal-safe.
    static bool TellStep(const char* how)
    {
        const int step = currentStep.load(std::memory_order_acquire);
        if (step < 0)
            return false;
        const char* said =
            scriptsMayRun.load(std::memory_order_acquire) && ScriptsBegun() > 0 ? kScriptsLine : steps[step];
        char line[sizeof steps[0] + 160];
        size_t length = 0;
        for (const char* part : { ProgressLine::Close() ? "\n" : "", "tonewire-convert: ", how, said, "\n" })
            for (; *part != 0 && length < sizeof line - 1; ++part)
                line[length++] = *part;
        line[length - 1] = '\n'; // a cut line still ends
        [[maybe_unused]] const ssize_t written = ::write(2, line, length);
        return true;
    }

    // "the process was ended by signal 11 (SIGSEGV)", into `text`.
    // Async-signal-safe.
    static void DescribeSignal(int signal, char (&text)[96])
    {
        char digits[12];
        int count = 0;
        for (int value = signal; count == 0 || value > 0; value /= 10)
            digits[count++] = static_cast<char>('0' + value % 10);
        size_t length = 0;
        const auto append = [&](const char* part) {
            for (; *part != 0 && length < sizeof text - 1; ++part)
                text[length++] = *part;
        };
        append("the process was ended by signal ");
        while (count > 0 && length < sizeof text - 1)
            text[length++] = digits[--count];
        if (const char* name = sigabbrev_np(signal))
        {
            append(" (SIG");
            append(name);
            append(")");
        }
        text[length] = 0;
    }

private:
    static bool EndsTheProcess(int signal)
    {
        switch (signal)
        {
        case SIGHUP: case SIGINT: case SIGQUIT: case SIGILL: case SIGTRAP: case SIGABRT: case SIGBUS: case SIGFPE:
        case SIGUSR1: case SIGSEGV: case SIGUSR2: case SIGPIPE: case SIGALRM: case SIGTERM: case SIGSTKFLT:
        case SIGXCPU: case SIGXFSZ: case SIGVTALRM: case SIGPROF: case SIGIO: case SIGPWR: case SIGSYS:
            return true;
        default:
            return signal >= SIGRTMIN && signal <= SIGRTMAX;
        }
    }

    // The signals of a crash that the crash report takes (app/CrashReport.h).
    static bool IsCrash(int signal)
    {
        return signal == SIGFPE || signal == SIGILL || signal == SIGSEGV || signal == SIGBUS || signal == SIGABRT
               || signal == SIGSYS;
    }

    // Takes each signal that ends the process, once; those of a crash only
    // once the crash report is in place (CrashReportInPlace), so that it
    // takes them first and the clean-up hands them on to it. Main thread.
    static void InstallHandlers()
    {
        struct sigaction action {};
        action.sa_sigaction = &Handle;
        action.sa_flags = SA_SIGINFO;
        // Every other signal waits while the handler runs on its thread, so
        // that none breaks into its line.
        sigfillset(&action.sa_mask);
        for (int signal = 1; signal < NSIG; ++signal)
        {
            struct sigaction current {};
            if (looked[signal] || !EndsTheProcess(signal) || (IsCrash(signal) && !crashReportInPlace)
                || ::sigaction(signal, nullptr, &current) != 0)
                continue;
            looked[signal] = true;
            const bool byDefault = (current.sa_flags & SA_SIGINFO) == 0 && current.sa_handler == SIG_DFL;
            if (!byDefault && !CrashReport::IsHandling(signal))
                continue; // ignored, or someone else's
            previous[signal] = current;
            ::sigaction(signal, &action, nullptr);
        }
    }

    static void Handle(int signal, siginfo_t* info, void*)
    {
        // The first signal ends the run: one that follows (or comes at once
        // on another thread) is passed over and the first one's status
        // stands (a crash on another thread meanwhile comes again, until the
        // run has ended). The error number goes back as it was, for the
        // thread that this handler broke into.
        const int savedErrno = errno;
        if (!TakeTheEnd())
        {
            errno = savedErrno;
            return;
        }
        // A stop of the user's from the terminal ends the run, not a
        // script's code that runs now: no strike against it.
        if (info != nullptr && script_cache::IsTerminalsStop(signal, *info))
            script_cache::ForgetOwnMarks();
        // A compiler that a script's load started goes: it would otherwise
        // go on alone and write into the Modules folder. The loads of this
        // process judge nothing from here on: a trial that this ends, which
        // the thread that waits for it sees end while the line below may
        // wait to be said, says nothing of its script.
        script_cache::EndingNow();
        EndRunningChildren();
        RemoveArmed();
        char how[96];
        DescribeSignal(signal, how);
        TellStep(how);
        // Hands the signal on to what was there before (the default action,
        // or the crash report, which then takes it): it stays blocked while
        // this handler runs and is delivered as the handler returns, ending
        // the process as the signal would have, exit status included.
        ::sigaction(signal, &previous[signal], nullptr);
        ::raise(signal);
        errno = savedErrno;
    }

    // What the line says after how the run ended (" while ...; no output
    // was written"); the empty text: nothing is said.
    static void Publish(const juce::String& text)
    {
        if (text.isEmpty())
        {
            currentStep.store(-1, std::memory_order_release);
            return;
        }
        // Into the text not written last, which is not the one said now
        // (currentStep is that one or -1): the handler may be reading it.
        // The step said stays whole until the new one is, so that a signal
        // in between says the one or the other.
        const int next = 1 - lastStep;
        lastStep = next;
        std::snprintf(steps[next], sizeof steps[next], "%s", text.toRawUTF8());
        currentStep.store(next, std::memory_order_release);
    }

    static constexpr const char* kScriptsLine =
        " while trying the scripts of the Modules folder; no output was written";

    static inline juce::String runStep; // the main thread's own
    static inline char steps[2][1024] {};
    static inline std::atomic<int> currentStep { -1 };
    static inline std::atomic<bool> scriptsMayRun { false }; // the processor's start, until ScriptsOver
    static inline std::atomic<bool> ending { false };
    static inline int lastStep = 1; // the main thread's own: Publish alone writes the texts
    static inline struct sigaction previous[NSIG] {};
    static inline bool looked[NSIG] {}; // the main thread's own: InstallHandlers looked at the signal
    static inline bool crashReportInPlace = false; // the main thread's own
    static inline CleanupEntry entries[kSlots];
    static inline std::atomic<int> used { 0 };
};

// A module that calls exit (a plug-in's or a script's own code) would end
// the run with status 0 and no output: while a conversion runs, such an
// end removes what the run made, says so in one line and makes the status
// 1. The program's own ends come after the conversion.
class ConversionUnderWay
{
public:
    ConversionUnderWay()
    {
        static const bool registered = std::atexit(&EndedEarly) == 0;
        (void)registered;
        owner.store(::getpid(), std::memory_order_release);
    }
    ~ConversionUnderWay() { owner.store(0, std::memory_order_release); }
    ConversionUnderWay(const ConversionUnderWay&) = delete;
    ConversionUnderWay& operator=(const ConversionUnderWay&) = delete;

private:
    static void EndedEarly()
    {
        // A child process made by fork (a script's trial) is no conversion.
        if (owner.load(std::memory_order_acquire) != ::getpid())
            return;
        // A signal that ends the run is under way: its line and status.
        if (!SignalCleanup::TakeTheEnd())
            for (;;)
                ::pause();
        SignalCleanup::RemoveArmed();
        static const char plain[] = "tonewire-convert: a module ended the process before the conversion finished; "
                                    "no output was written\n";
        if (!SignalCleanup::TellStep("a module ended the process"))
        {
            [[maybe_unused]] const ssize_t written = ::write(2, plain, sizeof plain - 1);
        }
        ::_exit(1);
    }

    static inline std::atomic<pid_t> owner { 0 };
};

struct ScopedCrashReport
{
    ScopedCrashReport() { CrashReport::Install(); }
    ~ScopedCrashReport() { CrashReport::Uninstall(); }
    ScopedCrashReport(const ScopedCrashReport&) = delete;
    ScopedCrashReport& operator=(const ScopedCrashReport&) = delete;
};

// The file at the absolute `path`, its bytes kept as they are. The
// framework's own parsing of a path counts characters, and where a name is
// no UTF-8 text (a folder "Lat\xe9in" named in Latin-1) it counts them
// otherwise than it steps over them: a folder's path and the name in it are
// cut from the bytes here instead.
juce::File FileAt(const std::string& path)
{
    return juce::File::createFileWithoutCheckingPath(RawText(path));
}

// The folder of the absolute `path`.
std::string FolderOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == 0 || slash == std::string::npos ? std::string("/") : path.substr(0, slash);
}

// The output's temporary file, made before the conversion, and the folders
// made for it. Unless committed, the destructor removes all of them, and so
// does a signal that ends the run. The file is listed in the run's life
// beside the scripts (ScriptLivesFolder), its name before it is made and the
// file once it is, so that should the run end without removing it (SIGKILL,
// a power cut), at any moment, the next start removes it, that very file and
// nothing else: no file of another's is ever judged by its name.
class PendingOutput
{
public:
    explicit PendingOutput(const juce::File& target) : target(target) {}

    ~PendingOutput()
    {
        for (const int slot : signalSlots)
            SignalCleanup::Disarm(slot);
        if (!committed)
        {
            if (temporary != juce::File())
                ::unlink(temporary.getFullPathName().toRawUTF8());
            for (auto it = createdFolders.rbegin(); it != createdFolders.rend(); ++it)
                ::rmdir(it->getFullPathName().toRawUTF8());
        }
        if (descriptor >= 0)
            ::close(descriptor);
    }

    PendingOutput(const PendingOutput&) = delete;
    PendingOutput& operator=(const PendingOutput&) = delete;

    // Makes the missing folders and the temporary file, listed in the life
    // in `lives` (none: not listed, where the user folder cannot hold it);
    // the error line or the empty text.
    juce::String Create(const juce::File& lives)
    {
        const std::string path = target.getFullPathName().toStdString();
        const std::string folder = FolderOf(path);
        const std::string name = path.substr(path.rfind('/') + 1);
        std::vector<std::string> missing;
        struct stat info {};
        for (std::string at = folder; at != "/" && ::stat(at.c_str(), &info) != 0; at = FolderOf(at))
            missing.insert(missing.begin(), at);
        for (const std::string& made : missing)
        {
            const juce::File madeFolder = FileAt(made);
            signalSlots.push_back(SignalCleanup::Arm(madeFolder, true));
            if (::mkdir(made.c_str(), 0777) != 0)
                return "cannot create the folder " + Quoted(madeFolder) + ": " + ErrorText(errno);
            createdFolders.push_back(madeFolder);
        }

        // Named by the run's life (a token of its own where it has none),
        // and as short as the folder's names must be: an output's name may
        // be as long as the file system takes, and its own is then cut.
        juce::String token = lives != juce::File() ? script_cache::OwnToken(lives) : juce::String();
        const bool listed = token.isNotEmpty();
        if (!listed)
            token = script_cache::UnownedToken();
        const long longest = ::pathconf(folder.c_str(), _PC_NAME_MAX);
        for (int attempt = 0; attempt < 100; ++attempt)
        {
            std::string ending(1, '.');
            ending.append(token.toStdString()).append("-").append(std::to_string(attempt)).append(".partial");
            std::string kept = name;
            while (!kept.empty() && static_cast<long>(1 + kept.size() + ending.size()) > (longest > 0 ? longest : NAME_MAX))
            {
                // Whole characters, where the name is UTF-8 text.
                while (kept.size() > 1 && (static_cast<unsigned char>(kept.back()) & 0xc0) == 0x80)
                    kept.pop_back();
                kept.pop_back();
            }
            const juce::File candidate = FileAt((folder == "/" ? "" : folder) + "/." + kept + ending);
            const char* const candidatePath = candidate.getFullPathName().toRawUTF8();
            // A file of that name is another's: its name is never listed.
            if (::lstat(candidatePath, &info) == 0)
            {
                errno = EEXIST;
                continue;
            }
            const int slot = SignalCleanup::Arm(candidate, false);
            // Listed before it is made, so that an end in between leaves
            // nothing that the next start does not know of.
            if (listed)
                script_cache::ListOwnName(lives, candidate);
            do
                descriptor = ::open(candidatePath, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0666);
            while (descriptor < 0 && errno == EINTR);
            if (descriptor >= 0)
            {
                signalSlots.push_back(slot);
                temporary = candidate;
                if (listed)
                    script_cache::ListOwnFile(lives, descriptor, candidate);
                return {};
            }
            SignalCleanup::Disarm(slot); // someone else's file
            if (errno != EEXIST)
                break;
        }
        return "cannot write " + Quoted(target) + ": " + ErrorText(errno);
    }

    // The temporary file, for a writer that streams into it.
    const juce::File& GetTemporary() const noexcept { return temporary; }

    // Writes `bytes` and puts the file in the output's place.
    juce::String Commit(const juce::MemoryBlock& bytes)
    {
        const char* data = static_cast<const char*>(bytes.getData());
        size_t left = bytes.getSize();
        while (left > 0)
        {
            const ssize_t written = ::write(descriptor, data, left);
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0)
                return "cannot write " + Quoted(target) + ": " + ErrorText(written < 0 ? errno : ENOSPC);
            data += written;
            left -= static_cast<size_t>(written);
        }
        return Finish();
    }

    // Puts what was written into the temporary file in the output's place.
    juce::String Finish()
    {
        // A file system may report a failed write only as a descriptor
        // closes (one over the network writes back then): a copy closes
        // here, and the descriptor that holds the file only once the file
        // is in its place.
        if (!platform::CloseACopy(descriptor))
            return "cannot write " + Quoted(target) + ": " + ErrorText(errno);
        // The rename replaces the directory entry itself: it never writes
        // through whatever the output's name may point to. (A signal after
        // it finds no temporary file to remove and folders that are no
        // longer empty.)
        if (::rename(temporary.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) != 0)
            return "cannot write " + Quoted(target) + ": " + ErrorText(errno);
        committed = true;
        for (const int slot : signalSlots)
            SignalCleanup::Disarm(slot);
        signalSlots.clear();
        ::close(descriptor);
        descriptor = -1;
        return {};
    }

private:
    const juce::File target;
    juce::File temporary;
    std::vector<juce::File> createdFolders;
    std::vector<int> signalSlots; // SignalCleanup slots of the temporary and the folders
    int descriptor = -1;
    bool committed = false;
};

// Runs the controller's command queue (the default modules load on command
// threads) until it is empty and the script effects are described (a load
// or a patch may name one); false when the queue does not empty in time.
// The compiler of the scripts is bounded by limits of its own. With
// `start`, the scripts are over (SignalCleanup::ScriptsOver) when their
// description is.
bool WaitForStartUp(TonewireInterface& controller, bool start = false)
{
    for (int i = 0; i < 3000;)
    {
        if (start && !controller.IsDescribingScripts())
        {
            SignalCleanup::ScriptsOver();
            start = false;
        }
        const bool settled = controller.GetNumQueuedCommands() == 0 && !controller.HasRunningCommand();
        if (settled && !controller.IsDescribingScripts())
            return true;
        controller.timerCallback();
        juce::Thread::sleep(10);
        i += settled ? 0 : 1;
    }
    return false;
}

// Loads the requested processors, in order; the error line or the empty
// text. `mistake` tells a name that the slot cannot use (a mistake of the
// command line) from a module that failed for a reason of its own.
juce::String LoadSlots(TonewireInterface& controller, const std::vector<SlotLoad>& loads, bool& mistake)
{
    mistake = false;
    for (const SlotLoad& load : loads)
    {
        const juce::String failed = "cannot load " + Quoted(load.name) + " into slot " + juce::String(load.slot) + ": ";
        // A name outside the slot's row is refused before anything loads.
        if (const juce::String refusal = SlotLoadRefusal(controller.GetPluginCatalogue(),
                                                         controller.GetBuiltInProcessors(), load.slot, load.name);
            refusal.isNotEmpty())
        {
            mistake = true;
            return failed + refusal + " (--help lists the names)";
        }
        const int kind = LoadKind(controller.GetPluginCatalogue(), load.slot, load.name);
        juce::StringArray notes;
        SignalCleanup::SetStep("loading " + Quoted(load.name) + " into slot " + juce::String(load.slot));
        const juce::String error = controller.LoadPluginIntoSlot(load.slot, kind, load.name, {}, &notes);
        SignalCleanup::SetStep({});
        if (error.isNotEmpty())
        {
            // The names are worth a look only when there is nothing of the
            // name: not after the module's own reason.
            bool unknownName = false;
            const juce::String why = controller.ExplainLoadFailure(kind, load.name, error, &unknownName);
            mistake = unknownName;
            return failed + messagetext::MidSentence(why) + (unknownName ? " (--help lists the names)" : "");
        }
        // A file the module could not take (an impulse, a model): it loads
        // without it and passes its audio on, as in the plug-in.
        for (const juce::String& note : notes)
            Warn(Quoted(load.name) + " in slot " + juce::String(load.slot) + ": " + messagetext::MidSentence(note)
                 + "; " + TonewireInterface::kLoadedWithoutFile);
    }
    // The loads may have posted work of their own (a replaced processor's
    // release): let the queue settle before the audio starts.
    return WaitForStartUp(controller) ? juce::String() : juce::String("the loaded modules did not settle in time");
}

// Adds a note-off at `endTicks` (or at its note-on, if that comes later) for
// every note-on that has none.
void EndSoundingNotes(juce::MidiMessageSequence& track, double endTicks)
{
    track.sort();
    track.updateMatchedPairs();
    std::vector<juce::MidiMessage> offs;
    for (const auto* event : track)
        if (event->message.isNoteOn() && event->noteOffObject == nullptr)
        {
            auto off = juce::MidiMessage::noteOff(event->message.getChannel(), event->message.getNoteNumber());
            off.setTimeStamp(std::max(endTicks, event->message.getTimeStamp()));
            offs.push_back(off);
        }
    for (const auto& off : offs)
        track.addEvent(off);
    track.sort();
    track.updateMatchedPairs();
}

// The log has a line for each thing that keeps a run's settings from being
// the file's (the file set aside, values left out or reset to their
// defaults, a save refused or never made); the terminal has the first of
// them, in one line, since such a run converts otherwise ("inputgain" back
// at 1.0 changes the velocities and the level).
void TellSettingsDifferences(const SettingsFile& settings)
{
    const SettingsFile::Differences differences = settings.GetDifferences();
    if (differences.count == 0)
        return;
    // "The settings file <path> is ..." goes on as "it is ...".
    const juce::String fileStart = "The settings file " + settings.GetPath().getFullPathName() + " ";
    const juce::String first = differences.first.startsWith(fileStart)
                                   ? "it " + differences.first.substring(fileStart.length())
                                   : messagetext::MidSentence(differences.first);
    Warn("settings " + Quoted(settings.GetPath()) + ": " + first
         + (differences.count > 1 ? " (and " + juce::String(differences.count - 1) + " more in the log)"
                                  : juce::String()));
}

// Applies a patch file as the controller's patch loader does. A module of
// the patch that does not load leaves its slot empty, and a module whose
// state is damaged loads with its defaults, as in the plug-in: one warning
// line each, and the conversion goes on.
juce::String ApplyPatch(TonewireInterface& controller, const juce::File& file)
{
    if (const juce::String refusal = CheckRegularFile(file); refusal.isNotEmpty())
        return "cannot read patch " + Quoted(file) + ": " + refusal;
    juce::String error;
    juce::String note;
    const std::unique_ptr<juce::XmlElement> xml = patchformat::ReadPatchFile(file, &error, &note);
    if (xml == nullptr)
        return "cannot load patch " + Quoted(file) + ": not a patch file: it " + error;
    if (note.isNotEmpty())
        std::cerr << "tonewire-convert: warning: patch " << Quoted(file) << " " << note << std::endl;
    if (const juce::String notPatch = patchformat::CheckPatchRoot(*xml); notPatch.isNotEmpty())
        return "cannot load patch " + Quoted(file) + ": not a patch file: " + notPatch;
    juce::StringArray failures;
    juce::StringArray held;
    SignalCleanup::SetStep("loading the modules of the patch " + Quoted(file));
    controller.LoadPatch(xml.get(), &failures, &held);
    SignalCleanup::SetStep({});
    for (const juce::String& value : held)
        Warn("patch " + Quoted(file) + ": " + value);
    for (const juce::String& failure : failures)
    {
        // A refused state leaves its module in the slot with the module's
        // own defaults; a module that does not load leaves the slot empty;
        // one that loads without its file, or out of its place, says so.
        const bool stateRefused = failure.contains(juce::String("): ") + patchformat::kStateTextRefusal);
        const bool loaded = failure.endsWith(TonewireInterface::kLoadedWithoutFile)
                            || failure.endsWith(TonewireInterface::kLoadedOutOfPlace);
        Warn("patch " + Quoted(file) + ": module " + failure
             + (loaded ? "" : stateRefused ? "; the module keeps its defaults" : "; the slot stays empty"));
    }
    return WaitForStartUp(controller) ? juce::String() : juce::String("the patch's modules did not settle in time");
}

struct Options
{
    int blockSize = kDefaultBlock;
    std::vector<SlotLoad> loads;
    juce::File patch; // none when not asked for
    juce::File audio; // none when not asked for
};

int Convert(const juce::File& input, const juce::File& output, const Options& options)
{
    const int blockSize = options.blockSize;
    if (!input.existsAsFile())
        return Fail("cannot read " + Quoted(input) + ": " + (input.isDirectory() ? "it is a folder" : "no such file"));
    if (!input.hasReadAccess())
        return Fail("cannot read " + Quoted(input) + ": permission denied");

    juce::String error;
    std::unique_ptr<RecordingInput> recording = RecordingInput::Open(input, error);
    if (recording == nullptr)
        return Fail("cannot convert " + Quoted(input) + ": " + error);

    if (const juce::String refusal = CheckOutputPath(input, output); refusal.isNotEmpty())
        return Fail(refusal);
    const bool writeAudio = options.audio != juce::File();
    if (writeAudio)
    {
        if (const juce::String refusal = CheckOutputPath(input, options.audio); refusal.isNotEmpty())
            return Fail(refusal);
    }
    const ConversionUnderWay underWay;
    const juce::File lives = ScriptLivesFolder(GetUserDataFolder().getChildFile("Modules"));
    PendingOutput pending(output);
    if (const juce::String failure = pending.Create(lives); failure.isNotEmpty())
        return Fail(failure);
    PendingOutput pendingAudio(options.audio);
    if (writeAudio)
        if (const juce::String failure = pendingAudio.Create(lives); failure.isNotEmpty())
            return Fail(failure);

    const int rate = recording->GetProcessingRate();
    if (recording->IsResampled())
        std::cout << "Resampling " << juce::String(recording->GetFileRate(), 0) << " Hz to " << rate
                  << " Hz: pitches are tracked at 44.1, 48, 88.2, 96, 176.4 and 192 kHz" << std::endl;

    // Prepared first, as a host does before it plays: processors are made
    // for the engine's rate (an external plug-in cannot be made without one).
    // It renders offline, as a host's bounce: nothing of the sound is dropped
    // to keep up with a clock, so a recording always gives the same audio.
    // The controller begins to go over the scripts as it is made, beside
    // the rest of its start: a stop names the scripts once it has begun one
    // of them, until their description ends.
    SignalCleanup::SetStartStep("starting the processor and its default modules");
    Tw2AudioProcessor processor(Tw2AudioProcessor::TakeInstanceNumber());
    if (const SettingsFile* settings = processor.GetController().GetSettings())
        TellSettingsDifferences(*settings);
    processor.setNonRealtime(true);
    processor.setRateAndBufferSizeDetails(rate, blockSize);
    processor.prepareToPlay(rate, blockSize);
    const bool started = WaitForStartUp(processor.GetController(), true);
    SignalCleanup::SetStep({});
    if (!started)
        return Fail("the processor's default modules did not load in time");
    if (options.patch != juce::File())
        if (const juce::String failure = ApplyPatch(processor.GetController(), options.patch); failure.isNotEmpty())
            return Fail(failure);
    bool mistake = false;
    if (const juce::String failure = LoadSlots(processor.GetController(), options.loads, mistake);
        failure.isNotEmpty())
        return mistake ? FailUsage(failure) : Fail(failure);
    if (writeAudio)
        processor.GetController().GetPlayer()->rackRoute.store(1, std::memory_order_relaxed);

    const int channels = juce::jmax(2, processor.getTotalNumOutputChannels());
    juce::AudioBuffer<float> buffer(channels, blockSize);

    std::unique_ptr<juce::AudioFormatWriter> audioWriter;
    if (writeAudio)
    {
        auto stream = std::make_unique<juce::FileOutputStream>(pendingAudio.GetTemporary());
        if (stream->failedToOpen())
            return Fail("cannot write " + Quoted(options.audio) + ": " + stream->getStatus().getErrorMessage());
        juce::WavAudioFormat wav;
        audioWriter.reset(wav.createWriterFor(stream.get(), rate, 2, 32, {}, 0));
        if (audioWriter == nullptr)
            return Fail("cannot write " + Quoted(options.audio) + ": no WAV writer for this rate");
        stream.release(); // the writer owns it now
    }
    std::vector<float> mono(static_cast<size_t>(blockSize));
    juce::MidiBuffer midi;
    juce::MidiMessageSequence track;
    const double ticksPerSecond = kTicksPerQuarter * kTempoBpm / 60.0;
    const bool showProgress = isatty(fileno(stderr)) != 0;
    int lastPercent = -1;

    for (juce::int64 start = 0;; start += blockSize)
    {
        const int count = recording->Read(mono.data(), blockSize);
        if (count == 0)
            break;
        // Every channel of the recording, mixed, feeds both input channels;
        // the last block is filled up with silence.
        buffer.clear();
        buffer.copyFrom(0, 0, mono.data(), count);
        buffer.copyFrom(1, 0, mono.data(), count);
        midi.clear();
        processor.processBlock(buffer, midi);
        if (audioWriter != nullptr && !audioWriter->writeFromAudioSampleBuffer(buffer, 0, count))
            return Fail("cannot write " + Quoted(options.audio) + ": writing failed part of the way");

        for (const auto metadata : midi)
        {
            const double seconds = static_cast<double>(start + metadata.samplePosition) / rate;
            auto message = metadata.getMessage();
            message.setTimeStamp(std::round(seconds * ticksPerSecond));
            track.addEvent(message);
        }

        const int percent = static_cast<int>(100.0 * recording->GetProgress());
        if (showProgress && percent != lastPercent)
        {
            ProgressLine::Show(("Converting " + messagetext::Escaped(input.getFileName()) + ": "
                                + juce::String(percent).paddedLeft(' ', 3) + "%")
                                   .toRawUTF8());
            lastPercent = percent;
        }
    }
    ProgressLine::End();
    const juce::String outputs = writeAudio ? Quoted(options.audio) + " and " + Quoted(output) : Quoted(output);
    SignalCleanup::SetStep("writing " + outputs);
    processor.releaseResources();
    if (!recording->ReadSucceeded())
        return Fail("cannot convert " + Quoted(input) + ": reading it failed part of the way");
    if (const juce::int64 bad = recording->GetNonFiniteSamples(); bad > 0)
        Warn(Quoted(input) + " holds " + juce::String(bad)
             + (bad == 1 ? " sample that is" : " samples that are") + " not a number or infinite, the first at "
             + juce::String(static_cast<double>(recording->GetFirstNonFiniteFrame()) / recording->GetFileRate(), 3)
             + " s; converted as silence");

    EndSoundingNotes(track, std::round(recording->GetFileSeconds() * ticksPerSecond));
    juce::MidiFile file;
    file.setTicksPerQuarterNote(kTicksPerQuarter);
    juce::MidiMessageSequence tempoTrack;
    tempoTrack.addEvent(juce::MidiMessage::tempoMetaEvent(static_cast<int>(60000000.0 / kTempoBpm)));
    file.addTrack(tempoTrack);
    file.addTrack(track);

    juce::MemoryOutputStream bytes;
    if (!file.writeTo(bytes, 1))
        return Fail("cannot write " + Quoted(output) + ": the MIDI data could not be made");
    if (audioWriter != nullptr)
    {
        const bool flushed = audioWriter->flush();
        audioWriter.reset(); // completes the header and closes the stream
        if (!flushed)
            return Fail("cannot write " + Quoted(options.audio) + ": writing failed part of the way");
        if (const juce::String failure = pendingAudio.Finish(); failure.isNotEmpty())
            return Fail(failure);
        SignalCleanup::SetAfter("writing " + Quoted(options.audio));
    }
    if (const juce::String failure = pending.Commit(bytes.getMemoryBlock()); failure.isNotEmpty())
        return Fail(failure);
    SignalCleanup::SetAfter("writing " + outputs);

    int noteOns = 0;
    for (const auto* event : track)
        noteOns += event->message.isNoteOn() ? 1 : 0;
    std::cout << "Wrote " << messagetext::Path(output) << " (" << noteOns << (noteOns == 1 ? " note, " : " notes, ")
              << juce::String(recording->GetFileSeconds(), 1) << " s of audio)" << std::endl;
    if (writeAudio)
        std::cout << "Wrote " << messagetext::Path(options.audio) << " (" << rate << " Hz, 2 channels)" << std::endl;
    return 0;
}
} // namespace

int main(int argc, char* argv[])
{
    // First of all, so that a stop from here on says so in one line (what
    // comes before is the system's loading of the program and its
    // libraries). The crash report takes the signals of a crash first, so
    // that the clean-up of the outputs on such a signal comes before it and
    // hands the signal on. Who passes the terminal's hang-up on is noted
    // just before, for the handlers to ask.
    script_cache::NoteTheTerminal();
    SignalCleanup::SetRunStep("starting");
    const ScopedCrashReport crashReport;
    SignalCleanup::CrashReportInPlace();

    const auto cwd = juce::File::getCurrentWorkingDirectory();
    Options options;
    juce::String blockText; // as given
    juce::String audioPath;
    juce::String patchPath;
    juce::StringArray files;
    // The value of the option at argv[i], which it takes: none when the
    // option ends the command line or another option follows it
    // ("--patch --block 256": the patch has none).
    const auto takeValue = [&](int& i) -> juce::String {
        if (i + 1 >= argc)
            return {};
        const juce::String next = RawText(argv[i + 1]);
        if (next.startsWith("--") || next == "-h")
            return {};
        ++i;
        return next;
    };
    // "--patch is given twice ("a", then "b"): give it once".
    const auto givenTwice = [](const char* option, const juce::String& first, const juce::String& second) {
        return FailArguments(juce::String(option) + " is given twice (" + first + ", then " + second
                             + "): give it once");
    };
    for (int i = 1; i < argc; ++i)
    {
        const juce::String arg = RawText(argv[i]);
        if (arg == "--help" || arg == "-h")
        {
            PrintUsage(std::cout);
            return 0;
        }
        if (arg == "--block")
        {
            const juce::String value = takeValue(i);
            if (!value.containsOnly("0123456789") || value.isEmpty() || value.length() > 5
                || value.getIntValue() < 1 || value.getIntValue() > kMaxBlock)
                return FailArguments("--block needs a whole number of samples from 1 to " + juce::String(kMaxBlock));
            if (blockText.isNotEmpty())
                return givenTwice("--block", blockText, value);
            blockText = value;
            options.blockSize = value.getIntValue();
            continue;
        }
        if (arg == "--load")
        {
            const juce::String value = takeValue(i);
            SlotLoad load;
            if (!ParseSlotLoad(value, load))
                return FailArguments("--load needs SLOT=NAME with a slot the player runs: " + RunSlotsText());
            if (!IsRunSlot(load.slot))
                return FailArguments("--load " + messagetext::Name(value) + ": the player runs no slot "
                                     + juce::String(load.slot) + "; give " + RunSlotsText());
            // A slot holds one module: a second load of it would replace the
            // first without a word.
            for (const SlotLoad& earlier : options.loads)
                if (earlier.slot == load.slot)
                    return FailArguments("--load " + messagetext::Name(juce::String(earlier.slot) + "=" + earlier.name)
                                         + " and --load " + messagetext::Name(value) + " both load slot "
                                         + juce::String(load.slot) + ": give each slot once");
            options.loads.push_back(load);
            continue;
        }
        if (arg == "--patch")
        {
            const juce::String value = takeValue(i);
            if (value.isEmpty())
                return FailArguments("--patch needs the path of the patch file to apply");
            if (patchPath.isNotEmpty())
                return givenTwice("--patch", Quoted(NamedFile(cwd, patchPath)), Quoted(NamedFile(cwd, value)));
            patchPath = value;
            continue;
        }
        if (arg == "--audio")
        {
            const juce::String value = takeValue(i);
            if (value.isEmpty())
                return FailArguments("--audio needs the path of the WAV file to write");
            if (audioPath.isNotEmpty())
                return givenTwice("--audio", Quoted(NamedFile(cwd, audioPath)), Quoted(NamedFile(cwd, value)));
            audioPath = value;
            continue;
        }
        if (arg.startsWith("-") && arg.length() > 1)
            return FailArguments("unknown option " + Quoted(arg));
        files.add(arg);
    }
    if (files.size() != 2)
        return FailArguments("needs two files, the recording to convert and the MIDI file to write (IN OUT.mid), not "
                                 + (files.isEmpty() ? juce::String("none")
                                    : files.size() == 1 ? "only " + Quoted(files[0])
                                                        : juce::String(files.size())));

    if (audioPath.isNotEmpty())
        options.audio = NamedFile(cwd, audioPath);
    if (patchPath.isNotEmpty())
        options.patch = NamedFile(cwd, patchPath);
    const juce::File input = NamedFile(cwd, files[0]);
    const juce::File output = NamedFile(cwd, files[1]);
    // One file named for two things, by any name, is a mistake of the
    // command line, as the same path twice is: the two outputs, or an
    // output and a file the run reads (the recording, the patch).
    const juce::String differentFiles = "give the MIDI and the audio different files";
    if (SameSpelling(options.audio, output))
        return FailArguments("will not write " + Quoted(output) + " twice: " + differentFiles);
    if (options.audio != juce::File() && PlaceOf(options.audio, false) == PlaceOf(output, false))
        return FailArguments("will not write " + Quoted(options.audio) + " and " + Quoted(output)
                             + ": they are one file; " + differentFiles);
    for (const juce::File& written : { output, options.audio })
    {
        if (written == juce::File())
            continue;
        if (IsTheFileRead(input, written))
            return FailArguments("will not write " + Quoted(written) + ": it is the input recording");
        if (options.patch != juce::File() && IsTheFileRead(options.patch, written))
            return FailArguments("will not write " + Quoted(written) + ": it is the patch to apply");
    }

    SignalCleanup::SetRunStep("converting " + Quoted(input));
    juce::ScopedJuceInitialiser_GUI framework;
    return Convert(input, output, options);
}
