/*
 * Checks whether a sample rate lies within 200 Hz of a supported nominal rate, and pushes per-note
 * frames into a twenty-hop ring.
 */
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

void NoteHistory::Push(const float frame[kRecognisedNotes])
{
    // The index advances before the write, so writeIndex names the newest column, as At expects.
    writeIndex = (writeIndex + 1) % kHops;
    for (int i = 0; i < kRecognisedNotes; ++i)
        values[i][writeIndex] = frame[i];
}
