#pragma once

// The tuning of the instrument's strings and the note mask of the pitch
// recognisers: records that the recognisers, the player and the trackers
// share.

#include <bit>
#include <cstdint>

// Bit i is MIDI note 28 + i: the recognisers cover notes 28 to 91.
using NoteMask = std::uint64_t;

constexpr int kLowestRecognisedNote = 28;
constexpr int kHighestRecognisedNote = 91;
constexpr int kRecognisedNotes = 64;

constexpr NoteMask NoteBit(int note)
{
    return NoteMask { 1 } << (note - kLowestRecognisedNote);
}

constexpr bool MaskHasNote(NoteMask mask, int note)
{
    return note >= kLowestRecognisedNote && note <= kHighestRecognisedNote && (mask & NoteBit(note)) != 0;
}

// The notes of a mask from the lowest upwards, at most `capacity` of them;
// returns how many were listed.
inline int ListNotesAscending(NoteMask mask, int* notes, int capacity)
{
    int count = 0;
    while (mask != 0 && count < capacity)
    {
        notes[count++] = kLowestRecognisedNote + std::countr_zero(mask);
        mask &= mask - 1;
    }
    return count;
}

struct StringTuning
{
    static constexpr int kStandardStrings = 6;
    // The open strings of the standard tuning, lowest first; the seventh
    // entry, 69, lies outside the six strings' count.
    static constexpr std::uint8_t kStandardOpenStrings[7] = { 40, 45, 50, 55, 59, 64, 69 };

    std::uint8_t stringCount = 0;
    std::uint8_t openStringNote[7] {}; // lowest string first
    std::uint8_t transpose = 0;        // added to every open string for the lowest playable note
    std::uint8_t reserved = 0;         // set to 0 in the recognisers' copies

    // Six strings of kStandardOpenStrings, no transposition.
    static StringTuning Standard();
};
