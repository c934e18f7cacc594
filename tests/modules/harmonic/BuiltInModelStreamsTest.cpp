#include "modules/harmonic/BuiltInModelStreams.h"
#include "modules/harmonic/HarmonicModelLibrary.h"
#include "modules/harmonic/RawModelStream.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace
{
// A reader of the stream layout that shares nothing with the loader.
struct Parsed
{
    struct Record
    {
        int pitch;
        int layer;
        int harmonics;
        int lastRow;                 // the largest cursor over the record's tracks
        bool loopJoins = true;       // every track: rows 512 and 1023 hold the same level
    };
    int tag = 0;
    std::vector<Record> records;
    bool wellFormed = true;
};

Parsed Parse(const std::vector<std::uint8_t>& bytes)
{
    Parsed out;
    std::size_t at = 0;
    auto i32 = [&](int& v) {
        if (bytes.size() - at < 4)
            return false;
        std::int32_t x;
        std::memcpy(&x, bytes.data() + at, 4); // little-endian host
        at += 4;
        v = x;
        return true;
    };
    if (!i32(out.tag))
        return out;
    while (at < bytes.size())
    {
        Parsed::Record r {};
        if (!i32(r.pitch) || !i32(r.layer) || !i32(r.harmonics))
            return out.wellFormed = false, out;
        for (int h = 0; h < r.harmonics; ++h)
        {
            int n = 0;
            if (!i32(n) || bytes.size() - at < static_cast<std::size_t>(2 * n))
                return out.wellFormed = false, out;
            int cursor = 0;
            int level512 = -1;
            int level1023 = -2;
            for (int p = 0; p < n; ++p)
            {
                cursor += bytes[at];
                if (cursor == 512)
                    level512 = bytes[at + 1];
                if (cursor == 1023)
                    level1023 = bytes[at + 1];
                at += 2;
            }
            r.lastRow = std::max(r.lastRow, cursor);
            r.loopJoins = r.loopJoins && level512 == level1023;
        }
        out.records.push_back(r);
    }
    return out;
}

int ExpectedHarmonics(int pitch)
{
    const double f = 440.0 * std::pow(2.0, (pitch - 69) / 12.0);
    return std::min(127, static_cast<int>(std::floor(20000.0 / f)));
}

float Sum(const float (&a)[128])
{
    float s = 0.0f;
    for (int h = 1; h < 128; ++h)
        s += a[h];
    return s;
}
} // namespace

TEST(BuiltInModelStreams, EveryStreamHasTheFormatItsTableGives)
{
    struct Range
    {
        int low, high, records;
    };
    const Range expected[builtinmodels::kStreamCount] = {
        { 49, 85, 74 },  { 49, 85, 74 },  { 36, 78, 86 },  { 36, 78, 86 },  { 28, 68, 82 },  { 36, 76, 82 },
        { 36, 76, 82 },  { 23, 55, 66 },  { 23, 55, 66 },  { 23, 95, 146 }, { 23, 95, 146 }, { 23, 95, 146 },
        { 44, 74, 62 },  { 44, 74, 62 },  { 40, 72, 66 },  { 48, 83, 72 },  { 48, 83, 72 },  { 23, 95, 145 },
    };
    for (int s = 1; s <= builtinmodels::kStreamCount; ++s)
    {
        SCOPED_TRACE("stream " + std::to_string(s));
        const Range& range = expected[s - 1];
        const std::vector<std::uint8_t>& bytes = builtinmodels::Stream(s);
        EXPECT_EQ(bytes, builtinmodels::GenerateStream(s)); // deterministic
        const Parsed parsed = Parse(bytes);
        ASSERT_TRUE(parsed.wellFormed);
        EXPECT_EQ(parsed.tag, 73);
        ASSERT_EQ(static_cast<int>(parsed.records.size()), range.records);

        int lastRow = 0;
        std::size_t i = 0;
        for (int pitch = range.low; pitch <= range.high; ++pitch)
            for (int layer = 0; layer < 2; ++layer)
            {
                if (s == 18 && pitch == 23 && layer == 0)
                    continue; // the electric piano lacks this one
                const Parsed::Record& r = parsed.records[i++];
                EXPECT_EQ(r.pitch, pitch);
                EXPECT_EQ(r.layer, layer);
                EXPECT_EQ(r.harmonics, ExpectedHarmonics(pitch)) << pitch;
                EXPECT_TRUE(r.loopJoins) << pitch;
                lastRow = std::max(lastRow, r.lastRow);
            }
        EXPECT_EQ(lastRow, 1023);
        EXPECT_EQ(builtinmodels::Info(s).lowPitch, range.low);
    }
    EXPECT_TRUE(builtinmodels::Stream(0).empty());
    EXPECT_TRUE(builtinmodels::Stream(19).empty());
}

