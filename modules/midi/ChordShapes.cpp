/*
 * Builds, on first use, one static list of guitar chord shapes, which ChordShapes hands out as an
 * array. For every root in kRoots and every type in kTypes it writes a name of root plus suffix.
 * It then adds that many voicings, made by moving the C shapes of that type to the root: one
 * octave lower first, else upward. For names in kWrittenNames the listed voicings are used
 * instead. For major and minor, the root's own first voicing is added first. Voicings that repeat
 * within a name are skipped. After the last record comes an end record with a null name, and
 * NoChordShape gives a separate record with no string played.
 */
#include "modules/midi/ChordShapes.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

namespace
{
// Move leaves such strings unplayed, and NoChordShape uses it on all six.
constexpr std::int8_t X = -1; // string not played
// The highest fret a moved voicing may use.
constexpr int kHighestFret = 16;

using Frets = std::array<std::int8_t, 6>;

struct ChordType
{
    const char* suffix;
    int voicings;
};

// In table order; "5" and "7" swap places for the roots that say so.
constexpr int kTypeCount = 16;
// For roots with seventhBeforePower, these two types trade places in the output order.
constexpr int kPowerType = 4;
constexpr int kSeventhType = 5;
// The voicing counts add up to 15 × 3 + 4 = 49, one for each row of kShapesOfC.
const ChordType kTypes[kTypeCount] = {
    { "", 3 },     { "m", 3 },    { "dim", 3 },  { "aug", 3 },  { "5", 4 },    { "7", 3 },
    { "m7", 3 },   { "maj7", 3 }, { "dim7", 3 }, { "aug7", 3 }, { "9", 3 },    { "m9", 3 },
    { "maj9", 3 }, { "sus2", 3 }, { "sus4", 3 }, { "add2", 3 },
};

// Root C, every voicing, in type order.
const Frets kShapesOfC[kChordShapesPerRoot] = {
    { X, 3, 2, 0, 1, 0 },    { X, 3, 5, 5, 5, 3 },    { 8, 10, 10, 9, 8, 8 },     // C
    { X, 3, 5, 5, 4, 3 },    { 8, 10, 10, 8, 8, 8 },  { X, X, 10, 12, 13, 11 },   // Cm
    { X, 3, 4, 5, 4, X },    { 8, 9, 10, 8, X, X },   { X, X, 10, 11, 13, 11 },   // Cdim
    { X, 3, 6, 5, 5, X },    { 8, 7, 6, 9, 9, X },    { X, X, 10, 13, 13, 12 },   // Caug
    { X, 3, 5, X, X, X },    { X, 3, 5, 5, X, X },    { X, X, 10, 12, 13, X },    // C5
    { 8, 10, 10, X, X, X },                                                       //
    { X, 3, 5, 3, 5, 3 },    { 8, 10, 8, 9, 8, 8 },   { X, X, 10, 12, 11, 12 },   // C7
    { X, 3, 5, 3, 4, 3 },    { 8, 10, 8, 8, 8, 8 },   { X, X, 10, 12, 11, 11 },   // Cm7
    { X, 3, 5, 4, 5, 3 },    { 8, 10, 9, 9, 8, 8 },   { X, X, 10, 12, 12, 12 },   // Cmaj7
    { X, 3, 4, 2, 4, X },    { 8, 9, 10, 8, 10, 8 },  { X, X, 10, 11, 10, 11 },   // Cdim7
    { X, 3, 6, 3, 5, 4 },    { 8, 11, 8, 9, 9, 8 },   { X, X, 10, 13, 11, 12 },   // Caug7
    { X, 3, 2, 3, 3, 3 },    { 8, 10, 8, 9, 8, 10 },  { X, X, 10, 9, 11, 10 },    // C9
    { X, 3, 1, 3, 3, 3 },    { 8, 10, 8, 8, 8, 10 },  { X, X, 10, 8, 11, 10 },    // Cm9
    { X, 3, 5, 4, 3, 3 },    { 8, X, 9, 7, 8, X },    { X, X, 10, 12, 12, 10 },   // Cmaj9
    { 8, 5, 5, 7, X, X },    { X, 3, 5, 5, 3, 3 },    { X, X, 10, 12, 13, 10 },   // Csus2
    { X, 3, 3, 5, 6, 3 },    { 8, 8, 10, 10, 8, 8 },  { X, X, 10, 12, 13, 13 },   // Csus4
    { X, 3, 0, 0, 1, 0 },    { 8, 7, 10, 7, 8, X },   { X, X, 10, 9, 8, 10 },     // Cadd2
};

// semitonesAboveC is the shift applied to the C shapes; the table order of kRoots sets the record
// order.
struct Root
{
    const char* name;
    int semitonesAboveC;
    bool seventhBeforePower;
    Frets major; // its first major voicing
    Frets minor; // its first minor voicing
};

const Root kRoots[kChordShapeRoots] = {
    { "G#", 8, false, { 4, 6, 6, 5, 4, 4 }, { 4, 6, 6, 4, 4, 4 } },
    { "A", 9, false, { X, 0, 2, 2, 2, 0 }, { X, 0, 2, 2, 1, 0 } },
    { "Bb", 10, true, { X, 1, 3, 3, 3, 1 }, { X, 1, 3, 3, 2, 1 } },
    { "B", 11, false, { X, 2, 4, 4, 4, 2 }, { X, 2, 4, 4, 3, 2 } },
    { "C", 0, false, { X, 3, 2, 0, 1, 0 }, { X, 3, 5, 5, 4, 3 } },
    { "Db", 1, true, { X, 4, 6, 6, 6, 4 }, { X, 4, 6, 6, 5, 4 } },
    { "D", 2, false, { X, X, 0, 2, 3, 2 }, { X, X, 0, 2, 3, 1 } },
    { "Eb", 3, true, { X, X, 1, 3, 4, 3 }, { X, X, 1, 3, 4, 2 } },
    { "E", 4, false, { 0, 2, 2, 1, 0, 0 }, { 0, 2, 2, 0, 0, 0 } },
    { "F", 5, false, { 1, 3, 3, 2, 1, 1 }, { 1, 3, 3, 1, 1, 1 } },
    { "Gb", 6, false, { 2, 4, 4, 3, 2, 2 }, { 2, 4, 4, 2, 2, 2 } },
    { "G", 7, false, { 3, 2, 0, 0, 0, 3 }, { 3, 1, 0, 0, 3, 3 } },
};

// Names whose every voicing is written out.
struct WrittenName
{
    const char* name;
    Frets voicings[3];
};

// A matching name takes exactly these three voicings and no moved C shapes.
const WrittenName kWrittenNames[] = {
    { "G#", { { 4, 6, 6, 5, 4, 4 }, { X, X, 6, 8, 9, 8 }, { X, 11, 13, 13, 13, 11 } } },
    { "Gadd2", { { 3, 0, 0, 0, 0, 3 }, { X, X, 5, 4, 3, 5 }, { X, 10, 7, 7, 8, 7 } } },
};

// The shape moved up (or down) by `semitones`; false when a fret would
// leave 0..16 or an open string would have to move down.
bool Move(const Frets& shape, int semitones, Frets& moved)
{
    for (int s = 0; s < 6; ++s)
    {
        if (shape[static_cast<std::size_t>(s)] == X)
        {
            moved[static_cast<std::size_t>(s)] = X;
            continue;
        }
        const int fret = shape[static_cast<std::size_t>(s)] + semitones;
        // For example, a fret of 3 moved by -12 gives -9 and fails; a fret of 13 moved by +7 gives
        // 20, which is above 16, and fails.
        if (fret < 0 || fret > kHighestFret || (semitones < 0 && shape[static_cast<std::size_t>(s)] == 0))
            return false;
        moved[static_cast<std::size_t>(s)] = static_cast<std::int8_t>(fret);
    }
    return true;
}

struct Table
{
    // The extra slot holds the end record: null name and all frets 0.
    std::array<ChordShape, kChordShapeCount + 1> shapes {};
    // One name slot per record, but only the first record of each chord writes one; its other
    // voicings point to it.
    char names[kChordShapeCount][8] {};
    ChordShape none { nullptr, { X, X, X, X, X, X }, {}, 0 };

