#include "modules/harmonic/TapotronData.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

namespace
{
constexpr double kRowsPerMs = 0.34453125; // one row per 128 samples at 44.1 kHz
constexpr double kFirstRow = 20.0;
constexpr long kLastRow = 1023;
constexpr long kLoopLength = 512;
constexpr double kLowLayerBelow = 0.33;
constexpr double kHighLayerAbove = 0.66;
constexpr double kBlendSlope = 3.0303030303030303; // 1 / (0.66 - 0.33)
constexpr float kScale = 10.0f;

// The amplitude of every cell byte, made before any block can run.
const std::array<float, 256> kCellAmplitudes = [] {
    std::array<float, 256> table {};
    for (int b = 0; b < 256; ++b)
        table[static_cast<std::size_t>(b)] = static_cast<float>(b) * -0.5f <= -100.0f
                                                 ? 0.0f
                                                 : std::pow(10.0f, -0.025f * static_cast<float>(b));
    return table;
}();
} // namespace

TapotronData::TapotronData()
    : tail(new std::uint8_t[kTailBytes]), levels(new std::uint8_t[kTableBytes])
{
    std::memset(tail.get(), 0, kTailBytes);
    FillLevels(kConstructionLevel);
}

std::shared_ptr<TapotronData> TapotronData::Create()
{
    return std::shared_ptr<TapotronData>(new TapotronData());
}

void TapotronData::FillLevels(std::uint8_t value)
{
    std::memset(levels.get(), value, kTableBytes);
}

int ModelRowForTime(float timeMs)
{
    const double t = std::max(0.0, static_cast<double>(timeMs));
    const float position = static_cast<float>(t * kRowsPerMs + kFirstRow);
    long row = std::lround(position);
    if (row > kLastRow)
        row -= kLoopLength * ((row - kLastRow + kLoopLength - 1) / kLoopLength);
    return static_cast<int>(row);
}

float ModelCellAmplitude(int cellByte)
{
    return kCellAmplitudes[static_cast<std::size_t>(std::clamp(cellByte, 0, 255))];
}

float LookupHarmonicLevels(const TapotronData& model, int note, float out[128], float morph, float timeMs)
{
    std::fill(out, out + 128, 0.0f);
    const int pitch = std::clamp(note, 0, TapotronData::kPitches - 1);
    const int row = ModelRowForTime(timeMs);
    const std::uint8_t* cells = model.Levels() + TapotronData::CellIndex(pitch, row, 0, 0);

    const double m = morph;
    float sum = 0.0f;
    if (m > kHighLayerAbove || m < kLowLayerBelow)
    {
        const int layer = m > kHighLayerAbove ? 1 : 0;
        for (int h = 1; h < 128; ++h)
        {
            out[h] = kScale * kCellAmplitudes[cells[h * TapotronData::kLayers + layer]];
            sum += out[h];
        }
        return sum;
    }

    const float w = static_cast<float>(kBlendSlope * m - 1.0);
    for (int h = 1; h < 128; ++h)
    {
        const float a0 = kCellAmplitudes[cells[h * TapotronData::kLayers]];
        const float a1 = kCellAmplitudes[cells[h * TapotronData::kLayers + 1]];
        out[h] = kScale * (a0 + (a1 - a0) * w);
        sum += out[h];
    }
    return sum;
}
