#include "recognition/Playability.h"

#include <algorithm>
#include <bit>

namespace
{
constexpr int kMaxNotes = 7;         // more notes than this never fit on the neck
constexpr int kMaxFrettedNotes = 6;  // one fretted note per string at most
constexpr int kStringlessSpan = 6;   // a tuning without strings allows spans below this
constexpr int kSpanAllowance = 4;    // frets a hand can stretch beyond the tuning's own range
constexpr int kMaxStrings = 7;       // entries of StringTuning::openStringNote
} // namespace

bool IsNoteSetPlayable(const StringTuning& tuning, NoteMask mask)
{
    const int count = std::popcount(mask);
    if (count == 0)
        return true;
    if (count > kMaxNotes)
        return false;

    int notes[kMaxNotes];
    NoteMask rest = mask;
    for (int i = 0; i < count; ++i)
    {
        notes[i] = kLowestRecognisedNote + std::countr_zero(rest);
        rest &= rest - 1;
    }

    // Notes that only the lowest strings reach.
    const int firstOpen = tuning.openStringNote[0];
    const int secondOpen = tuning.openStringNote[1];
    const int thirdOpen = tuning.openStringNote[2];
    if (notes[0] < firstOpen)
        return false;
    if (count >= 2 && notes[0] < secondOpen && notes[1] < secondOpen)
        return false;
    if (count >= 3 && notes[1] < thirdOpen && notes[2] < thirdOpen)
        return false;

    // Open-string notes need no finger; the rest must fit under one hand.
    const int strings = std::min<int>(tuning.stringCount, kMaxStrings);
    int fretted = 0;
    int lowest = 0;
    int highest = 0;
    for (int i = 0; i < count; ++i)
    {
        bool open = false;
        for (int s = 0; s < strings; ++s)
            open = open || notes[i] == tuning.openStringNote[s];
        if (open)
            continue;
        if (fretted == 0)
            lowest = notes[i];
        highest = notes[i];
        ++fretted;
    }
    if (fretted > kMaxFrettedNotes)
        return false;
    const int span = highest - lowest;

    if (strings == 0)
        return span < kStringlessSpan;

    int top = 0;
    int bottom = 255;
    for (int s = 0; s < strings; ++s)
    {
        const int pitch = (tuning.openStringNote[s] + tuning.transpose) % 256;
        top = std::max(top, pitch);
        bottom = std::min(bottom, pitch);
    }
    return span <= ((top - bottom) % 256) + kSpanAllowance;
}
