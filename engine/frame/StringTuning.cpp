/*
 * Builds the standard tuning value from the class's constant open-string table.
 */
#include "engine/frame/StringTuning.h"

StringTuning StringTuning::Standard()
{
    StringTuning t;
    t.stringCount = kStandardStrings;
    // Copies all seven entries, though stringCount makes only six of them strings.
    for (int i = 0; i < 7; ++i)
        t.openStringNote[i] = kStandardOpenStrings[i];
    t.transpose = 0;
    t.reserved = 0;
    return t;
}
