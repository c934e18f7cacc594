#pragma once

// The library kept for each script source, so that a source is compiled
// again only when something it was compiled from has changed, and the
// failure remembered for a source that did not compile, so that it is not
// compiled again at every start either.
//
// Beside the libraries of the loads, the loader's private "Temp" folder
// keeps per source stem the last library that compiled without a word,
// <stem>.kept, and its record, <stem>.record: a digest of how it was
// compiled (the compiler's path, size and modification time, the arguments
// other than the files, and the header text scripts compile against), the
// digest of the kept library, and each file the compiler read other than
// the system's headers (the source, any header of the user's, as the
// compiler's dependency list names them) with its digest. A kept library is
// used only when its record is whole, names the source, was made the same
// way, every file it lists still holds what it held then, and the library
// still holds what it held: a stale library, or one that is not the
// compiler's, is never loaded. Both files are written under a temporary
// name and renamed into place, library first; only regular files of the
// user's own that nobody else may write are trusted. Two loads at once may
// each keep what they compiled: a record and a library that do not belong
// together are not used, and the next load compiles again.
//
// A source that did not compile (or whose library the loader refused) has
// <stem>.failed instead: the same digest of how it was compiled, the files
// of the compiler's dependency list when it wrote one, every other file
// directly in the "Modules" folder that a script may include (all but
// sources, libraries, hidden files and TonewireScript.h, which scripts do
// not read from there) with their digests, and the reason. A folder of more
// entries than are read at every start is watched by its modification time
// instead, which any file that comes or goes changes. While all of it
// holds, loading the source fails at once with that reason; a changed
// source, a header beside it that changed, came or went, or another
// compiler compiles it again.
//
// The program that tries scripts in a process of its own (the loader's
// trial driver) is kept in the same way in "Temp/Build": TrialDriver, the
// program as the compiler made it, with TrialDriver.record: the digest of
// how it was compiled (the compiler and the driver's text) and the digest of
// the program. It is run only when both are regular files of the user's
// own that nobody else may write, the record is whole and made the same
// way, and the program, as opened for running, still holds what the
// compiler made: a program put in its place is never run.
//
// What the trials and loads of a library showed is kept beside it too: for
// a source, per stem in "Temp"; for a library of the "Modules" folder
// itself, per file name in "Temp/Prebuilt". Each names the library by the
// digest of its bytes, so that it holds only while the library is the same:
//   - <name>.passed: the library came back from its trial, run as the
//     trial's key says (the compiler and the trial driver): it is not tried
//     again while both are the same;
//   - <name>.marks/<token>.<thread>: written before any code of the
//     library runs, in a trial or in the load in this process, and removed
//     with the outcome, so that what ends the process on the way (a crash
//     in this process, a signal the script sends to it, but as well the
//     user's Ctrl-C, a logout or a power cut) leaves it behind. Its name
//     holds the token of the process that wrote it (OwnToken): a mark whose
//     process still runs, as its life tells, is a load under way there,
//     however that process's number reads here, and no verdict;
//   - <name>.strike: a load of the library (its mark names it) did not
//     come back, and nobody saw why. That alone is no verdict: the library
//     is tried again in its trial, and a load that then completes in the
//     process clears the strike. A mark found beside a strike is the
//     second such end in a row: the library is refused for it, and that is
//     remembered;
//   - <name>.failed in "Temp/Prebuilt": why a library of the folder was
//     refused (a source's failures are its .failed in "Temp", above).
//
// Every file is read as the readers of user files read (engine/BoundedXml.h:
// a regular file, opened without waiting, to a bound): a file that is no
// such file, a FIFO or a link to a device, counts by why it was not read,
// so that it is never opened for reading, and a regular file in its place
// is a change.
//
// Threads: any thread but the audio thread (files and digests).

#include <juce_core/juce_core.h>

#include <signal.h>

#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <string>