    Table()
    {
        int record = 0;
        for (const Root& root : kRoots)
        {
            int firstShapeOfC = 0;
            for (int order = 0; order < kTypeCount; ++order)
            {
                // Where this type's voicings of C start, in C's own order.
                int type = order;
                // For example, at order 4 such a root takes type 5 ("7"), and at order 5 it takes
                // type 4 ("5").
                if (root.seventhBeforePower && (order == kPowerType || order == kSeventhType))
                    type = order == kPowerType ? kSeventhType : kPowerType;
                firstShapeOfC = 0;
                for (int t = 0; t < type; ++t)
                    firstShapeOfC += kTypes[t].voicings;
                AddName(record, root, type, &kShapesOfC[firstShapeOfC]);
            }
        }
        shapes[kChordShapeCount] = { nullptr, { 0, 0, 0, 0, 0, 0 }, {}, 0 };
    }

    void AddName(int& record, const Root& root, int type, const Frets* shapesOfC)
    {
        const int count = kTypes[type].voicings;
        const int first = record;
        // The buffer holds 7 characters plus the terminator, enough for the longest name such as
        // "G#maj9".
        std::snprintf(names[first], sizeof names[first], "%s%s", root.name, kTypes[type].suffix);
        const auto add = [&](const Frets& frets) {
            // A voicing equal to one already under this name is dropped, and record does not
            // advance.
            for (int r = first; r < record; ++r)
                if (std::equal(frets.begin(), frets.end(), shapes[static_cast<std::size_t>(r)].frets))
                    return;
            ChordShape& shape = shapes[static_cast<std::size_t>(record)];
            shape.name = names[first];
            std::copy(frets.begin(), frets.end(), shape.frets);
            shape.extra = 0;
            ++record;
        };

        for (const WrittenName& written : kWrittenNames)
        {
            // The comparison uses the formatted name, so "G#" matches root G# with the empty
            // suffix.
            if (std::strcmp(written.name, names[first]) != 0)
                continue;
            for (const Frets& frets : written.voicings)
                add(frets);
            return;
        }
        if (type == 0)
            add(root.major);
        else if (type == 1)
            add(root.minor);

        // Stops once the name has its count. Because k never exceeds count, voicings dropped as
        // duplicates cannot be made up from further C shapes.
        for (int k = 0; k < count && record - first < count; ++k)
        {
            Frets moved {};
            const int before = record;
            // For A (9) the first try is -3, then +9. For C (0) the first try is -12, which fails
            // for any played fret below 12, then 0, which leaves the shape as it is.
            if (Move(shapesOfC[k], root.semitonesAboveC - 12, moved))
                add(moved);
            if (record == before && Move(shapesOfC[k], root.semitonesAboveC, moved))
                add(moved);
        }
        jassert(record - first == count); // every name gets all its voicings
    }
};

const Table& TheTable()
{
    // A function-local static, built once on the first call; C++ makes that first construction
    // thread-safe.
    static const Table table;
    return table;
}
} // namespace

const ChordShape* ChordShapes()
{
    // Callers walk the records until the one with a null name.
    return TheTable().shapes.data();
}

const ChordShape& NoChordShape()
{
    return TheTable().none;
}
