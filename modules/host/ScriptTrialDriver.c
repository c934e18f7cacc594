/* The trial of a script effect's library in a process of its own: what
   loading the library into the system and unloading it again run of the
   script's code, and nothing else. The loader compiles this file with the
   script compiler (it is built into the loader as text, with the entry list
   it includes written in) and runs it as

       TrialDriver LIBRARY REPORT CALLER

   where REPORT is the number of a descriptor it inherits for its report and CALLER
   the process that started it (it ends with the thread of that process
   that started it, and at once when that has gone already). Its memory is
   not bounded here, so that the script takes what it would take in the
   system: the loader watches what it holds, and stops it when that is
   more than a script may take. Once its
   arguments are sound it writes 'T' there, and then one outcome: 'L' (the
   library opened, its instance was made and destroyed, the library
   closed), 'N' (Construct returned nothing) or 'R' followed by why the
   library is refused. It then ends through exit, so that what the library
   left for the end of the process (the destructors of its statics, which
   closing it does not always run) runs too: the loader takes the outcome
   only from a process that then exited with status 0. Last of all, as it
   ends, it adds a NUL and 'M' with the most memory it held (resident) in
   KiB, so that a peak that came and went between two of the loader's
   looks counts too. A report without
   'T' is this program's own failure, not the script's; a script that ends
   or holds the process leaves no outcome, and the loader tells why from
   how the process ended.

   Like the system's load: the library is opened with immediate binding and
   local symbols (its static initialisers run), every name is looked up, a
   library without Construct or with ProcessVoice or ProcessEq is refused,
   the parameter names are asked for from 0 until one is null (at most
   TONEWIRE_SCRIPT_MAX_PARAMETERS) and the name of program 0, then
   Construct makes the instance; like its unload: Destroy (when exported)
   destroys it, and the library is closed. Each text the script hands over
   is read to its NUL, at most TONEWIRE_SCRIPT_MAX_TEXT_BYTES. Construct is
   given host services the script may only hand back, never read: to
   scripts they are opaque. Script libraries rely on the process for the
   C++ standard library and the maths library, which this program is linked
   with. What the script prints goes to standard output and error. */

#include "modules/host/ScriptEntryList.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <unistd.h>

enum
{
#define TONEWIRE_SCRIPT_ENTRY_INDEX(identifier, index, exported) k##identifier = index,
    TONEWIRE_SCRIPT_ENTRIES(TONEWIRE_SCRIPT_ENTRY_INDEX)
#undef TONEWIRE_SCRIPT_ENTRY_INDEX
    kEntryCount = TONEWIRE_SCRIPT_ENTRY_COUNT,
    kMaxReportBytes = 4096
};

static const char* const kExportedNames[kEntryCount] = {
#define TONEWIRE_SCRIPT_ENTRY_NAME(identifier, index, exported) [index] = exported,
    TONEWIRE_SCRIPT_ENTRIES(TONEWIRE_SCRIPT_ENTRY_NAME)
#undef TONEWIRE_SCRIPT_ENTRY_NAME
};

typedef void* (*ConstructEntry)(void* host);
typedef void (*DestroyEntry)(void* instance);
typedef const char* (*TextEntry)(int index);

static int report = -1;
static void* entries[kEntryCount];
static _Alignas(64) unsigned char host[4096];
static volatile unsigned char textRead;

static void Report(char outcome, const char* reason)
{
    char text[kMaxReportBytes];
    size_t length = 0;
    text[length++] = outcome;
    if (reason != NULL)
    {
        size_t reasonLength = strlen(reason);
        if (reasonLength > sizeof(text) - length)
            reasonLength = sizeof(text) - length;
        memcpy(text + length, reason, reasonLength);
        length += reasonLength;
    }
    size_t written = 0;
    while (written < length)
    {
        const ssize_t wrote = write(report, text + written, length - written);
        if (wrote > 0)
            written += (size_t) wrote;
        else if (wrote < 0 && errno == EINTR)
            continue;
        else
            break;
    }
}

