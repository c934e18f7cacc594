/*
 * Checks the draw list's encoding by comparing each writer's output with hand-written bytes and
 * with a table of record lengths. It also checks that the buffer grows by doubling from 64 bytes,
 * and which changed flag and stretch bits each writer leaves. The remaining tests cover
 * ContainsText, copying, moving and GreyLevel. Prefilled pads a list with zero bytes, and Walk
 * steps through Used() bytes with DrawList::RecordLength, so one wrong length shifts every later
 * entry.
 */
#include "Graphics/DrawList.h"

#include "tests/Graphics/RecordBytes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

using testrecords::Bytes;
using testrecords::ByteVector;
using testrecords::Contents;
using testrecords::ListIs;

namespace
{
// A list that already holds `n` bytes of one-byte records.
DrawList Prefilled(int n)
{
    DrawList list;
    const ByteVector zeros(static_cast<std::size_t>(n), 0);
    // AppendBytes reports whether it wrote; a false result shows up as a test failure instead of a
    // silently shorter list.
    EXPECT_TRUE(list.AppendBytes(zeros.data(), n));
    return list;
}

// Capacity that doubling from 64 must reach for a list of `used` bytes: the
// smallest 64 * 2^m with at least one byte to spare.
int DoubledCapacityFor(int used)
{
    // Example: used 63 gives 64, used 64 gives 128, used 1020 gives 1024, so the result is always
    // strictly above used.
    int c = 64;
    while (c <= used)
        c *= 2;
    return c;
}

// Record lengths along the list, walked with the shared rule.
std::vector<int> Walk(const DrawList& list)
{
    std::vector<int> lengths;
    for (int p = 0; p < list.Used();)
    {
        // Passing Used() as the limit lets a record cut short at the end be measured only up to
        // the end. The loop needs each returned length to be positive; the cut text case below
        // expects 21 for a 21-byte tail.
        const int n = DrawList::RecordLength(list.Data(), p, list.Used());
        lengths.push_back(n);
        p += n;
    }
    return lengths;
}
} // namespace

// A fresh list has 64 bytes of room, changed false and stretch 3, the bits the state writers leave
// untouched. With no text record, even the empty string is not found.
TEST(DrawList, FreshListIsEmptyUnmarkedAndStretchable)
{
    const DrawList list;
    EXPECT_EQ(list.Used(), 0);
    EXPECT_EQ(list.Capacity(), 64);
    EXPECT_FALSE(list.changed);
    EXPECT_EQ(list.stretch, 3u);
    EXPECT_FALSE(list.ContainsText(""));
    EXPECT_FALSE(list.ContainsText("Gain"));
}

