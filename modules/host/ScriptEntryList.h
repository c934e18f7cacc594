/* The script entry table's layout: each entry's index and the name a script
   exports it under (0 for a reserved entry, which is never looked up by
   name). The loader's table (ScriptEntryTable.h) and the trial driver
   (ScriptTrialDriver.c, which is compiled at the user's as C) are both
   built from this one list, so the two can never disagree. C and C++. */

#ifndef TONEWIRE_SCRIPT_ENTRY_LIST_H
#define TONEWIRE_SCRIPT_ENTRY_LIST_H

/* X(identifier, index, exported name) for each entry, in the table's order. */
#define TONEWIRE_SCRIPT_ENTRIES(X)                                                                          \
    X(Construct, 0, "Construct")                                                                            \
    X(Destroy, 1, "Destroy")                                                                                \
    X(Prepare, 2, "Prepare")                                                                                \
    X(PrepareResynth, 3, "PrepareResynth")                                                                  \
    X(GetSpectrumPeaks, 4, "GetSpectrumPeaks")                                                              \
    X(GenerateWaveform, 5, "GenerateWaveform")                                                              \
    X(ProcessFrame, 6, "ProcessFrame")                                                                      \
    X(ProcessSample, 7, "ProcessSample")                                                                    \
    X(ProcessEq, 8, "ProcessEq")                                                                            \
    X(ProcessVoice, 9, "ProcessVoice")                                                                      \
    X(ProcessTransient, 10, "ProcessTransient")                                                             \
    X(ProcessResynth, 11, "ProcessResynth")                                                                 \
    X(ProcessResynth1, 12, "ProcessResynth1")                                                               \
    X(ProcessResynth2, 13, "ProcessResynth2")                                                               \
    X(ProcessResynth3, 14, "ProcessResynth3")                                                               \
    X(Reserved15, 15, 0)                                                                                    \
    X(ProcessResynthInputSample, 16, "ProcessResynthInputSample")                                           \
    X(ProcessResynthInput, 17, "ProcessResynthInput")                                                       \
    X(ProcessResynthVoice, 18, "ProcessResynthVoice")                                                       \
    X(ProcessResynthOutput, 19, "ProcessResynthOutput")                                                     \
    X(Reserved20, 20, 0)                                                                                    \
    X(GetParameterName, 21, "GetParameterName")                                                             \
    X(GetParameterValue, 22, "GetParameterValue")                                                           \
    X(GetParameterText, 23, "GetParameterText")                                                             \
    X(SetParameterValue, 24, "SetParameterValue")                                                           \
    X(GetNumPrograms, 25, "GetNumPrograms")                                                                 \
    X(GetProgramName, 26, "GetProgramName")                                                                 \
    X(SetCurrentProgram, 27, "SetCurrentProgram")                                                           \
    X(PanelColour, 28, 0)                                                                                   \
    X(GetEditorWidth, 29, "GetEditorWidth")                                                                 \
    X(CreateEditor, 30, "CreateEditor")                                                                     \
    X(Paint, 31, "Paint")                                                                                   \
    X(Reserved32, 32, 0)                                                                                    \
    X(Reserved33, 33, 0)                                                                                    \
    X(Reserved34, 34, 0)                                                                                    \
    X(Reserved35, 35, 0)                                                                                    \
    X(Render, 36, "Render")

/* How many entries the table has. */
#define TONEWIRE_SCRIPT_ENTRY_COUNT 37

/* The most parameter names taken from a script: one that never answers
   null stops here. */
#define TONEWIRE_SCRIPT_MAX_PARAMETERS 1000

/* The most bytes of a text a script hands over that are read. */
#define TONEWIRE_SCRIPT_MAX_TEXT_BYTES 4096

#endif
