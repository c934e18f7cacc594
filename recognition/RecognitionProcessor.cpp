#include "recognition/RecognitionProcessor.h"

#include <cstdlib>
#include <initializer_list>

bool IsTrackingRate(int rate)
{
    for (int nominal : { 44100, 88200, 176400, 48000, 96000, 192000 })
        if (std::abs(rate - nominal) <= 200)
            return true;
    return false;
}

StringTuning StringTuning::Standard()
{
    StringTuning t;
    t.stringCount = 6;
    const std::uint8_t open[7] = { 40, 45, 50, 55, 59, 64, 69 };
    for (int i = 0; i < 7; ++i)
        t.openStringNote[i] = open[i];
    t.transpose = 0;
    t.reserved = 0;
    return t;
}

void NoteHistory::Push(const float frame[kRecognisedNotes])
{
    writeIndex = (writeIndex + 1) % kHops;
    for (int i = 0; i < kRecognisedNotes; ++i)
        values[i][writeIndex] = frame[i];
}