// Literal bytes, written out by hand from the record table.
TEST(DrawList, WritersProduceTheDocumentedBytes)
{
    struct Case
    {
        const char* name;
        std::function<void(DrawList&)> write;
        ByteVector bytes;
    };
    const float points[] = {0.25f, 1.0f, 0.5f, -2.0f};
    // Multi-byte fields do not share one byte order. The colour 0xCCFFFFFF follows opcode 0x05 low
    // byte first, while SetTarget writes each 16-bit field high byte first: 300 becomes 01 2C,
    // 1024 becomes 04 00, 0x12345 keeps only 23 45, and -1 becomes FF FF.
    const std::vector<Case> cases = {
        {"colour", [](DrawList& l) { l.SetColour(0xCCFFFFFFu); }, {0x05, 0xFF, 0xFF, 0xFF, 0xCC}},
        {"target", [](DrawList& l) { l.SetTarget(300, 2, 64, 1024); },
         {0x01, 0x01, 0x2C, 0x00, 0x02, 0x00, 0x40, 0x04, 0x00}},
        {"target keeps low 16 bits", [](DrawList& l) { l.SetTarget(0x12345, -1, 0, 65535); },
         {0x01, 0x23, 0x45, 0xFF, 0xFF, 0x00, 0x00, 0xFF, 0xFF}},
        {"rect", [](DrawList& l) { l.FillRect(0.25f, 1.0f, 0.5f, -2.0f, 0.0f); },
         {0x0B, 0x00, 0x00, 0x80, 0x3E, 0x00, 0x00, 0x80, 0x3F, 0x00, 0x00, 0x00, 0x3F, 0x00, 0x00, 0x00, 0xC0,
          0x00, 0x00, 0x00, 0x00}},
        {"text", [](DrawList& l) { l.Text("Mix", 1, 0, 0.0f, 0.0f, 1.0f, 1.0f); },
         {0x0F, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x80, 0x3F, 0, 0, 0x80, 0x3F, 0x01, 0x00, 'M', 'i', 'x', 0x00}},
        {"null text is empty", [](DrawList& l) { l.Text(nullptr, 2, 255, 0.0f, 0.0f, 0.0f, 0.0f); },
         {0x0F, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x02, 0xFF, 0x00}},
        {"path", [&](DrawList& l) { l.Path(points, 2, 0xFF102030u, 0.0f); },
         {0x05, 0x30, 0x20, 0x10, 0xFF, 0x1E, 0x00, 0x02, 0, 0, 0, 0, 0x00, 0x00, 0x80, 0x3E, 0x00, 0x00, 0x80,
          0x3F, 0x00, 0x00, 0x00, 0x3F, 0x00, 0x00, 0x00, 0xC0}},
        {"knob needle", [](DrawList& l) { l.KnobNeedle(1.0f, 0.4f); },
         {0x05, 0x66, 0x66, 0x66, 0xFF, 0x78, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x80, 0x3F, 0, 0, 0x80, 0x3F, 0, 0,
          0x80, 0x3F}},
        {"rotate and restore", [](DrawList& l) { l.Rotate(1.0f, 0.5f, 0.5f); l.Restore(); },
         {0x46, 0, 0, 0x80, 0x3F, 0, 0, 0, 0x3F, 0, 0, 0, 0x3F, 0x50}},
        {"pixel", [](DrawList& l) { l.Pixel(258, 3); }, {0x0C, 0x01, 0x02, 0x00, 0x03}},
    };
    // Each case gets a fresh list, so the bytes compared are that writer's output alone.
    for (const Case& c : cases)
    {
        DrawList list;
        c.write(list);
        EXPECT_TRUE(testrecords::SameBytes(Contents(list), c.bytes)) << c.name;
    }
}

