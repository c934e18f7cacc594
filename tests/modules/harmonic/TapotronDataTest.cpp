#include "modules/harmonic/TapotronData.h"

#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

namespace
{
// The time (ms) whose position lies exactly on `row` before the loop fold.
float TimeForRow(double row)
{
    return static_cast<float>((row - 20.0) / 0.34453125);
}
} // namespace

TEST(TapotronData, ANewModelIsSilentEverywhere)
{
    const auto model = TapotronData::Create();
    EXPECT_EQ(model->parameter, 9.0f);
    EXPECT_TRUE(model->name.isEmpty());
    EXPECT_EQ(model->Cell(0, 0, 0, 0), 240);
    EXPECT_EQ(model->Cell(127, 1023, 128, 1), 240);
    EXPECT_EQ(model->tail[TapotronData::kTailBytes - 1], 0);

    float out[128];
    for (int note : { 0, 60, 127 })
        for (float t : { 0.0f, 1000.0f, 1.0e6f })
        {
            EXPECT_EQ(LookupHarmonicLevels(*model, note, out, 0.5f, t), 0.0f);
            EXPECT_EQ(std::accumulate(out, out + 128, 0.0f), 0.0f);
        }
}

TEST(TapotronData, TimeMapsToRowsWithTheSustainLoop)
{
    struct Case
    {
        float timeMs;
        int row;
    };
    const Case cases[] = {
        { 0.0f, 20 },                 // a note at time 0 reads row 20
        { 2.9f, 21 },                 // 20.999 rounds up
        { TimeForRow(511.0), 511 },   // before the loop: as it stands
        { TimeForRow(1023.0), 1023 }, // the last row of the table
        { TimeForRow(1024.0), 512 },  // one past it: the loop start
        { TimeForRow(1535.0), 1023 },
        { TimeForRow(1536.0), 512 },
        { TimeForRow(2048.0), 512 },  // three folds
    };
    for (const Case& c : cases)
        EXPECT_EQ(ModelRowForTime(c.timeMs), c.row) << c.timeMs;

    // Rows 0 to 19 are never read, and no time leaves 20..1023.
    for (float t = 0.0f; t < 20000.0f; t += 0.37f)
    {
        const int row = ModelRowForTime(t);
        ASSERT_GE(row, 20);
        ASSERT_LE(row, 1023);
    }
}

TEST(TapotronData, CellBytesAndLayersGiveAmplitudes)
{
    const auto model = TapotronData::Create();
    const int row = 20;
    // Harmonic 1: 0 dB in layer 0, 199 in layer 1; harmonic 2: 200 (silent)
    // and 40 (20 dB down); harmonic 3 only in layer 1.
    model->SetCell(60, row, 1, 0, 0);
    model->SetCell(60, row, 1, 1, 199);
    model->SetCell(60, row, 2, 0, 200);
    model->SetCell(60, row, 2, 1, 40);
    model->SetCell(60, row, 3, 1, 0);
    // Harmonics 0 and 128 never sound.
    model->SetCell(60, row, 0, 0, 0);
    model->SetCell(60, row, 128, 1, 0);

    EXPECT_FLOAT_EQ(ModelCellAmplitude(0), 1.0f);
    EXPECT_FLOAT_EQ(ModelCellAmplitude(199), static_cast<float>(std::pow(10.0, -4.975)));
    EXPECT_EQ(ModelCellAmplitude(200), 0.0f);

    float out[128];
    float sum = LookupHarmonicLevels(*model, 60, out, 0.2f, 0.0f); // layer 0
    EXPECT_EQ(out[0], 0.0f);
    EXPECT_FLOAT_EQ(out[1], 10.0f);
    EXPECT_EQ(out[2], 0.0f);
    EXPECT_EQ(out[3], 0.0f);
    EXPECT_FLOAT_EQ(sum, 10.0f);

    sum = LookupHarmonicLevels(*model, 60, out, 0.8f, 0.0f); // layer 1
    EXPECT_NEAR(out[1], 1.06e-4f, 1e-6f);
    EXPECT_FLOAT_EQ(out[2], 1.0f);
    EXPECT_FLOAT_EQ(out[3], 10.0f);
    EXPECT_FLOAT_EQ(sum, out[1] + out[2] + out[3]);

    // Between 0.33 and 0.66 the layers blend linearly in amplitude.
    const float w = static_cast<float>(3.0303030303030303 * 0.5 - 1.0);
    EXPECT_NEAR(w, 0.51515f, 1e-5f);
    sum = LookupHarmonicLevels(*model, 60, out, 0.5f, 0.0f);
    EXPECT_FLOAT_EQ(out[1], 10.0f * (1.0f + (ModelCellAmplitude(199) - 1.0f) * w));
    EXPECT_FLOAT_EQ(out[2], 10.0f * (0.1f * w));
    EXPECT_FLOAT_EQ(out[3], 10.0f * w);
    EXPECT_FLOAT_EQ(sum, out[1] + out[2] + out[3]);
    // The blend's ends meet the layers.
    LookupHarmonicLevels(*model, 60, out, 0.33f, 0.0f);
    EXPECT_NEAR(out[3], 0.0f, 1e-5f);
    LookupHarmonicLevels(*model, 60, out, 0.66f, 0.0f);
    EXPECT_NEAR(out[3], 10.0f, 1e-4f);
    // Just outside the blend each layer sounds alone, not extrapolated.
    LookupHarmonicLevels(*model, 60, out, 0.32f, 0.0f);
    EXPECT_FLOAT_EQ(out[1], 10.0f);
    EXPECT_EQ(out[3], 0.0f);
    LookupHarmonicLevels(*model, 60, out, 0.67f, 0.0f);
    EXPECT_FLOAT_EQ(out[2], 1.0f);
    EXPECT_FLOAT_EQ(out[3], 10.0f);

    // Another note, or a row without data, is silent.
    EXPECT_EQ(LookupHarmonicLevels(*model, 61, out, 0.2f, 0.0f), 0.0f);
    EXPECT_EQ(LookupHarmonicLevels(*model, 60, out, 0.2f, 10.0f), 0.0f);
}

TEST(TapotronData, LookupAllocatesNothing)
{
    const auto model = TapotronData::Create();
    float out[128];
    testsupport::AllocationCounter counter;
    for (int i = 0; i < 100; ++i)
        LookupHarmonicLevels(*model, i, out, 0.01f * static_cast<float>(i), 3.0f * static_cast<float>(i));
    EXPECT_EQ(counter.Stop(), 0u);
}
