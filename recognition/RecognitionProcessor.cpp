#include "recognition/RecognitionProcessor.h"

void NoteHistory::Push(const float frame[kRecognisedNotes])
{
    writeIndex = (writeIndex + 1) % kHops;
    for (int i = 0; i < kRecognisedNotes; ++i)
        values[i][writeIndex] = frame[i];
}