TEST(BuiltInModelStreams, ModelsSoundLikeNotesThatStartSettleAndSustain)
{
    // Cello (first model) and the electric piano, loaded as the instruments
    // load them.
    const TapotronDataPtr cello = modellibrary::BuiltIn({ 7 });
    const TapotronDataPtr piano = modellibrary::BuiltIn({ 18 });
    float early[128], peak[128], late[128], soft[128], looped[128];

    // A sustained note: it starts quiet, peaks within its attack, keeps
    // sounding, and the loud layer at its peak sums to about 10.
    LookupHarmonicLevels(*cello, 50, early, 1.0f, 0.0f);
    LookupHarmonicLevels(*cello, 50, peak, 1.0f, 80.0f);
    LookupHarmonicLevels(*cello, 50, late, 1.0f, 2500.0f);
    LookupHarmonicLevels(*cello, 50, soft, 0.0f, 80.0f);
    LookupHarmonicLevels(*cello, 50, looped, 1.0f, 2500.0f + 512.0f / 0.34453125f);
    float loudest = 0.0f;
    for (float t = 0.0f; t < 400.0f; t += 5.0f)
    {
        float at[128];
        loudest = std::max(loudest, LookupHarmonicLevels(*cello, 50, at, 1.0f, t));
    }
    EXPECT_LT(Sum(early), 0.1f * Sum(peak));
    EXPECT_NEAR(loudest, 10.0f, 2.0f);
    EXPECT_GT(Sum(late), 0.3f * Sum(peak));
    EXPECT_LT(Sum(soft), 0.7f * Sum(peak));
    EXPECT_GT(peak[1], peak[20]);
    for (int h = 1; h < 128; ++h)
        ASSERT_FLOAT_EQ(looped[h], late[h]) << h; // the loop repeats

    // The soft layer is darker: its upper harmonics lose more than its
    // fundamental.
    EXPECT_LT(soft[10] / peak[10], soft[1] / peak[1]);

    // The electric piano decays, its upper harmonics first; pitch 23 has no
    // soft layer.
    LookupHarmonicLevels(*piano, 60, peak, 1.0f, 5.0f);
    LookupHarmonicLevels(*piano, 60, late, 1.0f, 1000.0f);
    EXPECT_LT(Sum(late), 0.5f * Sum(peak));
    EXPECT_LT(late[8] / peak[8], late[1] / peak[1]);
    EXPECT_EQ(LookupHarmonicLevels(*piano, 23, soft, 0.0f, 50.0f), 0.0f);
    EXPECT_GT(LookupHarmonicLevels(*piano, 23, soft, 1.0f, 50.0f), 0.0f);
    // Outside its range a model is silent.
    EXPECT_EQ(LookupHarmonicLevels(*cello, 35, soft, 1.0f, 100.0f), 0.0f);
}

TEST(HarmonicModelLibrary, KeepsOneCopyOfEachModelUntilNobodyUsesIt)
{
    modellibrary::ReleaseUnused();
    const int before = modellibrary::ResidentCount();
    TapotronDataPtr a = modellibrary::BuiltIn({ 15, 5 });
    TapotronDataPtr b = modellibrary::BuiltIn({ 15, 5 });
    TapotronDataPtr other = modellibrary::BuiltIn({ 5, 15 }); // another order is another model
    EXPECT_EQ(a, b);
    EXPECT_NE(a, other);
    EXPECT_EQ(modellibrary::ResidentCount(), before + 2);

    // Dropping a holder frees nothing while another holds it; the model
    // goes once only the library holds it.
    a.reset();
    EXPECT_EQ(modellibrary::ReleaseUnused(), 0);
    b.reset();
    other.reset();
    EXPECT_EQ(modellibrary::ReleaseUnused(), 2);
    EXPECT_EQ(modellibrary::ResidentCount(), before);
}
