#pragma once

#include "recognition/RecognitionProcessor.h"

// Whether a guitarist can hold the notes of the mask at once in the tuning.
bool IsNoteSetPlayable(const StringTuning& tuning, NoteMask mask);
