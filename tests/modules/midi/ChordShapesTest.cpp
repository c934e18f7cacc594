/*
 * Checks the table returned by ChordShapes against an expectation built here independently.
 * ExpectedRecords lays out every record's name, root pitch class and chord tones in table order.
 * The first test checks names, counts and the two sentinel shapes. The second pins exact frets for
 * the whole C group and for each root's first major and minor voicing. The third checks every
 * voicing against its chord's tones and a playable hand shape.
 */
#include "modules/midi/ChordShapes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace
{
using Frets = std::array<int, 6>;

// "x 3 2 0 1 0" -> { -1, 3, 2, 0, 1, 0 }
Frets Parse(const std::string& text)
{
    // Six values, lowest string first; "x" marks a muted string as -1.
    Frets frets {};
    std::istringstream in(text);
    for (int& f : frets)
    {
        std::string token;
        in >> token;
        // Every other token goes through std::stoi, so a text with fewer than six tokens leaves
        // token empty and stoi throws std::invalid_argument.
        f = token == "x" ? -1 : std::stoi(token);
    }
    return frets;
}

// Copied into a std::array so shapes compare with == and can be kept in a std::set.
Frets FretsOf(const ChordShape& shape)
{
    Frets frets {};
    std::copy(shape.frets, shape.frets + 6, frets.begin());
    return frets;
}

// Roots in table order, starting at G#; kRootPitch gives each one's pitch class with C as 0, so
// index 4 (C) maps to 0 and index 0 (G#) to 8.
const char* const kRoots[12] = { "G#", "A", "Bb", "B", "C", "Db", "D", "Eb", "E", "F", "Gb", "G" };
const int kRootPitch[12] = { 8, 9, 10, 11, 0, 1, 2, 3, 4, 5, 6, 7 };

struct Type
{
    const char* suffix;
    int voicings;
    std::vector<int> tones; // semitones above the root
};

// Sixteen types per root, in table order. Each has three voicings except the power chord "5" with
// four, so one root takes 15*3+4 = 49 records and twelve roots take 588.
const std::vector<Type> kTypes = {
    { "", 3, { 0, 4, 7 } },         { "m", 3, { 0, 3, 7 } },         { "dim", 3, { 0, 3, 6 } },
    { "aug", 3, { 0, 4, 8 } },      { "5", 4, { 0, 7 } },            { "7", 3, { 0, 4, 7, 10 } },
    { "m7", 3, { 0, 3, 7, 10 } },   { "maj7", 3, { 0, 4, 7, 11 } },  { "dim7", 3, { 0, 3, 6, 9 } },
    { "aug7", 3, { 0, 4, 8, 10 } }, { "9", 3, { 0, 2, 4, 7, 10 } },  { "m9", 3, { 0, 2, 3, 7, 10 } },
    { "maj9", 3, { 0, 2, 4, 7, 11 } }, { "sus2", 3, { 0, 2, 7 } },   { "sus4", 3, { 0, 5, 7 } },
    { "add2", 3, { 0, 2, 4, 7 } },
};

// The name of every record and, per name, its root's pitch class and tones.
struct Expected
{
    std::string name;
    int root;
    const Type* type;
};

std::vector<Expected> ExpectedRecords()
{
    std::vector<Expected> records;
    for (int r = 0; r < 12; ++r)
    {
        const std::string root = kRoots[r];
        // For Bb, Db and Eb the "5" and "7" groups trade places. Bb starts at record 98 (2*49) and
        // its first four groups fill 98-109, so "7" covers 110-112 and "5" covers 113-116, as the
        // first test checks.
        const bool seventhFirst = root == "Bb" || root == "Db" || root == "Eb";
        for (std::size_t t = 0; t < kTypes.size(); ++t)
        {
            std::size_t type = t;
            if (seventhFirst && (t == 4 || t == 5))
                type = t == 4 ? 5 : 4;
            for (int v = 0; v < kTypes[type].voicings; ++v)
                records.push_back({ root + kTypes[type].suffix, kRootPitch[r], &kTypes[type] });
        }
    }
    return records;
}

TEST(ChordShapes, NamesOrderAndCountsAndTheTerminator)
{
    const ChordShape* shapes = ChordShapes();
    const std::vector<Expected> expected = ExpectedRecords();
    ASSERT_EQ(expected.size(), 588u);
    for (int i = 0; i < kChordShapeCount; ++i)
    {
        ASSERT_NE(shapes[i].name, nullptr) << i;
        EXPECT_EQ(shapes[i].name, expected[static_cast<std::size_t>(i)].name) << i;
        EXPECT_TRUE(shapes[i].label.isEmpty());
        EXPECT_EQ(shapes[i].extra, 0u);
    }
    // Record 588 closes the table with a null name and all-zero frets, while NoChordShape mutes
    // all six strings.
    EXPECT_EQ(shapes[588].name, nullptr);
    EXPECT_EQ(FretsOf(shapes[588]), (Frets { 0, 0, 0, 0, 0, 0 }));
    EXPECT_EQ(NoChordShape().name, nullptr);
    EXPECT_EQ(FretsOf(NoChordShape()), (Frets { -1, -1, -1, -1, -1, -1 }));
    EXPECT_EQ(std::string(shapes[110].name), "Bb7"); // the "7" group before the "5" group
    EXPECT_EQ(std::string(shapes[113].name), "Bb5");
}

TEST(ChordShapes, TheWrittenVoicingsAreExact)
{
    const ChordShape* shapes = ChordShapes();
    // The C group's 49 records in order; C is root index 4, so they start at record 196.
    const std::vector<std::string> rootC = {
        "x 3 2 0 1 0",    "x 3 5 5 5 3",    "8 10 10 9 8 8",   "x 3 5 5 4 3",     "8 10 10 8 8 8",
        "x x 10 12 13 11", "x 3 4 5 4 x",   "8 9 10 8 x x",    "x x 10 11 13 11", "x 3 6 5 5 x",
        "8 7 6 9 9 x",    "x x 10 13 13 12", "x 3 5 x x x",    "x 3 5 5 x x",     "x x 10 12 13 x",
        "8 10 10 x x x",  "x 3 5 3 5 3",    "8 10 8 9 8 8",    "x x 10 12 11 12", "x 3 5 3 4 3",
        "8 10 8 8 8 8",   "x x 10 12 11 11", "x 3 5 4 5 3",    "8 10 9 9 8 8",    "x x 10 12 12 12",
        "x 3 4 2 4 x",    "8 9 10 8 10 8",  "x x 10 11 10 11", "x 3 6 3 5 4",     "8 11 8 9 9 8",
        "x x 10 13 11 12", "x 3 2 3 3 3",   "8 10 8 9 8 10",   "x x 10 9 11 10",  "x 3 1 3 3 3",
        "8 10 8 8 8 10",  "x x 10 8 11 10", "x 3 5 4 3 3",     "8 x 9 7 8 x",     "x x 10 12 12 10",
        "8 5 5 7 x x",    "x 3 5 5 3 3",    "x x 10 12 13 10", "x 3 3 5 6 3",     "8 8 10 10 8 8",
        "x x 10 12 13 13", "x 3 0 0 1 0",   "8 7 10 7 8 x",    "x x 10 9 8 10",
    };
    ASSERT_EQ(rootC.size(), 49u);
    for (int i = 0; i < 49; ++i)
        EXPECT_EQ(FretsOf(shapes[196 + i]), Parse(rootC[static_cast<std::size_t>(i)])) << shapes[196 + i].name;

    const std::map<std::string, std::pair<std::string, std::string>> firstVoicings = {
        { "G#", { "4 6 6 5 4 4", "4 6 6 4 4 4" } }, { "A", { "x 0 2 2 2 0", "x 0 2 2 1 0" } },
        { "Bb", { "x 1 3 3 3 1", "x 1 3 3 2 1" } }, { "B", { "x 2 4 4 4 2", "x 2 4 4 3 2" } },
        { "C", { "x 3 2 0 1 0", "x 3 5 5 4 3" } },  { "Db", { "x 4 6 6 6 4", "x 4 6 6 5 4" } },
        { "D", { "x x 0 2 3 2", "x x 0 2 3 1" } },  { "Eb", { "x x 1 3 4 3", "x x 1 3 4 2" } },
        { "E", { "0 2 2 1 0 0", "0 2 2 0 0 0" } },  { "F", { "1 3 3 2 1 1", "1 3 3 1 1 1" } },
        { "Gb", { "2 4 4 3 2 2", "2 4 4 2 2 2" } }, { "G", { "3 2 0 0 0 3", "3 1 0 0 3 3" } },
    };
    for (int r = 0; r < 12; ++r)
    {
        // A root's group starts at 49*r, and its minor voicings follow the three major ones at +3.
        const ChordShape& major = shapes[49 * r];
        const ChordShape& minor = shapes[49 * r + 3];
        const auto& written = firstVoicings.at(kRoots[r]);
        EXPECT_EQ(FretsOf(major), Parse(written.first)) << major.name;
        EXPECT_EQ(FretsOf(minor), Parse(written.second)) << minor.name;
    }

    // Records 1 and 2 are G#'s other two major voicings. Records 585-587 are the three G add2
    // voicings that end the table.
    EXPECT_EQ(FretsOf(shapes[1]), Parse("x x 6 8 9 8"));
    EXPECT_EQ(FretsOf(shapes[2]), Parse("x 11 13 13 13 11"));
    EXPECT_EQ(FretsOf(shapes[585]), Parse("3 0 0 0 0 3"));
    EXPECT_EQ(FretsOf(shapes[586]), Parse("x x 5 4 3 5"));
    EXPECT_EQ(FretsOf(shapes[587]), Parse("x 10 7 7 8 7"));
}

// Every voicing is a playable one of its chord: only the chord's tones, the
// root lowest, a stretch of at most four frets, frets up to 16, at least two
// strings; the voicings of one name all differ.
TEST(ChordShapes, EveryVoicingIsAPlayableVoicingOfItsChord)
{
    // Standard tuning from low E, in the same order as the frets.
    const int open[6] = { 40, 45, 50, 55, 59, 64 };
    const ChordShape* shapes = ChordShapes();
    const std::vector<Expected> expected = ExpectedRecords();
    std::map<std::string, std::set<Frets>> byName;
    for (int i = 0; i < kChordShapeCount; ++i)
    {
        const Expected& e = expected[static_cast<std::size_t>(i)];
        const Frets frets = FretsOf(shapes[i]);
        std::set<int> chord;
        for (int tone : e.type->tones)
            chord.insert((e.root + tone) % 12);

        // lowFret starts at 99 and only fretted strings (f>0) update the stretch. A voicing of
        // open strings alone leaves highFret-lowFret at -99 and passes.
        int lowest = -1, strings = 0, lowFret = 99, highFret = 0;
        for (int s = 0; s < 6; ++s)
        {
            const int f = frets[static_cast<std::size_t>(s)];
            ASSERT_GE(f, -1) << e.name;
            ASSERT_LE(f, 16) << e.name;
            if (f < 0)
                continue;
            ++strings;
            const int pitch = open[s] + f;
            // 6 - s gives the guitarist's string number, the lowest string being 6.
            EXPECT_TRUE(chord.count(pitch % 12)) << e.name << " #" << i << " string " << 6 - s;
            // The first sounding string from the low end gives the bass note. For "x 3 2 0 1 0"
            // (C) it is the A string: 45+3 = 48, and pitch class 0 is C.
            if (lowest < 0)
                lowest = pitch;
            if (f > 0)
            {
                lowFret = std::min(lowFret, f);
                highFret = std::max(highFret, f);
            }
        }
        EXPECT_GE(strings, 2) << e.name;
        EXPECT_EQ(lowest % 12, e.root) << e.name << " #" << i;
        EXPECT_LE(highFret - lowFret, 3) << e.name << " #" << i;
        // insert returns false in second when the same frets already stand under this name.
        EXPECT_TRUE(byName[e.name].insert(frets).second) << e.name << " repeats a voicing";
    }
    // 12 roots times 16 type suffixes gives 192 distinct names.
    EXPECT_EQ(byName.size(), 12u * 16u);
}
} // namespace