/* Closes the library after the outcome, then ends as a process does: what
   the library's destructors do there still counts. */
static void Finish(void* library, char outcome, const char* reason)
{
    Report(outcome, reason);
    if (library != NULL)
        dlclose(library);
    exit(0);
}

/* A text the script hands over, read as the system reads it. */
static void ReadText(const char* text)
{
    if (text == NULL)
        return;
    for (size_t i = 0; i < TONEWIRE_SCRIPT_MAX_TEXT_BYTES && text[i] != 0; ++i)
        textRead = (unsigned char) text[i];
}

/* The most memory this process has held, as it ends: after every handler
   that the library left for the end of the process, which were registered
   later. */
static void ReportPeak(void)
{
    char status[8192];
    const int file = open("/proc/self/status", O_RDONLY | O_CLOEXEC);
    if (file < 0)
        return;
    const ssize_t got = read(file, status, sizeof(status) - 1);
    close(file);
    if (got <= 0)
        return;
    status[got] = 0;
    const char* line = strstr(status, "\nVmHWM:");
    if (line == NULL)
        return;
    char peak[32];
    const int length = snprintf(peak, sizeof(peak), "%cM%lld", 0, strtoll(line + 7, NULL, 10));
    if (length > 0 && write(report, peak, (size_t) length) < 0)
        return;
}

/* A whole number of at most `most` from `text`; -1 when it is none. */
static long long Number(const char* text, long long most)
{
    char* end = NULL;
    errno = 0;
    const long long number = strtoll(text, &end, 10);
    if (errno != 0 || end == text || *end != 0 || number < 0 || number > most)
        return -1;
    return number;
}

int main(int argc, char** argv)
{
    if (argc != 4)
        return 2;
    const long long descriptor = Number(argv[2], INT_MAX);
    const long long caller = Number(argv[3], INT_MAX);
    if (descriptor < 0 || caller <= 0)
        return 2;
    /* Tied to the caller: killed when the thread that started it goes, and
       gone at once should that have happened before the tie was made. */
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != (pid_t) caller)
        return 3;
    report = (int) descriptor;
    /* Nothing the script starts inherits it. */
    if (fcntl(report, F_SETFD, FD_CLOEXEC) != 0 || atexit(ReportPeak) != 0)
        return 2;
    Report('T', NULL);

    void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (library == NULL)
    {
        const char* why = dlerror();
        char reason[kMaxReportBytes];
        snprintf(reason, sizeof(reason), "The script library could not be opened: %s", why != NULL ? why : "");
        Finish(NULL, 'R', reason);
    }
    for (int i = 0; i < kEntryCount; ++i)
        if (kExportedNames[i] != NULL)
            entries[i] = dlsym(library, kExportedNames[i]);
    if (entries[kConstruct] == NULL)
        Finish(library, 'R', "The script exports no Construct");
    if (entries[kProcessEq] != NULL || entries[kProcessVoice] != NULL)
        Finish(library, 'R', "ProcessVoice and ProcessEq are reserved for the system's own effects");

    /* Entries are data pointers to dlsym; copied into function pointers. */
    TextEntry text = NULL;
    if (entries[kGetParameterName] != NULL)
    {
        memcpy(&text, &entries[kGetParameterName], sizeof(text));
        for (int i = 0; i < TONEWIRE_SCRIPT_MAX_PARAMETERS; ++i)
        {
            const char* name = text(i);
            if (name == NULL)
                break;
            ReadText(name);
        }
    }
    if (entries[kGetProgramName] != NULL)
    {
        memcpy(&text, &entries[kGetProgramName], sizeof(text));
        ReadText(text(0));
    }
    ConstructEntry construct = NULL;
    memcpy(&construct, &entries[kConstruct], sizeof(construct));
    void* instance = construct(host);
    if (instance != NULL && entries[kDestroy] != NULL)
    {
        DestroyEntry destroy = NULL;
        memcpy(&destroy, &entries[kDestroy], sizeof(destroy));
        destroy(instance);
    }
    Finish(library, instance != NULL ? 'L' : 'N', NULL);
    return 0;
}