// Expected lengths follow write order. Text is 20 plus its characters (23 for "abc"). A path
// writes a 5-byte colour record and then 7 plus 8 per point (31 for three points). KnobNeedle
// likewise writes a colour record and then 21 bytes.
TEST(DrawList, RecordsHaveTheirTableLengths)
{
    const float xy[6] = {0, 0, 1, 0, 1, 1};
    GradientSpec one;
    one.count = 1;
    GradientSpec three;
    three.count = 3;

    DrawList list;
    list.SetTarget(0, 0, 8, 8);
    list.SetColour(0xFF000000u);
    list.SetGradient(one);
    list.SetGradient(three);
    list.FillRect(0, 0, 1, 1, 0);
    list.Pixel(1, 1);
    list.Line(0, 0, 1, 1, 0.1f);
    list.Ellipse(0, 0, 1, 1, 0);
    list.Text("abc", 1, 0, 0, 0, 1, 1);
    list.RoundedRect(0, 0, 1, 1, 0.1f, 0);
    // Two 13-byte records appended raw, with no writer call; each walk step must still land on the
    // next opcode.
    const std::uint8_t addressed[] = {DrawOp::DrawableData, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                      DrawOp::Plot,         6,  0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    list.AppendBytes(addressed, 26);
    list.PieSegment(0, 0, 1, 1, 0, 1, 0.5f);
    list.Dot(0, 0, 1, 1);
    list.Path(xy, 3, 0xFFFFFFFFu, 2.0f);
    list.FilterCurve(1000.0f, 0.7f);
    list.Rotate(0.1f, 0.5f, 0.5f);
    list.Restore();
    list.ReliefRoundedRect(0, 0, 1, 1, 0.2f, 0.3f, 0, 1);
    list.ReliefEllipse(0, 0, 1, 1, 0.5f, 0.5f);
    list.ReliefRamp(0, 0, 1, 1, 0.1f, 0, 1);
    list.ReliefNeedle(0, 0, 1, 1, 0.3f);
    list.KnobNeedle(0.3f, 0.0f);
    // The walk steps over these two bytes as two 1-byte records, giving the final 1, 1 in the
    // expected list.
    const std::uint8_t unknown[] = {2, 200};
    list.AppendBytes(unknown, 2);

    const std::vector<int> expected = {9, 5, 24, 34, 21, 5, 21, 21, 23, 25, 13, 13, 29, 17,
                                       5, 31, 9, 13, 1, 37, 25, 29, 29, 5, 21, 1, 1};
    EXPECT_EQ(Walk(list), expected);
}

TEST(DrawList, GrowsByDoublingOnlyWhenAFieldWouldFillTheBuffer)
{
    struct Case
    {
        int prefill;
        std::function<void(DrawList&)> write;
        int capacity;
    };
    const std::vector<Case> cases = {
        // The rect's fourth float is due at 63 bytes used: one doubling.
        {50, [](DrawList& l) { l.FillRect(0, 0, 1, 1, 0); }, 128},
        // Opcode at 59 -> 60 used, then the 4-byte colour: 60 + 4 >= 64.
        {59, [](DrawList& l) { l.SetColour(0); }, 128},
        // Opcode at 58 -> 59 used, then 59 + 4 = 63: no growth.
        {58, [](DrawList& l) { l.SetColour(0); }, 64},
        // A 20-byte empty text: its closing 0 byte is due at 63 bytes used.
        {44, [](DrawList& l) { l.Text("", 1, 0, 0, 0, 1, 1); }, 128},
        {43, [](DrawList& l) { l.Text("", 1, 0, 0, 0, 1, 1); }, 64},
    };
    for (const Case& c : cases)
    {
        DrawList list = Prefilled(c.prefill);
        c.write(list);
        EXPECT_EQ(list.Capacity(), c.capacity) << "prefill " << c.prefill;
        // Whatever the case, Used() stays below Capacity(): a field never ends exactly at the end
        // of the buffer.
        EXPECT_LT(list.Used(), list.Capacity());
    }

    // Many records: the capacity always is the doubled size for what is used,
    // and nothing written earlier is lost on the way.
    DrawList list;
    Bytes expected;
    // 400 rectangles of 21 bytes reach 8400 bytes. After each one the capacity must equal
    // DoubledCapacityFor(Used()), which rules out growing early or by any step other than
    // doubling.
    for (int i = 0; i < 400; ++i)
    {
        list.FillRect(0.001f * i, 0.5f, 0.25f, 0.125f, 0.0f);
        expected.Rect(0.001f * i, 0.5, 0.25, 0.125, 0.0);
        ASSERT_EQ(list.Capacity(), DoubledCapacityFor(list.Used())) << "record " << i;
    }
    // ListIs compares the whole content, so bytes carried across every reallocation are checked
    // too.
    EXPECT_TRUE(ListIs(list, expected));

    // A long text crosses several doublings in one record.
    DrawList text;
    const std::string long_(1000, 'x');
    // A 1000-character text is a 1020-byte record, so writing this one record takes the capacity
    // from 64 to 1024 in four doublings.
    text.Text(long_.c_str(), 1, 0, 0, 0, 1, 1);
    EXPECT_EQ(text.Used(), 1020);
    EXPECT_EQ(text.Capacity(), 1024);
    EXPECT_TRUE(text.ContainsText(long_.c_str()));
}

// Clear keeps whatever capacity ten 21-byte ellipses reached, sets changed and sets stretch to 0.
TEST(DrawList, ClearingKeepsBufferAndMarks)
{
    DrawList list;
    for (int i = 0; i < 10; ++i)
        list.Ellipse(0, 0, 1, 1, 0.1f);
    const int capacity = list.Capacity();
    list.Clear();
    EXPECT_EQ(list.Used(), 0);
    EXPECT_EQ(list.Capacity(), capacity);
    EXPECT_TRUE(list.changed);
    EXPECT_EQ(list.stretch, 0u);
}

// State writers (colour, gradient, target) leave changed false and stretch 3. Every shape writer
// here sets changed, and all but a FillRect with frame 0 set stretch to 0. A path with a null
// pointer and zero points still counts as a shape.
TEST(DrawList, ShapeWritersMarkTheListStateWritersDoNot)
{
    struct Case
    {
        const char* name;
        std::function<void(DrawList&)> write;
        bool changed;
        std::uint32_t stretch;
    };
    const float xy[2] = {0.5f, 0.5f};
    const std::vector<Case> cases = {
        {"colour", [](DrawList& l) { l.SetColour(0xFF123456u); }, false, 3},
        {"gradient", [](DrawList& l) { l.SetGradient(GradientSpec{}); }, false, 3},
        {"target", [](DrawList& l) { l.SetTarget(1, 2, 3, 4); }, false, 3},
        {"filled rect", [](DrawList& l) { l.FillRect(0, 0, 1, 1, 0); }, true, 3},
        {"framed rect", [](DrawList& l) { l.FillRect(0, 0, 1, 1, 0.1f); }, true, 0},
        {"rounded rect", [](DrawList& l) { l.RoundedRect(0, 0, 1, 1, 0.1f, 0); }, true, 0},
        {"ellipse", [](DrawList& l) { l.Ellipse(0, 0, 1, 1, 0); }, true, 0},
        {"line", [](DrawList& l) { l.Line(0, 0, 1, 1, 0.1f); }, true, 0},
        {"text", [](DrawList& l) { l.Text("a", 1, 0, 0, 0, 1, 1); }, true, 0},
        {"pie", [](DrawList& l) { l.PieSegment(0, 0, 1, 1, 0, 1, 0); }, true, 0},
        {"path", [&](DrawList& l) { l.Path(xy, 1, 0xFF000000u, 0); }, true, 0},
        {"empty path", [](DrawList& l) { l.Path(static_cast<const float*>(nullptr), 0, 0xFF000000u, 0); }, true, 0},
        {"knob needle", [](DrawList& l) { l.KnobNeedle(0, 1); }, true, 0},
        {"relief rect", [](DrawList& l) { l.ReliefRoundedRect(0, 0, 1, 1, 0, 0, 0, 1); }, true, 0},
        {"relief rect xy", [](DrawList& l) { l.ReliefRoundedRectXY(0, 0, 1, 1, 0, 0, 0, 0, 1); }, true, 0},
        {"relief ellipse", [](DrawList& l) { l.ReliefEllipse(0, 0, 1, 1, 0, 1); }, true, 0},
    };
    for (const Case& c : cases)
    {
        DrawList list;
        c.write(list);
        EXPECT_EQ(list.changed, c.changed) << c.name;
        EXPECT_EQ(list.stretch, c.stretch) << c.name;
    }

    // A plain filled rectangle leaves whatever stretch bits were there.
    DrawList list;
    // A value other than 3 shows that the filled rectangle leaves the bits as they are instead of
    // resetting them to 3.
    list.stretch = 2;
    list.FillRect(0, 0, 1, 1, 0);
    EXPECT_EQ(list.stretch, 2u);
}

TEST(DrawList, GradientWritesOnlyItsStops)
{
    GradientSpec spec;
    spec.x1 = 0.5f;
    spec.y1 = 0.0f;
    spec.x2 = 0.5f;
    spec.y2 = 1.0f;
    spec.colours[0] = 0xFFAAAAAAu;
    spec.colours[1] = 0xFF707070u;
    spec.colours[2] = 0xFF5D5D5Du;
    spec.percents[0] = 0;
    spec.percents[1] = 15;
    spec.percents[2] = 100;

    // With count 1, only the first stop follows the four floats, 24 bytes in all.
    spec.count = 1;
    DrawList one;
    one.SetGradient(spec);
    EXPECT_TRUE(ListIs(one, Bytes().U8(6).U8(1).F(0.5).F(0).F(0.5).F(1).U8(0).U8(0).U32(0xFFAAAAAAu)));

    spec.count = 3;
    DrawList three;
    three.SetGradient(spec);
    EXPECT_TRUE(ListIs(three, Bytes().Gradient3(0.5, 0, 0.5, 1, 0, 0xFFAAAAAAu, 15, 0xFF707070u, 100, 0xFF5D5D5Du)));

    // A count above three would claim stops that are not there and make the
    // records after it unreadable: it is written as three.
    spec.count = 5;
    DrawList five;
    five.SetGradient(spec);
    five.Text("after", 1, 0, 0, 0, 1, 1);
    // The first 34 bytes of five must equal the three-stop record. The text after it is found only
    // if the walk lands exactly on byte 34.
    EXPECT_TRUE(testrecords::SameBytes(ByteVector(five.Data(), five.Data() + 34), Contents(three)));
    EXPECT_TRUE(five.ContainsText("after"));
}

TEST(DrawList, PathCountAlwaysMatchesThePointsWritten)
{
    const float xy[6] = {0.0f, 0.0f, 1.0f, 0.0f, 0.5f, 1.0f};
    DrawList three;
    three.Path(xy, 3, 0xFF00FF00u, 1.5f);
    // The 5-byte colour record comes first, then 7 + 8 * 3 = 31 path bytes. Byte 5 is the path
    // opcode 30, and bytes 6 and 7 hold the point count high byte first.
    ASSERT_EQ(three.Used(), 5 + 31);
    EXPECT_EQ(three.Data()[5], 30);
    EXPECT_EQ(three.Data()[6], 0x00);
    EXPECT_EQ(three.Data()[7], 0x03);

    // More points than the 16-bit count can say: the record is cut to 65535
    // points so that the walk lands exactly on the next record.
    const std::vector<float> many(2 * 70000, 0.25f);
    DrawList list;
    list.Path(many.data(), 70000, 0xFFFFFFFFu, 0.0f);
    list.Text("next", 1, 0, 0, 0, 1, 1);
    // 5 + 7 + 8 * 65535 + 24 = 524316: the 70000 points are cut to 65535, and the text "next" adds
    // its 24 bytes.
    EXPECT_EQ(list.Used(), 5 + 7 + 8 * 65535 + 24);
    EXPECT_EQ(Walk(list), (std::vector<int>{5, 7 + 8 * 65535, 24}));
    EXPECT_TRUE(list.ContainsText("next"));
}

// Matches are whole and case-sensitive, so a prefix, a longer string or other letter case all
// fail. A null pointer matches the empty text record, as the empty string does.
TEST(DrawList, ContainsTextLooksOnlyAtWholeTextRecords)
{
    // A painted knob, then its label.
    DrawList list;
    list.ReliefEllipse(0.23f, 0.23f, 0.54f, 0.54f, 0.5f, 0.5f);
    list.PieSegment(0, 0, 1, 1, 3.7f, 8.7f, 0.55f);
    list.KnobNeedle(2.0f, 0.4f);
    list.Text("Drive", 1, 0, 0, 0, 1, 1);
    list.Text("", 1, 0, 0, 0, 1, 1);

    EXPECT_TRUE(list.ContainsText("Drive"));
    EXPECT_TRUE(list.ContainsText(""));
    EXPECT_TRUE(list.ContainsText(nullptr));
    EXPECT_FALSE(list.ContainsText("Driv"));
    EXPECT_FALSE(list.ContainsText("Drives"));
    EXPECT_FALSE(list.ContainsText("drive"));

    // Bytes that spell a text inside another record are not a text record:
    // the floats of this rectangle hold "hi" followed by a 0 byte.
    DrawList hidden;
    float spelled = 0.0f;
    const std::uint8_t hi[4] = {'h', 'i', 0, 0x3F};
    // memcpy puts those four bytes into a float's storage without any numeric conversion.
    std::memcpy(&spelled, hi, 4);
    hidden.SetColour(0x0F000000u); // its alpha byte reads as the text opcode
    hidden.FillRect(spelled, spelled, spelled, spelled, spelled);
    hidden.FillRect(spelled, spelled, spelled, spelled, spelled);
    // The colour record covers the 0x0F byte and the rectangle records cover the spelled floats,
    // so no walk step starts on them.
    EXPECT_FALSE(hidden.ContainsText("hi"));
    EXPECT_FALSE(hidden.ContainsText(""));

    // A text record cut short (no 0 byte before the end) is not a match and
    // the walk still ends.
    DrawList cut;
    // 21 bytes: opcode 15, 16 zero bytes, then 1 and 0, then "ab" with no closing 0.
    const std::uint8_t partial[] = {15, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 'a', 'b'};
    cut.AppendBytes(partial, sizeof partial);
    EXPECT_FALSE(cut.ContainsText("ab"));
    // One record covering all 21 bytes shows the length rule stops at Used() instead of reading
    // past it.
    EXPECT_EQ(Walk(cut), std::vector<int>{21});
}

TEST(DrawList, CopiesAreDeepAndMovesEmptyTheSource)
{
    DrawList original;
    original.Text("one", 1, 0, 0, 0, 1, 1);
    // The copy gets its own bytes, so writing to it must leave the original without "two".
    DrawList copy(original);
    copy.Text("two", 1, 0, 0, 0, 1, 1);
    EXPECT_FALSE(original.ContainsText("two"));
    EXPECT_TRUE(copy.ContainsText("one"));
    EXPECT_EQ(copy.changed, original.changed);

    DrawList moved(std::move(copy));
    EXPECT_TRUE(moved.ContainsText("two"));
    EXPECT_EQ(copy.Used(), 0); // NOLINT(bugprone-use-after-move): a moved-from list is empty
    EXPECT_FALSE(copy.ContainsText("one"));

    // A moved-from list can be written again.
    copy.SetColour(0xFF000000u);
    EXPECT_EQ(copy.Used(), 5);
    // The moved-from list gets room again on its next write, so capacity exceeds the 5 bytes used.
    EXPECT_GT(copy.Capacity(), copy.Used());

    // Copy assignment onto a list that already holds bytes must leave an exact replica of the
    // original.
    copy = original;
    EXPECT_TRUE(testrecords::SameBytes(Contents(copy), Contents(original)));
}

TEST(DrawList, GreyLevelsRoundHalfAwayFromZeroAndKeepTheLowByte)
{
    struct Case
    {
        float level;
        std::uint32_t colour;
    };
    // The level times 255, rounded half away from zero, keeps only its low byte, repeated in the
    // three low bytes under alpha FF. So 0.5 gives 127.5 and then 128 (0x80). -0.1 gives -25.5 and
    // then -26, whose low byte is 0xE6. 1.5 gives 382.5 and then 383 = 0x17F, keeping 0x7F.
    const Case cases[] = {
        {0.0f, 0xFF000000u}, {1.0f, 0xFFFFFFFFu}, {0.4f, 0xFF666666u},  {0.5f, 0xFF808080u},
        {0.2f, 0xFF333333u}, {-0.1f, 0xFFE6E6E6u}, {1.5f, 0xFF7F7F7Fu},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DrawList::GreyLevel(c.level), c.colour) << c.level;
}
