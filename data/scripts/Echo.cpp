// Echo.cpp: an example script effect. A feedback echo of 250 ms with two
// parameters, "Mix" and "Feedback". Copy it into your "Modules" folder,
// beside TonewireScript.h, and it appears among the effects.

#include "TonewireScript.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace
{
const int kMaxDelay = 192000; // one second at 192 kHz

struct Echo
{
    float buffer[kMaxDelay];
    int length;
    int position;
};

// The parameter entries carry no instance: every load of a script is a
// library of its own, so these belong to one slot.
double g_mix = 0.5;
double g_feedback = 0.4;
} // namespace

TW_EXPORT void* Construct(TwHost*)
{
    Echo* echo = static_cast<Echo*>(calloc(1, sizeof(Echo)));
    if (echo == NULL)
        return NULL;
    echo->length = 11025;
    return echo;
}

TW_EXPORT void Destroy(void* instance)
{
    free(instance);
}

TW_EXPORT void Prepare(void* instance, int, int sampleRate, int, int*, int*, void*)
{
    Echo* echo = static_cast<Echo*>(instance);
    int length = sampleRate > 0 ? sampleRate / 4 : 11025;
    echo->length = length < kMaxDelay ? length : kMaxDelay;
    echo->position = 0;
    memset(echo->buffer, 0, sizeof(echo->buffer));
}

TW_EXPORT double ProcessSample(void* instance, double sample)
{
    Echo* echo = static_cast<Echo*>(instance);
    const double delayed = echo->buffer[echo->position];
    echo->buffer[echo->position] = static_cast<float>(sample + delayed * 0.9 * g_feedback);
    if (++echo->position >= echo->length)
        echo->position = 0;
    return sample + delayed * g_mix;
}

TW_EXPORT const char* GetParameterName(int index)
{
    switch (index)
    {
    case 0: return "Mix";
    case 1: return "Feedback";
    default: return NULL;
    }
}

TW_EXPORT double GetParameterValue(int index)
{
    return index == 0 ? g_mix : index == 1 ? g_feedback : 0.0;
}

TW_EXPORT void SetParameterValue(int index, double value)
{
    value = value < 0.0 ? 0.0 : value > 1.0 ? 1.0 : value;
    if (index == 0)
        g_mix = value;
    else if (index == 1)
        g_feedback = value;
}

TW_EXPORT void GetParameterText(int index, char*, int* value, char* unit)
{
    *value = static_cast<int>(lround(GetParameterValue(index) * 100.0));
    snprintf(unit, 32, "%%");
}

TW_EXPORT int GetEditorWidth(void)
{
    return 2;
}
