// TonewireScript.h: what a script effect may call and what it exports.
//
// A script effect is one C++ source file in the "Modules" folder of the user
// data folder, beside this header. The system compiles it with the system
// compiler (gcc -shared -fPIC) when it is new, or when it, a header of yours
// it includes or the compiler has changed since (otherwise it loads the
// library kept from the last compilation), and refuses it when the compiler
// prints anything, warnings included. The script exports C entry points (use
// TW_EXPORT); only Construct is required.
//
// Calling threads: Construct, Destroy and the parameter and program entries
// on the loading, message or panel threads; Prepare and ProcessSample on the
// audio thread, where a script must not allocate, lock or wait.
//
// Texts a script returns are 8-bit, NUL-terminated and read as Latin-1; the
// system copies them at once (at most 4096 bytes). A script's panel
// description (CreateEditor) holds at most 1000 bytes.

#ifndef TONEWIRE_SCRIPT_H
#define TONEWIRE_SCRIPT_H

#include <stdint.h>

#ifdef __cplusplus
#define TW_EXPORT extern "C" __attribute__((visibility("default")))
#else
#define TW_EXPORT __attribute__((visibility("default")))
#endif

// The host services of the script's slot, handed to Construct; opaque to
// scripts.
typedef struct TwHost TwHost;

// The panel description buffer of CreateEditor: append each byte at
// bytes[used] and increment used, never past 1000.
typedef struct TwEditorDescription
{
    uint8_t bytes[1000];
    int32_t used;
} TwEditorDescription;

// Instrument codes handed to Prepare.
enum
{
    TW_GUITAR = 10,
    TW_BASS = 20
};

// ----- Entry points a script may export -----
//
// Required. Makes the script's state; a script whose Construct returns null
// is refused. `host` stays valid until Destroy.
//   TW_EXPORT void* Construct(TwHost* host);
// Frees what Construct made.
//   TW_EXPORT void Destroy(void* instance);
// Before processing (again after a change of rate). `bandCount` is 8;
// `fadeInMs` and `releaseMs` point to two integers the script may read and
// overwrite; `hostRecord` is reserved.
//   TW_EXPORT void Prepare(void* instance, int instrumentCode, int sampleRate, int bandCount,
//                          int* fadeInMs, int* releaseMs, void* hostRecord);
// The effect: one mono sample in, one out; called for every sample of the
// slot's audio. Without it the audio passes unchanged.
//   TW_EXPORT double ProcessSample(void* instance, double sample);
//
// Parameters (values 0 to 1). GetParameterName is asked for 0, 1, 2 ...
// until it returns null (at most 1000 parameters). GetParameterText fills a
// 32-byte text, an integer and a 32-byte unit, shown joined ("20% longer").
//   TW_EXPORT const char* GetParameterName(int index);
//   TW_EXPORT double GetParameterValue(int index);
//   TW_EXPORT void GetParameterText(int index, char* text, int* value, char* unit);
//   TW_EXPORT void SetParameterValue(int index, double value);
//
// Programs (one, named "Default", without these).
//   TW_EXPORT int GetNumPrograms(void);
//   TW_EXPORT const char* GetProgramName(int index);
//   TW_EXPORT void SetCurrentProgram(int index);
//
// Panel: width in rack units (6 without it) and a byte-coded description.
//   TW_EXPORT int GetEditorWidth(void);
//   TW_EXPORT void CreateEditor(int page, TwEditorDescription* buffer);
//
// ProcessVoice and ProcessEq are reserved for the system's own effects: a
// script that exports either is refused.

#endif