namespace script_cache
{
// While one lives, the loads on its thread share what they read of the
// "Modules" folder: each file there is read and digested once, however many
// kept libraries and failures are checked or remembered (a hundred failures
// beside a thousand headers would read a hundred thousand files). A pass
// over the folder's scripts keeps one; a file that changes during it is
// seen by the next pass. One at a time on a thread.
class SharedReading
{
public:
    SharedReading();
    ~SharedReading();
    SharedReading(const SharedReading&) = delete;
    SharedReading& operator=(const SharedReading&) = delete;

    struct Cache;

private:
    std::unique_ptr<Cache> cache;
};

// How many files the loads of this process have read to digest them so
// far, for measurements.
std::int64_t FilesDigested();

// The digest of how a library (or the trial driver) is compiled: `compiler`
// (an absolute path), the arguments besides the files and the text compiled
// with them (the header scripts include, the driver's source).
std::string CompilationDigest(const juce::String& compiler, const juce::StringArray& flags,
                              const juce::String& text);

// The kept library of `stem` in `temp`, compiled from `source` as `digest`
// says, when it is current (with the digest of its bytes in
// `libraryDigest`, when given); false otherwise.
bool TakeKeptLibrary(const juce::File& temp, const juce::String& stem, const juce::File& source,
                     const std::string& digest, juce::MemoryBlock& library, std::string* libraryDigest = nullptr);

// Keeps `library`, just compiled from `source` as `digest` says, with the
// files that the compiler's dependency list `dependencies` names (where it
// names `compiledAs`, the copy of the source the compiler was given, that
// stands for `source`). Nothing is kept when a file cannot be read or the
// list does not name the source. Drops a failure remembered for `stem`.
void KeepLibrary(const juce::File& temp, const juce::String& stem, const juce::File& source,
                 const juce::File& compiledAs, const std::string& digest, const juce::File& library,
                 const juce::File& dependencies);

// Remembers that `source`, compiled as `digest` says, failed with `reason`;
// `dependencies` is the compiler's dependency list, which may be missing (a
// compiler that was stopped writes none). Drops the library kept for `stem`.
// False when the failure could not be written.
bool RememberFailure(const juce::File& temp, const juce::String& stem, const juce::File& source,
                     const juce::File& compiledAs, const std::string& digest, const juce::File& dependencies,
                     const juce::String& reason);

// The library of `source`, compiled as `digest` says, was refused with
// `reason`: the library kept for `stem` is dropped and the failure is
// remembered with the files its record names (with the source alone when
// none was kept for it, as for a library that could not be kept). False
// when the failure could not be written.
bool RefuseLibrary(const juce::File& temp, const juce::String& stem, const juce::File& source,
                   const std::string& digest, const juce::String& reason);

// The reason of the failure remembered for `stem`, when `source`, compiled
// as `digest` says, would fail again for it; false otherwise.
bool TakeRememberedFailure(const juce::File& temp, const juce::String& stem, const juce::File& source,
                           const std::string& digest, juce::String& reason);

// The largest trial driver that is kept or run: the compiler makes one of
// some 16 KiB.
inline constexpr juce::int64 kMaxDriverBytes = juce::int64 { 16 } << 20;

// The trial driver kept in the folder `build`, compiled as `digest` says,
// opened for running (read-only, closed on exec) when it is current; -1
// otherwise. The caller closes it.
int OpenKeptDriver(const juce::File& build, const std::string& digest);

// Keeps `program`, the trial driver just compiled as `digest` says, in the
// folder `build`; false when it could not be written.
bool KeepDriver(const juce::File& build, const std::string& digest, const void* program, std::size_t size);

// Drops what is kept or remembered for `stem`, its kept library too.
void Forget(const juce::File& temp, const juce::String& stem);

// Where the verdicts of a library are kept: the folder and the name that
// the files take before their endings.
struct LibraryPlace
{
    juce::File folder; // "Temp" for a source, "Temp/Prebuilt" for a library of the folder
    juce::String name; // the source's stem, or the library's file name
};

// The digest of `library`'s bytes, read as user files are; empty when it
// cannot be read (it then has no verdict).
std::string LibraryDigest(const juce::File& library);

// Whether the library of digest `library` passed a trial run as `trial`
// says.
bool TakePass(const LibraryPlace& place, const std::string& library, const std::string& trial);

// Remembers that the library of digest `library` passed a trial run as `trial`
// says; false, with why in `why` (when given), when that cannot be written.
bool RememberPass(const LibraryPlace& place, const std::string& library, const std::string& trial,
                  juce::String* why = nullptr);

// The token that names this process's own things in `folder` (the
// libraries of its loads, the folders of its compiles, its marks, its
// files under way): the name of its life there, <folder>/Owners/<token>, a
// file that it makes at its first use and holds to its end
// (platform/OwnerLock.h), with who holds it written in (the machine's boot,
// the host, the life's file system as its owner sees it, the process and
// its process-number namespace, its start), so that whether they belong to
// a process that still runs is asked of the kernel: of the lock where the
// reader shares it (the same boot, the same view of the file system), of
// the process where it can see it (the same boot and namespace), and where
// locks fail here, of the process alone. A copy of this process made by
// fork takes a life of its own. A life found removed, or replaced by a copy
// (which nobody holds: its process is asked), is made again, held, with
// what it listed. Empty, with why in `why` (when given), when it cannot be
// made.
juce::String OwnToken(const juce::File& folder, juce::String* why = nullptr);

// Lists the name of `file`, which this process is about to make (a name
// that holds its token in `folder`, free as it is listed), in its life in
// `folder`, with the very folder it is to be made in (its device and
// inode): should this process end after making it and before listing it
// by ListOwnFile, a sweep of that folder (SweepLives) removes the regular
// file of that very name in that very folder. False when it cannot be
// listed.
bool ListOwnName(const juce::File& folder, const juce::File& file);

// Lists `file`, made by this process and open as `descriptor`, in its life
// in `folder`, with the very folder it is in, so that once this process has
// ended a sweep of that folder (SweepLives) removes it, when it is still
// the very file (its device and inode) at that path, and nothing else;
// false when it cannot be listed.
bool ListOwnFile(const juce::File& folder, int descriptor, const juce::File& file);

// A token of the same form that names no life: for a file under way where
// no life can be had.
juce::String UnownedToken();

// Whether `text` has the form of a token.
bool IsToken(const juce::String& text);

// Whether the process whose token in `folder` is `token` has ended: its
// life there says so (OwnToken), or it has gone. Never this process's own.
// A life that nobody here can judge (its owner ran on another machine, or
// sees the folder through a mount of its own) counts as living until it is
// far older than any run (a day). With `made`, the moment the thing judged
// was made: where the life has gone (removed by hand while its owner runs)
// the thing counts as its owner's while it is younger than that.
bool OwnerHasEnded(const juce::File& folder, const juce::String& token, std::optional<std::time_t> made = {});

// Removes the files `pattern` in `folder` that a write of WritePrivately
// left when its process ended (named by a token of `livesFolder`), and the
// unheld ones of older builds (named by a process number).
void SweepParts(const juce::File& folder, const juce::File& livesFolder, const juce::String& pattern = "*.part");

// Removes the lives in `folder` of processes that have ended, with the
// files they listed (ListOwnName, ListOwnFile), and what writes of
// WritePrivately left there when their processes ended (SweepParts). A
// listed file whose folder is not there, or is not the very folder it was
// listed in (a drive or a mount that is away, its empty mount point in its
// place; another folder made at that path; a device of another number),
// cannot be judged: its life stays, ended, until a sweep finds that folder
// back. A list of an older build's, which names no folders, is judged by
// the folder's device alone.
void SweepLives(const juce::File& folder);

// Marks the library of digest `library` as running here, for this process
// and thread; false, with why in `why` (when given), when the mark could not
// be written (then none of the library's code may run).
bool Mark(const LibraryPlace& place, const std::string& library, juce::String* why = nullptr);

// Removes the mark when it is this process's and thread's.
void Unmark(const LibraryPlace& place);

// Notes the processes that pass the terminal's hang-up on to this one
// (IsTerminalsStop), when this process's session has a controlling terminal
// and this process does not lead it: the shells between the terminal and
// this process, that is, its parent and the parents above it while they are
// of this session, up to and with the session's leader (a shell typed in the
// terminal's shell, a project's sub-shell, and the terminal's own shell).
// None of them is this process, nor anything that it starts (where a
// script's code runs). Main thread, before the handlers that ask
// IsTerminalsStop are in place.
void NoteTheTerminal();

// Whether signal number `signal`, as `info` tells it, is a stop that the
// terminal sent: its interrupt (Ctrl-C) or quit character, or its hang-up.
// The kernel sends these for the terminal: the characters to the process
// group in its foreground, the hang-up to the leader of its session (and,
// as the leader ends, to the group then in the foreground). Started from a
// shell, this process gets the hang-up from the shell, the session's
// leader, which passes it on to its jobs with kill(2) as it ends; started
// from a shell inside that one, from the inner shell, which passes it on
// as the leader does. So a SIGHUP that one of the shells noted at the start
// sends counts too (NoteTheTerminal): the leader of a session without a
// terminal (a service's, a desktop's, one that setsid(1) began) sends it
// for reasons of its own, as any other program may, and a stop that this
// process sends itself is no terminal's either. Async-signal-safe.
bool IsTerminalsStop(int signal, const siginfo_t& info);

// For the handler of a signal that ends this process, before it ends the
// children that loads wait for (a trial, a compile): from then on this
// process removes no mark of its own and remembers no failure of a script,
// since a trial or load that comes back then was cut short by the end, and
// says nothing of its script. Async-signal-safe.
void EndingNow();

// Removes the marks that stand now for this process's loads (Mark), for a
// handler of a stop of the user's (IsTerminalsStop) that ends the process
// or may: such an end says nothing of the scripts that run, and is no
// strike. A mark that stands after it (a load that goes on) is removed as
// usual by Unmark. Async-signal-safe: it allocates nothing, takes no lock
// and only unlinks, whatever thread it interrupts.
void ForgetOwnMarks();

// Whether a mark of the library of digest `library` was left by a process
// that has ended: a load of it did not come back. Such a mark stays until
// what it means is remembered (DropLeftMark). A mark left for another
// library, one that cannot be read, and an older build's are removed; a
// mark of a process that runs is left alone.
bool TakeLeftMark(const LibraryPlace& place, const std::string& library);

// Removes the marks left at `place` by processes that have ended.
void DropLeftMark(const LibraryPlace& place);

// Whether the library of digest `library` has a strike: one load of it
// that did not come back.
bool TakeStrike(const LibraryPlace& place, const std::string& library);

// Remembers a strike against the library of digest `library`, and drops
// its pass, so that it is tried again; false, with why in `why` (when
// given), when that cannot be written.
bool RememberStrike(const LibraryPlace& place, const std::string& library, juce::String* why = nullptr);

// Drops the strike of `place`: a load came back.
void DropStrike(const LibraryPlace& place);

// Remembers that the library of the folder of digest `library` was refused
// with `reason`; drops its pass. False when that could not be written.
bool RememberLibraryFailure(const LibraryPlace& place, const std::string& library, const juce::String& reason);

// The reason remembered for the library of the folder of digest `library`;
// false when none is.
bool TakeLibraryFailure(const LibraryPlace& place, const std::string& library, juce::String& reason);

// Drops the pass and the failure kept at `place`, and nothing else: a
// source's kept library stays.
void ForgetVerdicts(const LibraryPlace& place);

// The file `name` in `folder`, joined as text: the framework's getChildFile
// reads a name that begins with "~" as a home folder's path (or, when no
// user has that name, as a path relative to the working folder).
juce::File InFolder(const juce::File& folder, const juce::String& name);

// Writes `data` to `file` (with `mode`) under a temporary name in its folder
// (<name>.<token>-<n>.part, by this process's token in the loader's folder
// whose lives name the folder's files: SweepParts removes it should this
// process end on the way), held while it is written where locks can be had,
// and renames it into place; false, with errno set to the failing call's
// reason, when that fails, and then the temporary file has gone.
bool WritePrivately(const juce::File& file, const void* data, std::size_t size, int mode = 0700);
} // namespace script_cache
