/*
 * Checks IsNoteSetPlayable on a six-string tuning built from seven listed open notes, and on
 * tunings that change the string count or the transposition. Each case gives a note set as a
 * bitmask and the expected answer. Together the cases fix the lowest reachable note, how many
 * notes the low strings can take, which notes count as open, and the widest span allowed between
 * fretted notes.
 */
#include "recognition/Playability.h"

#include <gtest/gtest.h>

#include <initializer_list>

namespace
{
NoteMask Mask(std::initializer_list<int> notes)
{
    // Starting from 0 makes Mask({}) the empty set, and a repeated note sets its bit only once.
    NoteMask mask = 0;
    for (int n : notes)
        mask |= NoteBit(n);
    return mask;
}

StringTuning StandardTuning()
{
    StringTuning t;
    t.stringCount = 6;
    // Seven open notes are filled in but stringCount is 6, so the cases expect only the first six
    // to act as strings; the bass test later reuses this array with the count set to 4.
    const std::uint8_t open[7] = { 40, 45, 50, 55, 59, 64, 69 };
    for (int i = 0; i < 7; ++i)
        t.openStringNote[i] = open[i];
    return t;
}
} // namespace

TEST(PlayabilityTest, StandardTuning)
{
    struct Case
    {
        const char* name;
        NoteMask mask;
        bool playable;
    };
    // The two span cases fix the boundary: 41 to 69 is 28 semitones and playable, while 41 to 70
    // is 29 and refused.
    const Case cases[] = {
        { "empty", 0, true },
        { "open strings around one fretted note", Mask({ 40, 52, 64 }), true },
        { "below the lowest string", Mask({ 39 }), false },
        { "two notes only the lowest string reaches", Mask({ 40, 44 }), false },
        { "second and third below the third string", Mask({ 41, 46, 49 }), false },
        { "three notes on the two lowest strings", Mask({ 45, 46, 49 }), false },
        { "second string free for the second note", Mask({ 44, 45, 52 }), true },
        { "widest fretted span", Mask({ 41, 69 }), true },
        { "one semitone too wide", Mask({ 41, 70 }), false },
        { "six open strings and one fretted", Mask({ 40, 45, 50, 55, 59, 64, 66 }), true },
        { "seven notes, one of them open", Mask({ 60, 61, 62, 63, 64, 65, 66 }), true },
        { "seven fretted notes", Mask({ 60, 61, 62, 63, 65, 66, 67 }), false },
        { "eight notes", Mask({ 40, 45, 50, 55, 59, 64, 65, 66 }), false },
    };
    const StringTuning tuning = StandardTuning();
    for (const Case& c : cases)
        EXPECT_EQ(IsNoteSetPlayable(tuning, c.mask), c.playable) << c.name;
}

TEST(PlayabilityTest, TuningDecidesOpenNotesAndSpan)
{
    StringTuning none;
    // With a default-constructed tuning the boundary falls between a 5-semitone span (60 to 65)
    // and a 6-semitone one (60 to 66).
    EXPECT_TRUE(IsNoteSetPlayable(none, Mask({ 60, 65 })));
    EXPECT_FALSE(IsNoteSetPlayable(none, Mask({ 60, 66 })));

    // Four strings 40, 45, 50, 55: the span limit is 15 + 4, and 64 is fretted.
    StringTuning bass = StandardTuning();
    bass.stringCount = 4;
    EXPECT_TRUE(IsNoteSetPlayable(bass, Mask({ 41, 60 })));
    EXPECT_FALSE(IsNoteSetPlayable(bass, Mask({ 41, 61 })));
    EXPECT_TRUE(IsNoteSetPlayable(bass, Mask({ 45, 64 })));  // 45 open: only 64 is fretted
    EXPECT_FALSE(IsNoteSetPlayable(bass, Mask({ 41, 64 }))); // 64 counts as fretted here

    // Transposition moves every string alike: the limit stays, the open
    // notes stay untransposed.
    StringTuning capo = StandardTuning();
    capo.transpose = 2;
    // With transpose 2 the boundary stays where the untransposed tuning has it: 41 to 69 passes
    // and 41 to 70 fails.
    EXPECT_TRUE(IsNoteSetPlayable(capo, Mask({ 41, 69 })));
    EXPECT_FALSE(IsNoteSetPlayable(capo, Mask({ 41, 70 })));
    EXPECT_TRUE(IsNoteSetPlayable(capo, Mask({ 40, 52, 64 })));
}
