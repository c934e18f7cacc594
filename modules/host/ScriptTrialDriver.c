/* The trial of a script effect's library in a process of its own: what
   loading the library into the system runs of the script's code, and
   nothing else. The loader compiles this file with the script compiler
   (it is built into the loader as text) and runs it as

       TrialDriver LIBRARY NAME0 ... NAME36 REPORT

   with the exported names of the script entry table in the table's order
   (an empty argument for a reserved entry) and the number of a descriptor
   it inherits for its report. It writes one outcome there: 'L' (the
   library opened, its instance was made and destroyed, the library
   closed), 'N' (Construct returned nothing) or 'R' followed by why the
   library is refused. A script that ends or holds this process leaves no
   outcome: the loader tells why from how the process ended.

   Like the system's load: the library is opened with immediate binding and
   local symbols (its static initialisers run), every name is looked up, a
   library without Construct or with ProcessVoice or ProcessEq is refused,
   the parameter names are asked for from 0 until one is null (at most
   1000) and the name of program 0, then Construct makes the instance,
   Destroy (when exported) destroys it, and the library is closed. Each text
   the script hands over is read to its NUL, at most 4096 bytes. Construct
   is given host services the script may only hand back, never read: to
   scripts they are opaque. Script libraries rely on the process for the
   C++ standard library and the maths library, which this program is linked
   with. What the script prints goes to standard output and error. */

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

enum
{
    kConstruct = 0,
    kDestroy = 1,
    kProcessEq = 8,
    kProcessVoice = 9,
    kGetParameterName = 21,
    kGetProgramName = 26,
    kEntryCount = 37,

    kMaxParameters = 1000,
    kMaxTextBytes = 4096,
    kMaxReportBytes = 4096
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

/* Closes the library after the outcome: what its destructors do there
   still counts. */
static void Finish(void* library, char outcome, const char* reason)
{
    Report(outcome, reason);
    if (library != NULL)
        dlclose(library);
    _exit(0);
}

/* A text the script hands over, read as the system reads it. */
static void ReadText(const char* text)
{
    if (text == NULL)
        return;
    for (size_t i = 0; i < kMaxTextBytes && text[i] != 0; ++i)
        textRead = (unsigned char) text[i];
}

int main(int argc, char** argv)
{
    if (argc != 3 + kEntryCount)
        return 2;
    char* end = NULL;
    errno = 0;
    const long number = strtol(argv[argc - 1], &end, 10);
    if (errno != 0 || end == argv[argc - 1] || *end != 0 || number < 0 || number > INT_MAX)
        return 2;
    report = (int) number;
    /* Nothing the script starts inherits it. */
    if (fcntl(report, F_SETFD, FD_CLOEXEC) != 0)
        return 2;

    void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (library == NULL)
    {
        const char* why = dlerror();
        char reason[kMaxReportBytes];
        snprintf(reason, sizeof(reason), "The script library could not be opened: %s", why != NULL ? why : "");
        Finish(NULL, 'R', reason);
    }
    for (int i = 0; i < kEntryCount; ++i)
        if (argv[2 + i][0] != 0)
            entries[i] = dlsym(library, argv[2 + i]);
    if (entries[kConstruct] == NULL)
        Finish(library, 'R', "The script exports no Construct");
    if (entries[kProcessEq] != NULL || entries[kProcessVoice] != NULL)
        Finish(library, 'R', "ProcessVoice and ProcessEq are reserved for the system's own effects");

    /* Entries are data pointers to dlsym; copied into function pointers. */
    TextEntry text = NULL;
    if (entries[kGetParameterName] != NULL)
    {
        memcpy(&text, &entries[kGetParameterName], sizeof(text));
        for (int i = 0; i < kMaxParameters; ++i)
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
    dlclose(library);
    Finish(NULL, instance != NULL ? 'L' : 'N', NULL);
    return 0;
}
