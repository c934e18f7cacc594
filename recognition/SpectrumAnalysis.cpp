/*
 * Reset clears the counts, scalars and two note tables; the remaining arrays keep their old
 * contents.
 */
#include "recognition/SpectrumAnalysis.h"

#include <cstring>

void SpectrumAnalysis::Reset()
{
    binWidthHz = 0.0f;
    candidates.Clear();
    additionCandidates.Clear();
    peakCount = 0;
    firstNote = 0;
    normaliser = 0.0f;
    std::memset(noteStrength, 0, sizeof noteStrength);
    std::memset(onsetWeight, 0, sizeof onsetWeight);
}
